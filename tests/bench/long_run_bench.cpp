// The launcher over a long run: one service whose Java (the tests' stand-in
// java.exe, class bench.LongRunExit0) ends at once, restarted by the
// launcher again and again (Restart=always, RestartDelaySeconds=0, with
// long_run_vokel.exe, a launcher built not to lengthen the delay after
// quick ends), then stopped. Prints the launcher's handle count, working set
// and thread count at the start, after 100 restarts and at the end, and the
// time a restart takes (from one Java's start to the next, as the stand-in
// records them); then "flat", or what grew from the 100th restart to the end.
//
//   long_run_bench.exe [restarts]      1000 by default
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "zav_module.h"

using zav_test::programFolder;
using zav_test::uniqueName;
using zav_test::utf8;
using zav_test::wide;

namespace {

constexpr int kDefaultRestarts = 1000;
constexpr int kEarlyRestarts = 100;
constexpr DWORD kPollMs = 20;
constexpr ULONGLONG kTimeoutMs = 60 * 60 * 1000;
constexpr wchar_t kSettingsKey[] = L"Software\\Tobrinel\\Ostrelvane\\";
constexpr wchar_t kClassName[] = L"bench.LongRunExit0";
// Growth from the 100th restart to the end that is still flat: the heap and
// the wine server round their figures.
constexpr long long kHandleSlack = 4;
constexpr long long kThreadSlack = 1;
constexpr double kWorkingSetSlack = 0.10;

[[noreturn]] void fail(const char* what, DWORD error) {
  std::fprintf(stderr, "long_run_bench: %s: Windows error %lu\n", what, error);
  std::exit(2);
}

std::wstring folderOfProgram() { return wide(programFolder()); }

struct Sample {
  long long handles = -1;  // -1: not told (Wine's GetProcessHandleCount gives none)
  long long workingSetKiB = 0;
  long long threads = 0;
};

Sample sampleOf(HANDLE process, DWORD processId) {
  Sample sample;
  DWORD handles = 0;
  if (GetProcessHandleCount(process, &handles) && handles != 0) sample.handles = handles;
  PROCESS_MEMORY_COUNTERS counters = {};
  if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    sample.workingSetKiB = static_cast<long long>(counters.WorkingSetSize / 1024);
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == processId) ++sample.threads;
    }
    CloseHandle(snapshot);
  }
  return sample;
}

void printSample(const char* when, const Sample& sample) {
  const std::string handles = sample.handles < 0 ? "n/a" : std::to_string(sample.handles);
  std::printf("%-22s handles %5s   working set %7lld KiB   threads %3lld\n", when, handles.c_str(),
              sample.workingSetKiB, sample.threads);
}

// The stand-in's record of its starts: one line "<pid> <ms since boot>" each.
std::vector<ULONGLONG> startTimes(const std::wstring& path) {
  std::vector<ULONGLONG> times;
  std::ifstream file(utf8(path));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    unsigned long pid = 0;
    ULONGLONG ms = 0;
    if (fields >> pid >> ms) times.push_back(ms);
  }
  return times;
}

