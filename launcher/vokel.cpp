// vokel.exe: the launcher that every service installed through zav.dll
// runs. Started by the service control manager it is a Windows NT service;
// started from a RunServices entry, `"<launcher path>" <service name>`, it
// runs the service in the foreground.
#include "launcher.h"

int main() {
  // The service control manager waits only briefly for a service process to
  // connect, so that comes before anything else.
  int exitCode = 0;
  if (vokel::runAsService(&exitCode)) return exitCode;
  return vokel::runInForeground(GetCommandLineW());
}
