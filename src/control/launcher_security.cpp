// ServiceManager._launcherProblem: whether anyone but the system's own
// administrators may change the launcher, which a service runs, possibly as
// the local system account. Its file and its folder are both checked: who
// may write the folder may delete the file and put another in its place.
// ServiceManager._secureLauncherFolder: makes one level of the folder the
// carried launcher is placed in (below %ProgramData%, where every user may
// create folders) the administrators' alone, or refuses one planted there.
#include <wchar.h>

#include <initializer_list>
// windows.h first: the security declarations build on its types.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "control.h"
#include "zav_natives.h"

namespace {

// What lets a principal change a file or a folder, or what it holds:
// write, append, add a file or folder, delete, delete a child, change the
// access list or the owner, and the generic rights that include those.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;
// What lets a principal rename, delete or replace a folder above the
// launcher's, and so put a folder of its own with a launcher in its place:
// delete it, delete a child of it, or change its access list or owner.
constexpr ACCESS_MASK kMovingRights =
    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr wchar_t kOwnerRights[] = L"S-1-3-4";
constexpr DWORD kNameRoom = 256;

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

bool sidIs(PSID sid, const wchar_t* text) {
  PSID other = nullptr;
  if (!ConvertStringSidToSidW(text, &other)) return false;
  const bool same = EqualSid(sid, other) != FALSE;
  LocalFree(other);
  return same;
}

// SYSTEM, Administrators and TrustedInstaller: who may change system files;
// and the administrator who installs, who could replace the launcher anyway.
bool trusted(PSID sid, PSID installer) {
  return isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
         sidIs(sid, kTrustedInstaller) || (installer != nullptr && EqualSid(sid, installer));
}


// The principal's name as Windows shows it ("BUILTIN\Users"), else its SID.
void describe(PSID sid, WideText* name) {
  wchar_t account[kNameRoom];
  wchar_t domain[kNameRoom];
  DWORD accountSize = kNameRoom;
  DWORD domainSize = kNameRoom;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, account, &accountSize, domain, &domainSize, &use)) {
    const size_t domainLength = wcslen(domain);
    const size_t accountLength = wcslen(account);
    const size_t length = domainLength + (domainLength > 0 ? 1 : 0) + accountLength;
    if (!name->allocate(length)) return;
    wchar_t* end = name->data();
    if (domainLength > 0) {
      wmemcpy(end, domain, domainLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
      end += domainLength;
      *end++ = L'\\';
    }
    wmemcpy(end, account, accountLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
    return;
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return;
  const size_t length = wcslen(text);
  if (name->allocate(length)) wmemcpy(name->data(), text, length);
  LocalFree(text);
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

// How a principal other than the trusted ones may use `rights` on the object
// of `security`, with `principal` naming it; nullptr when none may.
const wchar_t* securityProblem(PSECURITY_DESCRIPTOR security, PSID installer, ACCESS_MASK rights,
                               WideText* principal) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(security, &owner, &defaulted)) return L" cannot be told apart from its owner, of";
  if (owner != nullptr && !trusted(owner, installer)) {
    describe(owner, principal);
    return L" owns, and so may change, ";
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) return L" may change";
  if (!present || dacl == nullptr) {
    // No access list at all: everyone may do anything.
    principal->allocate(wcslen(L"Everyone"));
    if (principal->data() != nullptr) wmemcpy(principal->data(), L"Everyone", wcslen(L"Everyone"));
    return L" (there is no access list) may change ";
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((ace->Mask & rights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    // The owner's own entry counts as the owner, who was found trusted above.
    if (trusted(sid, installer) || (owner != nullptr && EqualSid(sid, owner)) || sidIs(sid, kOwnerRights)) continue;
    describe(sid, principal);
    return L" may change ";
  }
  return nullptr;
}

// Checks the file or folder at `path`: 0 with `problem` empty when only
// trusted principals may change it, 0 with `problem` telling who else may,
// or Windows' code when its security could not be read.
DWORD checkObject(const wchar_t* path, const wchar_t* what, const wchar_t* launcher, PSID installer,
                  WideText* problem) {
  LocalMemory security;
  const DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, security.put());
  if (error != ERROR_SUCCESS) return error;
  WideText who;
  const wchar_t* how = launcherSecurityProblem(security.get(), installer, &who);
  if (how == nullptr) return 0;
  if (!join(problem, {L"The launcher ", launcher, L" is refused: ", who ? who.get() : L"another principal", how,
                      what, path, L"; only SYSTEM, Administrators and TrustedInstaller may change the launcher and"  // NOLINT(bugprone-suspicious-missing-comma) // one text in two lines
                                  L" its folder."})) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

// The length of the root of the full path `path` (C:\, \\server\share\,
// \\?\C:\, \\?\UNC\server\share\); 0 when it has none.
size_t rootLength(const wchar_t* path) {
  size_t at = 0;
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) at = 4;
  if (path[at] != L'\0' && path[at + 1] == L':' && path[at + 2] == L'\\') return at + 3;
  size_t parts = 0;  // a share's root: server and share
  if (at == 4 && _wcsnicmp(path + at, L"UNC\\", 4) == 0) {
    at += 4;
  } else if (at == 0 && wcsncmp(path, L"\\\\", 2) == 0) {
    at = 2;
  } else {
    return 0;
  }
  for (; path[at] != L'\0'; ++at) {
    if (path[at] == L'\\' && ++parts == 2) return at + 1;
  }
  return parts == 1 ? at : 0;  // the share itself
}

// Checks every folder above `folder` up to its root: 0 with `problem` empty
// when only trusted principals may rename, delete or replace each (a right
// to delete a child of a folder is one to delete the child), 0 with
// `problem` telling who else may, or Windows' code.
DWORD checkAncestors(const wchar_t* folder, const wchar_t* launcher, PSID installer, WideText* problem) {
  const DWORD needed = GetFullPathNameW(folder, 0, nullptr, nullptr);
  WideText full;
  if (needed == 0) return GetLastError();
  if (!full.allocate(needed)) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD length = GetFullPathNameW(folder, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return length == 0 ? GetLastError() : ERROR_BAD_PATHNAME;
  const size_t root = rootLength(full.get());
  if (root == 0) return ERROR_BAD_PATHNAME;
  wchar_t* path = full.data();
  size_t end = length;
  while (end > root) {
    // Up one folder; the root keeps its backslash.
    while (end > root && path[end - 1] == L'\\') --end;
    while (end > root && path[end - 1] != L'\\') --end;
    const size_t cut = end > root ? end - 1 : root;
    path[cut] = L'\0';
    end = cut;
    LocalMemory security;
    const DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, nullptr, nullptr, security.put());
    // One that cannot be read counts as one that others may change: the
    // carried launcher is used instead.
    if (error != ERROR_SUCCESS) {
      wchar_t code[16];
      _snwprintf(code, sizeof code / sizeof code[0], L"%lu", error);
      code[sizeof code / sizeof code[0] - 1] = L'\0';
      return join(problem, {L"The launcher ", launcher, L" is refused: who may change the folder ", path,
                            L" above it cannot be read (Windows' error ", code,
                            L"); only SYSTEM, Administrators and TrustedInstaller may change the folders above a"  // NOLINT(bugprone-suspicious-missing-comma) // one text in lines
                            L" launcher found beside the jar."})
                 ? 0
                 : ERROR_NOT_ENOUGH_MEMORY;
    }
    WideText who;
    const wchar_t* how = securityProblem(security.get(), installer, kMovingRights, &who);
    if (how == nullptr) continue;
    return join(problem, {L"The launcher ", launcher, L" is refused: ", who ? who.get() : L"another principal", how,
                          L"the folder ", path,
                          L" above it, and could put a folder of its own in place of the launcher's; only SYSTEM,"  // NOLINT(bugprone-suspicious-missing-comma) // one text in lines
                          L" Administrators and TrustedInstaller may change the folders above a launcher found beside"
                          L" the jar."})
               ? 0
               : ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

// A handle closed when it goes.
class FolderHandle {
 public:
  explicit FolderHandle(HANDLE handle) : handle_(handle) {}
  ~FolderHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Full control for SYSTEM and Administrators, and read and execute for
// Users (every service account is one: LocalService, NetworkService,
// NT SERVICE\<name>, a user), so that a service of any account can run the
// launcher and the Event Viewer can read its messages; inherited by
// everything below; protected, so that nothing of %ProgramData%'s list
// (where Users may create folders and write) flows in.
constexpr wchar_t kLauncherFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Refuses `folder` when it is a link or its owner is not trusted; else
// sets its access list. 0 with `problem` empty when the folder is the
// administrators' alone now.
DWORD secureFolder(const wchar_t* folder, PSECURITY_DESCRIPTOR wanted, PSID installer, WideText* problem) {
  // The folder itself, not what a link in its place leads to.
  const FolderHandle handle(CreateFileW(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle.get(), &info)) return GetLastError();
  // Wine shows a link to a folder as a reparse point by its path only.
  const DWORD attributes = GetFileAttributesW(folder);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return join(problem, {L"The launcher's folder ", folder,
                          L" is a link (a junction or symbolic link), which is not followed: remove it (rmdir) so "
                          L"that it is made anew, or name a launcher with -Dzav.launcher."})
               ? 0
               : ERROR_NOT_ENOUGH_MEMORY;
  }
  LocalMemory current;
  PSID owner = nullptr;
  DWORD error = GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, current.put());
  if (error != ERROR_SUCCESS) return error;
  if (owner != nullptr && !trusted(owner, installer)) {
    WideText who;
    describe(owner, &who);
    return join(problem, {L"The launcher's folder ", folder, L" is owned by ", who ? who.get() : L"another principal",
                          L", not by SYSTEM or Administrators, and its owner could replace the launcher: not used. "  // NOLINT(bugprone-suspicious-missing-comma) // one text in two lines
                          L"Make Administrators its owner (takeown /a /r /f \"",
                          folder, L"\"), delete it so that it is made anew, or name a launcher with -Dzav.launcher."})
               ? 0
               : ERROR_NOT_ENOUGH_MEMORY;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted)) return GetLastError();
  // Also a folder made by an earlier run that inherited more.
  return SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr);
}

}  // namespace

