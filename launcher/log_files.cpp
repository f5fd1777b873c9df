// Java's output and the launcher's own record, in files rotated by size.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "runtime.h"

namespace vokel {

namespace {

// Big enough that Java writes in few, large pieces; fixed, so the launcher's
// memory does not grow with the volume that passes.
constexpr DWORD kPumpBufferBytes = 256 * 1024;
// The pause after a short read: output reaches the file at most this much
// later than without it (well within 10 ms).
constexpr LONGLONG kCoalesceMicros = 2000;
constexpr DWORD kCancelRetryMs = 10;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803), which MinGW's headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;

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
  (void)swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

bool isAbsolute(const std::wstring& path) {
  return (path.size() >= 2 && path[1] == L':') || (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// Names Windows keeps for devices, with any extension: "NUL.out.log" is the device NUL.
constexpr const wchar_t* kDeviceNames[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3", L"COM4",
                                           L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
                                           L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$",
                                           L"CONOUT$"};

std::wstring escaped(wchar_t c) {
  wchar_t text[4];
  (void)swprintf(text, sizeof text / sizeof text[0], L"%%%02X", static_cast<unsigned>(c));  // always fits
  return text;
}

}  // namespace

std::wstring logFileBase(const std::wstring& serviceName) {
  std::wstring base;
  for (wchar_t c : serviceName) {
    // A ':' would name an alternate data stream of the file before it.
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) {
      base += escaped(c);
    } else {
      base.push_back(c);
    }
  }
  std::wstring stem = base.substr(0, base.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  const bool device = std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames), [&](const wchar_t* name) {
    return CompareStringOrdinal(stem.c_str(), static_cast<int>(stem.size()), name, -1, TRUE) == CSTR_EQUAL;
  });
  if (device) base = escaped(base[0]) + base.substr(1);
  return base;
}

// --- RotatingFile -------------------------------------------------------------------------

RotatingFile::~RotatingFile() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

std::wstring RotatingFile::nameOf(DWORD generation) const {
  return base_ + (generation == 0 ? std::wstring() : L"." + std::to_wstring(generation)) + L".log";
}

std::wstring RotatingFile::pathOf(DWORD generation) const { return folder_ + L"\\" + nameOf(generation); }

std::wstring RotatingFile::openablePathOf(DWORD generation) const {
  return openableFolder_ + L"\\" + nameOf(generation);
}

// Whether `file` is <folder>\<name> itself: no link, and not a
// link that Windows (or Wine, which shows a Unix link as a plain file)
// followed elsewhere; only its final path gives that away.
bool RotatingFile::isFileOfFolder(HANDLE file, const std::wstring& name, std::wstring* resolved) const {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && redirectsPath(file))) {
    return false;
  }
  *resolved = finalPathOf(file);
  return !folderPath_.empty() && samePath(*resolved, folderPath_ + L"\\" + name);
}

DWORD RotatingFile::open(const std::wstring& folder, const std::wstring& base, ULONGLONG maxBytes, DWORD keep) {
  if (folder != folder_ || folderPath_.empty()) {
    openableFolder_ = extendedPath(folder);
    HANDLE handle = CreateFileW(openableFolder_.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    folderPath_ = finalPathOf(handle);
    CloseHandle(handle);
  }
  folder_ = folder;
  base_ = base;
  maxBytes_ = maxBytes;
  keep_ = keep;
  refusedFile_.clear();
  refusedTarget_.clear();
  // Others may read, and rename or delete (a log shipper), while it is open.
  // A name that is there is opened as it is (a link is not followed); a new
  // file is made only where no name is (CREATE_NEW never writes through a link).
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
  constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::wstring path = openablePathOf(0);
  file_ = CreateFileW(path.c_str(), kAccess, kSharing, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file_ = CreateFileW(path.c_str(), kAccess, kSharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A name that leads nowhere: a link to a file that does not exist.
    if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
      refusedFile_ = pathOf(0);
      return kLinkRefused;
    }
  }
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  std::wstring resolved;
  bool mine = isFileOfFolder(file_, nameOf(0), &resolved);
  // A reparse point that is no link (a deduplicated file, a cloud
  // placeholder) belongs to a filter, which an open of the reparse point
  // itself passes by: written so, the file's data would be damaged. It is
  // written through an ordinary open of the same file, checked once more.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (mine && GetFileInformationByHandle(file_, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    HANDLE filtered = ReOpenFile(file_, kAccess, kSharing, 0);
    const DWORD error = GetLastError();
    CloseHandle(file_);
    file_ = filtered;
    if (file_ == INVALID_HANDLE_VALUE) return error;
    mine = isFileOfFolder(file_, nameOf(0), &resolved);
  }
  if (!mine) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    refusedFile_ = pathOf(0);
    refusedTarget_ = resolved;
    return kLinkRefused;
  }
  LARGE_INTEGER size = {};
  GetFileSizeEx(file_, &size);
  size_ = static_cast<ULONGLONG>(size.QuadPart);
  atLineStart_ = true;
  return NO_ERROR;
}

