// The launcher as a RunServices entry: it runs the service's Java class in
// the foreground and ends when it ends.
#include <atomic>

#include "event_log.h"
#include "launcher.h"

namespace vokel {

namespace {

// Set while Java runs; read by the console handler, which Windows calls on a
// thread of its own: the handler must see the process as it was set up.
std::atomic<const JavaProcess*> foregroundJava{nullptr};

}  // namespace

void setForegroundJava(const JavaProcess* java) { foregroundJava.store(java, std::memory_order_release); }

BOOL WINAPI onForegroundConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      const JavaProcess* java = foregroundJava.load(std::memory_order_acquire);
      if (java == nullptr) return FALSE;
      // Should Windows end the launcher before Java is done, the job must
      // not take Java with it in the middle of its shutdown hooks.
      java->releaseFromLauncher();
      java->waitForEnd(kStopGracePeriodMs);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

int runInForeground(const wchar_t* commandLine) {
  const std::wstring serviceName = serviceNameFromCommandLine(commandLine);
  if (serviceName.empty()) {
    reportFailure({kNoServiceName,
                   L"vokel: no service name: run \"<path of vokel.exe>\" <service name>, or start the service through "
                   L"the service control manager."});
    return static_cast<int>(kNoServiceName);
  }
  const ServiceEvents events(serviceName);
  Launch launch;
  Failure failure = prepareLaunch(serviceName, javaPlacesOfThisProcess(), launcherFolder(), &launch);
  JavaProcess java;
  if (!failure) failure = startJava(serviceName, launch, true, &java);
  if (failure) {
    reportFailure(failure);
    return static_cast<int>(failure.code);
  }
  setForegroundJava(&java);
  SetConsoleCtrlHandler(onForegroundConsoleEvent, TRUE);
  WaitForSingleObject(java.handle(), INFINITE);
  SetConsoleCtrlHandler(onForegroundConsoleEvent, FALSE);
  setForegroundJava(nullptr);
  return static_cast<int>(java.exitCode());
}

}  // namespace vokel
