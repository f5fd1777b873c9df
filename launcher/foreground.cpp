// The launcher as a RunServices entry: it runs the service's Java class in
// the foreground and ends when it ends.
#include "launcher.h"

namespace vokel {

namespace {

// Java shares the launcher's console and gets Ctrl+C and Ctrl+Break itself;
// the launcher stays to give Java's exit code back.
BOOL WINAPI ignoreInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

int runInForeground(const char* commandLine) {
  const std::string serviceName = serviceNameFromCommandLine(commandLine);
  if (serviceName.empty()) {
    reportFailure({kNoServiceName,
                   L"vokel: no service name: run \"<path of vokel.exe>\" <service name>, or start the service through "
                   L"the service control manager."});
    return static_cast<int>(kNoServiceName);
  }
  Launch launch;
  Failure failure = prepareLaunch(serviceName, javaPlacesOfThisProcess(), launcherFolder(), &launch);
  JavaProcess java;
  if (!failure) failure = startJava(serviceName, launch, true, &java);
  if (failure) {
    reportFailure(failure);
    return static_cast<int>(failure.code);
  }
  SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
  WaitForSingleObject(java.handle(), INFINITE);
  return static_cast<int>(java.exitCode());
}

}  // namespace vokel
