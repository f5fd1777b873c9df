// What an administrator's tool reads or writes where others may write.
// ServiceManager._readLog: reads the end of a service's output log. The
// service's account owns its log folder and may put a junction, a symbolic
// link, a hard link or an object-manager link where the log is expected,
// leading to a file of the administrator's, a device, a pipe or a share that
// collects the administrator's credentials. So the folder is held open as
// itself (not renamed or replaced meanwhile), the log opened without
// following a reparse point and allowing a pipe to identify the
// administrator only, and read only when Windows' final path of it lies
// directly in the held folder and it is a file on a disk with one name.
// ServiceManager._writePrivateFile: writes a file that holds secrets (a
// definition file exported with them) with an access list of its own:
// the user who writes it, Administrators and SYSTEM, nothing inherited from
// the folder, whose list may let others read.
#include <wchar.h>

// windows.h first: the security declarations build on its types.
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <winternl.h>

#include "control.h"
#include "zav_natives.h"

namespace {

// The most read in one call: a thread dump of thousands of threads fits,
// and a log the service grows while it is awaited costs no more memory.
constexpr DWORD kMostRead = 8u << 20;
// The folder cannot be renamed, deleted or replaced while it is held.
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A pipe reached where a file was expected may identify this user but not
// act as them, on this machine or another.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// A file handle closed when it goes.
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
  // Closes the handle held, if any, and holds `handle`.
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  // Hands the handle on; the guard closes nothing.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A junction or symbolic link at `handle`; Wine shows a link to a folder as
// a reparse point by its path only.
bool isLink(HANDLE handle, const wchar_t* path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Windows' final path of what `handle` is open on (\\?\C:\... or
// \\?\UNC\...): 0, or Windows' code.
DWORD finalPath(HANDLE handle, WideText* path) {
  const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (needed == 0) return static_cast<DWORD>(lastError());
  if (!path->allocate(needed)) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD length = GetFinalPathNameByHandleW(handle, path->data(), needed, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return static_cast<DWORD>(lastError());
  if (length >= needed) return ERROR_BAD_PATHNAME;  // it changed between the two calls
  path->truncate(length);
  return 0;
}

// Whether `file` names an entry directly inside `folder`, without case.
bool directlyInside(const WideText& file, const WideText& folder) {
  const size_t folderLength = folder.length();
  if (file.length() <= folderLength + 1 || file.get()[folderLength] != L'\\') return false;
  if (CompareStringOrdinal(file.get(), static_cast<int>(folderLength), folder.get(), static_cast<int>(folderLength),
                           TRUE) != CSTR_EQUAL) {
    return false;
  }
  return wcschr(file.get() + folderLength + 1, L'\\') == nullptr;
}

// Opens the folder at `path` as itself and holds it: Windows counts an open
// in the check of sharing only when it was granted the right to read, write,
// execute (traverse) or delete, so one with FILE_READ_ATTRIBUTES alone would
// let the folder be renamed meanwhile. Traversing is asked for first, listing
// where that is refused; a folder open with neither is still checked by its
// final path.
HANDLE holdFolder(const wchar_t* path) {
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly;
  constexpr DWORD kHolding[] = {FILE_TRAVERSE, FILE_LIST_DIRECTORY, 0};
  for (const DWORD access : kHolding) {
    HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES | access, kShareAllButDelete, nullptr, OPEN_EXISTING,
                                kFlags, nullptr);
    if (folder != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return folder;
  }
  return INVALID_HANDLE_VALUE;
}

// The full path of `path` with \\?\ (\\?\UNC\ for a share) before it, so
// that a log deeper than MAX_PATH, as the launcher writes them, is reached:
// 0, or Windows' code.
DWORD longPath(const wchar_t* path, WideText* full) {
  constexpr wchar_t kLong[] = L"\\\\?\\";
  constexpr wchar_t kLongShare[] = L"\\\\?\\UNC\\";
  if (wcsncmp(path, kLong, 4) == 0) {
    const size_t length = wcslen(path);
    if (!full->allocate(length)) return ERROR_NOT_ENOUGH_MEMORY;
    wmemcpy(full->data(), path, length);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
    return 0;
  }
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return static_cast<DWORD>(lastError());
  WideText plain;
  if (!plain.allocate(needed)) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD length = GetFullPathNameW(path, needed, plain.data(), nullptr);
  if (length == 0) return static_cast<DWORD>(lastError());
  if (length >= needed) return ERROR_BAD_PATHNAME;  // it changed between the two calls
  // \\server\share\... becomes \\?\UNC\server\share\...; a device (\\.\) stays.
  const bool share = wcsncmp(plain.get(), L"\\\\", 2) == 0;
  if (share && plain.get()[2] == L'.') return ERROR_BAD_PATHNAME;
  const wchar_t* prefix = share ? kLongShare : kLong;
  const wchar_t* rest = share ? plain.get() + 2 : plain.get();
  const size_t prefixLength = wcslen(prefix);
  const size_t restLength = wcslen(rest);
  if (!full->allocate(prefixLength + restLength)) return ERROR_NOT_ENOUGH_MEMORY;
  wmemcpy(full->data(), prefix, prefixLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  wmemcpy(full->data() + prefixLength, rest, restLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  return 0;
}

using NtCreateFileFunction = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);

// Opens the file `name` in the held `folder` for reading, relative to the
// folder's handle: the path to it is not walked again, so a folder above
// moved, or a junction put where the folder was, leads nowhere else. No
// reparse point is followed (OBJ_DONT_REPARSE where Windows takes it, from
// Windows 10 on), and a pipe reached may identify the administrator only.
DWORD openInFolder(HANDLE folder, const wchar_t* name, HANDLE* opened) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto create = reinterpret_cast<NtCreateFileFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtCreateFile")));
  if (create == nullptr) return ERROR_PROC_NOT_FOUND;
  const size_t bytes = wcslen(name) * sizeof(wchar_t);
  if (bytes == 0 || bytes > 0xFFFE) return ERROR_BAD_PATHNAME;
  UNICODE_STRING text = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<wchar_t*>(name)};
  SECURITY_QUALITY_OF_SERVICE quality = {sizeof quality, SecurityIdentification, SECURITY_STATIC_TRACKING, FALSE};
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE;
  attributes.SecurityQualityOfService = &quality;
  constexpr ULONG kOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  IO_STATUS_BLOCK io = {};
  HANDLE file = nullptr;
  LONG status = create(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN, kOptions,
                       nullptr, 0);
  if (status == kStatusInvalidParameter) {
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    status = create(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN, kOptions,
                    nullptr, 0);
  }
  if (status < 0) return LsaNtStatusToWinError(status);
  *opened = file;
  return 0;
}

// Splits `path` at its last backslash into the folder and the file's name.
bool splitPath(const wchar_t* path, WideText* folder, const wchar_t** name) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr || slash == path || slash[1] == L'\0') return false;
  const size_t length = static_cast<size_t>(slash - path);
  if (!folder->allocate(length)) return false;
  wmemcpy(folder->data(), path, length);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  *name = slash + 1;
  return true;
}

