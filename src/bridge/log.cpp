// The diagnostic log, zavlog.txt in the current directory.
#include <stdlib.h>

#include "bridge.h"

namespace {

constexpr wchar_t kLogFileName[] = L"zavlog.txt";

// Writers of the log serialise on a lock of this one byte, far beyond any
// real end of file: it orders our own appends without locking the data
// that other programs may read or write.
constexpr DWORD kAppendLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kAppendLockOffsetHigh = 0x7FFFFFFF;

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

void appendLogLine(const char* text) {
  size_t length = 0;
  size_t lineFeeds = 0;
  for (const char* p = text; *p != '\0'; ++p, ++length) lineFeeds += (*p == '\n');

  // The whole line goes out in one write, so it is built first.
  char* line = static_cast<char*>(malloc(length + lineFeeds + 2));
  if (line == nullptr) return;
  size_t size = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') line[size++] = '\r';
    line[size++] = *p;
  }
  line[size++] = '\r';
  line[size++] = '\n';

  FileHandle file{CreateFileW(kLogFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle != INVALID_HANDLE_VALUE) {
    // Appending through FILE_APPEND_DATA alone loses lines under concurrent
    // writers on some systems; seeking to the end under a lock does not.
    OVERLAPPED lockRange = {};
    lockRange.Offset = kAppendLockOffsetLow;
    lockRange.OffsetHigh = kAppendLockOffsetHigh;
    BOOL locked = LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRange);
    LARGE_INTEGER end = {};
    if (SetFilePointerEx(file.handle, end, nullptr, FILE_END)) {
      DWORD written = 0;
      WriteFile(file.handle, line, static_cast<DWORD>(size), &written, nullptr);
    }
    if (locked) UnlockFileEx(file.handle, 0, 1, 0, &lockRange);
  }
  free(line);
}
