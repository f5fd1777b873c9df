// Preparing and running the Java child.
#include <algorithm>

#include "event_log.h"
#include "runtime.h"

namespace vokel {

std::wstring systemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n' || result.back() == L' ')) {
    result.pop_back();
  }
  return result.empty() ? L"Windows error " + std::to_wstring(code) + L"." : result;
}

namespace {

std::wstring aboutService(const std::wstring& serviceName) { return L"vokel: service \"" + serviceName + L"\": "; }

std::wstring propertiesKey(const std::wstring& serviceName) {
  return L"HKEY_LOCAL_MACHINE\\" + std::wstring(kPropertiesBase) + L"\\" + serviceName;
}

}  // namespace

std::wstring launcherFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

Failure prepareLaunch(const std::wstring& serviceName, const JavaPlaces& places, const std::wstring& folder,
                      Launch* launch) {
  Failure failure;
  const ServiceProperties properties = readServiceProperties(serviceName);
  if (!properties.found) {
    return {kNoSettings, aboutService(serviceName) + L"no settings: the registry key " + propertiesKey(serviceName) +
                             L" is missing."};
  }
  if (properties.className.empty()) {
    return {kNoClassName, aboutService(serviceName) + L"no Java class to run: the value ServiceClassName of " +
                              propertiesKey(serviceName) + L" is missing."};
  }
  if (isUnsafeClassName(properties.className)) {
    return {kUnsafeClassName, aboutService(serviceName) + L"the Java class \"" + properties.className +
                                  L"\" begins with \"" + properties.className.substr(0, 1) +
                                  L"\", which Java takes for an option or an argument file: not run. Fix the value "
                                  L"ServiceClassName of " + propertiesKey(serviceName) + L"."};
  }
  failure = parseRuntimeSettings(serviceName, properties.optional, &launch->settings);
  if (failure) return failure;
  const RuntimeSettings& settings = launch->settings;
  if (!settings.javaHome.empty()) {
    // Set for this service: no other Java may stand in for it.
    launch->java = javaInHome(settings.javaHome);
    launch->javaReason = L"the value JavaHome";
    if (launch->java.empty()) {
      return {kNoJava, aboutService(serviceName) + L"Java not found: the value JavaHome of " +
                           propertiesKey(serviceName) + L" names \"" + settings.javaHome +
                           L"\", which holds no bin\\java.exe."};
    }
  } else {
    launch->java = findJava(places, &launch->javaReason);
  }
  if (launch->java.empty()) {
    return {kNoJava, aboutService(serviceName) +
                         L"Java not found: set JAVA_HOME, install Java (it registers under "
                         L"HKEY_LOCAL_MACHINE\\Software\\JavaSoft), or put java.exe on PATH."};
  }
  launch->workingDir = properties.workingDir.empty() ? folder : properties.workingDir;
  launch->settingsView = properties.view;
  launch->commandLine = javaCommandLine(launch->java, properties.classPath, properties.className,
                                       settings.jvmOptions, settings.arguments);
  // A password passed as -Dx.password=... must not end up in a log file.
  launch->shownCommandLine = javaCommandLine(launch->java, properties.classPath, properties.className,
                                             maskedSecrets(settings.jvmOptions), maskedSecrets(settings.arguments));
  for (const std::wstring& item : maskedSecrets(settings.environment)) {
    launch->shownEnvironment += (launch->shownEnvironment.empty() ? L"" : L" ") + quoteArgument(item);
  }
  if (!settings.environment.empty()) {
    wchar_t* own = GetEnvironmentStringsW();
    launch->environment = editedEnvironment(own, settings.environment);
    FreeEnvironmentStringsW(own);
  }
  return {};
}

JavaProcess::~JavaProcess() {
  if (process_ != nullptr) CloseHandle(process_);
  // Ends whatever the child started and left running.
  if (job_ != nullptr) CloseHandle(job_);
}

