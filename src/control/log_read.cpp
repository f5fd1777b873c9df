// ServiceManager._readLog: reads the end of a service's output log for an
// administrator's tool. The service's account owns its log folder and may
// put a junction, a symbolic link or an object-manager link where the log
// is expected, leading to a file of the administrator's, a device, a pipe or
// a share that collects the administrator's credentials. So the folder is
// held open as itself, the log opened without following a reparse point,
// and read only when Windows' final path of it lies directly in the held
// folder and it is a file on a disk.
#include <wchar.h>

#include "control.h"
#include "zav_natives.h"

namespace {

// The most read in one call: a thread dump of thousands of threads fits,
// and a log the service grows while it is awaited costs no more memory.
constexpr DWORD kMostRead = 8u << 20;
// The folder cannot be renamed, deleted or replaced while it is held.
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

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
DWORD openLog(const wchar_t* path, HANDLE* opened) {
  WideText folderPath;
  const wchar_t* name = nullptr;
  if (!splitPath(path, &folderPath, &name)) return ERROR_BAD_PATHNAME;
  const FileHandle folder(CreateFileW(folderPath.get(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!folder.valid()) return static_cast<DWORD>(lastError());
  if (isLink(folder.get(), folderPath.get())) return ERROR_BAD_PATHNAME;
  WideText folderFinal;
  DWORD error = finalPath(folder.get(), &folderFinal);
  if (error != 0) return error;
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return static_cast<DWORD>(lastError());
  // A pipe or a device reached through an object-manager link.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ERROR_BAD_PATHNAME;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return static_cast<DWORD>(lastError());
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return ERROR_BAD_PATHNAME;
  // Wine shows a Unix link to a file as a plain file; its final path is the target's.
  WideText fileFinal;
  error = finalPath(file.get(), &fileFinal);
  if (error != 0) return error;
  if (!directlyInside(fileFinal, folderFinal)) return ERROR_BAD_PATHNAME;
  *opened = file.release();
  return 0;
}

}  // namespace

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
