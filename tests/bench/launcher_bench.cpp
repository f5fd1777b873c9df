// What the launcher costs a service, against minimal services of this
// program's own that run the same child, the tests' stand-in java.exe
// (bin\fakejdk\bin\java.exe):
//
// - the time from StartService to SERVICE_RUNNING and from a stop request to
//   SERVICE_STOPPED, against a minimal service that starts no child, one that
//   starts the same child (the floor: the launcher's own share is its excess
//   over this one), and one that also holds the child in a job object and
//   drains its standard output and error through two pipes;
// - the start of a service that the launcher confirms only once Java has run
//   StartupSeconds (Ready=started), against StartupSeconds plus the start of
//   the minimal service with the same child: the launcher's own share of it
//   should stay under 50 ms;
// - the throughput of Java's output, from SERVICE_RUNNING (Java started) to
//   SERVICE_STOPPED (Java ended and its output is in the files), through the
//   launcher into rotating log files, against a minimal relay service (the
//   same pipe and read sizes, one plain file per stream) and against the
//   stand-in writing straight to a file, run by a minimal service too;
// - the launcher's peak working set at two volumes, which should be the same.
//
// The sides alternate round by round; each figure is the median of the
// rounds with the interquartile range in brackets, and excesses and ratios
// are taken round by round.
//
//   launcher_bench.exe [MiB [rounds]]      32 MiB and 9 rounds by default
//
// The minimal services are this program, started by the service control
// manager with --minimal-service on its command line and what to do as the
// arguments of StartService: <kind> <java.exe> <class> <folder> [<output>],
// where kind is "none" (no child), "child" (the child alone; <output>, if
// given, is the file it writes to itself) or "relay" (job object and pipes;
// <output> is the folder of out.log and err.log).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "zav_module.h"

using zav_test::programFolder;
using zav_test::uniqueName;
using zav_test::wide;

using bench::now;
using bench::Summary;

namespace {

constexpr int kDefaultRounds = 9;
constexpr long long kDefaultMiB = 32;
// The warm-up round of the throughput, and the launcher's smaller volume.
constexpr long long kWarmUpShare = 8;
constexpr DWORD kTimedPollMs = 1;
// Polls during an output passage are rarer: each is a call to the service
// control manager, through the same wine server as the pipes.
constexpr DWORD kPassagePollMs = 10;
constexpr DWORD kTimeoutMs = 10 * 60 * 1000;
constexpr DWORD kProcessEndMs = 10000;
constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryMs = 500;
// After the stand-in's record appears, the time it takes to set its Ctrl+C handler.
constexpr DWORD kSettleMs = 100;
// The stand-in's lines are 40 to 139 bytes, 89.5 on average.
constexpr double kAverageLineBytes = 89.5;
constexpr wchar_t kMinimalArgument[] = L"--minimal-service";
constexpr wchar_t kSettingsKey[] = L"Software\\Tobrinel\\Ostrelvane\\";

// As the launcher: pipes of 1 MiB, read 256 KiB at a time; Java's stop
// timeout of 15 s.
constexpr DWORD kPipeBytes = 1024 * 1024;
constexpr DWORD kReadBytes = 256 * 1024;
constexpr DWORD kStopTimeoutMs = 15000;
// The StartupSeconds of the confirmed start, and the goal for the launcher's share of it.
constexpr int kStartupSeconds = 1;
constexpr double kConfirmedShareGoalMs = 50;

double milliseconds(LONGLONG ticks) { return bench::microseconds(ticks) / 1000; }

[[noreturn]] void fail(const char* what, DWORD error) {
  std::fprintf(stderr, "launcher_bench: %s: Windows error %lu\n", what, error);
  std::exit(2);
}

// --- the minimal services ----------------------------------------------------------------

SERVICE_STATUS_HANDLE minimalStatus;
HANDLE minimalStop;

void reportMinimal(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exitCode;
  SetServiceStatus(minimalStatus, &status);
}

DWORD WINAPI minimalHandler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) SetEvent(minimalStop);
  return NO_ERROR;
}

// Drains one pipe into one file, as plainly as it can be done.
struct Pump {
  HANDLE pipe = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE thread = nullptr;
};

