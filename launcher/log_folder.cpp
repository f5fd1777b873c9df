// The log folder's security. A service usually runs as LocalSystem, and its
// log folder often lies where ordinary users may create folders (below
// C:\ProgramData): whoever could plant the folder, or a link in it, could
// read the service's output or make the service write over files of theirs.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "runtime.h"

namespace vokel {

namespace {

constexpr DWORD kFullControl = FILE_ALL_ACCESS;
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// What the service's accounts need in a folder above the log folder that the
// launcher creates: to look into it and make the next folder, nothing more.
constexpr DWORD kPassage = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES |
                           READ_CONTROL | SYNCHRONIZE;

std::wstring aboutService(const std::wstring& serviceName) { return L"vokel: service \"" + serviceName + L"\": "; }

// A handle closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// The service's account as the service control manager names it; empty
// when it cannot be read.
std::wstring configuredAccount(const std::wstring& serviceName) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return {};
  SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_CONFIG);
  std::wstring account;
  if (service != nullptr) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed != 0 && QueryServiceConfigW(service, config, needed, &needed)) {
      account = config->lpServiceStartName != nullptr && config->lpServiceStartName[0] != L'\0'
                    ? config->lpServiceStartName
                    : L"LocalSystem";
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return account;
}

bool sameText(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// The account's SID; empty when it names none.
Sid accountSid(std::wstring account) {
  // ".\name" is an account of this computer.
  if (account.size() > 2 && account[0] == L'.' && account[1] == L'\\') account.erase(0, 2);
  // The names the service control manager takes for the built-in accounts.
  struct BuiltIn {
    const wchar_t* name;
    WELL_KNOWN_SID_TYPE sid;
  };
  static constexpr BuiltIn kBuiltIn[] = {
      {L"LocalSystem", WinLocalSystemSid},
      {L"LocalService", WinLocalServiceSid},
      {L"NT AUTHORITY\\LocalService", WinLocalServiceSid},
      {L"NetworkService", WinNetworkServiceSid},
      {L"NT AUTHORITY\\NetworkService", WinNetworkServiceSid},
  };
  const auto builtIn = std::find_if(std::begin(kBuiltIn), std::end(kBuiltIn),
                                    [&](const BuiltIn& known) { return sameText(account, known.name); });
  if (builtIn != std::end(kBuiltIn)) return Sid::wellKnown(builtIn->sid);
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return {};
  std::vector<BYTE> sid(sidSize);
  std::wstring domain(domainSize + 1, L'\0');
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) return {};
  return Sid(sid.data());
}

std::wstring stripped(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

}  // namespace

// --- Sid ----------------------------------------------------------------------------------

Sid::Sid(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  bytes_.assign(bytes, bytes + GetLengthSid(sid));
}

Sid Sid::wellKnown(WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return {};
  return Sid(buffer);
}

Sid Sid::fromText(const std::wstring& text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text.c_str(), &sid)) return {};
  Sid result(sid);
  LocalFree(sid);
  return result;
}

std::wstring Sid::text() const {
  wchar_t* text = nullptr;
  if (empty() || !ConvertSidToStringSidW(get(), &text)) return L"(no account)";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

std::wstring Sid::accountName() const {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (empty() || !LookupAccountSidW(nullptr, get(), name, &nameSize, domain, &domainSize, &use)) return text();
  const std::wstring account = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  return account + L" (" + text() + L")";
}

Sid processAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  Sid sid;
  if (needed != 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    sid = Sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

Sid serviceOwnSid(const std::wstring& serviceName, DWORD* sidType) {
  *sidType = SERVICE_SID_TYPE_NONE;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return {};
  SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_CONFIG);
  SERVICE_SID_INFO info = {SERVICE_SID_TYPE_NONE};
  DWORD needed = 0;
  const bool known = service != nullptr && QueryServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO,
                                                                reinterpret_cast<BYTE*>(&info), sizeof info, &needed);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!known) return {};
  *sidType = info.dwServiceSidType;
  if (info.dwServiceSidType != SERVICE_SID_TYPE_UNRESTRICTED && info.dwServiceSidType != SERVICE_SID_TYPE_RESTRICTED) {
    return {};
  }
  // Windows names a service's SID "NT SERVICE\<name>" (S-1-5-80-...); an
  // answer outside that authority is no service's SID.
  Sid sid = accountSid(L"NT SERVICE\\" + serviceName);
  const PSID_IDENTIFIER_AUTHORITY authority = sid.empty() ? nullptr : GetSidIdentifierAuthority(sid.get());
  const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (authority == nullptr || memcmp(authority, &nt, sizeof nt) != 0 || *GetSidSubAuthorityCount(sid.get()) < 1 ||
      *GetSidSubAuthority(sid.get(), 0) != SECURITY_SERVICE_ID_BASE_RID) {
    return {};
  }
  return sid;
}

