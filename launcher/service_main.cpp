// The launcher as a Windows NT service: it answers the service control
// manager while the Java child runs, captures Java's output into log files,
// and restarts Java as the service's restart policy says.
#include <algorithm>

#include "channel.h"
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
// While waiting for Java to say it is ready, a checkpoint is reported as often.
constexpr DWORD kReadyWaitHintMs = 2 * kCheckPointMs;
// Added to the stop timeout for the pre-shutdown timeout: the end by force,
// the last of Java's output, and the final report.
constexpr DWORD kPreshutdownMarginMs = 10000;
// How long Java's output may take to reach the files once Java has ended.
constexpr DWORD kDrainMs = 5000;
// The pipes hold this much when the disk is slower than Java.
constexpr DWORD kPipeBytes = 1024 * 1024;

// Written by serviceMain before the control handler can run; the handler
// only sets the event and the control's name. Only serviceMain's thread
// reports the status.
SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopRequested;
const wchar_t* volatile stopControl;
DWORD checkPoint;
DWORD lastExitCode;
// For a thread dump asked for on the control handler's thread.
volatile DWORD javaProcessId;
LauncherLog* volatile serviceLog;

void report(DWORD state, DWORD waitHint = 0, DWORD exitCode = NO_ERROR, DWORD specificExitCode = 0) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specificExitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++checkPoint : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

// The control handler writes to the launcher's log while it is open.
class HandlerLog {
 public:
  explicit HandlerLog(LauncherLog* log) { serviceLog = log; }
  ~HandlerLog() { serviceLog = nullptr; }
  HandlerLog(const HandlerLog&) = delete;
  HandlerLog& operator=(const HandlerLog&) = delete;
};

// Control 200: Java writes a dump of its threads to its standard output, so into <name>.out.log.
void requestThreadDump() {
  LauncherLog* log = serviceLog;
  if (log == nullptr) return;
  log->line(L"thread dump requested");
  const DWORD java = javaProcessId;
  if (java == 0) return log->line(L"warning: no Java runs to take a thread dump of");
  if (!requestThreadDumpOf(java)) {
    log->line(L"warning: Java's console did not take Ctrl+Break: " + systemText(GetLastError()));
  }
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      stopControl = L"stop";
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_PRESHUTDOWN:
      stopControl = L"pre-shutdown";
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      stopControl = L"shutdown";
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

// At a system shutdown Windows waits this long for the service, so Java
// gets the grace of a stop. A longer timeout set at installation is kept.
void setPreshutdownTimeout(const std::wstring& serviceName, DWORD stopTimeoutMs, LauncherLog* log) {
  const DWORD wanted = stopTimeoutMs + kPreshutdownMarginMs;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager == nullptr ? nullptr
                                         : OpenServiceW(manager, serviceName.c_str(),
                                                        SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  DWORD error = service == nullptr ? GetLastError() : NO_ERROR;
  if (service != nullptr) {
    SERVICE_PRESHUTDOWN_INFO info = {};
    DWORD needed = 0;
    const bool known = QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<BYTE*>(&info),
                                            sizeof info, &needed) != FALSE;
    if (!known || info.dwPreshutdownTimeout < wanted) {
      info.dwPreshutdownTimeout = wanted;
      if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info)) error = GetLastError();
    }
    CloseServiceHandle(service);
  }
  if (manager != nullptr) CloseServiceHandle(manager);
  if (error != NO_ERROR) {
    log->line(L"warning: could not set the pre-shutdown timeout to " + std::to_wstring(wanted) +
              L" ms, so a system shutdown may end Java before its stop timeout: " + systemText(error));
  }
}

// One run of Java with its output pumps.
struct Run {
  Channel channel;
  OutputPump out;
  OutputPump err;
  JavaProcess java;
};

