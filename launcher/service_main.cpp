// The launcher as a Windows NT service: it answers the service control
// manager while the Java child runs, captures Java's output into log files,
// and restarts Java as the service's restart policy says.
#include <algorithm>
#include <atomic>

#include "channel.h"
#include "event_log.h"
#include "runtime.h"
#include "zav_version.h"

namespace vokel {

namespace {

constexpr DWORD kStartWaitHintMs = 30000;
// How long a child ended by force may take to be gone.
constexpr DWORD kEndWaitMs = 5000;
// While stopping, a checkpoint is reported this often.
constexpr DWORD kCheckPointMs = 1000;
constexpr DWORD kStopWaitHintMs = 2 * kCheckPointMs;
// While the start waits for StartupSeconds or for Java's word, a checkpoint is reported as often.
constexpr DWORD kStartupWaitHintMs = 2 * kCheckPointMs;
// Added to the stop timeout for the pre-shutdown timeout: the end by force,
// the last of Java's output, and the final report.
constexpr DWORD kPreshutdownMarginMs = 10000;
// How long Java's output may take to reach the files once Java has ended.
constexpr DWORD kDrainMs = 5000;
// The pipes hold this much when the disk is slower than Java.
constexpr DWORD kPipeBytes = 1024 * 1024;
// Control 200 pauses Java and writes to its output log, and any local user
// may send it: at most one dump is taken in this long.
constexpr ULONGLONG kThreadDumpIntervalMs = 10000;

// Written by serviceMain before the control handler can run; the handler
// only sets the event and the control's name. Only serviceMain's thread
// reports the status.
SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopRequested;
// Stored by the control handler before it sets stopRequested (release), and
// read by serviceMain's thread once the event is set (acquire).
std::atomic<const wchar_t*> stopControl{nullptr};
DWORD checkPoint;
DWORD lastExitCode;
// Set once Java runs and the start waits for its confirmation: an operator
// may stop a start that is still pending from then on.
bool stopAcceptedWhileStarting;
// A thread dump is asked for on the control handler's thread; what it uses
// is guarded by dumpLock. While javaProcessId is set, the launcher holds
// Java's process handle, so the id names no other process; serviceLog is
// not closed while the handler writes to it.
SRWLOCK dumpLock = SRWLOCK_INIT;
DWORD javaProcessId;
LauncherLog* serviceLog;
ULONGLONG lastDumpAt;    // GetTickCount64 of the last dump taken; 0: none yet
ULONGLONG dumpsRefused;  // since the last dump taken

// The Java whose threads a dump would show; 0: none.
void setDumpProcess(DWORD processId) {
  AcquireSRWLockExclusive(&dumpLock);
  javaProcessId = processId;
  ReleaseSRWLockExclusive(&dumpLock);
}

void report(DWORD state, DWORD waitHint = 0, DWORD exitCode = NO_ERROR, DWORD specificExitCode = 0) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  const bool acceptsStop = state == SERVICE_RUNNING || (state == SERVICE_START_PENDING && stopAcceptedWhileStarting);
  status.dwControlsAccepted =
      acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specificExitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++checkPoint : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

std::wstring refusedDumps(ULONGLONG count) {
  return std::to_wstring(count) + L" thread dump request(s) refused since the last dump taken";
}

// The control handler writes to the launcher's log while it is open; the
// refusals not yet told are told as it closes.
class HandlerLog {
 public:
  explicit HandlerLog(LauncherLog* log) {
    AcquireSRWLockExclusive(&dumpLock);
    serviceLog = log;
    ReleaseSRWLockExclusive(&dumpLock);
  }
  ~HandlerLog() {
    AcquireSRWLockExclusive(&dumpLock);
    if (dumpsRefused > 0) serviceLog->line(refusedDumps(dumpsRefused));
    serviceLog = nullptr;
    javaProcessId = 0;
    dumpsRefused = 0;
    ReleaseSRWLockExclusive(&dumpLock);
  }
  HandlerLog(const HandlerLog&) = delete;
  HandlerLog& operator=(const HandlerLog&) = delete;
};

// Control 200: Java writes a dump of its threads to its standard output, so
// into <name>.out.log; at most one each kThreadDumpIntervalMs. Refusals are
// counted: the first of a series is logged, and the count with the next
// dump taken or when the service stops, so that a loop of requests floods
// neither log.
void requestThreadDump() {
  AcquireSRWLockExclusive(&dumpLock);
  LauncherLog* log = serviceLog;
  const ULONGLONG now = GetTickCount64();
  if (log == nullptr) {
    // Not running yet, or stopping: nothing to dump.
  } else if (lastDumpAt != 0 && now - lastDumpAt < kThreadDumpIntervalMs) {
    if (dumpsRefused++ == 0) {
      log->line(L"thread dump refused: at most one is taken each " + std::to_wstring(kThreadDumpIntervalMs / 1000) +
                L" s; the requests until then are counted");
    }
  } else {
    if (dumpsRefused > 0) log->line(refusedDumps(dumpsRefused));
    dumpsRefused = 0;
    log->line(L"thread dump requested");
    lastDumpAt = now;  // also when no Java runs: the requests of a loop are refused all the same
    if (javaProcessId == 0) {
      log->line(L"warning: no Java runs to take a thread dump of");
    } else if (!requestThreadDumpOf(javaProcessId)) {
      log->line(L"warning: Java's console did not take Ctrl+Break: " + systemText(GetLastError()));
    }
  }
  ReleaseSRWLockExclusive(&dumpLock);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      stopControl.store(L"stop", std::memory_order_release);
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN:
      stopControl.store(L"pre-shutdown", std::memory_order_release);
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      stopControl.store(L"shutdown", std::memory_order_release);
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case kThreadDumpControl:
      requestThreadDump();
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Waits up to `timeoutMs` for the child to end, reporting progress meanwhile.
bool waitWhileStopping(HANDLE process, DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += kCheckPointMs) {
    const DWORD step = timeoutMs - waited < kCheckPointMs ? timeoutMs - waited : kCheckPointMs;
    if (WaitForSingleObject(process, step) == WAIT_OBJECT_0) return true;
    report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  }
  return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// At a system shutdown Windows waits the pre-shutdown timeout for the
// service. Installation and update set it (an administrator acts there); the
// launcher only reads it: changing it needs SERVICE_CHANGE_CONFIG, which the
// service's own account must not hold, since with it it could make itself
// LocalSystem.
void checkPreshutdownTimeout(const std::wstring& serviceName, DWORD stopTimeoutMs, LauncherLog* log) {
  const DWORD wanted = stopTimeoutMs + kPreshutdownMarginMs;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager == nullptr ? nullptr : OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_CONFIG);
  SERVICE_PRESHUTDOWN_INFO info = {};
  DWORD needed = 0;
  const bool known = service != nullptr && QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                                                reinterpret_cast<BYTE*>(&info), sizeof info, &needed);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  if (known && info.dwPreshutdownTimeout < wanted) {
    log->line(L"warning: the pre-shutdown timeout is " + std::to_wstring(info.dwPreshutdownTimeout) +
              L" ms, shorter than the stop timeout and 10 s (" + std::to_wstring(wanted) +
              L" ms), so a system shutdown may end Java before its stop timeout: an administrator sets it with "
              L"zav update " + serviceName + L" --preshutdown-timeout");
  }
}

// One run of Java with its output pumps.
struct Run {
  Channel channel;
  OutputPump out;
  OutputPump err;
  JavaProcess java;
};

// The lifecycle channel of the next Java; what Java says of itself goes to `record`.
Failure openChannel(const std::wstring& serviceName, const RuntimeSettings& settings, LauncherLog* log,
                    RunRecord* record, Channel* channel) {
  const std::wstring name = Channel::newName();
  channel->publishTo(record);
  const DWORD error = name.empty() ? ERROR_GEN_FAILURE
                                   : channel->open(name, channelAccounts(serviceName, log), settings.pingSeconds,
                                                   settings.pingTimeoutSeconds, log);
  if (error == NO_ERROR) return {};
  return {error, L"vokel: service \"" + serviceName + L"\": can't create the lifecycle channel for Java: " +
                     systemText(error)};
}

// `launch` with the channel's name in Java's environment, whatever the Environment value says.
Launch withChannel(const Launch& launch, const Channel& channel) {
  Launch result = launch;
  const std::vector<std::wstring> edit = {std::wstring(kChannelVariable) + L"=" + channel.name()};
  if (!launch.environment.empty()) {
    result.environment = editedEnvironment(launch.environment.c_str(), edit);
    return result;
  }
  wchar_t* own = GetEnvironmentStringsW();
  result.environment = editedEnvironment(own, edit);
  FreeEnvironmentStringsW(own);
  return result;
}

Failure startRun(const std::wstring& serviceName, const Launch& launch, ServiceLogs* logs, RunRecord* record,
                 Run* run) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE reads[2] = {};
  HANDLE writes[2] = {};
  DWORD error = NO_ERROR;
  for (int i = 0; i < 2 && error == NO_ERROR; ++i) {
    if (!CreatePipe(&reads[i], &writes[i], &inheritable, kPipeBytes)) {
      error = GetLastError();
    } else {
      SetHandleInformation(reads[i], HANDLE_FLAG_INHERIT, 0);  // Java gets only the write ends
    }
  }
  if (error == NO_ERROR) error = run->out.start(reads[0], &logs->out, &logs->record, L"standard output");
  if (error == NO_ERROR) error = run->err.start(reads[1], &logs->err, &logs->record, L"standard error");
  Failure failure;
  if (error != NO_ERROR) {
    failure = {error, L"vokel: service \"" + serviceName + L"\": can't capture Java's output: " + systemText(error)};
  } else {
    failure = openChannel(serviceName, launch.settings, &logs->record, record, &run->channel);
  }
  if (!failure) {
    failure = startJava(serviceName, withChannel(launch, run->channel), false, &run->java, writes[0], writes[1]);
  }
  if (!failure) run->channel.acceptClient(run->java.id(), run->java.job());
  // Java holds its own copies; the pipes break when it and all it started are gone.
  for (HANDLE write : writes) {
    if (write != nullptr) CloseHandle(write);
  }
  return failure;
}

