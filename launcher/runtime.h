// What a production service needs around its Java: the optional settings
// (JVM options, environment, logs, stop timeout, restart policy), Java's
// output captured into rotating files, the launcher's own log, and the
// restart rules. Pure parts are plain functions so that the tests call them.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "launcher.h"

namespace vokel {

// --- the optional settings (their values are declared in launcher.h) ---------------------

// The most old log files that LogKeep may ask for.
inline constexpr DWORD kMaxLogKeep = 1000;
// The longest restart delay, however often it was doubled, and the most
// RestartDelaySeconds may ask for.
inline constexpr DWORD kMaxRestartDelaySeconds = 300;
// The longest StartupSeconds may ask for.
inline constexpr DWORD kMaxStartupSeconds = 600;
// A run shorter than this is a quick failure: the next delay is doubled.
// The long-run benchmark builds a launcher with 0, which restarts without delay.
#ifdef ZAV_QUICK_FAILURE_MS
inline constexpr ULONGLONG kQuickFailureMs = ZAV_QUICK_FAILURE_MS;
#else
inline constexpr ULONGLONG kQuickFailureMs = 60000;
#endif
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

// `items` (options, arguments, environment items) as the launcher's log
// shows them, with "***" for: the value of NAME=value or --name:value whose
// name holds password, passwd, pwd, pass, secret, token, credential, apikey,
// api.key, api_key, key-pass or private.key (without case); the item after
// a flag with such a name (--password hunter2); and the value of each
// password=... or pwd=... pair inside an item, up to the next '&' or ';'.
std::vector<std::wstring> maskedSecrets(const std::vector<std::wstring>& items);
// One item by the same rules, a flag's next item aside.
std::wstring maskedSecret(const std::wstring& item);
// True when the item after `item` is a secret: a flag (-x or /x) whose name speaks of one.
bool isSecretFlag(const std::wstring& item);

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
  // The restarts within the hour before `nowMs`.
  size_t restartsWithin(ULONGLONG nowMs) const;

 private:
  DWORD first_;
  DWORD maxPerHour_;
  DWORD quickFailures_ = 0;
  std::vector<ULONGLONG> restarts_;  // times of the restarts within the window
};

// --- log files ----------------------------------------------------------------------------

// Output without line ends (a progress bar redrawn with \r) is torn across
// files once it runs on this far past LogMaxBytes.
inline constexpr ULONGLONG kLongestLineBytes = 64ull * 1024;
// A rotation that failed (a reader holds the file without sharing its
// deletion) is tried again at the first write after this long.
inline constexpr ULONGLONG kRotationRetryMs = 1000;

// A log file <folder>\<base>.log, rotated by size to <base>.1.log ...
// <base>.<keep>.log. Rotation happens between lines, so no line is torn
// across files, unless a line runs on kLongestLineBytes past the limit
// (output without line ends). Writes go straight to the file; nothing is
// held back. Links are never followed: a file that is one, or that resolves
// to another place than <folder>\<name>, is neither written, renamed nor
// deleted. Not thread-safe.
class RotatingFile {
 public:
  RotatingFile() = default;
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens (appends to) the file; the system's error when it cannot, and
  // kLinkRefused when it is a link (refused() tells where it leads).
  DWORD open(const std::wstring& folder, const std::wstring& base, ULONGLONG maxBytes, DWORD keep);
  // The file open refused and the place it resolves to (empty when unknown).
  const std::wstring& refusedFile() const { return refusedFile_; }
  const std::wstring& refusedTarget() const { return refusedTarget_; }
  // Writes `size` bytes; false when the disk refused some (they are lost).
  bool write(const char* data, size_t size);
  // <folder>\<base>.log, the file written now.
  std::wstring currentPath() const { return pathOf(0); }