// The lifecycle channel of the next Java.
Failure openChannel(const std::wstring& serviceName, const RuntimeSettings& settings, LauncherLog* log,
                    Channel* channel) {
  const std::wstring name = Channel::newName();
  const DWORD error = name.empty() ? ERROR_GEN_FAILURE
                                   : channel->open(name, serviceAccounts(serviceName), settings.pingSeconds,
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

Failure startRun(const std::wstring& serviceName, const Launch& launch, ServiceLogs* logs, Run* run) {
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
    failure = openChannel(serviceName, launch.settings, &logs->record, &run->channel);
  }
  if (!failure) failure = startJava(serviceName, withChannel(launch, run->channel), false, &run->java, writes[0], writes[1]);
  // Java holds its own copies; the pipes break when it and all it started are gone.
  for (HANDLE write : writes) {
    if (write != nullptr) CloseHandle(write);
  }
  return failure;
}

// Java is gone: its output reaches the files.
void drain(Run* run) {
  javaProcessId = 0;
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

// Ends Java, unless it `ended` already: Ctrl+C, then by force after the stop timeout.
void endRun(Run* run, const RuntimeSettings& settings, ULONGLONG asked, bool ended, LauncherLog* log) {
  const bool byListener = ended;
  if (!ended) {
    const bool askedWithCtrlC = run->java.askToEnd();
    ended = askedWithCtrlC && waitWhileStopping(run->java.handle(), settings.stopTimeoutSeconds * 1000);
  }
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
}

// Tells Java's stop listener or asks Java with Ctrl+C to end, then ends it by force after the stop timeout.
void stopRun(Run* run, const RuntimeSettings& settings, LauncherLog* log) {
  const ULONGLONG asked = GetTickCount64();
  const wchar_t* control = stopControl;
  log->line(std::wstring(L"stop requested (") + (control != nullptr ? control : L"stop") + L")");
  report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  const bool ended = stopThroughListener(run, settings, control, log);
  endRun(run, settings, asked, ended, log);
}

enum class ReadyWait { kReady, kJavaEnded, kTimedOut, kStopRequested };

// Ready=signal: the service stays START_PENDING until Java says it is
// ready over the channel, at most StartupTimeoutSeconds.
ReadyWait waitForReadySignal(Run* run, const RuntimeSettings& settings, LauncherLog* log) {
  const ULONGLONG limitMs = static_cast<ULONGLONG>(settings.startupTimeoutSeconds) * 1000;
  log->line(L"waiting up to " + std::to_wstring(settings.startupTimeoutSeconds) +
            L" s for Java to say it is ready (Ready=signal)");
  const ULONGLONG began = GetTickCount64();
  HANDLE events[] = {run->channel.readyEvent(), run->java.handle(), stopRequested};
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - began;
    if (waited >= limitMs) return ReadyWait::kTimedOut;
    const DWORD step = static_cast<DWORD>(std::min<ULONGLONG>(kCheckPointMs, limitMs - waited));
    switch (WaitForMultipleObjects(3, events, FALSE, step)) {
      case WAIT_OBJECT_0:
        return ReadyWait::kReady;
      case WAIT_OBJECT_0 + 1:
        return ReadyWait::kJavaEnded;
      case WAIT_OBJECT_0 + 2:
        return ReadyWait::kStopRequested;
      default:
        report(SERVICE_START_PENDING, kReadyWaitHintMs);
    }
  }
}

// A start that Java never confirmed: a failed start, never restarted.
Ending endWithoutReady(ReadyWait wait, Run* run, const RuntimeSettings& settings, LauncherLog* log) {
  if (wait == ReadyWait::kStopRequested) {
    stopRun(run, settings, log);
    return {NO_ERROR, 0};
  }
  if (wait == ReadyWait::kTimedOut) {
    log->line(L"failure: Java did not say it is ready within " + std::to_wstring(settings.startupTimeoutSeconds) +
              L" s (StartupTimeoutSeconds): the start fails, and Java is stopped");
    report(SERVICE_STOP_PENDING, kStopWaitHintMs);
    endRun(run, settings, GetTickCount64(), false, log);
    return {ERROR_SERVICE_REQUEST_TIMEOUT, 0};
  }
  const DWORD code = run->java.exitCode();
  run->java.end();  // what Java started and left running
  drain(run);
  log->line(L"failure: Java ended with exit code " + std::to_wstring(code) +
            L" before it said it is ready: the start failed, and Java is not restarted");
  return code == 0 ? Ending{NO_ERROR, 0} : Ending{ERROR_SERVICE_SPECIFIC_ERROR, code};
}

// A Java that hangs: its threads are dumped to its output, then it is ended;
// the end is a failure, and the restart policy applies.
void endHungJava(Run* run, LauncherLog* log) {
  log->line(L"Java hangs: " + run->channel.hangReason() + L"; its threads are dumped, and it is ended");
  log->line(L"thread dump requested");
  if (!run->java.requestThreadDump()) log->line(L"warning: Java's console did not take Ctrl+Break");
  run->java.waitForEnd(kHangDumpWaitMs);
  run->java.end();
  run->java.waitForEnd(kEndWaitMs);
}

// Runs the child, restarting it as the settings say, until it ends for
// good or a stop is asked for. The child and all it started are gone on
// return, and their output is in the files.
Ending runService(const std::wstring& serviceName) {
  Launch launch;
  Failure failure = prepareLaunch(serviceName, javaPlacesOfThisProcess(), launcherFolder(), &launch);
  if (failure) return failed(failure, nullptr);
  const RuntimeSettings& settings = launch.settings;
  // The logs go below it by default: a missing one must not be created with them.
  const DWORD folder = GetFileAttributesW(launch.workingDir.c_str());
  if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return failed({ERROR_DIRECTORY, L"vokel: service \"" + serviceName + L"\": can't start \"" + launch.java +
                                        L"\" in \"" + launch.workingDir + L"\": " + systemText(ERROR_DIRECTORY)},
                  nullptr);
  }
  ServiceLogs logs;
  failure = openServiceLogs(serviceName, logFolder(settings, launch.workingDir), settings,
                            serviceAccounts(serviceName), &logs);
  if (failure) return failed(failure, nullptr);
  LauncherLog* log = &logs.record;
  const HandlerLog handlerLog(log);
  log->line(L"service \"" + serviceName + L"\" starting (vokel " + kZavVersion + L"); Java: " + launch.java +
            L" (found through " + launch.javaReason + L")");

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
    failure = startRun(serviceName, launch, &logs, &run);
    if (failure) return failed(failure, log);
    log->line(L"Java started, process id " + std::to_wstring(run.java.id()));
    javaProcessId = run.java.id();
    if (!running && settings.ready == ReadyMode::kSignal) {
      const ReadyWait wait = waitForReadySignal(&run, settings, log);
      if (wait != ReadyWait::kReady) return endWithoutReady(wait, &run, settings, log);
    }
    if (!running) {
      report(SERVICE_RUNNING);
      // After the report: it talks to the service control manager, and a start should not wait for that.
      setPreshutdownTimeout(serviceName, settings.stopTimeoutSeconds * 1000, log);
    }
    running = true;
    const ULONGLONG started = GetTickCount64();

    HANDLE events[] = {run.java.handle(), stopRequested, run.channel.hangEvent()};
    const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 2) {
      stopRun(&run, settings, log);
      return {NO_ERROR, 0};
    }
    if (woke == WAIT_OBJECT_0 + 2) endHungJava(&run, log);
    const DWORD code = run.java.exitCode();
    run.java.end();  // what Java started and left running
    drain(&run);
    const ULONGLONG ranMs = GetTickCount64() - started;
    log->line(L"Java ended with exit code " + std::to_wstring(code) + L" after " + std::to_wstring(ranMs) + L" ms");
    const Ending ending = code == 0 ? Ending{NO_ERROR, 0} : Ending{ERROR_SERVICE_SPECIFIC_ERROR, code};
    if (!restartsAfter(settings.restart, code)) return ending;
    DWORD delayMs = 0;
    if (!plan.next(ranMs, GetTickCount64(), &delayMs)) {
      log->line(L"restarted " + std::to_wstring(settings.restartMaxPerHour) +
                L" times within an hour: the service stops with Java's exit code " + std::to_wstring(code));
      return {ERROR_SERVICE_SPECIFIC_ERROR, code};
    }
    log->line(L"restarting Java in " + std::to_wstring(delayMs) + L" ms");
    if (WaitForSingleObject(stopRequested, delayMs) == WAIT_OBJECT_0) {
      const wchar_t* control = stopControl;
      log->line(std::wstring(L"stop requested (") + (control != nullptr ? control : L"stop") +
                L") during the restart delay: Java is not restarted");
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
  const Ending ending = stopRequested != nullptr ? runService(serviceName) : Ending{GetLastError(), 0};
  lastExitCode = ending.exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? ending.specificExitCode : ending.exitCode;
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