DWORD WINAPI pumpMain(void* argument) {
  Pump* pump = static_cast<Pump*>(argument);
  std::vector<char> buffer(kReadBytes);
  DWORD got = 0;
  DWORD written = 0;
  while (ReadFile(pump->pipe, buffer.data(), kReadBytes, &got, nullptr) && got > 0) {
    WriteFile(pump->file, buffer.data(), got, &written, nullptr);
  }
  return 0;
}

// The child of a minimal service; for "relay", in a job object with its two
// output streams drained by pumps.
struct Child {
  PROCESS_INFORMATION info = {};
  HANDLE job = nullptr;
  Pump pumps[2];
};

DWORD startChild(bool relay, const std::wstring& java, const std::wstring& className, const std::wstring& folder,
                 const std::wstring& output, Child* child) {
  std::wstring commandLine = L"\"" + java + L"\" " + className;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE writes[2] = {};
  if (relay) {
    child->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (child->job == nullptr ||
        !SetInformationJobObject(child->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return GetLastError();
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const wchar_t* names[] = {L"\\out.log", L"\\err.log"};
    for (int i = 0; i < 2; ++i) {
      Pump& pump = child->pumps[i];
      if (!CreatePipe(&pump.pipe, &writes[i], &inheritable, kPipeBytes)) return GetLastError();
      SetHandleInformation(pump.pipe, HANDLE_FLAG_INHERIT, 0);
      // Opened as the launcher opens its log files.
      pump.file = CreateFileW((output + names[i]).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      if (pump.file == INVALID_HANDLE_VALUE) return GetLastError();
      pump.thread = CreateThread(nullptr, 0, pumpMain, &pump, 0, nullptr);
      if (pump.thread == nullptr) return GetLastError();
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writes[0];
    startup.hStdError = writes[1];
  } else if (!output.empty()) {
    SetEnvironmentVariableW(L"ZAV_OUTPUT_FILE", output.c_str());
  }
  const DWORD flags = CREATE_NO_WINDOW | (relay ? CREATE_SUSPENDED : 0);
  const BOOL created = CreateProcessW(java.c_str(), commandLine.data(), nullptr, nullptr, relay, flags, nullptr,
                                      folder.c_str(), &startup, &child->info);
  const DWORD error = created ? NO_ERROR : GetLastError();
  for (HANDLE write : writes) {
    if (write != nullptr) CloseHandle(write);
  }
  if (!created) return error;
  if (relay) {
    if (!AssignProcessToJobObject(child->job, child->info.hProcess)) {
      const DWORD assignError = GetLastError();
      TerminateProcess(child->info.hProcess, assignError);
      return assignError;
    }
    ResumeThread(child->info.hThread);
  }
  return NO_ERROR;
}

// Asks the child to end with Ctrl+C as the launcher does: a service has no
// console, so it borrows the child's.
bool askToEnd(DWORD processId) {
  FreeConsole();
  if (!AttachConsole(processId)) return false;
  SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  FreeConsole();
  return sent;
}

void endChild(Child* child) {
  if (child->job != nullptr) TerminateJobObject(child->job, ERROR_PROCESS_ABORTED);
  for (Pump& pump : child->pumps) {
    if (pump.thread != nullptr) WaitForSingleObject(pump.thread, INFINITE);
    if (pump.pipe != nullptr) CloseHandle(pump.pipe);
    if (pump.file != INVALID_HANDLE_VALUE) CloseHandle(pump.file);
  }
  if (child->info.hThread != nullptr) CloseHandle(child->info.hThread);
  if (child->info.hProcess != nullptr) CloseHandle(child->info.hProcess);
  if (child->job != nullptr) CloseHandle(child->job);
}

void WINAPI minimalMain(DWORD argc, wchar_t** argv) {
  minimalStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  minimalStatus = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", minimalHandler, nullptr);
  const std::wstring kind = argc > 1 ? argv[1] : L"none";
  if (kind == L"none" || argc < 5) {
    reportMinimal(SERVICE_RUNNING);
    WaitForSingleObject(minimalStop, INFINITE);
    reportMinimal(SERVICE_STOPPED);
    return;
  }
  Child child;
  const DWORD error = startChild(kind == L"relay", argv[2], argv[3], argv[4], argc > 5 ? argv[5] : L"", &child);
  if (error != NO_ERROR) {
    endChild(&child);
    reportMinimal(SERVICE_STOPPED, error);
    return;
  }
  reportMinimal(SERVICE_RUNNING);
  HANDLE events[] = {child.info.hProcess, minimalStop};
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
    const bool asked = askToEnd(child.info.dwProcessId);
    if (!asked || WaitForSingleObject(child.info.hProcess, kStopTimeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(child.info.hProcess, ERROR_PROCESS_ABORTED);
    }
  }
  endChild(&child);
  reportMinimal(SERVICE_STOPPED);
}

// --- services -----------------------------------------------------------------------------

std::wstring folderOfProgram() { return wide(programFolder()); }
std::wstring launcherCommand() { return L"\"" + folderOfProgram() + L"vokel.exe\""; }
std::wstring javaHome() { return folderOfProgram() + L"fakejdk"; }
std::wstring javaProgram() { return javaHome() + L"\\bin\\java.exe"; }

// One service, installed for the length of the benchmark, started and
// stopped once per round.
class Service {
 public:
  Service(const std::wstring& commandLine, const std::wstring& label)
      : name_(wide(uniqueName(zav_test::utf8(label)))),
        manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    service_ = CreateServiceW(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    if (service_ == nullptr) fail("could not create a service", GetLastError());
  }
  ~Service() {
    SERVICE_STATUS status;
    if (ControlService(service_, SERVICE_CONTROL_STOP, &status)) waitFor(SERVICE_STOPPED, kPassagePollMs);
    DeleteService(service_);
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kSettingsKey + name_).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kSettingsKey + name_).c_str());
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The launcher's settings: REG_SZ values.
  void set(const wchar_t* value, const std::wstring& text) const {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kSettingsKey + name_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  // What a minimal service is to do, as StartService arguments; none for the launcher.
  void setArguments(std::vector<std::wstring> arguments) { arguments_ = std::move(arguments); }

  // Starts the service; the time of the attempt that succeeded. Wine's
  // service control manager now and then fails a start under load (1359,
  // an internal error), so a failed attempt is made again.
  LONGLONG start() const {
    std::vector<const wchar_t*> pointers(arguments_.size());
    std::transform(arguments_.begin(), arguments_.end(), pointers.begin(),
                   [](const std::wstring& argument) { return argument.c_str(); });
    DWORD error = NO_ERROR;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      const LONGLONG asked = now();
      if (StartServiceW(service_, static_cast<DWORD>(pointers.size()), pointers.empty() ? nullptr : pointers.data())) {
        return asked;
      }
      error = GetLastError();
      std::fprintf(stderr, "launcher_bench: a start failed with Windows error %lu; trying again\n", error);
      Sleep(kStartRetryMs);
    }
    fail("could not start a service", error);
  }
  void stop() const {
    SERVICE_STATUS status;
    if (!ControlService(service_, SERVICE_CONTROL_STOP, &status)) fail("could not stop a service", GetLastError());
  }

  // Polls every `pollMs` until the service reaches `state` (or stops);
  // `whilePolling` gets the process id at each poll.
  SERVICE_STATUS_PROCESS waitFor(DWORD state, DWORD pollMs, const std::function<void(DWORD)>& whilePolling = {}) const {
    SERVICE_STATUS_PROCESS status = {};
    const ULONGLONG begun = GetTickCount64();
    for (;;) {
      DWORD needed = 0;
      QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
      if (status.dwCurrentState == state || status.dwCurrentState == SERVICE_STOPPED) return status;
      if (GetTickCount64() - begun > kTimeoutMs) fail("a service did not reach the state in time", ERROR_TIMEOUT);
      if (whilePolling) whilePolling(status.dwProcessId);
      Sleep(pollMs);
    }
  }

 private:
  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  std::vector<std::wstring> arguments_;
};

// A service's process, opened when it runs, so that a round ends only when
// the process of the last is gone.
class ServiceProcess {
 public:
  explicit ServiceProcess(DWORD processId)
      : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId)) {}
  ~ServiceProcess() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, kProcessEndMs);
    CloseHandle(handle_);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  SIZE_T peakWorkingSet() const {
    PROCESS_MEMORY_COUNTERS counters = {};
    if (handle_ == nullptr || !GetProcessMemoryInfo(handle_, &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
  }

 private:
  HANDLE handle_;
};

void removeFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

double mebibytes(SIZE_T bytes) { return static_cast<double>(bytes) / 1048576.0; }

// --- start and stop -------------------------------------------------------------------------

struct StartStop {
  std::vector<double> startMs;
  std::vector<double> stopMs;
  SIZE_T peakWorkingSet = 0;  // once running
  int forcedStops = 0;        // the child ended without having had Ctrl+C
};

// The stand-in's record of its start, written just before it sets its
// Ctrl+C handler.
std::wstring recordOf(const std::wstring& className) { return javaHome() + L"\\bin\\" + className + L".record"; }

// A stop is timed once the child is up, as a service's stop comes long after
// its start: asked earlier, Ctrl+C finds no console to reach.
void awaitChild(const std::wstring& record) {
  const ULONGLONG begun = GetTickCount64();
  while (GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() - begun > kTimeoutMs) fail("the stand-in java.exe did not start", ERROR_TIMEOUT);
    Sleep(kPassagePollMs);
  }
  Sleep(kSettleMs);
}