bool installingAdministrator(BYTE (&user)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE]) {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  BOOL member = FALSE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
      !CheckTokenMembership(nullptr, administrators, &member) || !member) {
    return false;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &needed);
  CloseHandle(token);
  return read != FALSE;
}

const wchar_t* launcherSecurityProblem(PSECURITY_DESCRIPTOR security, PSID installer, WideText* principal) {
  return securityProblem(security, installer, kChangingRights, principal);
}

namespace {

// The check of both natives below: `trustInstaller` counts the administrator
// who installs among those who may change the launcher.
jstring launcherProblem(JNIEnv* env, jstring path, jintArray status, bool trustInstaller) {
  JavaStrings strings(env);
  const wchar_t* launcher;
  jint error = convertName(strings, path, &launcher);
  WideText folder;
  WideText problem;
  if (error == 0) {
    const wchar_t* slash = wcsrchr(launcher, L'\\');
    const wchar_t* other = wcsrchr(launcher, L'/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
    size_t folderLength = slash == nullptr ? 0 : static_cast<size_t>(slash - launcher);
    // "C:" alone names the current folder of drive C: a root keeps its slash.
    if (folderLength == 2 && launcher[1] == L':') folderLength = 3;
    if (!folder.allocate(folderLength == 0 ? 1 : folderLength)) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (folderLength == 0) {
      folder.data()[0] = L'.';
    } else {
      wmemcpy(folder.data(), launcher, folderLength);
    }
  }
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  PSID installer =
      trustInstaller && installingAdministrator(user) ? reinterpret_cast<TOKEN_USER*>(user)->User.Sid : nullptr;
  if (error == 0) error = static_cast<jint>(checkObject(launcher, L"the file ", launcher, installer, &problem));
  if (error == 0 && !problem) {
    error = static_cast<jint>(checkObject(folder.get(), L"the folder ", launcher, installer, &problem));
  }
  // A launcher beside the jar: an unelevated process of the administrator
  // may otherwise move its folder away and put one of its own in its place.
  if (error == 0 && !problem && !trustInstaller) {
    error = static_cast<jint>(checkAncestors(folder.get(), launcher, installer, &problem));
  }
  if (error != 0) {
    if (error != kJavaExceptionPending && status != nullptr) env->SetIntArrayRegion(status, 0, 1, &error);
    return nullptr;
  }
  return problem ? newJavaString(env, problem.get(), problem.length()) : nullptr;
}

}  // namespace

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1launcherProblem(JNIEnv* env, jclass,
                                                                                       jstring path,
                                                                                       jintArray status) {
  return launcherProblem(env, path, status, true);
}

// A launcher found in a folder that nobody named, beside the jar: the
// installing administrator's own folders (the user profile, Downloads) are
// writable by every unelevated process of theirs, so only SYSTEM,
// Administrators and TrustedInstaller may change it.
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1adminOnlyProblem(JNIEnv* env, jclass,
                                                                                        jstring path,
                                                                                        jintArray status) {
  return launcherProblem(env, path, status, false);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureLauncherFolder(JNIEnv* env, jclass,
                                                                                            jstring path,
                                                                                            jintArray status) {
  JavaStrings strings(env);
  const wchar_t* folder;
  jint error = convertName(strings, path, &folder);
  LocalMemory wanted;
  if (error == 0 && !ConvertStringSecurityDescriptorToSecurityDescriptorW(kLauncherFolderSddl, SDDL_REVISION_1,
                                                                          wanted.put(), nullptr)) {
    error = static_cast<jint>(GetLastError());
  }
  if (error == 0) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, wanted.get(), FALSE};
    if (!CreateDirectoryW(folder, &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = static_cast<jint>(GetLastError());
    }
  }
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  PSID installer = installingAdministrator(user) ? reinterpret_cast<TOKEN_USER*>(user)->User.Sid : nullptr;
  WideText problem;
  if (error == 0) error = static_cast<jint>(secureFolder(folder, wanted.get(), installer, &problem));
  if (error != 0) {
    if (error != kJavaExceptionPending && status != nullptr) env->SetIntArrayRegion(status, 0, 1, &error);
    return nullptr;
  }
  return problem ? newJavaString(env, problem.get(), problem.length()) : nullptr;
}