// Opens the log at `path` as described above: 0 with `file` open, or
// Windows' code (ERROR_BAD_PATHNAME for a log that is refused).
DWORD openLog(const wchar_t* given, HANDLE* opened) {
  WideText full;
  DWORD error = longPath(given, &full);
  if (error != 0) return error;
  const wchar_t* path = full.get();
  WideText folderPath;
  const wchar_t* name = nullptr;
  if (!splitPath(path, &folderPath, &name)) return ERROR_BAD_PATHNAME;
  const FileHandle folder(holdFolder(folderPath.get()));
  if (!folder.valid()) return static_cast<DWORD>(lastError());
  if (isLink(folder.get(), folderPath.get())) return ERROR_BAD_PATHNAME;
  WideText folderFinal;
  error = finalPath(folder.get(), &folderFinal);
  if (error != 0) return error;
  HANDLE inFolder = INVALID_HANDLE_VALUE;
  error = openInFolder(folder.get(), name, &inFolder);
  if (error != 0) return error;
  FileHandle file(inFolder);
  // A pipe or a device reached through an object-manager link.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ERROR_BAD_PATHNAME;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return static_cast<DWORD>(lastError());
  // Another name of a file (a hard link) may be one of the administrator's.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks > 1) return ERROR_BAD_PATHNAME;
  // A link (a name surrogate) leads elsewhere and is refused; another reparse
  // point (a deduplicated, compressed or offline file) is the log itself,
  // read through its filter below, as the launcher writes to it.
  const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return static_cast<DWORD>(lastError());
    }
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) return ERROR_BAD_PATHNAME;
  }
  // Wine shows a Unix link to a file as a plain file; its final path is the target's.
  WideText fileFinal;
  error = finalPath(file.get(), &fileFinal);
  if (error != 0) return error;
  if (!directlyInside(fileFinal, folderFinal)) return ERROR_BAD_PATHNAME;
  // Opened again through the handle, not the path, which the service's account may change meanwhile.
  if (reparse) {
    file.reset(ReOpenFile(file.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!file.valid()) return static_cast<DWORD>(lastError());
  }
  *opened = file.release();
  return 0;
}