void startAndStop(const Service& service, const std::wstring& record, bool counted, StartStop* figures) {
  DeleteFileW(record.c_str());
  const LONGLONG asked = service.start();
  const SERVICE_STATUS_PROCESS running = service.waitFor(SERVICE_RUNNING, kTimedPollMs);
  const LONGLONG started = now();
  if (running.dwCurrentState != SERVICE_RUNNING) fail("a service stopped while starting", running.dwWin32ExitCode);
  ServiceProcess process(running.dwProcessId);
  if (!record.empty()) awaitChild(record);
  figures->peakWorkingSet = std::max(figures->peakWorkingSet, process.peakWorkingSet());
  const LONGLONG stopAsked = now();
  service.stop();
  const SERVICE_STATUS_PROCESS stopped = service.waitFor(SERVICE_STOPPED, kTimedPollMs);
  const LONGLONG ended = now();
  if (stopped.dwWin32ExitCode != NO_ERROR) std::fprintf(stderr, "a service stopped with %lu\n", stopped.dwWin32ExitCode);
  if (!counted) return;
  // The stand-in adds this line when Ctrl+C reaches it.
  if (!record.empty() && zav_test::readFile(zav_test::utf8(record)).find("ctrl-c") == std::string::npos) {
    ++figures->forcedStops;
  }
  figures->startMs.push_back(milliseconds(started - asked));
  figures->stopMs.push_back(milliseconds(ended - stopAsked));
}

