// The launcher's reports to the Application event log (see event_log.h).
#include "event_log.h"

#include <algorithm>
#include <initializer_list>

#include "events.h"

namespace vokel {

namespace {

// ReportEventW refuses a string longer than this; a longer one is cut, so
// that the event is still written.
constexpr size_t kLongestString = 31839;
// The source outside a service run, when the service's name is not known.
constexpr wchar_t kLauncherSource[] = L"vokel";

// Set by ServiceEvents for the run in progress; the run's threads start
// after it is set and end before it is cleared.
HANDLE runSource;
const std::wstring* runName;

// The event type that matches the severity the message table gives `id`.
WORD typeOf(DWORD id) {
  switch (id >> 30) {
    case STATUS_SEVERITY_ERROR: return EVENTLOG_ERROR_TYPE;
    case STATUS_SEVERITY_WARNING: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
  }
}

void reportTo(HANDLE source, const std::wstring& name, DWORD id, std::initializer_list<std::wstring> strings) {
  std::vector<std::wstring> cut(strings);
  cut.insert(cut.begin(), name);
  for (std::wstring& text : cut) {
    // What the Event Viewer or a script's console shows must not steer it.
    text = withoutControls(text, true);
    if (text.size() > kLongestString) text.resize(kLongestString);
  }
  std::vector<const wchar_t*> pointers(cut.size());
  std::transform(cut.begin(), cut.end(), pointers.begin(), [](const std::wstring& text) { return text.c_str(); });
  ReportEventW(source, typeOf(id), 0, id, nullptr, static_cast<WORD>(pointers.size()), 0, pointers.data(), nullptr);
}

void report(DWORD id, std::initializer_list<std::wstring> strings) {
  if (runSource == nullptr) return;
  reportTo(runSource, *runName, id, strings);
}

std::wstring number(ULONGLONG value) { return std::to_wstring(value); }

// Failures of the settings key: none, no class to run, a malformed value.
bool isSettingsFailure(const Failure& failure) {
  return failure.code == kNoSettings || failure.code == kNoClassName || failure.code == kUnsafeClassName;
}

}  // namespace

ServiceEvents::ServiceEvents(const std::wstring& serviceName) : name_(serviceName) {
  runSource = RegisterEventSourceW(nullptr, name_.c_str());
  runName = &name_;
}

ServiceEvents::~ServiceEvents() {
  if (runSource != nullptr) DeregisterEventSource(runSource);
  runSource = nullptr;
  runName = nullptr;
}

void reportStarted(DWORD javaPid, const std::wstring& shownCommandLine) {
  report(VOKEL_EVENT_STARTED, {number(javaPid), shownCommandLine});
}

void reportStopped(const wchar_t* control, ULONGLONG stopMs, StopEnd end) {
  const wchar_t* how = end == StopEnd::kAfterStopRequest ? L"Java ended after its stop listener heard the stop"
                       : end == StopEnd::kAfterCtrlC    ? L"Java ended after Ctrl+C"
                       : end == StopEnd::kByForce  ? L"Java was ended by force"
                                                   : L"Java was not running, during a restart delay";
  report(VOKEL_EVENT_STOPPED, {control != nullptr ? control : L"stop", number(stopMs), how});
}

void reportJavaRestarting(DWORD javaPid, DWORD exitCode, ULONGLONG ranMs, DWORD delayMs) {
  report(VOKEL_EVENT_JAVA_RESTARTING, {number(javaPid), number(exitCode), number(ranMs), number(delayMs)});
}

void reportJavaEnded(DWORD javaPid, DWORD exitCode, ULONGLONG ranMs) {
  if (exitCode == 0) {
    report(VOKEL_EVENT_JAVA_EXITED, {number(javaPid), number(ranMs)});
    return;
  }
  report(VOKEL_EVENT_JAVA_FAILED, {number(javaPid), number(exitCode), number(ranMs)});
}

void reportRestartLimit(DWORD exitCode, DWORD restarts) {
  report(VOKEL_EVENT_RESTART_LIMIT, {number(exitCode), number(restarts)});
}

void reportStartFailed(DWORD exitCode, ULONGLONG ranMs, const std::wstring& linesFrom,
                       const std::vector<std::wstring>& lastLines) {
  std::wstring lines;
  for (const std::wstring& line : lastLines) {
    if (!lines.empty()) lines += L"\r\n";
    lines += line;
  }
  report(VOKEL_EVENT_START_FAILED, {number(exitCode), number(ranMs), linesFrom, lines.empty() ? L"(none)" : lines});
}

void reportHangDetected(DWORD javaPid, const std::wstring& why, const std::wstring& dumpFile) {
  report(VOKEL_EVENT_HANG_DETECTED, {number(javaPid), why, dumpFile});
}

void reportFailureEvent(const Failure& failure) {
  const DWORD id = isSettingsFailure(failure) ? VOKEL_EVENT_SETTINGS_MALFORMED : VOKEL_EVENT_FAILED;
  if (runSource != nullptr) {
    report(id, {failure.message});
    return;
  }
  HANDLE source = RegisterEventSourceW(nullptr, kLauncherSource);
  if (source == nullptr) return;
  reportTo(source, kLauncherSource, id, {failure.message});
  DeregisterEventSource(source);
}

}  // namespace vokel