 private:
  bool writeRaw(const char* data, size_t size);
  void rotate();
  std::wstring nameOf(DWORD generation) const;
  std::wstring pathOf(DWORD generation) const;
  // The same in the form that passes MAX_PATH, for the calls that open it.
  std::wstring openablePathOf(DWORD generation) const;
  // Opens generation `generation` with `access`, when it exists and is the
  // plain file of that name in the folder; else INVALID_HANDLE_VALUE.
  HANDLE openOld(DWORD generation, DWORD access) const;
  bool isFileOfFolder(HANDLE file, const std::wstring& name, std::wstring* resolved) const;

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring folder_;
  std::wstring folderPath_;  // folder_ as Windows resolves it
  std::wstring openableFolder_;  // folder_ as extendedPath gives it
  std::wstring refusedFile_;
  std::wstring refusedTarget_;
  std::wstring base_;
  ULONGLONG maxBytes_ = 0;
  DWORD keep_ = 0;
  ULONGLONG size_ = 0;
  bool atLineStart_ = true;
  ULONGLONG rotateAgainAt_ = 0;  // GetTickCount64 before which no rotation is tried; 0: any time
};

// The service's name as its log files begin: each character a file name
// cannot hold (control characters, < > : " / \ | ? *) as %XX, its code in
// hex, and the first of a device's name (CON, NUL, COM1 ...) too, so that
// "a:b" writes a%3Ab.out.log and "NUL" %4EUL.out.log.
std::wstring logFileBase(const std::wstring& serviceName);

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
  const RotatingFile& file() const { return file_; }

 private:
  CRITICAL_SECTION lock_;
  RotatingFile file_;
  bool opened_ = false;
  ULONGLONG dropped_ = 0;
};

// --- the log folder's security -----------------------------------------------------------

// A log folder or file the launcher does not use: a link (junction, symbolic
// link) or a file that is not the one in the folder, and a folder owned by
// someone else.
inline constexpr DWORD kLinkRefused = ERROR_CANT_ACCESS_FILE;
inline constexpr DWORD kOwnerRefused = ERROR_ACCESS_DENIED;

// A security identifier, held by value.
class Sid {
 public:
  Sid() = default;
  explicit Sid(PSID sid);
  static Sid wellKnown(WELL_KNOWN_SID_TYPE type);
  // S-1-5-18 and the like; empty when it is none.
  static Sid fromText(const std::wstring& text);

  PSID get() const { return bytes_.empty() ? nullptr : const_cast<BYTE*>(bytes_.data()); }
  bool empty() const { return bytes_.empty(); }
  bool operator==(const Sid& other) const { return bytes_ == other.bytes_; }
  // S-1-5-18
  std::wstring text() const;
  // DOMAIN\name (S-1-...), or the S-1-... form alone when it names no account.
  std::wstring accountName() const;

 private:
  std::vector<BYTE> bytes_;
};

// The account the service control manager runs `serviceName` as (an empty
// name and LocalSystem are SYSTEM), and the one this process runs as (on
// Windows the same), without repeats. When the service's account cannot be
// read or named, only the process's.
std::vector<Sid> serviceAccounts(const std::wstring& serviceName);
// The account this process runs as.
Sid processAccount();
// The service's own SID (NT SERVICE\<name>) when Windows puts it into the
// service's token (its SID type is unrestricted or restricted), so that an
// object open to it is open to this service's processes alone, not to the
// other services of a shared account; empty otherwise. `sidType` gets the
// type read (SERVICE_SID_TYPE_NONE when it cannot be read).
Sid serviceOwnSid(const std::wstring& serviceName, DWORD* sidType);

// The security of a log folder and of every folder the launcher creates
// above it: full control for SYSTEM, Administrators and the service's
// accounts, for the folder and all it holds; nothing for anyone else; none
// inherited from the folder above.
class FolderSecurity {
 public:
  explicit FolderSecurity(const std::vector<Sid>& accounts);
  FolderSecurity(const FolderSecurity&) = delete;
  FolderSecurity& operator=(const FolderSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // For a folder the launcher creates above the log folder: full control for
  // SYSTEM and Administrators, for it and all it will hold; the service's
  // accounts may only pass through it, list it and create the next folder,
  // in it alone, so that nothing else later put there is theirs.
  SECURITY_ATTRIBUTES* passageAttributes() { return &passageAttributes_; }
  PACL dacl() const { return reinterpret_cast<PACL>(const_cast<BYTE*>(acl_.data())); }
  // Whether `owner` may own a log folder: SYSTEM, Administrators, the service's accounts.
  bool trusts(PSID owner) const;
  // Whether `dacl` of `descriptor` is this list already (protected, the same entries).
  bool isTheList(PSECURITY_DESCRIPTOR descriptor, PACL dacl) const;
  // Whether `dacl` lets in none but those trusted (deny entries and CREATOR
  // OWNER's inherit-only entry aside): a list that is safe to use as it is.
  bool admitsOnlyTrusted(PACL dacl) const;

 private:
  std::vector<Sid> trusted_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  PACL passage() { return reinterpret_cast<PACL>(passageAcl_.data()); }
  std::vector<BYTE> passageAcl_;
  SECURITY_DESCRIPTOR passageDescriptor_ = {};
  SECURITY_ATTRIBUTES passageAttributes_ = {};
};

// Open handles of folders, without FILE_SHARE_DELETE: while they are held,
// no one can rename or delete those folders, nor put a link in their place.
class FolderPins {
 public:
  FolderPins() = default;
  ~FolderPins();
  FolderPins(const FolderPins&) = delete;
  FolderPins& operator=(const FolderPins&) = delete;