std::vector<Sid> serviceAccounts(const std::wstring& serviceName) {
  std::vector<Sid> accounts;
  for (const Sid& sid : {accountSid(configuredAccount(serviceName)), processAccount()}) {
    if (!sid.empty() && std::find(accounts.begin(), accounts.end(), sid) == accounts.end()) accounts.push_back(sid);
  }
  return accounts;
}

// --- FolderSecurity -----------------------------------------------------------------------

FolderSecurity::FolderSecurity(const std::vector<Sid>& accounts)
    : trusted_{Sid::wellKnown(WinLocalSystemSid), Sid::wellKnown(WinBuiltinAdministratorsSid)} {
  for (const Sid& account : accounts) {
    if (!account.empty() && std::find(trusted_.begin(), trusted_.end(), account) == trusted_.end()) {
      trusted_.push_back(account);
    }
  }
  constexpr DWORD kAceHeader = static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD));  // the SID follows
  const DWORD size =
      std::accumulate(trusted_.begin(), trusted_.end(), static_cast<DWORD>(sizeof(ACL)),
                      [](DWORD total, const Sid& sid) { return total + kAceHeader + GetLengthSid(sid.get()); });
  acl_.assign(size, 0);
  InitializeAcl(dacl(), size, ACL_REVISION);
  for (const Sid& sid : trusted_) AddAccessAllowedAceEx(dacl(), ACL_REVISION, kInheritedByAll, kFullControl, sid.get());
  InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE);
  // Protected: nothing of the folder above (Users may create folders there) flows in.
  SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};

  const Sid administrators[] = {Sid::wellKnown(WinLocalSystemSid), Sid::wellKnown(WinBuiltinAdministratorsSid)};
  // The folder's owner is the account that created it, the service's: an
  // OWNER RIGHTS entry takes the owner's implicit READ_CONTROL and WRITE_DAC
  // away, which would let it give itself full control.
  const Sid ownerRights = Sid::wellKnown(WinCreatorOwnerRightsSid);
  const DWORD passageSize = size + kAceHeader + GetLengthSid(ownerRights.get());
  passageAcl_.assign(passageSize, 0);  // the same entries, with other rights and flags
  InitializeAcl(passage(), passageSize, ACL_REVISION);
  for (const Sid& sid : trusted_) {
    const bool administrative = std::find(std::begin(administrators), std::end(administrators), sid) !=
                                std::end(administrators);
    if (administrative) {
      AddAccessAllowedAceEx(passage(), ACL_REVISION, kInheritedByAll, kFullControl, sid.get());
    } else {
      AddAccessAllowedAceEx(passage(), ACL_REVISION, 0, kPassage, sid.get());
    }
  }
  AddAccessAllowedAceEx(passage(), ACL_REVISION, 0, kPassage, ownerRights.get());
  InitializeSecurityDescriptor(&passageDescriptor_, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&passageDescriptor_, TRUE, passage(), FALSE);
  SetSecurityDescriptorControl(&passageDescriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  passageAttributes_ = {sizeof passageAttributes_, &passageDescriptor_, FALSE};
}

FolderPins::~FolderPins() {
  for (HANDLE handle : handles_) CloseHandle(handle);
}

bool FolderSecurity::trusts(PSID owner) const {
  return owner != nullptr && IsValidSid(owner) &&
         std::any_of(trusted_.begin(), trusted_.end(), [owner](const Sid& sid) { return EqualSid(sid.get(), owner); });
}

// --- folders ------------------------------------------------------------------------------

DWORD createFolders(const std::wstring& folder, SECURITY_ATTRIBUTES* security) {  // NOLINT(misc-no-recursion) // once per folder of the path
  if (CreateDirectoryW(folder.c_str(), security)) return NO_ERROR;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ? NO_ERROR
                                                                                               : ERROR_DIRECTORY;
  }
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0 || folder[slash - 1] == L':') return error;
  error = createFolders(folder.substr(0, slash), security);
  if (error != NO_ERROR) return error;
  return CreateDirectoryW(folder.c_str(), security) ? NO_ERROR : GetLastError();
}

