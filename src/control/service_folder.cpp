// ServiceManager._prepareFolder: makes a folder the service writes (its log
// folder, its default working folder) ready for the service's account. A
// service that runs as LocalService, NetworkService, NT SERVICE\<name> or a
// user cannot take over a folder it does not own: Windows gives WRITE_DAC and
// READ_CONTROL through ownership or an entry alone. So the administrator's
// installation or change does it: owner Administrators, full control for
// SYSTEM and Administrators, Modify for the account, inherited below,
// nothing inherited from above (below %ProgramData% every user may create
// folders). No folder of the path is followed through a link unless the
// folder holding the link is one only administrators can change. A folder
// that already holds something is taken only when it is one such a
// preparation or the launcher gave: named by mistake, an administrators'
// tree (C:\Program Files\...) would otherwise become the service's to change.
#include <wchar.h>

#include <initializer_list>

// windows.h first: the security declarations build on its types.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "control.h"
#include "zav_natives.h"

namespace {

constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// Read, write, execute and delete, but not the list or the owner.
constexpr ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;  // NOLINT(misc-redundant-expression) // the generic sets share their standard rights, as Windows spells Modify
// Rights that let their holder put something into a folder or change it.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                        FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// An open holds a folder against renaming only when it was granted one of
// the rights the file system's sharing check counts: traversing is the one
// that every account that may pass through a folder has.
constexpr DWORD kHolding = READ_CONTROL | FILE_TRAVERSE;
// The most folders of a path that are held open while it is walked.
constexpr size_t kMostLevels = 128;
// The folders above it that the walk makes: the administrators' alone, Users
// may pass and read, as the launcher's own folder; no account may put
// anything into them (a folder planted for a service installed later).
constexpr wchar_t kBetweenSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle() { reset(INVALID_HANDLE_VALUE); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The folder's security as this flow gives it, in memory of its own.
class FolderSecurity {
 public:
  // False, with Windows' code as the last error, when a step failed.
  bool build(AccountSid& account) {
    DWORD size = sizeof system_;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size)) return false;
    size = sizeof administrators_;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size)) return false;
    PACL acl = dacl();
    return InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS, system_) &&
           AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS, administrators_) &&
           (!account.present() || AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritedByAll, kModify, account.get())) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&descriptor_, administrators_, FALSE) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  PACL dacl() { return reinterpret_cast<PACL>(acl_); }
  PSID administrators() { return administrators_; }
  PSECURITY_DESCRIPTOR descriptor() { return &descriptor_; }
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  static constexpr size_t kAceRoom = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
  DWORD acl_[(sizeof(ACL) + 3 * kAceRoom) / sizeof(DWORD) + 1] = {};
};

bool sidIs(PSID sid, const wchar_t* text) {
  PSID other = nullptr;
  if (!ConvertStringSidToSidW(text, &other)) return false;
  const bool same = EqualSid(sid, other) != FALSE;
  LocalFree(other);
  return same;
}

bool administrative(PSID sid) {
  return sid != nullptr && IsValidSid(sid) &&
         (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
          sidIs(sid, kTrustedInstaller));
}

