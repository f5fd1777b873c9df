// Java's output and the launcher's own record, in files rotated by size.
#include "runtime.h"

namespace vokel {

namespace {

// Big enough that Java writes in few, large pieces; fixed, so the launcher's
// memory does not grow with the volume that passes.
constexpr DWORD kPumpBufferBytes = 256 * 1024;

const char* lastNewline(const char* data, size_t size) {
  for (size_t i = size; i > 0; --i) {
    if (data[i - 1] == '\n') return data + i - 1;
  }
  return nullptr;
}

std::wstring timestamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[32];
  swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

bool isAbsolute(const std::wstring& path) {
  return (path.size() >= 2 && path[1] == L':') || (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

}  // namespace

// --- RotatingFile -------------------------------------------------------------------------

RotatingFile::~RotatingFile() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

std::wstring RotatingFile::pathOf(DWORD generation) const {
  return folder_ + L"\\" + base_ + (generation == 0 ? std::wstring() : L"." + std::to_wstring(generation)) + L".log";
}

DWORD RotatingFile::open(const std::wstring& folder, const std::wstring& base, ULONGLONG maxBytes, DWORD keep) {
  folder_ = folder;
  base_ = base;
  maxBytes_ = maxBytes;
  keep_ = keep;
  // Others may read, and rename or delete (a log shipper), while it is open.
  file_ = CreateFileW(pathOf(0).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  LARGE_INTEGER size = {};
  GetFileSizeEx(file_, &size);
  size_ = static_cast<ULONGLONG>(size.QuadPart);
  atLineStart_ = true;
  return NO_ERROR;
}

bool RotatingFile::writeRaw(const char* data, size_t size) {
  DWORD written = 0;
  const bool ok = file_ != INVALID_HANDLE_VALUE && size <= MAXDWORD &&
                  WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  size_ += written;
  if (written > 0) atLineStart_ = data[written - 1] == '\n';
  return ok;
}

// Renames base.log to base.1.log after shifting the older ones; when a
// rename fails (a reader holds the file without sharing), writing goes on in
// the same file and the next full line tries again.
void RotatingFile::rotate() {
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  bool moved = true;
  if (keep_ == 0) {
    moved = DeleteFileW(pathOf(0).c_str()) != 0;
  } else {
    DeleteFileW(pathOf(keep_).c_str());
    for (DWORD generation = keep_ - 1; generation >= 1; --generation) {
      MoveFileExW(pathOf(generation).c_str(), pathOf(generation + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    moved = MoveFileExW(pathOf(0).c_str(), pathOf(1).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  const ULONGLONG sizeBefore = size_;
  open(folder_, base_, maxBytes_, keep_);
  if (!moved) size_ = sizeBefore;
}

bool RotatingFile::write(const char* data, size_t size) {
  bool ok = true;
  while (size > 0) {
    if (size_ >= maxBytes_ && atLineStart_) rotate();
    const ULONGLONG room = size_ < maxBytes_ ? maxBytes_ - size_ : 0;
    size_t piece = size;
    if (size > room) {
      // Up to the last line end that fits; else to the first line end (a
      // line longer than the room finishes in this file).
      const char* end = lastNewline(data, static_cast<size_t>(room));
      if (end == nullptr) {
        const void* first = memchr(data, '\n', size);
        end = static_cast<const char*>(first);
      }
      if (end != nullptr) piece = static_cast<size_t>(end - data) + 1;
    }
    ok = writeRaw(data, piece) && ok;
    data += piece;
    size -= piece;
  }
  return ok;
}

// --- LauncherLog --------------------------------------------------------------------------

LauncherLog::LauncherLog() { InitializeCriticalSection(&lock_); }

LauncherLog::~LauncherLog() { DeleteCriticalSection(&lock_); }

DWORD LauncherLog::open(const std::wstring& folder, const std::wstring& serviceName, ULONGLONG maxBytes, DWORD keep) {
  const DWORD error = file_.open(folder, serviceName + L".vokel", maxBytes, keep);
  opened_ = error == NO_ERROR;
  return error;
}

void LauncherLog::line(const std::wstring& text) {
  if (!opened_) return;
  const std::string bytes = utf8FromWide(timestamp() + L" " + text + L"\r\n");
  EnterCriticalSection(&lock_);
  if (!file_.write(bytes.data(), bytes.size())) dropped_ += bytes.size();
  LeaveCriticalSection(&lock_);
}

// --- folders ------------------------------------------------------------------------------

DWORD createFolders(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return NO_ERROR;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ? NO_ERROR
                                                                                               : ERROR_DIRECTORY;
  }
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0 || folder[slash - 1] == L':') return error;
  error = createFolders(folder.substr(0, slash));
  if (error != NO_ERROR) return error;
  return CreateDirectoryW(folder.c_str(), nullptr) ? NO_ERROR : GetLastError();
}

std::wstring logFolder(const RuntimeSettings& settings, const std::wstring& workingDir) {
  if (settings.logDir.empty()) return workingDir + L"\\logs";
  if (isAbsolute(settings.logDir)) return settings.logDir;
  return workingDir + L"\\" + settings.logDir;
}

Failure openServiceLogs(const std::wstring& serviceName, const std::wstring& folder, const RuntimeSettings& settings,
                        ServiceLogs* logs) {
  logs->folder = folder;
  DWORD error = createFolders(folder);
  if (error == NO_ERROR) error = logs->record.open(folder, serviceName, settings.logMaxBytes, settings.logKeep);
  if (error == NO_ERROR) error = logs->out.open(folder, serviceName + L".out", settings.logMaxBytes, settings.logKeep);
  if (error == NO_ERROR) error = logs->err.open(folder, serviceName + L".err", settings.logMaxBytes, settings.logKeep);
  if (error == NO_ERROR) return {};
  return {error, L"vokel: service \"" + serviceName + L"\": can't write its log files in \"" + folder +
                     L"\" (the value LogDir): " + systemText(error)};
}

// --- OutputPump ---------------------------------------------------------------------------

OutputPump::~OutputPump() {
  finish(0);
}

DWORD OutputPump::start(HANDLE pipe, RotatingFile* file, LauncherLog* log, const wchar_t* what) {
  pipe_ = pipe;
  file_ = file;
  log_ = log;
  what_ = what;
  thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
  return thread_ == nullptr ? GetLastError() : NO_ERROR;
}

DWORD WINAPI OutputPump::run(void* self) {
  OutputPump* pump = static_cast<OutputPump*>(self);
  char* buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kPumpBufferBytes));
  if (buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  ULONGLONG dropped = 0;
  DWORD read = 0;
  // Reading goes on whatever the disk does, so that Java never blocks on a
  // full pipe.
  while (ReadFile(pump->pipe_, buffer, kPumpBufferBytes, &read, nullptr) && read > 0) {
    if (!pump->file_->write(buffer, read)) {
      dropped += read;
    } else if (dropped > 0) {
      pump->log_->line(L"could not write " + std::to_wstring(dropped) + L" bytes of Java's " + pump->what_ +
                       L" to its log file; they are lost");
      dropped = 0;
    }
  }
  if (dropped > 0) {
    pump->log_->line(L"could not write " + std::to_wstring(dropped) + L" bytes of Java's " + pump->what_ +
                     L" to its log file; they are lost");
  }
  HeapFree(GetProcessHeap(), 0, buffer);
  return NO_ERROR;
}

void OutputPump::finish(DWORD timeoutMs) {
  if (thread_ != nullptr) {
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) {
      // A writer still holds the pipe (something Java started): stop reading.
      CancelSynchronousIo(thread_);
      WaitForSingleObject(thread_, INFINITE);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (pipe_ != nullptr) CloseHandle(pipe_);
  pipe_ = nullptr;
}

}  // namespace vokel