bool redirectsPath(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  // Unknown is taken for a link.
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::wstring finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return stripped(path);
    }
    path.resize(length + 1);
  }
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  std::wstring left = stripped(a);
  std::wstring right = stripped(b);
  for (std::wstring* path : {&left, &right}) {
    std::replace(path->begin(), path->end(), L'/', L'\\');
    while (path->size() > 3 && path->back() == L'\\') path->pop_back();
  }
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::wstring fullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

std::wstring extendedPath(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  // \\?\ turns off every rewriting of the path: it must be whole before.
  const std::wstring full = fullPath(path);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':') return L"\\\\?\\" + full;
  return full.empty() ? path : full;
}

size_t rootLength(const std::wstring& path) {
  const bool extended = path.compare(0, 4, L"\\\\?\\") == 0;
  const bool unc = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 || (!extended && path.compare(0, 2, L"\\\\") == 0);
  if (!unc) {
    const size_t drive = extended ? 4 : 0;
    if (path.size() >= drive + 2 && path[drive + 1] == L':') {
      return path.size() > drive + 2 && (path[drive + 2] == L'\\' || path[drive + 2] == L'/') ? drive + 3 : drive + 2;
    }
    return 0;
  }
  // \\server\share\ : the server and the share are the root.
  size_t at = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? 8 : 2;
  for (int part = 0; part < 2; ++part) {
    const size_t slash = path.find_first_of(L"\\/", at);
    if (slash == std::wstring::npos) return path.size();
    at = slash + 1;
  }
  return at;
}

// --- the folders of LogDir -----------------------------------------------------------------