// Full control for SYSTEM, Administrators and the user who writes, and for
// no one else; protected, so that nothing of the folder's list flows in.
DWORD privateSecurity(LocalMemory* security) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return static_cast<DWORD>(lastError());
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD needed = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &needed);
  CloseHandle(token);
  if (!read) return static_cast<DWORD>(lastError());
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    return static_cast<DWORD>(lastError());
  }
  wchar_t sddl[128 + SECURITY_MAX_SID_SIZE * 4];
  const int written = _snwprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;%ls)", sid);
  LocalFree(sid);
  if (written < 0) return ERROR_BUFFER_OVERFLOW;
  sddl[sizeof sddl / sizeof sddl[0] - 1] = L'\0';
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, security->put(), nullptr)) {
    return static_cast<DWORD>(lastError());
  }
  return 0;
}

// 0 when the file at `handle` is owned by this process's user,
// Administrators or SYSTEM; ERROR_INVALID_OWNER when another principal owns
// it (who may give itself read after it is written); or Windows' code.
DWORD trustedOwner(HANDLE handle) {
  PSID owner = nullptr;
  LocalMemory security;
  DWORD error =
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, security.put());
  if (error != ERROR_SUCCESS) return error;
  if (owner == nullptr) return ERROR_INVALID_OWNER;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return static_cast<DWORD>(lastError());
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD needed = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &needed);
  error = read ? 0 : static_cast<DWORD>(lastError());
  CloseHandle(token);
  if (error != 0) return error;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ? 0 : ERROR_INVALID_OWNER;
}

// Opens the file at `path` for writing with `security`: made new with it,
// or one that is there given it. A link, a junction, a file with another
// name (a hard link) or anything but a file on a disk is refused
// (ERROR_BAD_PATHNAME): the secrets would land where its target is.
DWORD openPrivate(const wchar_t* path, PSECURITY_DESCRIPTOR security, HANDLE* opened) {
  // A stream (name:stream) of a file shares that file's list and owner.
  const wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr || wcschr(slash, L':') != nullptr) return ERROR_INVALID_NAME;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security, FALSE};
  constexpr DWORD kAccess = GENERIC_WRITE | WRITE_DAC | READ_CONTROL | FILE_READ_ATTRIBUTES;
  constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly;
  FileHandle file(CreateFileW(path, kAccess, 0, &attributes, CREATE_NEW, kFlags, nullptr));
  bool existed = false;
  if (!file.valid() && GetLastError() == ERROR_FILE_EXISTS) {
    existed = true;
    file.reset(CreateFileW(path, kAccess, 0, nullptr, OPEN_EXISTING, kFlags, nullptr));
  }
  if (!file.valid()) return static_cast<DWORD>(lastError());
  // Its owner keeps the right to change its list whatever list it is given.
  if (existed) {
    const DWORD ownerError = trustedOwner(file.get());
    if (ownerError != 0) return ownerError;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ERROR_BAD_PATHNAME;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return static_cast<DWORD>(lastError());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks > 1) {
    return ERROR_BAD_PATHNAME;
  }
  // Wine shows a Unix link to a file as a plain file; its final path is the target's.
  WideText folderPath;
  const wchar_t* name = nullptr;
  if (!splitPath(path, &folderPath, &name)) return ERROR_BAD_PATHNAME;
  const FileHandle folder(CreateFileW(folderPath.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kIdentifyOnly, nullptr));
  if (!folder.valid()) return static_cast<DWORD>(lastError());
  WideText folderFinal;
  WideText fileFinal;
  DWORD error = finalPath(folder.get(), &folderFinal);
  if (error == 0) error = finalPath(file.get(), &fileFinal);
  if (error != 0) return error;
  if (!directlyInside(fileFinal, folderFinal)) return ERROR_BAD_PATHNAME;
  // Also a file that was there, with whatever list it had; a file this
  // user may not give a list is refused with Windows' code (5).
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted)) return static_cast<DWORD>(lastError());
  error = SetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return error;
  *opened = file.release();
  return 0;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1writePrivateFile(JNIEnv* env, jclass,
                                                                                  jstring path, jstring text) {
  JavaStrings strings(env);
  const wchar_t* file;
  jint error = convertName(strings, path, &file);
  if (error != 0) return error;
  size_t length = 0;
  const wchar_t* content = text == nullptr ? nullptr : strings.convert(text, &length);
  if (content == nullptr) return text == nullptr ? ERROR_INVALID_PARAMETER : javaFailure(env);
  if (length > 0x3FFFFFFFu) return ERROR_BUFFER_OVERFLOW;
  const int wideLength = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, content, wideLength, nullptr, 0, nullptr, nullptr);
  HeapBlock bytes;
  if (!bytes.allocate(static_cast<DWORD>(size))) return ERROR_NOT_ENOUGH_MEMORY;
  if (size > 0 && WideCharToMultiByte(CP_UTF8, 0, content, wideLength, reinterpret_cast<char*>(bytes.get()), size,
                                      nullptr, nullptr) != size) {
    return lastError();
  }
  LocalMemory security;
  error = static_cast<jint>(privateSecurity(&security));
  if (error != 0) return error;
  HANDLE opened = INVALID_HANDLE_VALUE;
  error = static_cast<jint>(openPrivate(file, security.get(), &opened));
  if (error != 0) return error;
  const FileHandle written(opened);
  DWORD done = 0;
  if (size > 0 && (!WriteFile(written.get(), bytes.get(), static_cast<DWORD>(size), &done, nullptr) ||
                   done != static_cast<DWORD>(size))) {
    return lastError();
  }
  // A file that was there may have been longer.
  if (!SetEndOfFile(written.get())) return lastError();
  return 0;
}

