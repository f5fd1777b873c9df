// Looks at services through the service control manager for the real-VM
// tests, which have no Java API for it:
//
//   service_probe config NAME            prints type=, start=, binary=, display=, account=
//   service_probe start NAME             starts the service
//   service_probe wait NAME STATE MILLIS waits until the service is in STATE
//                                        (a SERVICE_STATUS number, or "missing")
//   service_probe wait-gone PID MILLIS   waits until process PID has ended
//
// Prints what it found or why it failed; exits 0 on success, 1 otherwise.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMillis = 50;

struct ServiceHandle {
  SC_HANDLE handle;
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

int failed(const char* what) {
  printf("%s failed: error %lu\n", what, GetLastError());
  return 1;
}

int config(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfigA(service, nullptr, 0, &needed);
  std::vector<char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service, config, needed, &needed)) return failed("QueryServiceConfigA");
  printf("type=%lu\nstart=%lu\nbinary=%s\ndisplay=%s\naccount=%s\n", config->dwServiceType, config->dwStartType,
         config->lpBinaryPathName, config->lpDisplayName,
         config->lpServiceStartName != nullptr ? config->lpServiceStartName : "");
  return 0;
}

// The service's state, 0 when it no longer exists.
DWORD stateOf(SC_HANDLE manager, const char* name) {
  ServiceHandle service{OpenServiceA(manager, name, SERVICE_QUERY_STATUS)};
  if (service.handle == nullptr) return 0;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.handle, &status)) return 0;
  return status.dwCurrentState;
}

int waitForState(SC_HANDLE manager, const char* name, const char* wanted, DWORD millis) {
  DWORD target = strcmp(wanted, "missing") == 0 ? 0 : strtoul(wanted, nullptr, 10);
  DWORD state = stateOf(manager, name);
  for (DWORD waited = 0; state != target && waited < millis; waited += kPollMillis) {
    Sleep(kPollMillis);
    state = stateOf(manager, name);
  }
  printf("state=%lu\n", state);
  return state == target ? 0 : 1;
}

int waitGone(DWORD pid, DWORD millis) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    printf("gone\n");
    return 0;
  }
  DWORD result = WaitForSingleObject(process, millis);
  CloseHandle(process);
  printf(result == WAIT_OBJECT_0 ? "gone\n" : "running\n");
  return result == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait-gone" && argc == 4) return waitGone(strtoul(argv[2], nullptr, 10), strtoul(argv[3], nullptr, 10));

  ServiceHandle manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) return failed("OpenSCManagerA");
  if (command == "wait" && argc == 5) return waitForState(manager.handle, argv[2], argv[3], strtoul(argv[4], nullptr, 10));
  if ((command == "config" || command == "start") && argc == 3) {
    ServiceHandle service{OpenServiceA(manager.handle, argv[2], SERVICE_QUERY_CONFIG | SERVICE_START)};
    if (service.handle == nullptr) return failed("OpenServiceA");
    if (command == "config") return config(service.handle);
    if (!StartServiceA(service.handle, 0, nullptr)) return failed("StartServiceA");
    printf("started\n");
    return 0;
  }
  fprintf(stderr, "usage: service_probe config|start NAME | wait NAME STATE|missing MILLIS | wait-gone PID MILLIS\n");
  return 2;
}