// Java is gone: its output reaches the files.
void drain(Run* run) {
  setDumpProcess(0);
  run->out.finish(kDrainMs);
  run->err.finish(kDrainMs);
}

struct Ending {
  DWORD exitCode;
  DWORD specificExitCode;
};

Ending failed(const Failure& failure, LauncherLog* log) {
  if (log != nullptr) log->line(L"failure: " + failure.message);
  reportFailure(failure);
  return {failure.code, 0};
}

// What the launcher holds through a service's run.
struct Service {
  std::wstring name;
  Launch launch;
  ServiceLogs logs;
  RunRecord record;
  LauncherLog* log = &logs.record;
};

// Reads the settings, finds Java, opens the logs and the run record.
Failure prepareService(Service* service) {
  Failure failure = prepareLaunch(service->name, javaPlacesOfThisProcess(), launcherFolder(), &service->launch);
  if (failure) return failure;
  const Launch& launch = service->launch;
  // The logs go below it by default: a missing one must not be created with them.
  failure = checkWorkingFolder(service->name, launch.workingDir);
  if (failure) return failure;
  const DWORD folder = GetFileAttributesW(launch.workingDir.c_str());
  if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {ERROR_DIRECTORY, L"vokel: service \"" + service->name + L"\": can't start \"" + launch.java + L"\" in \"" +
                                 launch.workingDir + L"\": " + systemText(ERROR_DIRECTORY)};
  }
  const std::vector<Sid> accounts = serviceAccounts(service->name);
  failure = openServiceLogs(service->name, logFolder(launch.settings, launch.workingDir), launch.settings, accounts,
                            &service->logs);
  if (failure) return failure;
  service->log->line(L"service \"" + service->name + L"\" starting (vokel " + kZavVersion + L"); Java: " +
                     launch.java + L" (found through " + launch.javaReason + L")");
  service->record.open(service->name, launch.settingsView, accounts, service->log, service->logs.out.currentPath(),
                       service->logs.err.currentPath());
  return {};
}