HANDLE RotatingFile::openOld(DWORD generation, DWORD access) const {
  HANDLE file = CreateFileW(openablePathOf(generation).c_str(), access | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  std::wstring resolved;
  if (isFileOfFolder(file, nameOf(generation), &resolved)) return file;
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

namespace {

// Renames the open file to `path` (in its folder); never over another file.
bool renameTo(HANDLE file, const std::wstring& path) {
  // An NT path, which no layer reads as relative to the current folder.
  const std::wstring name = path.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC\\" + path.substr(2) : L"\\??\\" + path;
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

bool deleteOpen(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool RotatingFile::writeRaw(const char* data, size_t size) {
  DWORD written = 0;
  const bool ok = file_ != INVALID_HANDLE_VALUE && size <= MAXDWORD &&
                  WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  size_ += written;
  if (written > 0) atLineStart_ = data[written - 1] == '\n';
  return ok;
}

// Renames base.log to base.1.log after shifting up the old files that
// exist, from the newest on to the first gap (or to LogKeep, whose file is
// deleted): the work grows with the files there are, not with LogKeep. Each
// file is checked and renamed through one handle. When a rename fails (a
// reader holds the file without sharing, or a link stands in the way),
// writing goes on in the same file, and a write kRotationRetryMs later tries
// again: a rotation costs several opens, too many for each write.
void RotatingFile::rotate() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  bool moved = true;
  if (keep_ == 0) {
    const HANDLE current = openOld(0, DELETE);
    moved = current != INVALID_HANDLE_VALUE && deleteOpen(current);
    if (current != INVALID_HANDLE_VALUE) CloseHandle(current);
  } else {
    std::vector<HANDLE> old;  // generations 1.. that exist
    for (DWORD generation = 1; generation <= keep_; ++generation) {
      const HANDLE file = openOld(generation, DELETE);
      if (file == INVALID_HANDLE_VALUE) break;
      old.push_back(file);
    }
    bool shifted = true;
    if (old.size() == keep_) {
      shifted = deleteOpen(old.back());
      CloseHandle(old.back());
      old.pop_back();
    }
    for (DWORD generation = static_cast<DWORD>(old.size()); generation >= 1; --generation) {
      shifted = shifted && renameTo(old[generation - 1], folderPath_ + L"\\" + nameOf(generation + 1));
      CloseHandle(old[generation - 1]);
    }
    const HANDLE current = shifted ? openOld(0, DELETE) : INVALID_HANDLE_VALUE;
    moved = current != INVALID_HANDLE_VALUE && renameTo(current, folderPath_ + L"\\" + nameOf(1));
    if (current != INVALID_HANDLE_VALUE) CloseHandle(current);
  }
  // Not moved: the same file again (its size as it is), in the middle of a line maybe.
  const bool lineStartBefore = atLineStart_;
  if (open(folder_, base_, maxBytes_, keep_) == NO_ERROR && !moved) atLineStart_ = lineStartBefore;
  rotateAgainAt_ = moved ? 0 : GetTickCount64() + kRotationRetryMs;
}

bool RotatingFile::write(const char* data, size_t size) {
  bool ok = true;
  while (size > 0) {
    const ULONGLONG longest = maxBytes_ + kLongestLineBytes;
    if (size_ >= maxBytes_ && (atLineStart_ || size_ >= longest) &&
        (rotateAgainAt_ == 0 || GetTickCount64() >= rotateAgainAt_)) {
      rotate();
    }
    const ULONGLONG room = size_ < maxBytes_ ? maxBytes_ - size_ : 0;
    size_t piece = size;
    if (size > room) {
      // Up to the last line end that fits; else to the first line end (a
      // line longer than the room finishes in this file), but not past the
      // longest a line may run on.
      const char* end = lastNewline(data, static_cast<size_t>(room));
      if (end == nullptr) {
        const void* first = memchr(data, '\n', size);
        end = static_cast<const char*>(first);
      }
      if (end != nullptr) piece = static_cast<size_t>(end - data) + 1;
      // Unless the file could not be rotated: then writing goes on in it.
      if (size_ < longest && piece > longest - size_) piece = static_cast<size_t>(longest - size_);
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
  const DWORD error = file_.open(folder, logFileBase(serviceName) + L".vokel", maxBytes, keep);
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

std::wstring logFolder(const RuntimeSettings& settings, const std::wstring& workingDir) {
  if (settings.logDir.empty()) return workingDir + L"\\logs";
  if (isAbsolute(settings.logDir)) return settings.logDir;
  return workingDir + L"\\" + settings.logDir;
}

Failure openServiceLogs(const std::wstring& serviceName, const std::wstring& folder, const RuntimeSettings& settings,
                        const std::vector<Sid>& accounts, ServiceLogs* logs) {
  logs->folder = folder;
  FolderSecurity security(accounts);
  Failure failure = prepareLogFolder(serviceName, folder, &security, &logs->pins);
  if (failure) return failure;
  const RotatingFile* refused = &logs->record.file();
  DWORD error = logs->record.open(folder, serviceName, settings.logMaxBytes, settings.logKeep);
  if (error == NO_ERROR) {
    refused = &logs->out;
    error = logs->out.open(folder, logFileBase(serviceName) + L".out", settings.logMaxBytes, settings.logKeep);
  }
  if (error == NO_ERROR) {
    refused = &logs->err;
    error = logs->err.open(folder, logFileBase(serviceName) + L".err", settings.logMaxBytes, settings.logKeep);
  }
  if (error == NO_ERROR) return {};
  const std::wstring about = L"vokel: service \"" + serviceName + L"\": ";
  if (error == kLinkRefused) {
    const std::wstring target = refused->refusedTarget().empty() ? std::wstring()
                                                                 : L" (to \"" + refused->refusedTarget() + L"\")";
    return {error, about + L"the log file \"" + refused->refusedFile() + L"\" is a link" + target +
                       L", which the launcher does not follow: not written. Delete it, or set LogDir to another "
                       L"folder."};
  }
  return {error, about + L"can't write its log files in \"" + folder + L"\" (the value LogDir): " + systemText(error)};
}

// --- OutputTail ---------------------------------------------------------------------------

void OutputTail::add(const char* data, size_t size) {
  seen_ += size;
  if (size >= kLastLinesBytes) {
    memcpy(ring_, data + size - kLastLinesBytes, kLastLinesBytes);
    next_ = 0;
    return;
  }
  const size_t first = std::min(size, kLastLinesBytes - next_);
  memcpy(ring_ + next_, data, first);
  memcpy(ring_, data + first, size - first);
  next_ = (next_ + size) % kLastLinesBytes;
}

std::string OutputTail::bytes(bool* torn) const {
  *torn = seen_ > kLastLinesBytes;
  if (seen_ < kLastLinesBytes) return std::string(ring_, static_cast<size_t>(seen_));
  return std::string(ring_ + next_, kLastLinesBytes - next_) + std::string(ring_, next_);
}

namespace {

// Java writes its output in the console's code page or, when told so, in
// UTF-8: what is valid UTF-8 is taken for it.
std::wstring outputText(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  UINT codePage = CP_UTF8;
  int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length == 0) {
    codePage = CP_ACP;
    length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  }
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
  return text;
}

}  // namespace

std::vector<std::wstring> lastLinesOf(const std::string& bytes, bool torn) {
  size_t begin = 0;
  if (torn) {
    const size_t firstEnd = bytes.find('\n');
    begin = firstEnd == std::string::npos ? bytes.size() : firstEnd + 1;
  }
  size_t end = bytes.size();
  while (end > begin && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
  // From the end backwards, whole lines up to the limits.
  std::vector<std::string> lines;
  size_t kept = 0;
  while (end > begin && lines.size() < kLastLinesMost) {
    const size_t newline = bytes.rfind('\n', end - 1);
    const size_t start = newline == std::string::npos || newline < begin ? begin : newline + 1;
    if (kept + (end - start) > kLastLinesBytes) break;
    kept += end - start + 1;
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');  // a zero would end the record's item
    lines.push_back(std::move(line));
    end = start > begin ? start - 1 : begin;
  }
  std::vector<std::wstring> result;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    result.push_back(withoutControls(maskedSecret(outputText(*line))));
  }
  return result;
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

namespace {

// A waitable timer of about a millisecond's resolution, or null where Windows
// has none (before Windows 10 1803, a pause would last a whole clock tick).
HANDLE createPauseTimer() {
  return CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
}

void pause(HANDLE timer) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(kCoalesceMicros) * 10;  // relative, in 100 ns units
  if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
}

}  // namespace

DWORD WINAPI OutputPump::run(void* self) {
  OutputPump* pump = static_cast<OutputPump*>(self);
  char* buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kPumpBufferBytes));
  if (buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const HANDLE timer = createPauseTimer();
  ULONGLONG dropped = 0;
  DWORD read = 0;
  // Reading goes on whatever the disk does, so that Java never blocks on a
  // full pipe.
  while (!pump->stopping_.load(std::memory_order_acquire) && ReadFile(pump->pipe_, buffer, kPumpBufferBytes, &read, nullptr) && read > 0) {
    pump->tail_.add(buffer, read);
    if (!pump->file_->write(buffer, read)) {
      dropped += read;
    } else if (dropped > 0) {
      pump->log_->line(L"could not write " + std::to_wstring(dropped) + L" bytes of Java's " + pump->what_ +
                       L" to its log file; they are lost");
      dropped = 0;
    }
    // What was read is in the file already; a short read means Java writes
    // in small pieces, and a short pause lets them gather, so that one read
    // takes many: each read wakes the launcher, and under Wine costs a
    // server round trip.
    if (timer != nullptr && read < kPumpBufferBytes) pause(timer);
  }
  if (dropped > 0) {
    pump->log_->line(L"could not write " + std::to_wstring(dropped) + L" bytes of Java's " + pump->what_ +
                     L" to its log file; they are lost");
  }
  if (timer != nullptr) CloseHandle(timer);
  HeapFree(GetProcessHeap(), 0, buffer);
  return NO_ERROR;
}

void OutputPump::finish(DWORD timeoutMs) {
  if (thread_ != nullptr) {
    if (WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) {
      // A writer still holds the pipe (something Java started): stop reading.
      // The reader may be between two reads (in its pause), where a cancel
      // finds nothing to cancel: it sees the flag before it reads again, and
      // the cancel is repeated until it has ended.
      stopping_.store(true, std::memory_order_release);
      do {
        CancelSynchronousIo(thread_);
      } while (WaitForSingleObject(thread_, kCancelRetryMs) != WAIT_OBJECT_0);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (pipe_ != nullptr) CloseHandle(pipe_);
  pipe_ = nullptr;
}

}  // namespace vokel