// ServiceManager._deleteInFolder: deletes the file `name` directly in
// `folder`, a folder the service's account may change (remove --purge). The
// folder is held as itself, and cannot be renamed or replaced meanwhile;
// the file is opened without following a reparse point (a link is deleted
// as itself) and deleted through its handle only when Windows' final path
// of it lies directly in the held folder.
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1deleteInFolder(JNIEnv* env, jclass,
                                                                                jstring folder, jstring name) {
  JavaStrings strings(env);
  const wchar_t* givenFolder;
  const wchar_t* fileName;
  jint error = convertName(strings, folder, &givenFolder);
  if (error == 0) error = convertName(strings, name, &fileName);
  if (error != 0) return error;
  // One name in the folder: no other folder, no stream, not the folder itself.
  if (wcspbrk(fileName, L"\\/:") != nullptr || wcscmp(fileName, L".") == 0 || wcscmp(fileName, L"..") == 0 ||
      fileName[0] == L'\0') {
    return ERROR_INVALID_NAME;
  }
  WideText fullFolder;
  error = static_cast<jint>(longPath(givenFolder, &fullFolder));
  if (error != 0) return error;
  const wchar_t* folderPath = fullFolder.get();
  const FileHandle held(holdFolder(folderPath));
  if (!held.valid()) return lastError();
  if (isLink(held.get(), folderPath)) return ERROR_BAD_PATHNAME;
  WideText heldFinal;
  error = static_cast<jint>(finalPath(held.get(), &heldFinal));
  if (error != 0) return error;
  const size_t folderLength = wcslen(folderPath);
  const size_t nameLength = wcslen(fileName);
  WideText path;
  if (!path.allocate(folderLength + 1 + nameLength)) return ERROR_NOT_ENOUGH_MEMORY;
  wmemcpy(path.data(), folderPath, folderLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  path.data()[folderLength] = L'\\';
  wmemcpy(path.data() + folderLength + 1, fileName, nameLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  const FileHandle file(CreateFileW(path.get(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
  if (!file.valid()) return lastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return lastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_BAD_PATHNAME;
  // Wine shows a Unix link to a file as a plain file; its final path is the target's.
  WideText fileFinal;
  error = static_cast<jint>(finalPath(file.get(), &fileFinal));
  if (error != 0) return error;
  if (!directlyInside(fileFinal, heldFinal)) return ERROR_BAD_PATHNAME;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return lastError();
  }
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1readLog(JNIEnv* env, jclass, jstring path,
                                                                         jlong offset, jobject sink) {
  JavaStrings strings(env);
  const wchar_t* log;
  jint error = convertName(strings, path, &log);
  if (error != 0) return error;
  if (sink == nullptr || offset < 0) return ERROR_INVALID_PARAMETER;
  jmethodID deliver = sinkMethod(env, sink, "read", "(J[B)V");
  if (deliver == nullptr) return kJavaExceptionPending;
  HANDLE opened = INVALID_HANDLE_VALUE;
  error = static_cast<jint>(openLog(log, &opened));
  if (error != 0) return error;
  const FileHandle file(opened);
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) return lastError();
  // The size is read first: what the service writes meanwhile waits for the next call.
  const LONGLONG available = size.QuadPart > offset ? size.QuadPart - offset : 0;
  const DWORD wanted = available > kMostRead ? kMostRead : static_cast<DWORD>(available);
  HeapBlock buffer;
  if (!buffer.allocate(wanted)) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD read = 0;
  if (wanted > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
    if (!ReadFile(file.get(), buffer.get(), wanted, &read, &at) && GetLastError() != ERROR_HANDLE_EOF) {
      return lastError();
    }
  }
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(read));
  if (bytes == nullptr) return javaFailure(env);
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(read), reinterpret_cast<const jbyte*>(buffer.get()));
  if (javaExceptionPending(env)) return kJavaExceptionPending;
  env->CallVoidMethod(sink, deliver, static_cast<jlong>(size.QuadPart), bytes);
  env->DeleteLocalRef(bytes);
  return javaExceptionPending(env) ? kJavaExceptionPending : 0;
}