// How a wait for Java ended.
enum class Outcome { kConfirmed, kJavaEnded, kStopRequested, kTimedOut, kHung };

// Keeps the start pending, a checkpoint each second, until Java has run
// StartupSeconds since `started`; an operator may stop the service meanwhile.
Outcome confirmStart(const Run& run, const RuntimeSettings& settings, ULONGLONG started) {
  const ULONGLONG startupMs = settings.startupSeconds * 1000ull;
  HANDLE events[] = {run.java.handle(), stopRequested};
  stopAcceptedWhileStarting = true;
  for (;;) {
    if (GetTickCount64() - started >= startupMs) return Outcome::kConfirmed;
    report(SERVICE_START_PENDING, kStartupWaitHintMs);
    // Counted after the report, which is a call to the service control manager.
    const ULONGLONG ranMs = GetTickCount64() - started;
    if (ranMs >= startupMs) return Outcome::kConfirmed;
    const ULONGLONG leftMs = startupMs - ranMs;
    const DWORD waitMs = leftMs < kCheckPointMs ? static_cast<DWORD>(leftMs) : kCheckPointMs;
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, waitMs);
    if (woken == WAIT_OBJECT_0) return Outcome::kJavaEnded;
    if (woken == WAIT_OBJECT_0 + 1) return Outcome::kStopRequested;
  }
}