namespace {

constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Rights that let their holder put something into a folder or change it.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The folder itself (a link in its place is opened, not followed); while
// the handle is open, the folder can be neither renamed nor deleted. Windows
// weighs an open's sharing against others' only when it holds a right to the
// data (or DELETE): FILE_TRAVERSE is such a right to a folder, which
// READ_CONTROL and FILE_READ_ATTRIBUTES are not. A folder that refuses the
// passage is still opened, but holds nobody off.
HANDLE openFolder(const std::wstring& path, DWORD access) {
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE folder = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareAllButDelete,
                              nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (folder != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return folder;
  return CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr, OPEN_EXISTING, kFlags,
                     nullptr);
}

// The folder `held` names, opened anew with `access`: the same folder, whatever its path names by now.
HANDLE reopenFolder(HANDLE held, DWORD access) {
  HANDLE folder = ReOpenFile(held, access | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareAllButDelete,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (folder != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return folder;
  return ReOpenFile(held, access | FILE_READ_ATTRIBUTES, kShareAllButDelete,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

// A junction or symbolic link; Wine shows a link to a folder as a reparse point by its path only.
bool isLink(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return redirectsPath(handle);
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isAdministrative(PSID sid) {
  const Sid trustedInstaller = Sid::fromText(kTrustedInstaller);
  return sid != nullptr && IsValidSid(sid) &&
         (EqualSid(sid, Sid::wellKnown(WinLocalSystemSid).get()) ||
          EqualSid(sid, Sid::wellKnown(WinBuiltinAdministratorsSid).get()) ||
          (!trustedInstaller.empty() && EqualSid(sid, trustedInstaller.get())));
}

// Whether only SYSTEM, Administrators and TrustedInstaller can put anything
// into the folder or change it: so owned, and no entry gives anyone else a
// right that changes it.
bool onlyAdministratorsChange(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool only = isAdministrative(owner) && dacl != nullptr;
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
        (header->AceType != ACCESS_DENIED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_ACE_TYPE)) {
      only = false;  // unreadable, or a kind of entry this check does not read
    } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && !(header->AceFlags & INHERIT_ONLY_ACE)) {
      const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      only = (allowed->Mask & kChangingRights) == 0 || isAdministrative(const_cast<DWORD*>(&allowed->SidStart));
    }
  }
  LocalFree(descriptor);
  return only;
}

// Whether Windows keeps owners and access lists where `folder` lies: not on
// a network share, whose server checks the computer account against lists
// of its own, and not on FAT or exFAT, which keep none.
bool keepsSecurity(HANDLE folder, const std::wstring& path) {
  // \\server\share\... and \\?\UNC\server\share\... (\\.\ and \\?\ name local devices).
  const bool unc = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 ||
                   (path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0 &&
                    path.compare(0, 4, L"\\\\.\\") != 0);
  if (unc) return false;
  const size_t root = rootLength(path);
  std::wstring volume = root == 0 ? std::wstring() : path.substr(0, root);
  if (!volume.empty() && volume.back() != L'\\' && volume.back() != L'/') volume.push_back(L'\\');
  if (!volume.empty() && GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Creates each folder of `folder` that is missing, top down, and checks each
// one it walks through or creates: none may be a link unless it lies in a
// folder that only administrators can change (whoever could plant one could
// send the folders made below it, and the access list the launcher sets,
// elsewhere). The handles are kept open, so that no folder checked can be
// swapped for a link until the log folder is open.
Failure walkLogDir(const std::wstring& about, const std::wstring& given, FolderSecurity* security,
                   std::vector<FileHandle>* held) {
  // As Windows resolves it ("..", "/"), so that no folder is made that the
  // path only passes through; with \\?\, so that a folder deeper than
  // MAX_PATH is made and opened where the system's limit holds.
  if (fullPath(given).empty()) return {GetLastError(), {}};
  const std::wstring folder = extendedPath(given);
  const size_t root = rootLength(folder);
  // Whether only administrators can change the folder that holds the next
  // one: only then was a link in it made by one of them. A drive's root lets
  // users create folders.
  bool heldByAdministrators = false;
  for (size_t end = root; end < folder.size();) {
    size_t next = folder.find_first_of(L"\\/", end);
    if (next == std::wstring::npos) next = folder.size();
    if (next == end) {  // a doubled separator
      ++end;
      continue;
    }
    const std::wstring step = folder.substr(0, next);
    const std::wstring shown = stripped(step);
    end = next + 1;
    if (step.size() >= 2 && step.compare(step.size() - 2, 2, L"\\.") == 0) continue;
    // The service's entry belongs on the log folder; one above gets only a passage.
    SECURITY_ATTRIBUTES* made = end >= folder.size() ? security->attributes() : security->passageAttributes();
    if (GetFileAttributesW(step.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(step.c_str(), made) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return {GetLastError(), {}};
    }
    held->emplace_back(openFolder(step, READ_CONTROL));
    if (!held->back().valid()) held->back() = FileHandle(openFolder(step, 0));
    if (!held->back().valid()) return {GetLastError(), {}};
    const bool link = isLink(held->back().get(), step);
    if (link && !heldByAdministrators) {
      // NOLINTBEGIN(performance-inefficient-string-concatenation) // a refusal's message, made once
      return {kLinkRefused,
              end >= folder.size()
                  ? about + L" is a link (a junction or symbolic link), which the launcher does not follow: "
                            L"not used. Remove the link (rmdir \"" + given +
                        L"\") so that the launcher creates the folder, or set LogDir to a folder of the service's own."
                  : about + L" lies below \"" + shown +
                        L"\", a link (a junction or symbolic link) in a folder that others than administrators can "
                        L"change, which the launcher does not follow: not used. Remove the link (rmdir \"" + shown +
                        L"\"), or set LogDir to a folder that is reached without links."};
      // NOLINTEND(performance-inefficient-string-concatenation)
    }
    // What lies below a link lives in its target: that folder, found by its
    // final path, says who could have placed a link there, not the link.
    if (link) {
      const FileHandle followed(CreateFileW(step.c_str(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      const std::wstring target = followed.valid() ? finalPathOf(followed.get()) : std::wstring();
      if (target.empty()) return {followed.valid() ? ERROR_PATH_NOT_FOUND : GetLastError(), {}};
      held->emplace_back(openFolder(extendedPath(target), READ_CONTROL));
      if (!held->back().valid()) return {GetLastError(), {}};
    }
    heldByAdministrators = onlyAdministratorsChange(held->back().get());
  }
  return {};
}

}  // namespace

// --- FolderSecurity's reading of a list ---------------------------------------------------

bool FolderSecurity::isTheList(PSECURITY_DESCRIPTOR descriptor, PACL dacl) const {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !(control & SE_DACL_PROTECTED) || dacl->AceCount != trusted_.size()) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        header->AceFlags != kInheritedByAll) {
      return false;
    }
    const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if (allowed->Mask != kFullControl || !EqualSid(const_cast<DWORD*>(&allowed->SidStart), trusted_[i].get())) {
      return false;
    }
  }
  return true;
}

bool FolderSecurity::admitsOnlyTrusted(PACL dacl) const {
  if (dacl == nullptr) return false;  // a null list lets everyone in
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    // CREATOR OWNER's entry stands for whoever creates a file in it: the service's own account.
    if ((header->AceFlags & INHERIT_ONLY_ACE) &&
        EqualSid(const_cast<DWORD*>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart),
                 Sid::wellKnown(WinCreatorOwnerSid).get())) {
      continue;
    }
    if (!trusts(const_cast<DWORD*>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart))) return false;
  }
  return true;
}

// --- the log folder -----------------------------------------------------------------------

namespace {

Failure prepareHeld(const std::wstring& serviceName, const std::wstring& folder, FolderSecurity* security,
                    std::vector<FileHandle>* held) {
  const std::wstring about = aboutService(serviceName) + L"the log folder \"" + folder + L"\" (the value LogDir)";
  Failure failure = walkLogDir(about, folder, security, held);
  if (failure.code == kLinkRefused) return failure;
  // WRITE_DAC only where the account may (its owner, or an entry gives it):
  // an administrator may have made the folder the service's own already.
  // Through the handle the walk checked, not the path, which by now may name another.
  const HANDLE checked = failure || held->empty() ? INVALID_HANDLE_VALUE : held->back().get();
  FileHandle handle(failure ? INVALID_HANDLE_VALUE : reopenFolder(checked, READ_CONTROL | WRITE_DAC));
  const bool mayChange = handle.valid();
  if (!failure && !mayChange && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = FileHandle(reopenFolder(checked, READ_CONTROL));
  }
  DWORD error = failure ? failure.code : handle.valid() ? NO_ERROR : GetLastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (error == NO_ERROR && !GetFileInformationByHandle(handle.get(), &info)) error = GetLastError();
  if (error == NO_ERROR && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) error = ERROR_DIRECTORY;
  if (error != NO_ERROR) {
    return {error, aboutService(serviceName) + L"can't write its log files in \"" + folder +
                       L"\" (the value LogDir): " + systemText(error)};
  }
  HANDLE pin = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle.get(), GetCurrentProcess(), &pin, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    error = GetLastError();
    return {error, aboutService(serviceName) + L"can't write its log files in \"" + folder +
                       L"\" (the value LogDir): " + systemText(error)};
  }
  held->emplace_back(pin);
  // A share's security is its server's, and FAT keeps none: the administrator's to set.
  if (!keepsSecurity(handle.get(), folder)) return {};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor);
  if (error == ERROR_SUCCESS && !security->trusts(owner)) {
    const std::wstring ownerName = Sid(owner).accountName();
    LocalFree(descriptor);
    return {kOwnerRefused,
            about + L" is owned by " + ownerName +
                L", not by SYSTEM, Administrators or the service's account; its owner could read and change the "
                L"service's logs: not used. Make Administrators its owner (takeown /a /r /f \"" + folder +
                L"\"), delete it so that the launcher creates it, or set LogDir to another folder."};
  }
  const bool same = error == ERROR_SUCCESS && security->isTheList(descriptor, dacl);
  const bool safe = error == ERROR_SUCCESS && security->admitsOnlyTrusted(dacl);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (same || (!mayChange && safe)) return {};
  if (error == ERROR_SUCCESS && !mayChange) error = ERROR_ACCESS_DENIED;
  if (error == ERROR_SUCCESS) {
    // Also a folder made by an earlier version, which inherited write access for Users.
    error = SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            security->dacl(), nullptr);
  }
  if (error != ERROR_SUCCESS) {
    return {error, about + L" can't be made the service's own (full control for SYSTEM, Administrators and the "
                           L"service's account only): " + systemText(error)};
  }
  return {};
}

}  // namespace

Failure prepareLogFolder(const std::wstring& serviceName, const std::wstring& folder, FolderSecurity* security,
                         FolderPins* pins) {
  std::vector<FileHandle> held;
  held.reserve(32);
  Failure failure = prepareHeld(serviceName, folder, security, &held);
  if (!failure && pins != nullptr) {
    for (FileHandle& handle : held) {
      if (handle.valid()) pins->add(handle.release());
    }
  }
  return failure;
}

}  // namespace vokel