void printStartStop(const std::wstring& scratch, int rounds) {
  const std::wstring self = L"\"" + folderOfProgram() + L"launcher_bench.exe\" " + kMinimalArgument;
  const std::wstring java = javaProgram();
  const std::wstring waiting = L"bench.Wait";
  Service none(self, L"zav-bench-none");
  none.setArguments({L"none"});
  Service child(self, L"zav-bench-child");
  child.setArguments({L"child", java, waiting, scratch});
  const std::wstring relayFolder = scratch + L"\\relay-start";
  CreateDirectoryW(relayFolder.c_str(), nullptr);
  Service relay(self, L"zav-bench-relay");
  relay.setArguments({L"relay", java, waiting, scratch, relayFolder});
  Service launcher(launcherCommand(), L"zav-bench-launcher");
  launcher.set(L"ServiceClassName", waiting);
  launcher.set(L"JavaHome", javaHome());
  launcher.set(L"WorkingDir", scratch);
  launcher.set(L"LogDir", scratch + L"\\logs-start");
  launcher.set(L"StartupSeconds", L"0");  // running as soon as Java's process exists
  Service confirmed(launcherCommand(), L"zav-bench-confirmed");
  confirmed.set(L"ServiceClassName", waiting);
  confirmed.set(L"JavaHome", javaHome());
  confirmed.set(L"WorkingDir", scratch);
  confirmed.set(L"LogDir", scratch + L"\\logs-start");
  confirmed.set(L"StartupSeconds", std::to_wstring(kStartupSeconds));

  constexpr size_t kSides = 5;
  const Service* sides[kSides] = {&none, &child, &relay, &launcher, &confirmed};
  StartStop figures[kSides];
  const std::wstring record = recordOf(waiting);
  bench::alternate(kSides, rounds, [&](size_t side, bool warmUp) {
    startAndStop(*sides[side], side == 0 ? L"" : record, !warmUp, &figures[side]);
  });
  Summary starts[kSides];
  Summary stops[kSides];
  for (size_t i = 0; i < kSides; ++i) {
    starts[i] = bench::summarize(figures[i].startMs);
    stops[i] = bench::summarize(figures[i].stopMs);
  }
  const char* labels[] = {"minimal service, no child", "minimal service, same child",
                          "minimal, + job object, two drained pipes", "the launcher"};
  auto print = [&](const char* title, const Summary* summaries) {
    std::printf("  %s, ms; excess over the minimal service with the same child\n", title);
    bench::printAgainst({labels[1], summaries[1]},
                        {{labels[0], summaries[0]}, {labels[2], summaries[2]}, {labels[3], summaries[3]}}, "ms", 1);
  };
  print("StartService to SERVICE_RUNNING", starts);
  print("stop request to SERVICE_STOPPED", stops);
  for (size_t i = 1; i < 4; ++i) {
    if (figures[i].forcedStops == 0) continue;
    std::printf("    (%s: in %d of the stops the child ended without having had Ctrl+C)\n", labels[i],
                figures[i].forcedStops);
  }
  std::printf("  the launcher's own share: start %s ms, stop %s ms\n",
              bench::show(bench::difference(starts[3], starts[1]), 1).c_str(),
              bench::show(bench::difference(stops[3], stops[1]), 1).c_str());
  std::printf("  peak working set once running: minimal service with the same child %.2f MiB, with job and pipes "
              "%.2f MiB, the launcher %.2f MiB\n\n",
              mebibytes(figures[1].peakWorkingSet), mebibytes(figures[2].peakWorkingSet),
              mebibytes(figures[3].peakWorkingSet));
  // The confirmed start against its floor: StartupSeconds plus the minimal
  // service with the same child, round by round.
  std::vector<double> floorMs;
  for (double ms : starts[1].rounds) floorMs.push_back(ms + kStartupSeconds * 1000.0);
  const Summary floor = bench::summarize(floorMs);
  const Summary share = bench::difference(starts[4], floor);
  std::printf("  StartService to SERVICE_RUNNING with StartupSeconds %d (Ready=started), ms\n", kStartupSeconds);
  bench::printAgainst({"StartupSeconds + minimal service, same child", floor}, {{"the launcher", starts[4]}}, "ms",
                      1);
  std::printf("  the launcher's own share of the confirmed start: %s ms (goal: under %.0f ms)%s\n\n",
              bench::show(share, 1).c_str(), kConfirmedShareGoalMs,
              share.median < kConfirmedShareGoalMs ? "" : "  ABOVE THE GOAL");
  removeFolder(relayFolder);
  removeFolder(scratch + L"\\logs-start");
}

