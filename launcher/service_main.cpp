// The launcher as a Windows NT service: it answers the service control
// manager while the Java child runs.
#include "launcher.h"

namespace vokel {

namespace {

constexpr DWORD kStartWaitHintMs = 30000;
// How long a child ended by force may take to be gone.
constexpr DWORD kEndWaitMs = 5000;
// While stopping, a checkpoint is reported this often.
constexpr DWORD kCheckPointMs = 1000;
constexpr DWORD kStopWaitHintMs = 2 * kCheckPointMs;

// Written by serviceMain before the control handler can run; the handler
// only sets the event. Only serviceMain's thread reports the status.
SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopRequested;
DWORD checkPoint;
DWORD lastExitCode;

void report(DWORD state, DWORD waitHint = 0, DWORD exitCode = NO_ERROR, DWORD specificExitCode = 0) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specificExitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++checkPoint : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetEvent(stopRequested);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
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

struct Ending {
  DWORD exitCode;
  DWORD specificExitCode;
};

// Runs the child until it ends or a stop is asked for. The child and all it
// started are gone on return.
Ending runService(const std::wstring& serviceName) {
  Launch launch;
  Failure failure = prepareLaunch(serviceName, javaPlacesOfThisProcess(), launcherFolder(), &launch);
  JavaProcess java;
  if (!failure) failure = startJava(serviceName, launch, false, &java);
  if (failure) {
    reportFailure(failure);
    return {failure.code, 0};
  }
  report(SERVICE_RUNNING);

  HANDLE events[] = {java.handle(), stopRequested};
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
    const DWORD code = java.exitCode();
    return code == 0 ? Ending{NO_ERROR, 0} : Ending{ERROR_SERVICE_SPECIFIC_ERROR, code};
  }
  report(SERVICE_STOP_PENDING, kStopWaitHintMs);
  if (!java.askToEnd() || !waitWhileStopping(java.handle(), kStopGracePeriodMs)) {
    java.end();
    waitWhileStopping(java.handle(), kEndWaitMs);
  }
  return {NO_ERROR, 0};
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