  void add(HANDLE handle) { handles_.push_back(handle); }
  size_t size() const { return handles_.size(); }

 private:
  std::vector<HANDLE> handles_;
};

// Creates `folder` and those above it, each one created with `security`;
// the system's error when it cannot.
DWORD createFolders(const std::wstring& folder, SECURITY_ATTRIBUTES* security);

// Makes `folder` the log folder: creates it with `security` (the folders
// above it with its passage list); no folder of the path may be a link unless the folder that
// holds it is one that only administrators can change. A folder that is there must be
// owned by one that `security` trusts; it gets `security` when its list
// differs and the launcher's account may set it (a folder of an earlier
// version, which let others in, is tightened), and is used as it is when
// its list lets in none but those trusted. On a network share or a volume
// that keeps no access lists (FAT, exFAT) only links are refused. Fails
// naming the folder, its owner or link, and the mend. The handles of the
// folders it walked through and of the log folder go to `pins` (null: they
// are closed), so that the folders stay as they were checked for as long as
// the logs are written there.
Failure prepareLogFolder(const std::wstring& serviceName, const std::wstring& folder, FolderSecurity* security,
                         FolderPins* pins = nullptr);

// Whether the open file or folder is a reparse point that sends a path
// elsewhere: a name surrogate (junction, symbolic link, ...). One of another
// tag (a deduplicated file, a cloud placeholder) is a file or folder.
bool redirectsPath(HANDLE handle);

// The path of an open file or folder as Windows resolves it, without the
// \\?\ prefix; empty when it cannot be told.
std::wstring finalPathOf(HANDLE handle);
// Whether two paths name the same place, compared without case.
bool samePath(const std::wstring& a, const std::wstring& b);
// The length of the root of `path` (C:\, \\server\share\, \\?\C:\); 0 for a relative one.
size_t rootLength(const std::wstring& path);
// `path` as Windows resolves it (".", "..", "/", relative to the current
// folder); empty when it cannot be.
std::wstring fullPath(const std::wstring& path);
// `path` resolved, in the form Windows takes at any length whatever the
// system's long path setting: \\?\C:\... or \\?\UNC\server\share\...
// A path with a prefix already (\\?\, \\.\) is returned as it is.
std::wstring extendedPath(const std::wstring& path);

// --- the last lines of Java's output -------------------------------------------------------

// At an end of Java, the launcher keeps at most this many of its last lines,
// this many bytes in all.
inline constexpr size_t kLastLinesMost = 20;
inline constexpr size_t kLastLinesBytes = 4096;

// The newest kLastLinesBytes that passed through a pump, in a ring, so that
// the last lines are known whatever the log files did (rotated, refused).
class OutputTail {
 public:
  void add(const char* data, size_t size);
  bool empty() const { return seen_ == 0; }
  // The bytes held, oldest first; `torn` when older ones were dropped.
  std::string bytes(bool* torn) const;

 private:
  char ring_[kLastLinesBytes] = {};
  size_t next_ = 0;  // where the next byte goes
  ULONGLONG seen_ = 0;
};

// The last lines of `bytes` (output as Java wrote it: UTF-8, else the ANSI
// code page), oldest first, at most kLastLinesMost and kLastLinesBytes in
// all, without line ends and masked as the launcher's log masks (see
// maskedSecret). With `torn`, the first line, whose start is lost, is left out.
std::vector<std::wstring> lastLinesOf(const std::string& bytes, bool torn);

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
  // What passed last; read it only after finish, when the pump's thread is gone.
  const OutputTail& tail() const { return tail_; }

