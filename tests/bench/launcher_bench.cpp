// What the launcher costs a service: Java's output through the launcher into
// rotating log files against the same stand-in java.exe writing straight to
// a file (the throughput ratio); the launcher's peak working set while that
// output passes, at two volumes (it should not grow with the volume); and
// the time from StartService to SERVICE_RUNNING against a minimal service
// of this program's own that reports running at once.
//
//   launcher_bench.exe [MiB]      the larger volume, 1024 by default
//
// The stand-in is the tests' java.exe (bin\fakejdk\bin\java.exe), which the
// service runs through the value JavaHome.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "zav_module.h"

using zav_test::programFolder;
using zav_test::uniqueName;
using zav_test::wide;

using bench::median;
using bench::now;

namespace {

constexpr int kStartRounds = 7;
constexpr DWORD kPollMs = 20;
constexpr DWORD kTimeoutMs = 30 * 60 * 1000;
// The stand-in's lines are 40 to 139 bytes, 89.5 on average.
constexpr double kAverageLineBytes = 89.5;
constexpr wchar_t kMinimalArgument[] = L"--minimal-service";

double seconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

// --- the minimal service: reports running at once, stops when asked -----------------------

SERVICE_STATUS_HANDLE minimalStatus;
HANDLE minimalStop;

void reportMinimal(DWORD state) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(minimalStatus, &status);
}

DWORD WINAPI minimalHandler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) SetEvent(minimalStop);
  return NO_ERROR;
}

void WINAPI minimalMain(DWORD, wchar_t** argv) {
  minimalStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  minimalStatus = RegisterServiceCtrlHandlerExW(argv[0], minimalHandler, nullptr);
  reportMinimal(SERVICE_RUNNING);
  WaitForSingleObject(minimalStop, INFINITE);
  reportMinimal(SERVICE_STOPPED);
}

// --- services -----------------------------------------------------------------------------

std::wstring folderOfProgram() { return wide(programFolder()); }