// Ready=signal: the service stays START_PENDING until Java says it is
// ready over the channel, at most StartupTimeoutSeconds.
Outcome waitForReadySignal(const Run& run, const RuntimeSettings& settings, LauncherLog* log) {
  const ULONGLONG limitMs = static_cast<ULONGLONG>(settings.startupTimeoutSeconds) * 1000;
  log->line(L"waiting up to " + std::to_wstring(settings.startupTimeoutSeconds) +
            L" s for Java to say it is ready (Ready=signal)");
  stopAcceptedWhileStarting = true;
  const ULONGLONG began = GetTickCount64();
  HANDLE events[] = {run.channel.readyEvent(), run.java.handle(), stopRequested};
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - began;
    if (waited >= limitMs) return Outcome::kTimedOut;
    const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(kCheckPointMs, limitMs - waited));
    switch (WaitForMultipleObjects(3, events, FALSE, step)) {
      case WAIT_OBJECT_0:
        return Outcome::kConfirmed;
      case WAIT_OBJECT_0 + 1:
        return Outcome::kJavaEnded;
      case WAIT_OBJECT_0 + 2:
        return Outcome::kStopRequested;
      default:
        report(SERVICE_START_PENDING, kStartupWaitHintMs);
    }
  }
}

// Waits while the service runs, until Java ends, hangs, or a stop is asked for.
Outcome waitWhileRunning(const Run& run) {
  HANDLE events[] = {run.java.handle(), stopRequested, run.channel.hangEvent()};
  switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return Outcome::kJavaEnded;
    case WAIT_OBJECT_0 + 2:
      return Outcome::kHung;
    default:
      return Outcome::kStopRequested;
  }
}

// The word of the stop Java's listener hears.
const char* stopReason(const wchar_t* control) {
  if (control != nullptr && wcscmp(control, L"pre-shutdown") == 0) return "preshutdown";
  if (control != nullptr && wcscmp(control, L"shutdown") == 0) return "shutdown";
  return "operator";
}

// When Java listens for the stop: tells it, and waits for it to end, up to
// the stop timeout plus the more time it asks for (each request reported to
// Windows as the wait hint), at most StopTimeoutMaxSeconds in all. True
// when Java ended within that.
bool stopThroughListener(Run* run, const RuntimeSettings& settings, const wchar_t* control, LauncherLog* log) {
  if (!run->channel.hasStopListener()) return false;
  const char* reason = stopReason(control);
  if (!run->channel.sendStop(reason)) {
    log->line(L"warning: Java's stop listener did not take the stop: Java is asked with Ctrl+C");
    return false;
  }
  log->line(L"stop sent to Java's stop listener (" + wideFromUtf8(reason) + L")");
  const ULONGLONG timeoutMs = static_cast<ULONGLONG>(settings.stopTimeoutSeconds) * 1000;
  const ULONGLONG mostMs = std::max<ULONGLONG>(timeoutMs, static_cast<ULONGLONG>(settings.stopTimeoutMaxSeconds) * 1000);
  ULONGLONG limitMs = timeoutMs;
  const ULONGLONG began = GetTickCount64();
  HANDLE events[] = {run->java.handle(), run->channel.moreTimeEvent()};
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - began;
    if (waited >= limitMs) return WaitForSingleObject(run->java.handle(), 0) == WAIT_OBJECT_0;
    const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(kCheckPointMs, limitMs - waited));
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, step);
    if (woke == WAIT_OBJECT_0) return true;
    DWORD hintMs = kStopWaitHintMs;
    if (woke == WAIT_OBJECT_0 + 1) {
      const ULONGLONG asked = run->channel.takeMoreTimeMs();
      limitMs = std::min(mostMs, limitMs + asked);
      const ULONGLONG left = limitMs > waited ? limitMs - waited : 0;
      hintMs = static_cast<DWORD>(std::max<ULONGLONG>(kStopWaitHintMs, left));
      log->line(L"Java asks for " + std::to_wstring(asked) + L" ms more to stop: it is given up to " +
                std::to_wstring(limitMs) + L" ms in all");
    }
    report(SERVICE_STOP_PENDING, hintMs);
  }
}

