// The launcher's reports to the Windows Application event log. The source
// is the service's name, registered at installation with vokel.exe as its
// message file; the events' numbers and texts are the launcher's message
// table (events.mc), %1 being the service's name and the rest the strings
// given here. The event log is for the administrator's eyes only: a report
// that fails is passed over, and never stops the service.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "launcher.h"

namespace vokel {

// The service's event source for one run of the service: registered when
// made, deregistered when it goes out of scope. The reports below go to the
// source of the run in progress; outside one, only reportFailureEvent
// reports, under the source "vokel".
class ServiceEvents {
 public:
  explicit ServiceEvents(const std::wstring& serviceName);
  ~ServiceEvents();
  ServiceEvents(const ServiceEvents&) = delete;
  ServiceEvents& operator=(const ServiceEvents&) = delete;

 private:
  std::wstring name_;
};

// How a stop ended, for reportStopped.
enum class StopEnd { kAfterStopRequest, kAfterCtrlC, kByForce, kDuringRestartDelay };

// Java was started (3); the command line as the launcher's log shows it,
// secrets masked.
void reportStarted(DWORD javaPid, const std::wstring& shownCommandLine);
// The service stopped at a request (`control`: stop, pre-shutdown,
// shutdown) within `stopMs` (4).
void reportStopped(const wchar_t* control, ULONGLONG stopMs, StopEnd end);
// Java ended on its own and is started again after `delayMs` (5).
void reportJavaRestarting(DWORD javaPid, DWORD exitCode, ULONGLONG ranMs, DWORD delayMs);
// Java ended on its own and is not restarted, so the service stops: with
// exit code 0 (6), or another (7).
void reportJavaEnded(DWORD javaPid, DWORD exitCode, ULONGLONG ranMs);
// Java ended after `restarts` restarts within an hour, the most allowed (8).
void reportRestartLimit(DWORD exitCode, DWORD restarts);
// Java ended before its start was confirmed (9), with the last lines of its
// output and the file they came from.
void reportStartFailed(DWORD exitCode, ULONGLONG ranMs, const std::wstring& linesFrom,
                       const std::vector<std::wstring>& lastLines);
// Java was taken for hung (10): `why` (no answer in time, or its own
// unhealthy answer), and the file its thread dump went to.
void reportHangDetected(DWORD javaPid, const std::wstring& why, const std::wstring& dumpFile);
// A failure of the launcher's own: missing or malformed settings (2), any
// other (1).
void reportFailureEvent(const Failure& failure);

}  // namespace vokel