 private:
  static DWORD WINAPI run(void* self);

  HANDLE pipe_ = nullptr;
  HANDLE thread_ = nullptr;
  RotatingFile* file_ = nullptr;
  LauncherLog* log_ = nullptr;
  const wchar_t* what_ = L"";
  std::atomic<bool> stopping_{false};
  OutputTail tail_;
};

// The log files of a service: the folder, Java's two streams and the
// launcher's record.
struct ServiceLogs {
  std::wstring folder;
  FolderPins pins;  // closed after the files
  RotatingFile out;
  RotatingFile err;
  LauncherLog record;
};

// Prepares the folder (prepareLogFolder, with the security of `accounts`)
// and opens the three files; fails with the reason, naming the folder or
// the file.
Failure openServiceLogs(const std::wstring& serviceName, const std::wstring& folder, const RuntimeSettings& settings,
                        const std::vector<Sid>& accounts, ServiceLogs* logs);

// The folder of the log files: LogDir (relative to the working folder when
// not absolute), else "logs" under the working folder.
std::wstring logFolder(const RuntimeSettings& settings, const std::wstring& workingDir);

// --- the published run record ------------------------------------------------------------

// How the last Java ended, as the run record names it.
enum class JavaEnd { kExited, kFailedStart, kStartTimeout, kHung, kStopped };

// What the launcher publishes of its run, for the Java API and `reg query`:
// the value State (REG_MULTI_SZ, "Name=value" items) of the volatile key Run
// below the service's settings key, written whole with one call on each
// change, so that a reader never sees half of one. Any thread may call it.
class RunRecord {
 public:
  RunRecord();
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Creates (or opens) the key below the settings key of `serviceName` in
  // `view`, for SYSTEM, Administrators and `accounts` alone, and publishes
  // Phase=starting. When that cannot be done, one warning goes to `log` and
  // the launcher goes on without a record.
  void open(const std::wstring& serviceName, REGSAM view, const std::vector<Sid>& accounts, LauncherLog* log,
            const std::wstring& outLog, const std::wstring& errLog);

  // Java was started; the phase is running when the service runs already
  // (a restart), else starting. Ready and Status belong to the Java before.
  // `restartsLastHour`: the restarts made within the hour, this one included.
  void javaStarted(DWORD pid, bool serviceRunning, size_t restartsLastHour);
  void running();
  // Waiting until `restartAt` (a FILETIME, UTC) to restart Java;
  // `restartsLastHour` counts the restarts made, not the one waited for.
  void waiting(ULONGLONG restartAt, size_t restartsLastHour);
  void stopping();
  void stopped();
  // How Java ended, and its last lines (from `linesFrom`).
  void javaEnded(DWORD exitCode, ULONGLONG ranMs, JavaEnd end, const std::wstring& linesFrom,
                 const std::vector<std::wstring>& lines);
  // What Java tells over its channel.
  void setReady(bool ready);
  void setStatus(const std::wstring& text);

  // The items of State as they stand.
  std::vector<std::wstring> items() const;

 private:
  void publish();  // with lock_ held

  mutable CRITICAL_SECTION lock_;
  HKEY key_ = nullptr;
  LauncherLog* log_ = nullptr;
  bool warned_ = false;
  std::wstring phase_ = L"starting";
  ULONGLONG restartAt_ = 0;
  DWORD pid_ = 0;
  ULONGLONG javaStarted_ = 0;
  std::wstring ready_;  // yes, no, or empty: not told
  std::wstring status_;
  bool statusTold_ = false;
  size_t restartsLastHour_ = 0;
  bool ended_ = false;
  DWORD lastExitCode_ = 0;
  ULONGLONG lastExitTime_ = 0;
  ULONGLONG lastRanMs_ = 0;
  JavaEnd lastEnd_ = JavaEnd::kExited;
  std::wstring linesFrom_;
  std::vector<std::wstring> lines_;
  std::wstring outLog_;
  std::wstring errLog_;
};

// A FILETIME (UTC) as the record writes times: 2026-12-16T14:02:11.123Z.
std::wstring recordTime(ULONGLONG fileTime);
// The time now, as a FILETIME (UTC).
ULONGLONG utcNow();

}  // namespace vokel