// --- output throughput ----------------------------------------------------------------------

// Seconds from SERVICE_RUNNING to SERVICE_STOPPED of one passage; the peak
// working set of the service's process into `peak`.
double passage(const Service& service, SIZE_T* peak) {
  const LONGLONG asked = service.start();
  const SERVICE_STATUS_PROCESS running = service.waitFor(SERVICE_RUNNING, kTimedPollMs);
  // A passage too short to see running is timed from the start request.
  const LONGLONG started = running.dwCurrentState == SERVICE_RUNNING ? now() : asked;
  ServiceProcess process(running.dwProcessId);
  const SERVICE_STATUS_PROCESS stopped = service.waitFor(
      SERVICE_STOPPED, kPassagePollMs, [&](DWORD) { *peak = std::max(*peak, process.peakWorkingSet()); });
  const LONGLONG ended = now();
  if (stopped.dwWin32ExitCode != NO_ERROR) std::fprintf(stderr, "a service stopped with %lu\n", stopped.dwWin32ExitCode);
  return milliseconds(ended - started) / 1000;
}

void printThroughput(const std::wstring& scratch, long long mib, int rounds) {
  const std::wstring self = L"\"" + folderOfProgram() + L"launcher_bench.exe\" " + kMinimalArgument;
  const std::wstring java = javaProgram();
  const std::wstring straightFile = scratch + L"\\straight.log";
  const std::wstring relayFolder = scratch + L"\\relay";
  const std::wstring logFolder = scratch + L"\\logs";
  Service straight(self, L"zav-bench-straight");
  Service relay(self, L"zav-bench-relay");
  Service launcher(launcherCommand(), L"zav-bench-output");
  launcher.set(L"JavaHome", javaHome());
  launcher.set(L"WorkingDir", scratch);
  launcher.set(L"LogDir", logFolder);
  launcher.set(L"Restart", L"never");
  // Running as soon as Java's process exists, as the minimal services report: a passage
  // shorter than the start confirmation would otherwise be timed from the start request.
  launcher.set(L"StartupSeconds", L"0");

  const long long smallMiB = std::max(1LL, mib / kWarmUpShare);
  auto className = [](long long volume) {
    const long long lines = static_cast<long long>(static_cast<double>(volume) * 1048576.0 / kAverageLineBytes);
    return L"bench.Burst" + std::to_wstring(lines) + L"Exit0";
  };
  std::vector<double> rates[3];
  SIZE_T smallPeak = 0;
  SIZE_T largePeak = 0;
  // The warm-up round passes the smaller volume, which gives the launcher's
  // working set there.
  bench::alternate(3, rounds, [&](size_t side, bool warmUp) {
    const long long volume = warmUp ? smallMiB : mib;
    const std::wstring cls = className(volume);
    SIZE_T peak = 0;
    double seconds = 0;
    if (side == 0) {
      straight.setArguments({L"child", java, cls, scratch, straightFile});
      seconds = passage(straight, &peak);
      DeleteFileW(straightFile.c_str());
    } else if (side == 1) {
      CreateDirectoryW(relayFolder.c_str(), nullptr);
      relay.setArguments({L"relay", java, cls, scratch, relayFolder});
      seconds = passage(relay, &peak);
      removeFolder(relayFolder);
    } else {
      launcher.set(L"ServiceClassName", cls);
      seconds = passage(launcher, &peak);
      removeFolder(logFolder);
      SIZE_T& kept = warmUp ? smallPeak : largePeak;
      kept = std::max(kept, peak);
    }
    if (!warmUp) rates[side].push_back(static_cast<double>(volume) / seconds);
  });
  const Summary straightRate = bench::summarize(rates[0]);
  const Summary relayRate = bench::summarize(rates[1]);
  const Summary launcherRate = bench::summarize(rates[2]);
  std::printf("  Java's output, %lld MiB, MiB/s from SERVICE_RUNNING to SERVICE_STOPPED; excess and ratio over the "
              "minimal relay\n",
              mib);
  bench::printAgainst({"minimal relay service (same pipes)", relayRate},
                      {{"the stand-in writing straight to a file", straightRate}, {"through the launcher", launcherRate}},
                      "MiB/s", 1);
  std::printf("  the launcher reaches %s of the minimal relay, %s of the stand-in writing straight to a file\n",
              bench::show(bench::ratio(launcherRate, relayRate)).c_str(),
              bench::show(bench::ratio(launcherRate, straightRate)).c_str());
  std::printf("  the launcher's peak working set: %.2f MiB while %lld MiB passed, %.2f MiB while %lld MiB passed "
              "(flat in the volume)\n",
              mebibytes(smallPeak), smallMiB, mebibytes(largePeak), mib);
}

void removeStandInRecords() {
  const std::wstring records = javaHome() + L"\\bin";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((records + L"\\bench.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    DeleteFileW((records + L"\\" + entry.cFileName).c_str());
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], kMinimalArgument) == 0) {
    wchar_t anyName[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{anyName, minimalMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
  }
  const long long mib = argc > 1 ? std::max(1LL, _wtoi64(argv[1])) : kDefaultMiB;
  const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : kDefaultRounds;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring scratch = std::wstring(temp) + wide(uniqueName("zav launcher bench"));
  CreateDirectoryW(scratch.c_str(), nullptr);

  std::printf("launcher_bench (%s; %d rounds, the sides alternating; median [interquartile range])\n\n",
              sizeof(void*) == 8 ? "x64" : "x86", rounds);
  std::fflush(stdout);
  printStartStop(scratch, rounds);
  std::fflush(stdout);
  printThroughput(scratch, mib, rounds);
  removeFolder(scratch);
  removeStandInRecords();
  return 0;
}