void setText(const std::wstring& key, const wchar_t* value, const std::wstring& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    fail("could not write the settings", ERROR_ACCESS_DENIED);
  }
  RegSetValueExW(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int restarts = argc > 1 ? _wtoi(argv[1]) : kDefaultRestarts;
  if (restarts <= kEarlyRestarts) fail("give more than 100 restarts", ERROR_INVALID_PARAMETER);
  const std::wstring folder = folderOfProgram();
  const std::wstring javaHome = folder + L"fakejdk";
  const std::wstring starts = javaHome + L"\\bin\\" + kClassName + L".starts";
  DeleteFileW(starts.c_str());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring name = wide(uniqueName("zav-bench-long-run"));
  const std::wstring scratch = std::wstring(temp) + name;
  CreateDirectoryW(scratch.c_str(), nullptr);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  const std::wstring command = L"\"" + folder + L"long_run_vokel.exe\"";
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  if (service == nullptr) fail("could not create the service", GetLastError());
  const std::wstring key = kSettingsKey + name;
  setText(key, L"ServiceClassName", kClassName);
  setText(key, L"JavaHome", javaHome);
  setText(key, L"WorkingDir", scratch);
  setText(key, L"Restart", L"always");
  setText(key, L"RestartDelaySeconds", L"0");
  setText(key, L"RestartMaxPerHour", L"4000000000");
  setText(key, L"StartupSeconds", L"0");

  if (!StartServiceW(service, 0, nullptr)) fail("could not start the service", GetLastError());
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  const ULONGLONG begun = GetTickCount64();
  do {
    Sleep(kPollMs);
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (GetTickCount64() - begun > kTimeoutMs) fail("the service did not run", ERROR_TIMEOUT);
  } while (status.dwCurrentState != SERVICE_RUNNING && status.dwCurrentState != SERVICE_STOPPED);
  if (status.dwCurrentState == SERVICE_STOPPED) fail("the service stopped", status.dwWin32ExitCode);
  const DWORD launcherId = status.dwProcessId;
  HANDLE launcher = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, launcherId);
  if (launcher == nullptr) fail("could not open the launcher's process", GetLastError());

  // Samples when Java has started 1, 101 and restarts + 1 times.
  const size_t marks[] = {1, static_cast<size_t>(kEarlyRestarts) + 1, static_cast<size_t>(restarts) + 1};
  const char* labels[] = {"at the start", "after 100 restarts", nullptr};
  std::string endLabel = "after " + std::to_string(restarts) + " restarts";
  labels[2] = endLabel.c_str();
  Sample samples[3];
  size_t taken = 0;
  std::printf("long_run_bench: %d restarts of a Java that ends at once (launcher process %lu)\n", restarts, launcherId);
  for (size_t mark = 0; mark < 3; ++mark) {
    bool ended = false;
    while (!ended && startTimes(starts).size() < marks[mark]) {
      ended = WaitForSingleObject(launcher, kPollMs) == WAIT_OBJECT_0;
      if (GetTickCount64() - begun > kTimeoutMs) fail("the restarts took too long", ERROR_TIMEOUT);
    }
    if (ended) {
      // A start Windows refused ends the service: its log tells why.
      std::printf("the launcher ended after %zu restarts; its log is in %s\n", startTimes(starts).size() - 1,
                  utf8(scratch).c_str());
      break;
    }
    samples[mark] = sampleOf(launcher, launcherId);
    taken = mark + 1;
    printSample(labels[mark], samples[mark]);
    std::fflush(stdout);
  }

  SERVICE_STATUS stopped = {};
  if (taken == 3 && !ControlService(service, SERVICE_CONTROL_STOP, &stopped)) {
    fail("could not stop the service", GetLastError());
  }
  WaitForSingleObject(launcher, 60000);
  CloseHandle(launcher);
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());

  const std::vector<ULONGLONG> times = startTimes(starts);
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(static_cast<double>(times[i] - times[i - 1]));
  const bench::Summary gap = bench::summarize(gaps);
  std::printf("a restart (one Java's start to the next): %s ms (median [interquartile range]), %zu restarts in all\n",
              bench::show(gap, 1).c_str(), gaps.size());

  if (taken < 2) return 1;
  std::string grew;
  const Sample& early = samples[1];
  const Sample& late = samples[taken - 1];
  if (late.handles > early.handles + kHandleSlack) grew += " handles";
  if (late.threads > early.threads + kThreadSlack) grew += " threads";
  if (static_cast<double>(late.workingSetKiB) > static_cast<double>(early.workingSetKiB) * (1 + kWorkingSetSlack)) {
    grew += " working-set";
  }
  std::printf("from the 100th restart to the %s: %s\n", taken == 3 ? "end" : "launcher's end",
              grew.empty() ? "flat" : ("grew:" + grew).c_str());
  return taken == 3 ? 0 : 1;
}
