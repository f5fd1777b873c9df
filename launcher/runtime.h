// What a production service needs around its Java: the optional settings
// (JVM options, environment, logs, stop timeout, restart policy), Java's
// output captured into rotating files, the launcher's own log, and the
// restart rules. Pure parts are plain functions so that the tests call them.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "launcher.h"

namespace vokel {

// --- the optional settings (their values are declared in launcher.h) ---------------------

// The most old log files that LogKeep may ask for: each rotation renames
// them all.
inline constexpr DWORD kMaxLogKeep = 1000;
// The longest restart delay, however often it was doubled.
inline constexpr DWORD kMaxRestartDelaySeconds = 300;
// A run shorter than this is a quick failure: the next delay is doubled.
inline constexpr ULONGLONG kQuickFailureMs = 60000;
// The window in which RestartMaxPerHour counts restarts.
inline constexpr ULONGLONG kRestartWindowMs = 3600000;

// Reads `values` into `settings`; a value that is present but malformed
// fails with ERROR_INVALID_DATA and a message naming it.
Failure parseRuntimeSettings(const std::wstring& serviceName, const StoredValues& values, RuntimeSettings* settings);

// Splits `text` into arguments by the rules of CommandLineToArgvW for every
// argument but the first (the inverse of quoteArgument).
std::vector<std::wstring> splitArguments(const std::wstring& text);

// The environment block (NAME=value\0...\0) of `base` with `edits` applied:
// NAME=value sets NAME (names compare without case), NAME= removes it.
std::wstring editedEnvironment(const wchar_t* base, const std::vector<std::wstring>& edits);

// `items` as the launcher's log shows them: the value of an item
// NAME=value (-Dname=value, --name=value) whose name speaks of a password,
// secret, token or credential is replaced by "***".
std::vector<std::wstring> maskedSecrets(const std::vector<std::wstring>& items);

// True when Java would ignore Ctrl+C with these options (-Xrs), so that its
// shutdown hooks would not run at a stop.
bool ignoresCtrlC(const std::vector<std::wstring>& jvmOptions);

// --- restarts -----------------------------------------------------------------------------

// Whether an end of Java that the operator did not ask for is followed by a
// restart under `policy`.
bool restartsAfter(RestartPolicy policy, DWORD exitCode);

// The delays and the hourly cap of restarts.
class RestartPlan {
 public:
  RestartPlan(DWORD firstDelaySeconds, DWORD maxPerHour) : first_(firstDelaySeconds), maxPerHour_(maxPerHour) {}
  // After a run of `runMs` that ended at `nowMs`: false when the cap is
  // reached; else true and the delay before the restart in `delayMs`.
  bool next(ULONGLONG runMs, ULONGLONG nowMs, DWORD* delayMs);

 private:
  DWORD first_;
  DWORD maxPerHour_;
  DWORD quickFailures_ = 0;
  std::vector<ULONGLONG> restarts_;  // times of the restarts within the window
};

// --- log files ----------------------------------------------------------------------------

// A log file <folder>\<base>.log, rotated by size to <base>.1.log ...
// <base>.<keep>.log. Rotation happens only between lines, so no line is torn
// across files; a line longer than the limit makes a file longer than it.
// Writes go straight to the file; nothing is held back. Not thread-safe.
class RotatingFile {
 public:
  RotatingFile() = default;
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens (appends to) the file; the system's error when it cannot.
  DWORD open(const std::wstring& folder, const std::wstring& base, ULONGLONG maxBytes, DWORD keep);
  // Writes `size` bytes; false when the disk refused some (they are lost).
  bool write(const char* data, size_t size);

 private:
  bool writeRaw(const char* data, size_t size);
  void rotate();
  std::wstring pathOf(DWORD generation) const;

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring folder_;
  std::wstring base_;
  ULONGLONG maxBytes_ = 0;
  DWORD keep_ = 0;
  ULONGLONG size_ = 0;
  bool atLineStart_ = true;
};

// The launcher's own record, <name>.vokel.log: one line per event, with a
// local timestamp. Any thread may write.
class LauncherLog {
 public:
  LauncherLog();
  ~LauncherLog();
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  DWORD open(const std::wstring& folder, const std::wstring& serviceName, ULONGLONG maxBytes, DWORD keep);
  void line(const std::wstring& text);

 private:
  CRITICAL_SECTION lock_;
  RotatingFile file_;
  bool opened_ = false;
  ULONGLONG dropped_ = 0;
};

// Creates `folder` and those above it; the system's error when it cannot.
DWORD createFolders(const std::wstring& folder);

// Drains a pipe into a rotating file on a thread of its own, until the pipe
// is closed at the other end. Bytes the disk refuses are counted, and the
// count recorded in the launcher's log once a write succeeds again.
class OutputPump {
 public:
  OutputPump() = default;
  ~OutputPump();
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Takes `pipe` (the read end); `what` names the stream in the log.
  DWORD start(HANDLE pipe, RotatingFile* file, LauncherLog* log, const wchar_t* what);
  // Waits until the pipe is drained (the writers are gone); after
  // `timeoutMs` stops reading.
  void finish(DWORD timeoutMs);

 private:
  static DWORD WINAPI run(void* self);

  HANDLE pipe_ = nullptr;
  HANDLE thread_ = nullptr;
  RotatingFile* file_ = nullptr;
  LauncherLog* log_ = nullptr;
  const wchar_t* what_ = L"";
};

// The log files of a service: the folder, Java's two streams and the
// launcher's record.
struct ServiceLogs {
  std::wstring folder;
  RotatingFile out;
  RotatingFile err;
  LauncherLog record;
};

// Creates the folder and opens the three files; fails with the system's
// reason naming the folder.
Failure openServiceLogs(const std::wstring& serviceName, const std::wstring& folder, const RuntimeSettings& settings,
                        ServiceLogs* logs);

// The folder of the log files: LogDir (relative to the working folder when
// not absolute), else "logs" under the working folder.
std::wstring logFolder(const RuntimeSettings& settings, const std::wstring& workingDir);

}  // namespace vokel