class Service {
 public:
  Service(const std::wstring& commandLine, const std::wstring& label)
      : name_(wide(uniqueName(zav_test::utf8(label)))) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = CreateServiceW(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    if (service_ == nullptr) {
      std::fprintf(stderr, "could not create a service: %lu\n", GetLastError());
      std::exit(2);
    }
  }
  ~Service() {
    SERVICE_STATUS status;
    ControlService(service_, SERVICE_CONTROL_STOP, &status);
    waitFor(SERVICE_STOPPED, nullptr);
    DeleteService(service_);
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Tobrinel\\Ostrelvane\\" + name_).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"Software\\Tobrinel\\Ostrelvane\\" + name_).c_str());
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::wstring& name() const { return name_; }

  // The launcher's settings: REG_SZ values.
  void set(const wchar_t* value, const std::wstring& text) const {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Tobrinel\\Ostrelvane\\" + name_).c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  bool start() const {
    wchar_t* arguments[] = {const_cast<wchar_t*>(kMinimalArgument)};
    return StartServiceW(service_, 1, const_cast<const wchar_t**>(arguments)) != FALSE;
  }
  void stop() const {
    SERVICE_STATUS status;
    ControlService(service_, SERVICE_CONTROL_STOP, &status);
  }

  // Polls until the state is reached; `whilePolling` gets the process id each time.
  template <class Poll>
  SERVICE_STATUS_PROCESS waitFor(DWORD state, Poll whilePolling) const {
    SERVICE_STATUS_PROCESS status = {};
    for (DWORD waited = 0; waited < kTimeoutMs; waited += kPollMs) {
      DWORD needed = 0;
      QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
      if (status.dwCurrentState == state) break;
      if constexpr (!std::is_same_v<Poll, std::nullptr_t>) whilePolling(status.dwProcessId);
      Sleep(kPollMs);
    }
    return status;
  }
  SERVICE_STATUS_PROCESS waitFor(DWORD state, std::nullptr_t) const {
    return waitFor(state, [](DWORD) {});
  }

 private:
  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

std::wstring launcherCommand() { return L"\"" + folderOfProgram() + L"vokel.exe\""; }
std::wstring javaHome() { return folderOfProgram() + L"fakejdk"; }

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

struct Passage {
  double seconds;
  SIZE_T peakWorkingSet;
};

// `lines` of output through the launcher; the launcher's peak working set,
// sampled while it runs.
Passage throughLauncher(long long lines, const std::wstring& scratch) {
  const std::wstring className = L"bench.Burst" + std::to_wstring(lines) + L"Exit0";
  Service service(launcherCommand(), L"zav-bench-output");
  service.set(L"ServiceClassName", className);
  service.set(L"JavaHome", javaHome());
  service.set(L"WorkingDir", scratch);
  service.set(L"LogDir", scratch + L"\\logs");
  service.set(L"Restart", L"never");
  SIZE_T peak = 0;
  HANDLE launcher = nullptr;
  auto sample = [&](DWORD pid) {
    if (launcher == nullptr && pid != 0) launcher = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    PROCESS_MEMORY_COUNTERS counters = {};
    if (launcher != nullptr && GetProcessMemoryInfo(launcher, &counters, sizeof counters)) {
      peak = std::max(peak, counters.PeakWorkingSetSize);
    }
  };
  const LONGLONG start = now();
  if (!service.start()) {
    std::fprintf(stderr, "could not start the launcher's service: %lu\n", GetLastError());
    std::exit(2);
  }
  const SERVICE_STATUS_PROCESS stopped = service.waitFor(SERVICE_STOPPED, sample);
  const double elapsed = seconds(now() - start);
  if (launcher != nullptr) CloseHandle(launcher);
  if (stopped.dwWin32ExitCode != NO_ERROR) std::fprintf(stderr, "the service stopped with %lu\n", stopped.dwWin32ExitCode);
  removeFolder(scratch + L"\\logs");
  return {elapsed, peak};
}

// The same lines written by the stand-in straight to a file.
double straightToFile(long long lines, const std::wstring& scratch) {
  const std::wstring java = javaHome() + L"\\bin\\java.exe";
  const std::wstring file = scratch + L"\\straight.log";
  SetEnvironmentVariableW(L"ZAV_OUTPUT_FILE", file.c_str());
  std::wstring line = L"\"" + java + L"\" bench.Burst" + std::to_wstring(lines) + L"Exit0";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  const LONGLONG start = now();
  if (!CreateProcessW(java.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, scratch.c_str(),
                      &startup, &info)) {
    std::fprintf(stderr, "could not start the stand-in java.exe: %lu\n", GetLastError());
    std::exit(2);
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  const double elapsed = seconds(now() - start);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  SetEnvironmentVariableW(L"ZAV_OUTPUT_FILE", nullptr);
  DeleteFileW(file.c_str());
  return elapsed;
}

// The same lines through a bare pipe that this program drains into a file:
// what the platform's pipes allow, without the launcher.
double throughBarePipe(long long lines, const std::wstring& scratch) {
  const std::wstring java = javaHome() + L"\\bin\\java.exe";
  const std::wstring file = scratch + L"\\bare.log";
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  CreatePipe(&read, &write, &inheritable, 1024 * 1024);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring line = L"\"" + java + L"\" bench.Burst" + std::to_wstring(lines) + L"Exit0";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION info = {};
  const LONGLONG start = now();
  if (!CreateProcessW(java.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, scratch.c_str(),
                      &startup, &info)) {
    std::fprintf(stderr, "could not start the stand-in java.exe: %lu\n", GetLastError());
    std::exit(2);
  }
  CloseHandle(write);
  std::vector<char> buffer(256 * 1024);
  DWORD got = 0;
  DWORD written = 0;
  while (ReadFile(read, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    WriteFile(out, buffer.data(), got, &written, nullptr);
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  const double elapsed = seconds(now() - start);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(read);
  CloseHandle(out);
  DeleteFileW(file.c_str());
  return elapsed;
}

// Seconds from StartService to SERVICE_RUNNING, median of the rounds; the
// service's peak working set once running into `peakWorkingSet`.
double startToRunning(const std::wstring& commandLine, const std::wstring& scratch, bool launcher,
                      SIZE_T* peakWorkingSet) {
  std::vector<double> times;
  for (int round = 0; round < kStartRounds; ++round) {
    Service service(commandLine, L"zav-bench-start");
    if (launcher) {
      service.set(L"ServiceClassName", L"bench.Wait");
      service.set(L"JavaHome", javaHome());
      service.set(L"WorkingDir", scratch);
    }
    const LONGLONG start = now();
    if (!service.start()) {
      std::fprintf(stderr, "could not start a service: %lu\n", GetLastError());
      std::exit(2);
    }
    const SERVICE_STATUS_PROCESS status = service.waitFor(SERVICE_RUNNING, nullptr);
    times.push_back(seconds(now() - start));
    if (status.dwCurrentState != SERVICE_RUNNING) std::fprintf(stderr, "a service did not reach running\n");
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId);
    PROCESS_MEMORY_COUNTERS counters = {};
    if (process != nullptr && GetProcessMemoryInfo(process, &counters, sizeof counters)) {
      *peakWorkingSet = std::max(*peakWorkingSet, counters.PeakWorkingSetSize);
    }
    if (process != nullptr) CloseHandle(process);
    service.stop();
    service.waitFor(SERVICE_STOPPED, nullptr);
  }
  if (launcher) removeFolder(scratch + L"\\logs");
  return median(times);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], kMinimalArgument) == 0) {
    wchar_t anyName[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{anyName, minimalMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
  }
  const long long largeMiB = argc > 1 ? _wtoi64(argv[1]) : 1024;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring scratch = std::wstring(temp) + wide(uniqueName("zav launcher bench"));
  CreateDirectoryW(scratch.c_str(), nullptr);

  std::printf("launcher_bench (%s)\n", sizeof(void*) == 8 ? "x64" : "x86");
  const long long smallMiB = std::max(1LL, largeMiB / 8);
  for (long long mib : {smallMiB, largeMiB}) {
    const long long lines = static_cast<long long>(static_cast<double>(mib) * 1048576.0 / kAverageLineBytes);
    const double straight = straightToFile(lines, scratch);
    const double bare = throughBarePipe(lines, scratch);
    const Passage through = throughLauncher(lines, scratch);
    std::printf("  output, %5lld MiB: straight to a file %7.1f MiB/s, through the launcher %7.1f MiB/s, "
                "ratio %.2f (goal >= 0.8)\n",
                mib, static_cast<double>(mib) / straight, static_cast<double>(mib) / through.seconds,
                straight / through.seconds);
    std::printf("    through a bare pipe drained by this program %7.1f MiB/s: the launcher reaches %.2f of it\n",
                static_cast<double>(mib) / bare, bare / through.seconds);
    std::printf("  launcher's peak working set while %lld MiB passed: %.2f MiB (goal < 8 MiB, flat in the volume)\n",
                mib, static_cast<double>(through.peakWorkingSet) / 1048576.0);
  }
  const std::wstring self = L"\"" + folderOfProgram() + L"launcher_bench.exe\"";
  SIZE_T minimalSet = 0;
  SIZE_T launcherSet = 0;
  const double minimal = startToRunning(self + L" " + kMinimalArgument, scratch, false, &minimalSet);
  const double launcher = startToRunning(launcherCommand(), scratch, true, &launcherSet);
  std::printf("  StartService to running: minimal service %.1f ms, launcher %.1f ms, ratio %.2f\n", minimal * 1000,
              launcher * 1000, launcher / minimal);
  std::printf("  peak working set once running: minimal service %.2f MiB, launcher %.2f MiB\n",
              static_cast<double>(minimalSet) / 1048576.0, static_cast<double>(launcherSet) / 1048576.0);
  RemoveDirectoryW(scratch.c_str());
  // What the stand-in recorded of its starts.
  const std::wstring records = javaHome() + L"\\bin";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((records + L"\\bench.*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((records + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return 0;
}