// Asks Java with Ctrl+C and waits up to `timeoutMs` for it to end. A Java
// started a moment ago may have no console yet: the Ctrl+C waits for it,
// within the same time, with a checkpoint each second.
bool endAfterCtrlC(const JavaProcess& java, DWORD timeoutMs) {
  const ULONGLONG began = GetTickCount64();
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - began;
    const DWORD left = waited >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - waited);
    if (java.askToEnd(std::min(left, kCheckPointMs))) {
      const ULONGLONG spent = GetTickCount64() - began;
      return waitWhileStopping(java.handle(), spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent));
    }
    if (left == 0 || java.waitForEnd(0)) return java.waitForEnd(0);
    report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  }
}

// Ends Java, unless it `ended` already through its listener: Ctrl+C, then by
// force after the stop timeout. Java and all it started are gone on return,
// and their output is in the files.
StopEnd endRun(Run* run, const RuntimeSettings& settings, ULONGLONG asked, bool ended, LauncherLog* log) {
  const bool byListener = ended;
  if (!ended) ended = endAfterCtrlC(run->java, settings.stopTimeoutSeconds * 1000);
  if (!ended) {
    run->java.end();
    waitWhileStopping(run->java.handle(), kEndWaitMs);
  }
  run->java.end();  // what Java started and left running
  drain(run);
  const wchar_t* how = byListener ? L"Java ended after the stop request in "
                       : ended    ? L"Java ended after Ctrl+C in "
                                  : L"Java ended by force after ";
  log->line(how + std::to_wstring(GetTickCount64() - asked) + L" ms");
  return byListener ? StopEnd::kAfterStopRequest : ended ? StopEnd::kAfterCtrlC : StopEnd::kByForce;
}

// A Java that hangs: its threads are dumped to its output, then it is ended.
void endHungJava(Run* run, Service* service) {
  const std::wstring why = run->channel.hangReason();
  service->log->line(L"Java hangs: " + why + L"; its threads are dumped, and it is ended");
  reportHangDetected(run->java.id(), why, service->logs.out.currentPath());
  service->log->line(L"thread dump requested");
  if (!run->java.requestThreadDump()) service->log->line(L"warning: Java's console did not take Ctrl+Break");
  run->java.waitForEnd(kHangDumpWaitMs);
  run->java.end();
  run->java.waitForEnd(kEndWaitMs);
}

// Tells Java's stop listener, or asks Java with Ctrl+C, to end; ends it by
// force after the stop timeout.
void stopRun(Run* run, Service* service, ULONGLONG started) {
  const ULONGLONG asked = GetTickCount64();
  const wchar_t* control = stopControl.load(std::memory_order_acquire);
  service->log->line(std::wstring(L"stop requested (") + (control != nullptr ? control : L"stop") + L")");
  report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  service->record.stopping();
  const RuntimeSettings& settings = service->launch.settings;
  const bool byListener = stopThroughListener(run, settings, control, service->log);
  const StopEnd how = endRun(run, settings, asked, byListener, service->log);
  reportStopped(control, GetTickCount64() - asked, how);
  service->record.javaEnded(run->java.exitCode(), GetTickCount64() - started, JavaEnd::kStopped, {}, {});
}

// The last lines of Java's standard error, or of its standard output when it
// wrote no error output, and the file they went to.
std::vector<std::wstring> lastLines(const Run& run, const Service& service, std::wstring* linesFrom) {
  const bool fromErr = !run.err.tail().empty();
  bool torn = false;
  const std::string bytes = (fromErr ? run.err.tail() : run.out.tail()).bytes(&torn);
  *linesFrom = fromErr ? service.logs.err.currentPath() : service.logs.out.currentPath();
  return lastLinesOf(bytes, torn);
}