// The folder itself (a link in its place is opened, not followed); while it
// is open, it can be neither renamed nor deleted.
HANDLE openFolder(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access | FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A junction or symbolic link; Wine shows a link to a folder as a reparse point by its path only.
bool isLink(HANDLE handle, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether only SYSTEM, Administrators and TrustedInstaller can put anything
// into the folder or change it: so owned, and no entry gives anyone else a
// right that changes it.
bool onlyAdministratorsChange(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  if (!administrative(owner) || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // a kind of entry this check does not read
    const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if ((allowed->Mask & kChangingRights) != 0 && !administrative(const_cast<DWORD*>(&allowed->SidStart))) {
      return false;
    }
  }
  return true;
}

// Whether Windows keeps owners and access lists where the folder lies: not
// on FAT or exFAT.
bool keepsSecurity(HANDLE folder) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Joins the parts into `text`; false without memory.
bool join(WideText* text, std::initializer_list<const wchar_t*> parts) {
  size_t length = 0;
  for (const wchar_t* part : parts) length += wcslen(part);
  if (!text->allocate(length)) return false;
  wchar_t* end = text->data();
  for (const wchar_t* part : parts) {
    const size_t partLength = wcslen(part);
    wmemcpy(end, part, partLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
    end += partLength;
  }
  return true;
}

// The number of units of the path's root: "\\?\C:\", or "\\?\UNC\server\share\".
size_t rootLength(const wchar_t* path) {
  const size_t length = wcslen(path);
  if (length >= 7 && wcsncmp(path, L"\\\\?\\", 4) == 0 && path[5] == L':' && path[6] == L'\\') return 7;
  if (length < 8 || wcsncmp(path, L"\\\\?\\UNC\\", 8) != 0) return 0;
  size_t at = 8;
  for (int part = 0; part < 2; ++part) {
    const wchar_t* slash = wcschr(path + at, L'\\');
    if (slash == nullptr) return length;
    at = static_cast<size_t>(slash - path) + 1;
  }
  return at;
}

// The path as the administrator wrote it, for messages: "C:\..." or
// "\\server\...", without the prefix that lifts the length limit.
struct Shown {
  const wchar_t* lead;
  const wchar_t* rest;
};
Shown shown(const wchar_t* path) {
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) return {L"\\\\", path + 8};
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) return {L"", path + 4};
  return {L"", path};
}

// The full path of `path` with "\\?\" or "\\?\UNC\" before it, so that a
// folder deeper than MAX_PATH can be made and opened; '/' made '\'.
DWORD fullPath(const wchar_t* path, WideText* full) {
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return GetLastError();
  WideText plain;
  if (!plain.allocate(needed)) return ERROR_NOT_ENOUGH_MEMORY;
  if (GetFullPathNameW(path, needed + 1, plain.data(), nullptr) == 0) return GetLastError();
  for (wchar_t* c = plain.data(); *c != L'\0'; ++c) {
    if (*c == L'/') *c = L'\\';
  }
  const wchar_t* text = plain.get();
  bool joined = false;
  if (wcsncmp(text, L"\\\\?\\", 4) == 0) {
    joined = join(full, {text});
  } else if (wcsncmp(text, L"\\\\.\\", 4) == 0) {
    return ERROR_BAD_PATHNAME;  // a device, not a folder
  } else if (wcsncmp(text, L"\\\\", 2) == 0) {
    joined = join(full, {L"\\\\?\\UNC\\", text + 2});
  } else {
    joined = join(full, {L"\\\\?\\", text});
  }
  return joined ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

// Holds the folder open so that it can be neither renamed nor deleted;
// READ_CONTROL alone where the caller may not traverse it.
HANDLE holdFolder(const wchar_t* path) {
  HANDLE handle = openFolder(path, kHolding);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) handle = openFolder(path, READ_CONTROL);
  return handle;
}

// Walks the folder's path top down, creating each folder that is missing
// with the service's security and holding each one open, so that none can be
// swapped for a link meanwhile; a link is refused unless the folder holding
// it is one only administrators can change. 0 with `problem` empty and
// `last` the folder itself (`made` whether the walk created it); 0 with
// `problem` telling the refusal; or Windows' code.
DWORD walk(wchar_t* folder, FolderSecurity& security, SECURITY_ATTRIBUTES* between,
           FolderHandle (&held)[kMostLevels], FolderHandle** last, bool* made, WideText* problem) {
  const size_t root = rootLength(folder);
  if (root == 0) return ERROR_BAD_PATHNAME;
  const size_t length = wcslen(folder);
  size_t level = 0;
  bool holderAdministrative = false;  // a drive's root lets users create folders
  for (size_t end = root; end < length;) {
    size_t next = end;
    while (next < length && folder[next] != L'\\') ++next;
    if (next == end) {  // a doubled separator
      ++end;
      continue;
    }
    if (level == kMostLevels) return ERROR_FILENAME_EXCED_RANGE;
    const wchar_t kept = folder[next];
    folder[next] = L'\0';
    DWORD error = 0;
    const bool itself = next >= length;
    *made = false;
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
      if (CreateDirectoryW(folder, itself ? security.attributes() : between)) {
        *made = true;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        error = GetLastError();
      }
    }
    FolderHandle& handle = held[level++];
    if (error == 0) handle.reset(holdFolder(folder));
    if (error == 0 && !handle.valid()) error = GetLastError();
    if (error == 0 && isLink(handle.get(), folder) && !holderAdministrative) {
      const Shown named = shown(folder);
      if (!join(problem, {L"The folder ", named.lead, named.rest,
                          itself ? L" is a link (a junction or symbolic link), which is not followed: remove it"
                                   L" (rmdir) so that it is made anew, or name a folder of the service's own."
                                 : L" is a link (a junction or symbolic link) in a folder that others than"
                                   L" administrators can change, which is not followed: remove it (rmdir), or name"
                                   L" a folder reached without links."})) {
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
      folder[next] = kept;
      return error;
    }
    if (error == 0) holderAdministrative = onlyAdministratorsChange(handle.get());
    folder[next] = kept;
    if (error != 0) return error;
    *last = &handle;
    end = next + 1;
  }
  return *last == nullptr ? static_cast<DWORD>(ERROR_BAD_PATHNAME) : 0;
}

// Whether the folder holds nothing; false when it cannot be listed.
bool holdsNothing(const wchar_t* folder) {
  WideText pattern;
  if (!join(&pattern, {folder, L"\\*"})) return false;
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileExW(pattern.get(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool nothing = true;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) nothing = false;
  } while (nothing && FindNextFileW(search, &found));
  FindClose(search);
  return nothing;
}

// Whether the folder has the owner and list that this preparation or the
// launcher gives: owned by SYSTEM or Administrators, nothing inherited, full
// control for SYSTEM and Administrators and at most Modify for one account,
// each inherited below. Its account's entry is the one to replace.
bool preparedBefore(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
      !(IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
    return false;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
  int system = 0;
  int administrators = 0;
  int accounts = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || header->AceFlags != kInheritedByAll) return false;
    const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (allowed->Mask == FILE_ALL_ACCESS && IsWellKnownSid(sid, WinLocalSystemSid)) {
      ++system;
    } else if (allowed->Mask == FILE_ALL_ACCESS && IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      ++administrators;
    } else if (allowed->Mask == kModify) {
      ++accounts;
    } else {
      return false;
    }
  }
  return system == 1 && administrators == 1 && accounts <= 1;
}

