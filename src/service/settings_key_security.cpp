// Who may read and change a service's settings key: its values (Java
// options, arguments, environment) often hold passwords.
#include <string.h>
#include <wchar.h>

#include "service.h"

namespace {

constexpr wchar_t kThisComputer[] = L".\\";
constexpr wchar_t kServiceAccountDomain[] = L"NT SERVICE\\";
constexpr DWORD kDomainNameRoom = 256;
// The authority and first sub-authority of a service's own SID, S-1-5-80-...
constexpr DWORD kServiceSidAuthority = 80;
constexpr int kServiceSidHashWords = 5;

struct WellKnownAccount {
  const wchar_t* name;
  WELL_KNOWN_SID_TYPE type;
};
// The names the library hands to CreateServiceW for the built-in accounts,
// and their short forms; the local system account needs no entry of its own.
constexpr WellKnownAccount kWellKnownAccounts[] = {
    {L"NT AUTHORITY\\LocalService", WinLocalServiceSid},
    {L"LocalService", WinLocalServiceSid},
    {L"NT AUTHORITY\\LOCAL SERVICE", WinLocalServiceSid},
    {L"NT AUTHORITY\\NetworkService", WinNetworkServiceSid},
    {L"NetworkService", WinNetworkServiceSid},
    {L"NT AUTHORITY\\NETWORK SERVICE", WinNetworkServiceSid},
    {L"LocalSystem", WinLocalSystemSid},
    {L".\\LocalSystem", WinLocalSystemSid},
    {L"NT AUTHORITY\\SYSTEM", WinLocalSystemSid},
};

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// SHA-1 (FIPS 180-4) of `size` bytes, which is all a service SID needs;
// kept here so that no cryptographic provider must be present.
class Sha1 {
 public:
  void add(const BYTE* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      block_[used_++] = data[i];
      bits_ += 8;
      if (used_ == sizeof block_) compress();
    }
  }
  void finish(BYTE (&digest)[20]) {
    const unsigned long long bits = bits_;
    const BYTE one = 0x80;
    add(&one, 1);
    const BYTE zero = 0;
    while (used_ != 56) add(&zero, 1);
    for (int i = 7; i >= 0; --i) {
      const BYTE byte = static_cast<BYTE>(bits >> (8 * i));
      add(&byte, 1);
    }
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<BYTE>(state_[i / 4] >> (24 - 8 * (i % 4)));
  }

 private:
  static DWORD rotate(DWORD value, int count) { return (value << count) | (value >> (32 - count)); }
  void compress() {
    DWORD w[80];
    for (size_t i = 0; i < 16; ++i) {
      w[i] = static_cast<DWORD>(block_[4 * i]) << 24 | static_cast<DWORD>(block_[4 * i + 1]) << 16 |
             static_cast<DWORD>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    DWORD a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
      DWORD f;
      DWORD k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const DWORD next = rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotate(b, 30);
      b = a;
      a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    used_ = 0;
  }

  DWORD state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  BYTE block_[64] = {};
  size_t used_ = 0;
  unsigned long long bits_ = 0;
};

// The SID of the virtual account NT SERVICE\<service>, which Windows derives
// from the upper-case name: S-1-5-80 and the name's SHA-1 in five parts. It
// is known before the service exists, so the key is protected from the start.
bool serviceSid(const wchar_t* service, PSID sid) {
  WideText upper;
  const size_t length = wcslen(service);
  if (!upper.allocate(length)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Upper case as Windows makes it for the SID, whatever the user's language.
  if (length > 0 && LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, service, static_cast<int>(length), upper.data(),
                                 static_cast<int>(length)) != static_cast<int>(length)) {
    return false;
  }
  Sha1 hash;
  hash.add(reinterpret_cast<const BYTE*>(upper.get()), length * sizeof(wchar_t));
  BYTE digest[20];
  hash.finish(digest);
  DWORD parts[kServiceSidHashWords];
  memcpy(parts, digest, sizeof parts);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!InitializeSid(sid, &nt, 1 + kServiceSidHashWords)) return false;
  *GetSidSubAuthority(sid, 0) = kServiceSidAuthority;
  for (int i = 0; i < kServiceSidHashWords; ++i) *GetSidSubAuthority(sid, 1 + static_cast<DWORD>(i)) = parts[i];
  return true;
}

DWORD wellKnownSid(WELL_KNOWN_SID_TYPE type, PSID sid) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  return CreateWellKnownSid(type, nullptr, sid, &size) ? 0 : GetLastError();
}

}  // namespace

DWORD AccountSid::resolve(const wchar_t* account, const wchar_t* machine) {
  present_ = false;
  if (account == nullptr) return 0;
  for (const WellKnownAccount& known : kWellKnownAccounts) {
    if (_wcsicmp(account, known.name) != 0) continue;
    if (known.type == WinLocalSystemSid) return 0;
    present_ = true;
    return wellKnownSid(known.type, sid_);
  }
  if (startsWith(account, kServiceAccountDomain)) {
    present_ = serviceSid(account + wcslen(kServiceAccountDomain), sid_);
    return present_ ? 0 : GetLastError();
  }
  // ".\name" means an account of the service's computer, which
  // LookupAccountNameW finds there by the bare name.
  const wchar_t* name = startsWith(account, kThisComputer) ? account + wcslen(kThisComputer) : account;
  DWORD sidSize = sizeof sid_;
  wchar_t domain[kDomainNameRoom];
  DWORD domainSize = kDomainNameRoom;
  SID_NAME_USE use;
  if (!LookupAccountNameW(machine, name, sid_, &sidSize, domain, &domainSize, &use)) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_NONE_MAPPED) : error;
  }
  // A group would let each of its members read the key.
  if (use != SidTypeUser) return ERROR_INVALID_SERVICE_ACCOUNT;
  present_ = true;
  return 0;
}

bool SettingsKeySecurity::build(AccountSid& account) {
  if (wellKnownSid(WinLocalSystemSid, system_) != 0 || wellKnownSid(WinBuiltinAdministratorsSid, administrators_) != 0) {
    return false;
  }
  PACL acl = reinterpret_cast<PACL>(acl_);
  // Inherited by subkeys, so that one made later is as closed as its key.
  constexpr DWORD kInherit = CONTAINER_INHERIT_ACE;
  const bool built =
      InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
      AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, KEY_ALL_ACCESS, system_) &&
      AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, KEY_ALL_ACCESS, administrators_) &&
      (!account.present() || EqualSid(account.get(), system_) ||
       (AddAccessAllowedAceEx(acl, ACL_REVISION, kInherit, KEY_READ, account.get()) &&
        // The launcher publishes its run record in a key below, which it creates itself.
        AddAccessAllowedAceEx(acl, ACL_REVISION, 0, KEY_CREATE_SUB_KEY, account.get()))) &&
      InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
      SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return built;
}