// Java ended without the operator's asking: its exit code, how long it ran
// and its last lines (of standard error, or of standard output when it wrote
// no error output) go to the log and the record. A failed start that ended
// with 0 is recorded as `exited`.
DWORD recordEnd(Run* run, Service* service, ULONGLONG started, JavaEnd end) {
  const DWORD code = run->java.exitCode();
  const ULONGLONG ranMs = GetTickCount64() - started;
  run->java.end();  // what Java started and left running
  drain(run);
  std::wstring linesFrom;
  const std::vector<std::wstring> lines = lastLines(*run, *service, &linesFrom);
  LauncherLog* log = service->log;
  log->line(L"Java ended with exit code " + std::to_wstring(code) + L" after " + std::to_wstring(ranMs) + L" ms");
  if (!lines.empty()) {
    log->line(L"last lines of " + linesFrom + L":");
    for (const std::wstring& line : lines) log->line(L"| " + line);
  }
  if (end == JavaEnd::kFailedStart && code == 0) end = JavaEnd::kExited;
  if (end == JavaEnd::kFailedStart) reportStartFailed(code, ranMs, linesFrom, lines);
  service->record.javaEnded(code, ranMs, end, linesFrom, lines);
  return code;
}

// Ready=signal and no word from Java within StartupTimeoutSeconds: the start
// fails with 1053, and Java is stopped as at a stop.
Ending failStartTimeout(Run* run, Service* service, ULONGLONG started) {
  const RuntimeSettings& settings = service->launch.settings;
  const std::wstring message = L"vokel: service \"" + service->name + L"\": Java did not say it is ready within " +
                               std::to_wstring(settings.startupTimeoutSeconds) +
                               L" s (StartupTimeoutSeconds): the start fails, and Java is stopped";
  service->log->line(L"failure: " + message);
  reportFailureEvent({ERROR_SERVICE_REQUEST_TIMEOUT, message});
  report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  endRun(run, settings, GetTickCount64(), false, service->log);
  std::wstring linesFrom;
  const std::vector<std::wstring> lines = lastLines(*run, *service, &linesFrom);
  service->record.javaEnded(run->java.exitCode(), GetTickCount64() - started, JavaEnd::kStartTimeout, linesFrom,
                            lines);
  return {ERROR_SERVICE_REQUEST_TIMEOUT, 0};
}

