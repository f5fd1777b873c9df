// The lifecycle channel between the launcher and the service's own Java
// code: a named pipe for each Java the launcher starts, over which Java
// says it is ready, gives a status text, asks to hear of a stop first and
// for more time to stop, and answers pings; the launcher sends the stop and
// the pings. Versioned UTF-8 lines, described in launcher/README.md.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime.h"

namespace vokel {

// The variable of Java's environment that names the pipe.
inline constexpr wchar_t kChannelVariable[] = L"ZAV_SERVICE_PIPE";
// The longest line either side sends, its line end included; a longer one is ignored.
inline constexpr size_t kChannelLineBytes = 1024;
// The longest status text kept, in UTF-16 units.
inline constexpr size_t kStatusChars = 256;
// The service control code that asks for a thread dump.
inline constexpr DWORD kThreadDumpControl = 200;
// After a hang is found and the thread dump asked for: the time Java gets to write it.
inline constexpr DWORD kHangDumpWaitMs = 2000;

// A line from Java, parsed.
struct ChannelLine {
  enum class Kind { kUnknown, kReady, kStatus, kStopListener, kMoreTime, kPong };
  Kind kind = Kind::kUnknown;
  ULONGLONG number = 0;  // more-time: milliseconds; pong: the ping's id
  bool healthy = true;   // pong
  std::wstring text;     // status: the text; pong: why Java is unhealthy
};

// Parses one line of the control connection (UTF-8, without its line end).
// What it does not know, or cannot read, is kUnknown: ignored.
ChannelLine parseChannelLine(const std::string& line);

// Who may open the lifecycle channel of `serviceName`: the service's own SID
// where Windows puts one into its token, since every other service of a
// shared account (LocalService, NetworkService) holds that account too;
// else the accounts of serviceAccounts (with a warning in `log` when the
// service has a SID type but its SID cannot be named).
std::vector<Sid> channelAccounts(const std::wstring& serviceName, LauncherLog* log);

// Cuts a stream of bytes into lines ending in "\n" (a "\r" before it
// dropped). A line longer than kChannelLineBytes is dropped whole.
class LineSplitter {
 public:
  // Appends the whole lines of `data` to `lines`; gives the number of lines
  // dropped for their length.
  size_t feed(const char* data, size_t size, std::vector<std::string>* lines);
  void reset();

 private:
  std::string partial_;
  bool overlong_ = false;
};

// The server end of the channel for one Java. Two instances of the pipe
// (a connection each way) are served on a thread of its own with
// overlapped I/O; close() (or the destructor) ends the thread and closes
// every handle, so each Java gets a pipe of its own.
class Channel {
 public:
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // \\.\pipe\zav-<this process's id>-<32 hex digits from the system's
  // cryptographic source>; empty when the system gives no random bytes.
  static std::wstring newName();

  // Creates the pipe `name` (both instances; the first must be the first of
  // that name, so that no one else's pipe can stand in for it), open to
  // `accounts` alone and to this machine alone, and serves it. Pings every
  // `pingSeconds` (0: never) once Java has connected both ways; no answer
  // within `pingTimeoutSeconds`, or an unhealthy one, sets hangEvent().
  DWORD open(const std::wstring& name, const std::vector<Sid>& accounts, DWORD pingSeconds, DWORD pingTimeoutSeconds,
             LauncherLog* log);
  void close();

  // The processes whose connections are served: the Java started with the
  // pipe's name (`processId`), and any process in `job` (null: none), the
  // job that holds Java and all it starts, so that the JVM that a java.exe
  // shim starts as its child is served too. The job handle is duplicated:
  // the caller keeps its own. Any other client (another service of a shared
  // account finds the name in \\.\pipe\) is disconnected. Until this is
  // called no connection is served.
  void acceptClient(DWORD processId, HANDLE job = nullptr);
  // Pings begin once the start is confirmed, so that a verdict given while
  // Java starts (a health check not yet healthy) never ends the Java that
  // then says it is ready.
  void startPings();

  // What Java says of itself (ready, its status text) is published in `record` too; set before open().
  void publishTo(RunRecord* record) { record_ = record; }
  const std::wstring& name() const { return name_; }
  // The server handle of instance 0 or 1, for a look at its security.
  HANDLE serverHandle(size_t index) const { return index < 2 ? instances_[index].pipe : INVALID_HANDLE_VALUE; }

  // What Java said.
  bool ready() const;
  HANDLE readyEvent() const { return readyEvent_; }  // set once Java is ready
  std::wstring statusText() const;
  bool hasStopListener() const;
  // Set at each more-time; takeMoreTimeMs() gives what was asked for since the last call.
  HANDLE moreTimeEvent() const { return moreTimeEvent_; }
  ULONGLONG takeMoreTimeMs();
  // Set when Java did not answer a ping in time or answered unhealthy; hangReason() says which.
  HANDLE hangEvent() const { return hangEvent_; }
  bool hung() const;
  std::wstring hangReason() const;

  // Sends "stop <reason>" (operator, preshutdown, shutdown) over the events
  // connection; false when Java has none or it did not take the line.
  bool sendStop(const char* reason);

 private:
  enum class State { kIdle, kConnecting, kReading };
  enum class Role { kNone, kControl, kEvents };
  struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped = {};
    State state = State::kIdle;
    Role role = Role::kNone;
    LineSplitter lines;
    char buffer[kChannelLineBytes] = {};
  };

  static DWORD WINAPI serve(void* self);
  void run();
  void listen(Instance* instance);
  void read(Instance* instance);
  void completed(Instance* instance);
  void hangUp(Instance* instance);
  void handle(Instance* instance, const std::string& line);
  void handleControl(const std::string& line);
  bool send(const std::string& line);
  void tickPing();
  DWORD msUntilPing() const;
  void declareHung(const std::wstring& reason);
  bool connectedBothWays() const;
  bool isClientJava(const Instance& instance);
  bool inClientJob(DWORD processId) const;

  std::wstring name_;
  LauncherLog* log_ = nullptr;
  RunRecord* record_ = nullptr;
  Instance instances_[2];
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  HANDLE readyEvent_ = nullptr;
  HANDLE moreTimeEvent_ = nullptr;
  HANDLE hangEvent_ = nullptr;
  HANDLE clientKnown_ = nullptr;  // set once acceptClient gave clientId_ and clientJob_
  std::atomic<HANDLE> clientJob_{nullptr};  // the channel's own copy
  HANDLE wake_ = nullptr;         // the channel's thread looks again at what changed
  std::atomic<DWORD> clientId_{0};
  std::atomic<bool> pingsStarted_{false};
  bool refusalLogged_ = false;  // on the channel's thread alone
  mutable CRITICAL_SECTION lock_;  // what follows, and writes to the events connection
  bool ready_ = false;
  bool stopListener_ = false;
  bool hung_ = false;
  ULONGLONG moreTimeMs_ = 0;
  std::wstring status_;
  std::wstring hangReason_;
  // The ping, on the channel's thread alone.
  ULONGLONG pingMs_ = 0;
  ULONGLONG pingTimeoutMs_ = 0;
  ULONGLONG pingId_ = 0;
  ULONGLONG pingSentAt_ = 0;
  ULONGLONG nextPingAt_ = 0;
  bool awaitingPong_ = false;
};

}  // namespace vokel
