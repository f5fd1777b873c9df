// The log folder's security. A service usually runs as LocalSystem, and its
// log folder often lies where ordinary users may create folders (below
// C:\ProgramData): whoever could plant the folder, or a link in it, could
// read the service's output or make the service write over files of theirs.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <numeric>

#include "runtime.h"

namespace vokel {

namespace {

constexpr DWORD kFullControl = FILE_ALL_ACCESS;
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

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

  HANDLE get() const { return handle_; }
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

Failure prepareLogFolder(const std::wstring& serviceName, const std::wstring& folder, FolderSecurity* security) {
  const std::wstring about = aboutService(serviceName) + L"the log folder \"" + folder + L"\" (the value LogDir)";
  DWORD error = createFolders(folder, security->attributes());
  // The folder itself, not what a link in its place leads to.
  const FileHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (error == NO_ERROR && !handle.valid()) error = GetLastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (error == NO_ERROR && !GetFileInformationByHandle(handle.get(), &info)) error = GetLastError();
  if (error != NO_ERROR) {
    return {error, aboutService(serviceName) + L"can't write its log files in \"" + folder +
                       L"\" (the value LogDir): " + systemText(error)};
  }
  // Wine shows a link to a folder as a reparse point by its path only.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return {kLinkRefused, about + L" is a link (a junction or symbolic link), which the launcher does not follow: "
                                  L"not used. Remove the link (rmdir \"" + folder +
                                  L"\") so that the launcher creates the folder, or set LogDir to a folder of "
                                  L"the service's own."};
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor);
  if (error == ERROR_SUCCESS && !security->trusts(owner)) {
    const std::wstring ownerName = Sid(owner).accountName();
    LocalFree(descriptor);
    return {kOwnerRefused,
            about + L" is owned by " + ownerName +
                L", not by SYSTEM, Administrators or the service's account; its owner could read and change the "
                L"service's logs: not used. Make Administrators its owner (takeown /a /r /f \"" + folder +
                L"\"), delete it so that the launcher creates it, or set LogDir to another folder."};
  }
  if (descriptor != nullptr) LocalFree(descriptor);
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

}  // namespace vokel