// Runs the child, restarting it as the settings say, until it ends for
// good or a stop is asked for. The child and all it started are gone on
// return, and their output is in the files.
Ending runService(Service* service) {
  // Closed on return, before the service reports stopped and its process may end.
  const ServiceEvents eventLog(service->name);
  Failure failure = prepareService(service);
  if (failure) return failed(failure, service->log);  // written only once the log is open
  const RuntimeSettings& settings = service->launch.settings;
  const Launch& launch = service->launch;
  LauncherLog* log = service->log;
  const HandlerLog handlerLog(log);

  RestartPlan plan(settings.restartDelaySeconds, settings.restartMaxPerHour);
  bool running = false;
  for (;;) {
    if (ignoresCtrlC(settings.jvmOptions)) {
      log->line(L"warning: JvmOptions holds -Xrs: Java ignores Ctrl+C, so its shutdown hooks will not run at a stop, "
                L"and it is ended by force after " + std::to_wstring(settings.stopTimeoutSeconds) + L" s");
    }
    log->line(L"starting Java: " + launch.shownCommandLine + L" in \"" + launch.workingDir + L"\"");
    if (!settings.environment.empty()) log->line(L"Java's environment changes: " + launch.shownEnvironment);
    Run run;
    failure = startRun(service->name, launch, &service->logs, &service->record, &run);
    if (failure) return failed(failure, log);
    const ULONGLONG started = GetTickCount64();
    log->line(L"Java started, process id " + std::to_wstring(run.java.id()));
    setDumpProcess(run.java.id());
    reportStarted(run.java.id(), launch.shownCommandLine);
    service->record.javaStarted(run.java.id(), running, plan.restartsWithin(GetTickCount64()));

    // The start: confirmed once Java has run StartupSeconds, or has said it
    // is ready (Ready=signal). A Java that ends before never came up: its
    // start failed, and it is not restarted.
    if (!running) {
      const Outcome startup = settings.ready == ReadyMode::kSignal ? waitForReadySignal(run, settings, log)
                                                                    : confirmStart(run, settings, started);
      if (startup == Outcome::kStopRequested) {
        stopRun(&run, service, started);
        return {NO_ERROR, 0};
      }
      if (startup == Outcome::kJavaEnded) {
        const DWORD code = recordEnd(&run, service, started, JavaEnd::kFailedStart);
        if (code == 0) {
          log->line(L"Java ended with exit code 0 while starting: the service stops");
          return {NO_ERROR, 0};
        }
        const std::wstring when = settings.ready == ReadyMode::kSignal
                                      ? L" before it said it is ready"
                                      : L" within " + std::to_wstring(settings.startupSeconds) + L" s (StartupSeconds)";
        log->line(L"the start failed: Java ended with exit code " + std::to_wstring(code) + when +
                  L": the service stops and Java is not restarted");
        return {ERROR_SERVICE_SPECIFIC_ERROR, code};
      }
      if (startup == Outcome::kTimedOut) return failStartTimeout(&run, service, started);
      report(SERVICE_RUNNING);
      running = true;
      service->record.running();
      if (settings.startupSeconds > 0) {
        log->line(L"Java has run " + std::to_wstring(settings.startupSeconds) + L" s (StartupSeconds): the service runs");
      }
      // After the report: it talks to the service control manager, and a start should not wait for that.
      checkPreshutdownTimeout(service->name, settings.stopTimeoutSeconds * 1000, log);
    }

    // The start is confirmed (or this is a restart, which is not held to
    // it): from now on a ping's verdict counts.
    run.channel.startPings();
    const Outcome outcome = waitWhileRunning(run);
    if (outcome == Outcome::kStopRequested) {
      stopRun(&run, service, started);
      return {NO_ERROR, 0};
    }
    if (outcome == Outcome::kHung) endHungJava(&run, service);
    const ULONGLONG ranMs = GetTickCount64() - started;
    const DWORD code = recordEnd(&run, service, started, outcome == Outcome::kHung ? JavaEnd::kHung : JavaEnd::kExited);
    const Ending ending = code == 0 ? Ending{NO_ERROR, 0} : Ending{ERROR_SERVICE_SPECIFIC_ERROR, code};
    if (!restartsAfter(settings.restart, code)) {
      reportJavaEnded(run.java.id(), code, ranMs);
      return ending;
    }
    DWORD delayMs = 0;
    if (!plan.next(ranMs, GetTickCount64(), &delayMs)) {
      log->line(L"restarted " + std::to_wstring(settings.restartMaxPerHour) +
                L" times within an hour: the service stops with Java's exit code " + std::to_wstring(code));
      reportRestartLimit(code, settings.restartMaxPerHour);
      return {ERROR_SERVICE_SPECIFIC_ERROR, code};
    }

    // The restart delay.
    log->line(L"restarting Java in " + std::to_wstring(delayMs) + L" ms");
    reportJavaRestarting(run.java.id(), code, ranMs, delayMs);
    // The plan counts the restart it allowed; it is made only after the delay.
    service->record.waiting(utcNow() + delayMs * 10000ull, plan.restartsWithin(GetTickCount64()) - 1);
    if (WaitForSingleObject(stopRequested, delayMs) == WAIT_OBJECT_0) {
      const wchar_t* control = stopControl.load(std::memory_order_acquire);
      log->line(std::wstring(L"stop requested (") + (control != nullptr ? control : L"stop") +
                L") during the restart delay: Java is not restarted");
      reportStopped(control, 0, StopEnd::kDuringRestartDelay);
      return {NO_ERROR, 0};
    }
  }
}

void WINAPI serviceMain(DWORD argc, wchar_t** argv) {
  // An own-process service learns its name only here.
  const std::wstring serviceName = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), controlHandler, nullptr);
  if (statusHandle == nullptr) return;
  report(SERVICE_START_PENDING, kStartWaitHintMs);
  Service service;
  service.name = serviceName;
  const Ending ending = stopRequested != nullptr ? runService(&service) : Ending{GetLastError(), 0};
  lastExitCode = ending.exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? ending.specificExitCode : ending.exitCode;
  service.record.stopped();
  report(SERVICE_STOPPED, 0, ending.exitCode, ending.specificExitCode);
}

}  // namespace

bool runAsService(int* exitCode) {
  wchar_t anyName[] = L"";  // an own-process service's entry is used whatever its name
  SERVICE_TABLE_ENTRYW table[] = {{anyName, serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) {
    *exitCode = static_cast<int>(lastExitCode);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return false;
  reportFailure({error, L"vokel: can't connect to the service control manager: Windows error " +
                            std::to_wstring(error) + L"."});
  *exitCode = static_cast<int>(error);
  return true;
}

}  // namespace vokel