// The folder made ready: refused when another principal owns it (whoever
// planted it could read what the service writes) or when it holds something
// and is not one prepared before, else given the owner and the list of
// `security`, which Windows carries down to what is inside.
DWORD prepare(const wchar_t* path, AccountSid& account, WideText* problem) {
  FolderSecurity security;
  if (!security.build(account)) return GetLastError();
  WideText full;
  if (const DWORD error = fullPath(path, &full)) return error;
  LocalMemory betweenDescriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kBetweenSddl, SDDL_REVISION_1, betweenDescriptor.put(),
                                                            nullptr)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES between = {sizeof between, betweenDescriptor.get(), FALSE};
  FolderHandle held[kMostLevels];
  FolderHandle* last = nullptr;
  bool made = false;
  if (const DWORD error = walk(full.data(), security, &between, held, &last, &made, problem)) return error;
  if (*problem) return 0;
  if (last == nullptr) return ERROR_BAD_PATHNAME;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(last->get(), &info)) return GetLastError();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  // FAT keeps no owner or list: the folder is only made.
  if (!keepsSecurity(last->get())) return 0;
  PSID owner = nullptr;
  LocalMemory current;
  if (const DWORD error = GetSecurityInfo(last->get(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                          nullptr, nullptr, current.put())) {
    return error;
  }
  // One the walk made has the owner it was made with. Else its owner may be
  // SYSTEM, Administrators or the service's account; the administrator who
  // acts is anyone else, as for the launcher's lookup.
  const bool trusted = made || (owner != nullptr && (administrative(owner) ||
                                                     (account.present() && EqualSid(owner, account.get()))));
  const Shown named = shown(full.get());
  if (!trusted) {
    wchar_t* ownerText = nullptr;
    if (owner == nullptr || !ConvertSidToStringSidW(owner, &ownerText)) ownerText = nullptr;
    const bool joined = join(problem, {L"The folder ", named.lead, named.rest, L" is owned by ",
                                       ownerText != nullptr ? ownerText : L"another principal",
                                       L", not by SYSTEM, Administrators or the service's account, and its owner could"  // NOLINT(bugprone-suspicious-missing-comma) // one text in three lines
                                       L" read and change what the service writes: not used. Make Administrators its"
                                       L" owner (takeown /a /r /f \"",
                                       named.lead, named.rest,
                                       L"\"), delete it so that it is made anew, or name another folder."});
    if (ownerText != nullptr) LocalFree(ownerText);
    return joined ? 0 : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!made && !preparedBefore(current.get()) && !holdsNothing(full.get())) {
    return join(problem, {L"The folder ", named.lead, named.rest,
                          L" already holds files and was not made for a service: not used, as the service's account"
                          L" would get Modify over everything in it. Name a folder for the service alone (a new or"
                          L" empty one)."})
               ? 0
               : ERROR_NOT_ENOUGH_MEMORY;
  }
  // The folder checked, through its held handle: a path could name another by now.
  FolderHandle writable;
  writable.reset(ReOpenFile(last->get(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                            kShareAllButDelete, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!writable.valid()) return GetLastError();
  // SetSecurityInfo carries the new entries down to what the folder holds, so
  // that the new account may write the files an earlier LocalSystem run left.
  // Only where no one but administrators could change the folder: anyone else
  // might have left a link inside for that walk to follow. There the folder
  // alone is set, and what is inside keeps its own lists.
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (!onlyAdministratorsChange(writable.get())) {
    return SetKernelObjectSecurity(writable.get(), kWhat, security.descriptor()) ? 0 : GetLastError();
  }
  return SetSecurityInfo(writable.get(), SE_FILE_OBJECT, kWhat, security.administrators(), nullptr, security.dacl(),
                         nullptr);
}

}  // namespace

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1prepareFolder(JNIEnv* env, jclass,
                                                                                     jstring machine, jstring path,
                                                                                     jstring account,
                                                                                     jintArray status) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  jint error = convertMachine(strings, machine, &machineName);
  const wchar_t* folder = nullptr;
  if (error == 0) error = convertName(strings, path, &folder);
  const wchar_t* accountName = nullptr;
  if (error == 0 && account != nullptr) error = convertName(strings, account, &accountName);
  // The account is one of the service's machine; its SID means the same on that machine's disks.
  AccountSid sid;
  if (error == 0) error = static_cast<jint>(sid.resolve(accountName, machineName));
  WideText problem;
  if (error == 0) error = static_cast<jint>(prepare(folder, sid, &problem));
  if (error != 0) {
    if (error != kJavaExceptionPending && status != nullptr) env->SetIntArrayRegion(status, 0, 1, &error);
    return nullptr;
  }
  return problem ? newJavaString(env, problem.get(), problem.length()) : nullptr;
}