namespace {

// A Java started a moment ago may have no console yet: Ctrl+C is tried again this often.
constexpr DWORD kConsoleWaitMs = 50;

// One console is borrowed at a time: a thread dump may be asked for (on the
// service control manager's thread) while a stop sends Ctrl+C.
SRWLOCK consoleLock = SRWLOCK_INIT;
bool eventsIgnored = false;  // guarded by consoleLock

// The event the launcher sends reaches every process of the console, the
// launcher too. A handler of its own keeps it alive; the attribute that
// SetConsoleCtrlHandler(nullptr, TRUE) sets would do it as well, but child
// processes inherit that one, and every later Java would ignore the Ctrl+C
// of a stop. Handlers are not inherited.
BOOL WINAPI ignoreSentEvent(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

// A service has no console; it borrows the child's for the moment, so that
// the event reaches the child and what shares its console, and no one else.
bool sendToConsoleOf(DWORD processId, DWORD event) {
  AcquireSRWLockExclusive(&consoleLock);
  if (!eventsIgnored) eventsIgnored = SetConsoleCtrlHandler(ignoreSentEvent, TRUE) != FALSE;
  bool sent = false;
  if (eventsIgnored) {
    FreeConsole();
    if (AttachConsole(processId)) {
      sent = GenerateConsoleCtrlEvent(event, 0) != 0;
      const DWORD error = GetLastError();
      FreeConsole();
      SetLastError(error);
    }
  }
  const DWORD error = GetLastError();
  ReleaseSRWLockExclusive(&consoleLock);
  SetLastError(error);
  return sent;
}

}  // namespace

bool JavaProcess::askToEnd(DWORD patienceMs) const {
  const ULONGLONG began = GetTickCount64();
  for (;;) {
    if (sendToConsoleOf(id_, CTRL_C_EVENT)) return true;
    const DWORD error = GetLastError();
    const ULONGLONG waited = GetTickCount64() - began;
    if (waited >= patienceMs || waitForEnd(static_cast<DWORD>(std::min<ULONGLONG>(kConsoleWaitMs, patienceMs - waited)))) {
      SetLastError(error);
      return false;
    }
  }
}

bool JavaProcess::requestThreadDump() const { return requestThreadDumpOf(id_); }

bool requestThreadDumpOf(DWORD processId) { return processId != 0 && sendToConsoleOf(processId, CTRL_BREAK_EVENT); }

void JavaProcess::end() const {
  if (job_ != nullptr) TerminateJobObject(job_, ERROR_PROCESS_ABORTED);
}

void JavaProcess::releaseFromLauncher() const {
  if (job_ == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

bool JavaProcess::waitForEnd(DWORD timeoutMs) const {
  return process_ != nullptr && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

DWORD JavaProcess::exitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

Failure checkWorkingFolder(const std::wstring& serviceName, const std::wstring& folder) {
  // Room for the trailing backslash and the terminating zero.
  constexpr size_t kLongestCurrentFolder = MAX_PATH - 2;
  std::wstring full = fullPath(folder);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.size() <= kLongestCurrentFolder) return {};
  return {ERROR_FILENAME_EXCED_RANGE,
          aboutService(serviceName) + L"Java's working folder \"" + folder + L"\" (the value WorkingDir) is " +
              std::to_wstring(full.size()) + L" characters long, and Windows starts no process in a folder of more "
              L"than " + std::to_wstring(kLongestCurrentFolder) +
              L", whatever its long path setting: set WorkingDir to a shorter folder (LogDir may name a folder of "
              L"any length)."};
}

Failure startJava(const std::wstring& serviceName, const Launch& launch, bool shareConsole, JavaProcess* process,
                  HANDLE output, HANDLE errorOutput) {
  Failure tooLong = checkWorkingFolder(serviceName, launch.workingDir);
  if (tooLong) return tooLong;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    const DWORD error = GetLastError();
    return {error, aboutService(serviceName) + L"can't create a job object for Java: " + systemText(error)};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    return {error, aboutService(serviceName) + L"can't create a job object for Java: " + systemText(error)};
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE nothing = nullptr;
  const bool redirected = output != nullptr && errorOutput != nullptr;
  if (shareConsole) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  } else if (redirected) {
    // A service has no one to type: standard input reads nothing.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                          nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = output;
    startup.hStdError = errorOutput;
  }
  // Suspended until it is in the job, so that nothing it starts escapes.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (shareConsole ? 0 : CREATE_NO_WINDOW);
  std::wstring commandLine = launch.commandLine;  // CreateProcessW may write to it
  PROCESS_INFORMATION info = {};
  std::wstring environment = launch.environment;
  const BOOL created =
      CreateProcessW(launch.java.c_str(), commandLine.data(), nullptr, nullptr, shareConsole || redirected, flags,
                     environment.empty() ? nullptr : environment.data(), launch.workingDir.c_str(), &startup, &info);
  const DWORD createError = GetLastError();
  if (nothing != nullptr && nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!created) {
    const DWORD error = createError;
    CloseHandle(job);
    return {error, aboutService(serviceName) + L"can't start \"" + launch.java + L"\" in \"" + launch.workingDir +
                       L"\": " + systemText(error)};
  }
  // A Java outside the job could outlive the launcher with all it starts:
  // it is ended before it has run a single instruction.
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(info.hProcess, error);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(job);
    return {error, aboutService(serviceName) + L"can't hold \"" + launch.java +
                       L"\" in a job object, so it could outlive the service: " + systemText(error)};
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process->process_ = info.hProcess;
  process->job_ = job;
  process->id_ = info.dwProcessId;
  return {};
}

void reportFailure(const Failure& failure) {
  reportFailureEvent(failure);
  HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  const std::wstring line = withoutControls(failure.message) + L"\r\n";
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(stream, &mode)) {
    WriteConsoleW(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  const std::string bytes = utf8FromWide(line);
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace vokel
