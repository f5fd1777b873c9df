#include "interposer.h"

// windows.h (through interposer.h) first: the LSA declarations build on it.
#include <ntsecapi.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>
#include <mutex>

namespace interposer {
namespace {

struct Plan {
  std::string function;
  DWORD error;
  int countdown;  // 0: every call
};

struct State {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Plan> plans;
  std::map<ULONG_PTR, std::string> open;  // handle -> kind
  std::string servicePassword;             // the last one CreateServiceW was given
  std::map<ULONG_PTR, bool> remote;        // keys of a connected registry
};

// Kept apart from the recorded calls: the module allocates far too often
// for each allocation to be one.
std::atomic<size_t> largestBlock{0};

void noteAllocation(size_t size) {
  size_t largest = largestBlock.load();
  while (size > largest && !largestBlock.compare_exchange_weak(largest, size)) {
  }
}

// Never destroyed: hooks may run while the test program ends.
State& state() {
  static State* s = new State;
  return *s;
}

std::string hex(ULONG_PTR value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string keyName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "HKLM";
  if (key == HKEY_CURRENT_USER) return "HKCU";
  if (key == HKEY_USERS) return "HKU";
  if (key == HKEY_CLASSES_ROOT) return "HKCR";
  return "key " + hex(reinterpret_cast<ULONG_PTR>(key));
}

std::string text(const wchar_t* s) {
  if (s == nullptr) return "null";
  const int size = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, s, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

// Records a call; true (with the planned error) when it is to fail.
bool enter(const char* function, const std::string& details, DWORD* error) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.push_back(std::string(function) + "(" + details + ")");
  for (auto plan = s.plans.begin(); plan != s.plans.end(); ++plan) {
    if (plan->function != function) continue;
    if (plan->countdown == 0) {
      *error = plan->error;
      return true;
    }
    if (--plan->countdown == 0) {
      *error = plan->error;
      s.plans.erase(plan);
      return true;
    }
  }
  return false;
}

void opened(const void* handle, const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.open[reinterpret_cast<ULONG_PTR>(handle)] = kind;
}

void closed(const void* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.open.erase(reinterpret_cast<ULONG_PTR>(handle));
}

// The real function, by address: a hook that calls it so may patch a test program's own imports.
template <class Function>
Function real(const wchar_t* module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

// --- registry -----------------------------------------------------------------
// Windows' keys of a connected registry are RPC handles, not the kernel's:
// NtQueryKey and RegNotifyChangeKeyValue fail on them with an invalid
// handle. Wine gives a local handle for this computer's own name; these
// hooks make such a key, and every key opened below it, behave as Windows'.

bool isRemote(HKEY key) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.remote.count(reinterpret_cast<ULONG_PTR>(key)) != 0;
}

void markRemote(HKEY key, bool remote) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (remote) {
    s.remote[reinterpret_cast<ULONG_PTR>(key)] = true;
  } else {
    s.remote.erase(reinterpret_cast<ULONG_PTR>(key));
  }
}

constexpr LONG kStatusInvalidHandle = static_cast<LONG>(0xC0000008);
// A Windows code as an NTSTATUS (FACILITY_NTWIN32), which
// RtlNtStatusToDosError gives back as that code.
constexpr LONG kWin32Status = static_cast<LONG>(0xC0070000);
using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);

// Not recorded on this machine's keys: the tests' lists of registry calls
// leave the guard's look at a name out. A call on a connected registry's key
// is recorded ("NtQueryKey(remote key)"): Windows refuses it.
LONG NTAPI hookNtQueryKey(HANDLE key, int level, void* information, ULONG size, ULONG* needed) {
  if (isRemote(static_cast<HKEY>(key))) {
    DWORD error;
    enter("NtQueryKey", "remote key", &error);
    return kStatusInvalidHandle;
  }
  static const auto query = real<NtQueryKeyFunction>(L"ntdll.dll", "NtQueryKey");
  return query(key, level, information, size, needed);
}

// Deletes a key through its handle, a link as itself; a planned failure
// returns the planned code as an NTSTATUS without deleting anything.
LONG NTAPI hookNtDeleteKey(HANDLE key) {
  const bool remote = isRemote(static_cast<HKEY>(key));
  DWORD error;
  if (enter("NtDeleteKey", remote ? "remote key" : "key", &error)) return kWin32Status | static_cast<LONG>(error);
  if (remote) return kStatusInvalidHandle;
  static const auto erase = real<NtDeleteKeyFunction>(L"ntdll.dll", "NtDeleteKey");
  return erase(key);
}

LONG NTAPI hookNtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                            LARGE_INTEGER* size, ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                            void* ea, ULONG eaLength);

// Hands out the hooks of the Nt* functions, which the module finds by name.
FARPROC WINAPI hookGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "NtQueryKey") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&hookNtQueryKey));
  }
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "NtDeleteKey") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&hookNtDeleteKey));
  }
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "NtCreateFile") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&hookNtCreateFile));
  }
  return GetProcAddress(module, name);
}

LONG WINAPI hookRegOpenKeyExW(HKEY root, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  DWORD error;
  if (enter("RegOpenKeyExW", keyName(root) + "," + text(subkey) + "," + hex(access), &error)) return static_cast<LONG>(error);
  LONG status = RegOpenKeyExW(root, subkey, options, access, result);
  if (status == ERROR_SUCCESS) {
    opened(*result, "key");
    markRemote(*result, isRemote(root));
  }
  return status;
}

LONG WINAPI hookRegCreateKeyExW(HKEY root, LPCWSTR subkey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                                LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  DWORD error;
  if (enter("RegCreateKeyExW",
            keyName(root) + "," + text(subkey) + ",class=" + text(cls) + ",options=" + std::to_string(options) + "," +
                hex(access),
            &error))
    return static_cast<LONG>(error);
  using Create = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
  static const auto create = real<Create>(L"advapi32.dll", "RegCreateKeyExW");
  LONG status = create(root, subkey, reserved, cls, options, access, security, result, disposition);
  if (status == ERROR_SUCCESS) {
    opened(*result, "key");
    markRemote(*result, isRemote(root));
  }
  return status;
}

LONG WINAPI hookRegCloseKey(HKEY key) {
  DWORD error;
  if (enter("RegCloseKey", keyName(key), &error)) return static_cast<LONG>(error);
  closed(key);
  markRemote(key, false);
  return RegCloseKey(key);
}

LONG WINAPI hookRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  DWORD error;
  if (enter("RegSetValueExW", text(name) + ",type=" + std::to_string(type) + ",size=" + std::to_string(size), &error))
    return static_cast<LONG>(error);
  return RegSetValueExW(key, name, reserved, type, data, size);
}

LONG WINAPI hookRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  DWORD error;
  if (enter("RegQueryValueExW", text(name) + (data ? ",data" : ",size only"), &error)) return static_cast<LONG>(error);
  return RegQueryValueExW(key, name, reserved, type, data, size);
}

LONG WINAPI hookRegDeleteValueW(HKEY key, LPCWSTR name) {
  DWORD error;
  if (enter("RegDeleteValueW", text(name), &error)) return static_cast<LONG>(error);
  return RegDeleteValueW(key, name);
}

LONG WINAPI hookRegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  DWORD error;
  if (enter("RegDeleteKeyW", text(subkey), &error)) return static_cast<LONG>(error);
  return RegDeleteKeyW(key, subkey);
}

LONG WINAPI hookRegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR cls,
                              LPDWORD classLength, PFILETIME lastWrite) {
  DWORD error;
  if (enter("RegEnumKeyExW", std::to_string(index) + ",length=" + std::to_string(*nameLength), &error))
    return static_cast<LONG>(error);
  return RegEnumKeyExW(key, index, name, nameLength, reserved, cls, classLength, lastWrite);
}

LONG WINAPI hookRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD dataLength) {
  DWORD error;
  if (enter("RegEnumValueW", std::to_string(index) + ",length=" + std::to_string(*nameLength), &error))
    return static_cast<LONG>(error);
  return RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength);
}

LONG WINAPI hookRegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) {
  DWORD error;
  if (enter("RegDeleteKeyExW", text(subkey) + "," + hex(view), &error)) return static_cast<LONG>(error);
  return RegDeleteKeyExW(key, subkey, view, reserved);
}

LONG WINAPI hookRegDeleteTreeW(HKEY key, LPCWSTR subkey) {
  DWORD error;
  if (enter("RegDeleteTreeW", text(subkey), &error)) return static_cast<LONG>(error);
  return RegDeleteTreeW(key, subkey);
}

LONG WINAPI hookRegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD classLength, LPDWORD reserved, LPDWORD subkeys,
                                 LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName,
                                 LPDWORD longestValueData, LPDWORD securityDescriptor, PFILETIME lastWrite) {
  DWORD error;
  if (enter("RegQueryInfoKeyW", keyName(key), &error)) return static_cast<LONG>(error);
  return RegQueryInfoKeyW(key, cls, classLength, reserved, subkeys, longestSubkey, longestClass, values,
                          longestValueName, longestValueData, securityDescriptor, lastWrite);
}

LONG WINAPI hookRegNotifyChangeKeyValue(HKEY key, BOOL subtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  DWORD error;
  if (enter("RegNotifyChangeKeyValue",
            std::string(subtree ? "subtree" : "key") + "," + hex(filter) + (asynchronous ? ",async" : ",sync"), &error))
    return static_cast<LONG>(error);
  if (isRemote(key)) return ERROR_INVALID_HANDLE;
  return RegNotifyChangeKeyValue(key, subtree, filter, event, asynchronous);
}

// The machine a root is connected on, as given ("\\\\NAME", or null for this one).
LONG WINAPI hookRegConnectRegistryW(LPCWSTR machine, HKEY root, PHKEY result) {
  DWORD error;
  if (enter("RegConnectRegistryW", text(machine) + "," + keyName(root), &error)) return static_cast<LONG>(error);
  LONG status = RegConnectRegistryW(machine, root, result);
  if (status == ERROR_SUCCESS) {
    opened(*result, "key");
    markRemote(*result, machine != nullptr && *machine != L'\0');
  }
  return status;
}

// --- service control manager --------------------------------------------------------

SC_HANDLE WINAPI hookOpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  DWORD error;
  if (enter("OpenSCManagerW", text(machine) + "," + text(database) + "," + hex(access), &error)) {
    SetLastError(error);
    return nullptr;
  }
  SC_HANDLE handle = OpenSCManagerW(machine, database, access);
  if (handle != nullptr) opened(handle, "service manager");
  return handle;
}

SC_HANDLE WINAPI hookCreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display, DWORD access, DWORD type,
                                    DWORD start, DWORD errorControl, LPCWSTR path, LPCWSTR group, LPDWORD tag,
                                    LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
  DWORD error;
  // The password is deliberately not recorded.
  if (enter("CreateServiceW",
            text(name) + "," + text(display) + "," + hex(access) + ",type=" + hex(type) + ",start=" +
                std::to_string(start) + ",error=" + std::to_string(errorControl) + "," + text(path) + "," +
                text(group) + (tag ? ",tag" : ",null") + "," + text(dependencies) + "," + text(account) +
                (password ? ",password" : ",null"),
            &error)) {
    SetLastError(error);
    return nullptr;
  }
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.servicePassword = text(password);
  }
  SC_HANDLE handle = CreateServiceW(manager, name, display, access, type, start, errorControl, path, group, tag,
                                    dependencies, account, password);
  if (handle != nullptr) opened(handle, "service");
  return handle;
}

std::string sddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information);

// The access each service handle was opened with.
std::map<ULONG_PTR, DWORD>& serviceAccess() {
  static auto* s = new std::map<ULONG_PTR, DWORD>;
  return *s;
}

SC_HANDLE WINAPI hookOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  DWORD error;
  if (enter("OpenServiceW", text(name) + "," + hex(access), &error)) {
    SetLastError(error);
    return nullptr;
  }
  SC_HANDLE handle = OpenServiceW(manager, name, access);
  if (handle != nullptr) {
    opened(handle, "service");
    std::lock_guard<std::mutex> lock(state().mutex);
    serviceAccess()[reinterpret_cast<ULONG_PTR>(handle)] = access;
  }
  return handle;
}

// Windows checks the rights a service handle was opened with; Wine does not
// for a service's security. 0 when `needed` was asked for (or the handle is
// not one OpenServiceW gave), else ERROR_ACCESS_DENIED.
DWORD deniedByServiceAccess(SC_HANDLE service, DWORD needed) {
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto found = serviceAccess().find(reinterpret_cast<ULONG_PTR>(service));
  if (found == serviceAccess().end() || (found->second & needed) == needed) return 0;
  return ERROR_ACCESS_DENIED;
}

// The service security descriptor pretended in place of Wine's, in SDDL; empty: Wine's.
std::string& pretendedServiceSecurity() {
  static auto* s = new std::string;
  return *s;
}

BOOL WINAPI hookQueryServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                                           PSECURITY_DESCRIPTOR buffer, DWORD size, LPDWORD needed) {
  DWORD error;
  if (enter("QueryServiceObjectSecurity", hex(information), &error) ||
      (error = deniedByServiceAccess(service, READ_CONTROL)) != 0) {
    SetLastError(error);
    return FALSE;
  }
  std::string pretended;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    pretended = pretendedServiceSecurity();
  }
  if (pretended.empty()) return QueryServiceObjectSecurity(service, information, buffer, size, needed);
  // Windows' protocol: the size needed, and ERROR_INSUFFICIENT_BUFFER while the buffer is short.
  using Convert = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  static const auto convert = real<Convert>(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  PSECURITY_DESCRIPTOR whole = nullptr;
  if (!convert(std::wstring(pretended.begin(), pretended.end()).c_str(), SDDL_REVISION_1, &whole, nullptr)) {
    return FALSE;
  }
  // Only the parts asked for, as Windows answers.
  using Text = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD, SECURITY_INFORMATION, LPWSTR*, PULONG);
  static const auto asText = real<Text>(L"advapi32.dll", "ConvertSecurityDescriptorToStringSecurityDescriptorW");
  wchar_t* asked = nullptr;
  const BOOL cut = asText(whole, SDDL_REVISION_1, information, &asked, nullptr);
  LocalFree(whole);
  if (!cut) return FALSE;
  PSECURITY_DESCRIPTOR made = nullptr;
  ULONG madeSize = 0;
  const BOOL converted = convert(asked, SDDL_REVISION_1, &made, &madeSize);
  LocalFree(asked);
  if (!converted) return FALSE;
  *needed = madeSize;
  const bool fits = size >= madeSize && buffer != nullptr;
  if (fits) memcpy(buffer, made, madeSize);
  LocalFree(made);
  if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return fits ? TRUE : FALSE;
}

BOOL WINAPI hookSetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                                         PSECURITY_DESCRIPTOR security) {
  DWORD error;
  if (enter("SetServiceObjectSecurity", hex(information) + "," + sddl(security, information), &error) ||
      (error = deniedByServiceAccess(service, WRITE_DAC)) != 0) {
    SetLastError(error);
    return FALSE;
  }
  return SetServiceObjectSecurity(service, information, security);
}

BOOL WINAPI hookQueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  DWORD error;
  if (enter("QueryServiceStatus", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  return QueryServiceStatus(service, status);
}

BOOL WINAPI hookControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  DWORD error;
  if (enter("ControlService", std::to_string(control), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return ControlService(service, control, status);
}

BOOL WINAPI hookDeleteService(SC_HANDLE service) {
  DWORD error;
  if (enter("DeleteService", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  return DeleteService(service);
}

BOOL WINAPI hookCloseServiceHandle(SC_HANDLE handle) {
  DWORD error;
  if (enter("CloseServiceHandle", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  closed(handle);
  return CloseServiceHandle(handle);
}


// --- service control (ServiceManager) -----------------------------------------------

// A list of zero-terminated names, ended by an empty one, as "a|b".
std::string nameList(const wchar_t* list) {
  if (list == nullptr) return "null";
  std::string names;
  for (const wchar_t* entry = list; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (!names.empty()) names += "|";
    names += text(entry);
  }
  return names;
}

BOOL WINAPI hookStartServiceW(SC_HANDLE service, DWORD count, LPCWSTR* arguments) {
  DWORD error;
  if (enter("StartServiceW", std::to_string(count), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return StartServiceW(service, count, arguments);
}

BOOL WINAPI hookQueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed) {
  DWORD error;
  if (enter("QueryServiceStatusEx", std::to_string(level), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return QueryServiceStatusEx(service, level, buffer, size, needed);
}

BOOL WINAPI hookQueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) {
  DWORD error;
  if (enter("QueryServiceConfigW", std::to_string(size), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return QueryServiceConfigW(service, config, size, needed);
}

// The SID type QueryServiceConfig2W answers; -1: Windows'.
std::atomic<long long> pretendedSidType{-1};

BOOL WINAPI hookQueryServiceConfig2W(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  DWORD error;
  if (enter("QueryServiceConfig2W", std::to_string(level), &error)) {
    SetLastError(error);
    return FALSE;
  }
  const long long sidType = pretendedSidType.load();
  if (level == SERVICE_CONFIG_SERVICE_SID_INFO && sidType >= 0) {
    // Windows' protocol: the size needed, and ERROR_INSUFFICIENT_BUFFER for less.
    *needed = sizeof(SERVICE_SID_INFO);
    if (buffer == nullptr || size < sizeof(SERVICE_SID_INFO)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    reinterpret_cast<SERVICE_SID_INFO*>(buffer)->dwServiceSidType = static_cast<DWORD>(sidType);
    return TRUE;
  }
  using Query = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);
  static const auto query = real<Query>(L"advapi32.dll", "QueryServiceConfig2W");
  return query(service, level, buffer, size, needed);
}

BOOL WINAPI hookChangeServiceConfigW(SC_HANDLE service, DWORD type, DWORD start, DWORD errorControl, LPCWSTR path,
                                     LPCWSTR group, LPDWORD tag, LPCWSTR dependencies, LPCWSTR account,
                                     LPCWSTR password, LPCWSTR display) {
  DWORD error;
  // The password is deliberately not recorded.
  if (enter("ChangeServiceConfigW",
            hex(type) + "," + hex(start) + "," + hex(errorControl) + "," + text(path) + "," + text(group) +
                (tag ? ",tag" : ",null") + ",dependencies=" + nameList(dependencies) + "," + text(account) +
                (password ? ",password" : ",null") + "," + text(display),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  return ChangeServiceConfigW(service, type, start, errorControl, path, group, tag, dependencies, account, password,
                              display);
}

// What ChangeServiceConfig2W is given, by level.
std::string config2(DWORD level, const void* info) {
  switch (level) {
    case SERVICE_CONFIG_DESCRIPTION:
      return "description," + text(static_cast<const SERVICE_DESCRIPTIONW*>(info)->lpDescription);
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
      return "delayed start," + std::to_string(static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart);
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      auto actions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
      std::string result = "failure actions,reset=" + std::to_string(actions->dwResetPeriod) + ",reboot message=" +
                           text(actions->lpRebootMsg) + ",command=" + text(actions->lpCommand);
      for (DWORD i = 0; i < actions->cActions; ++i) {
        result += "," + std::to_string(actions->lpsaActions[i].Type) + "/" + std::to_string(actions->lpsaActions[i].Delay);
      }
      return result;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
      return "failure actions flag," +
             std::to_string(static_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures);
    case SERVICE_CONFIG_PRESHUTDOWN_INFO:
      return "preshutdown," + std::to_string(static_cast<const SERVICE_PRESHUTDOWN_INFO*>(info)->dwPreshutdownTimeout);
    case SERVICE_CONFIG_SERVICE_SID_INFO:
      return "sid type," + std::to_string(static_cast<const SERVICE_SID_INFO*>(info)->dwServiceSidType);
    default:
      return "level " + std::to_string(level);
  }
}

// Whether failure actions restart the computer.
bool reboots(DWORD level, const void* info) {
  if (level != SERVICE_CONFIG_FAILURE_ACTIONS || info == nullptr) return false;
  auto actions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
  for (DWORD i = 0; actions->lpsaActions != nullptr && i < actions->cActions; ++i) {
    if (actions->lpsaActions[i].Type == SC_ACTION_REBOOT) return true;
  }
  return false;
}

// Whether SE_SHUTDOWN_NAME is enabled in the token the service control
// manager sees of the caller: the calling thread's while it impersonates,
// the process's otherwise (and the one a remote manager tracks statically).
bool shutdownEnabledInCallersToken() {
  LUID shutdown;
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &shutdown)) return false;
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  const bool read =
      GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size) != FALSE;
  CloseHandle(token);
  if (!read) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& privilege = privileges->Privileges[i];
    if (privilege.Luid.LowPart == shutdown.LowPart && privilege.Luid.HighPart == shutdown.HighPart) {
      return (privilege.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return false;
}

// As strict as Windows: failure actions that restart the computer are
// refused (5) unless the caller's token has SE_SHUTDOWN_NAME enabled; Wine
// does not check.
BOOL WINAPI hookChangeServiceConfig2W(SC_HANDLE service, DWORD level, LPVOID info) {
  DWORD error;
  if (enter("ChangeServiceConfig2W", config2(level, info), &error)) {
    // A planned success stands for a level that Windows takes and Wine does not.
    if (error == NO_ERROR) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  if (reboots(level, info) && !shutdownEnabledInCallersToken()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ChangeServiceConfig2W(service, level, info);
}

std::atomic<DWORD> listingLimit{0};

// The bytes an entry takes with its two names.
DWORD entryBytes(const ENUM_SERVICE_STATUS_PROCESSW& entry) {
  return static_cast<DWORD>(sizeof entry + (wcslen(entry.lpServiceName) + 1 + wcslen(entry.lpDisplayName) + 1) *
                                               sizeof(wchar_t));
}

// Windows' protocol with at most `limit` bytes handed out per call: the
// entries from *resume on that fit, their names packed after them, the
// index to go on from, and ERROR_MORE_DATA with the bytes the rest needs.
BOOL listInParts(SC_HANDLE manager, DWORD type, DWORD state, LPBYTE buffer, DWORD size, LPDWORD needed,
                 LPDWORD count, LPDWORD resume, DWORD limit) {
  DWORD allNeeded = 0;
  DWORD allCount = 0;
  DWORD start = 0;
  EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, type, state, nullptr, 0, &allNeeded, &allCount, &start,
                        nullptr);
  std::vector<BYTE> all(allNeeded + 4096);
  start = 0;
  if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, type, state, all.data(), static_cast<DWORD>(all.size()),
                             &allNeeded, &allCount, &start, nullptr)) {
    return FALSE;
  }
  const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(all.data());
  const DWORD room = std::min(size, limit);
  const DWORD first = resume == nullptr ? 0 : *resume;
  DWORD fitting = 0;
  DWORD used = 0;
  while (first + fitting < allCount && used + entryBytes(entries[first + fitting]) <= room) {
    used += entryBytes(entries[first + fitting]);
    ++fitting;
  }
  auto* out = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
  auto* names = reinterpret_cast<wchar_t*>(buffer + fitting * sizeof *out);
  for (DWORD i = 0; i < fitting; ++i) {
    out[i] = entries[first + i];
    for (LPWSTR* name : {&out[i].lpServiceName, &out[i].lpDisplayName}) {
      const size_t length = wcslen(*name) + 1;
      std::memcpy(names, *name, length * sizeof(wchar_t));
      *name = names;
      names += length;
    }
  }
  *count = fitting;
  DWORD rest = 0;
  for (DWORD i = first + fitting; i < allCount; ++i) rest += entryBytes(entries[i]);
  *needed = rest;
  if (first + fitting == allCount) {
    if (resume != nullptr) *resume = 0;
    return TRUE;
  }
  if (resume != nullptr) *resume = first + fitting;
  SetLastError(ERROR_MORE_DATA);
  return FALSE;
}

BOOL WINAPI hookEnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE buffer,
                                      DWORD size, LPDWORD needed, LPDWORD count, LPDWORD resume, LPCWSTR group) {
  DWORD error;
  if (enter("EnumServicesStatusExW", hex(type) + "," + hex(state) + ",size=" + std::to_string(size) + ",resume=" +
                                         (resume == nullptr ? std::string("null") : std::to_string(*resume)),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD limit = listingLimit.load();
  if (limit != 0 && level == SC_ENUM_PROCESS_INFO && group == nullptr) {
    return listInParts(manager, type, state, buffer, size, needed, count, resume, limit);
  }
  return EnumServicesStatusExW(manager, level, type, state, buffer, size, needed, count, resume, group);
}

// --- accounts and their rights ------------------------------------------------------

std::wstring lowered(const wchar_t* path);

// The accounts LookupAccountNameW names instead of Windows, by lowered name.
std::map<std::wstring, std::string>& pretendedAccounts() {
  static auto* s = new std::map<std::wstring, std::string>;
  return *s;
}

// Windows' protocol: the sizes needed (the domain's with its terminating
// zero) and ERROR_INSUFFICIENT_BUFFER while either buffer is short.
BOOL pretendedLookup(const std::wstring& account, const std::string& sidText, PSID sid, LPDWORD sidSize,
                     LPWSTR domain, LPDWORD domainSize, PSID_NAME_USE use) {
  PSID made = nullptr;
  if (!ConvertStringSidToSidA(sidText.c_str(), &made)) return FALSE;
  const DWORD length = GetLengthSid(made);
  const size_t slash = account.find(L'\\');
  const std::wstring domainName = slash == std::wstring::npos ? std::wstring() : account.substr(0, slash);
  const bool fits = sid != nullptr && *sidSize >= length && domain != nullptr && *domainSize > domainName.size();
  if (!fits) {
    *sidSize = length;
    *domainSize = static_cast<DWORD>(domainName.size() + 1);
    LocalFree(made);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  CopySid(*sidSize, sid, made);
  LocalFree(made);
  wcscpy(domain, domainName.c_str());
  *sidSize = length;
  *domainSize = static_cast<DWORD>(domainName.size());
  *use = SidTypeWellKnownGroup;
  return TRUE;
}

BOOL WINAPI hookLookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain,
                                   LPDWORD domainSize, PSID_NAME_USE use) {
  DWORD error;
  if (enter("LookupAccountNameW", text(system) + "," + text(account), &error)) {
    SetLastError(error);
    return FALSE;
  }
  std::string pretended;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto found = pretendedAccounts().find(lowered(account));
    if (found != pretendedAccounts().end()) pretended = found->second;
  }
  if (!pretended.empty()) return pretendedLookup(account, pretended, sid, sidSize, domain, domainSize, use);
  using Lookup = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  static const auto lookup = real<Lookup>(L"advapi32.dll", "LookupAccountNameW");
  return lookup(system, account, sid, sidSize, domain, domainSize, use);
}

// The groups CheckTokenMembership finds enabled in this thread's token besides Windows' own, as SID text.
std::vector<std::string>& pretendedGroups() {
  static auto* s = new std::vector<std::string>;
  return *s;
}

BOOL WINAPI hookCheckTokenMembership(HANDLE token, PSID sid, PBOOL member) {
  DWORD error;
  if (enter("CheckTokenMembership", std::string(token == nullptr ? "null" : "token"), &error)) {
    SetLastError(error);
    return FALSE;
  }
  LPSTR sidText = nullptr;
  if (token == nullptr && sid != nullptr && ConvertSidToStringSidA(sid, &sidText)) {
    std::lock_guard<std::mutex> lock(state().mutex);
    const bool held = std::find(pretendedGroups().begin(), pretendedGroups().end(), sidText) != pretendedGroups().end();
    LocalFree(sidText);
    if (held) {
      *member = TRUE;
      return TRUE;
    }
  }
  using Check = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  static const auto check = real<Check>(L"advapi32.dll", "CheckTokenMembership");
  return check(token, sid, member);
}

std::string lsaText(const LSA_UNICODE_STRING& string) {
  return text(std::wstring(string.Buffer, string.Length / sizeof(wchar_t)).c_str());
}

// The LSA functions return an NTSTATUS: a planned "error" is returned as
// that status without calling Windows, so 0 makes a call succeed unseen.
NTSTATUS WINAPI hookLsaOpenPolicy(PLSA_UNICODE_STRING system, PLSA_OBJECT_ATTRIBUTES attributes, ACCESS_MASK access,
                                  PLSA_HANDLE policy) {
  DWORD error;
  const std::wstring machine = system == nullptr ? std::wstring() : std::wstring(system->Buffer, system->Length / 2);
  if (enter("LsaOpenPolicy", (system == nullptr ? std::string("null") : text(machine.c_str())) + "," + hex(access),
            &error)) {
    return static_cast<NTSTATUS>(error);
  }
  NTSTATUS status = LsaOpenPolicy(system, attributes, access, policy);
  if (status == 0) opened(*policy, "policy");
  return status;
}

NTSTATUS WINAPI hookLsaEnumerateAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights,
                                              PULONG count) {
  DWORD error;
  if (enter("LsaEnumerateAccountRights", "", &error)) return static_cast<NTSTATUS>(error);
  return LsaEnumerateAccountRights(policy, sid, rights, count);
}

NTSTATUS WINAPI hookLsaAddAccountRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count) {
  std::string names;
  for (ULONG i = 0; i < count; ++i) names += (i ? "," : "") + lsaText(rights[i]);
  DWORD error;
  if (enter("LsaAddAccountRights", names, &error)) return static_cast<NTSTATUS>(error);
  return LsaAddAccountRights(policy, sid, rights, count);
}

NTSTATUS WINAPI hookLsaRemoveAccountRights(LSA_HANDLE policy, PSID sid, BOOLEAN all, PLSA_UNICODE_STRING rights,
                                           ULONG count) {
  std::string names = all ? "all" : "";
  for (ULONG i = 0; i < count; ++i) names += (names.empty() ? "" : ",") + lsaText(rights[i]);
  DWORD error;
  if (enter("LsaRemoveAccountRights", names, &error)) return static_cast<NTSTATUS>(error);
  return LsaRemoveAccountRights(policy, sid, all, rights, count);
}

LONG WINAPI hookRegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR security) {
  DWORD error;
  if (enter("RegSetKeySecurity", hex(information), &error)) return static_cast<LONG>(error);
  return RegSetKeySecurity(key, information, security);
}

NTSTATUS WINAPI hookLsaClose(LSA_HANDLE policy) {
  DWORD error;
  if (enter("LsaClose", "", &error)) return static_cast<NTSTATUS>(error);
  closed(policy);
  return LsaClose(policy);
}

// --- the caller's token --------------------------------------------------------------

BOOL WINAPI hookImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  DWORD error;
  if (enter("ImpersonateSelf", std::to_string(level), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return ImpersonateSelf(level);
}

BOOL WINAPI hookRevertToSelf() {
  DWORD error;
  if (enter("RevertToSelf", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  return RevertToSelf();
}

BOOL WINAPI hookOpenThreadToken(HANDLE thread, DWORD access, BOOL asSelf, PHANDLE token) {
  DWORD error;
  if (enter("OpenThreadToken", hex(access) + (asSelf ? ",as self" : ",as thread"), &error)) {
    SetLastError(error);
    return FALSE;
  }
  const BOOL done = OpenThreadToken(thread, access, asSelf, token);
  if (done) opened(*token, "token");
  return done;
}

BOOL WINAPI hookOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  DWORD error;
  if (enter("OpenProcessToken", hex(access), &error)) {
    SetLastError(error);
    return FALSE;
  }
  const BOOL done = OpenProcessToken(process, access, token);
  if (done) opened(*token, "token");
  return done;
}

// "AdjustTokenPrivileges(SeShutdownPrivilege=0x2)": each privilege by name
// with its attributes.
BOOL WINAPI hookAdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES privileges, DWORD size,
                                      PTOKEN_PRIVILEGES previous, PDWORD needed) {
  std::string details = disableAll ? "disable all" : "";
  for (DWORD i = 0; privileges != nullptr && i < privileges->PrivilegeCount; ++i) {
    wchar_t name[64] = L"?";
    DWORD length = 64;
    LookupPrivilegeNameW(nullptr, &privileges->Privileges[i].Luid, name, &length);
    details += (details.empty() ? "" : ",") + text(name) + "=" + hex(privileges->Privileges[i].Attributes);
  }
  DWORD error;
  if (enter("AdjustTokenPrivileges", details, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return AdjustTokenPrivileges(token, disableAll, privileges, size, previous, needed);
}

// --- files and the rest -----------------------------------------------------------

// What GetSecurityInfo and GetNamedSecurityInfoW answer instead of Windows:
// by lowered path ("" for every file), empty for Windows' answer.
std::map<std::wstring, std::string>& pretendedSecurities() {
  static auto* s = new std::map<std::wstring, std::string>;
  return *s;
}

// The paths CreateFileW opened, by handle.
std::map<ULONG_PTR, std::wstring>& openedPaths() {
  static auto* s = new std::map<ULONG_PTR, std::wstring>;
  return *s;
}

// The paths of the handles open without FILE_SHARE_DELETE, by handle: Windows
// lets no one rename or delete those files and folders meanwhile (it opens
// them for DELETE, which their sharing refuses); Wine renames a folder all
// the same. Kept across resets, as the handles are.
std::map<ULONG_PTR, std::wstring>& undeletable() {
  static auto* s = new std::map<ULONG_PTR, std::wstring>;
  return *s;
}

// The handles opened with FILE_FLAG_OPEN_REPARSE_POINT: Windows does no
// reparse processing for them, so the filter that owns a deduplicated file
// or a cloud placeholder never sees their reads and writes.
std::set<ULONG_PTR>& pastFilters() {
  static auto* s = new std::set<ULONG_PTR>;
  return *s;
}

// The paths written through such a handle where a filter's reparse point is pretended.
std::vector<std::wstring>& writtenPastFilters() {
  static auto* s = new std::vector<std::wstring>;
  return *s;
}

// Whether an open with `access` counts in Windows' sharing check: only one
// that holds a right to the data, or DELETE, does (an open for
// READ_CONTROL or FILE_READ_ATTRIBUTES alone holds nobody off).
bool holdsOffOthers(DWORD access) {
  constexpr DWORD kCounted = FILE_READ_DATA | FILE_EXECUTE | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                             GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
  return (access & kCounted) != 0;
}

// By the place a path names: \\?\C:\x is C:\x, \\?\UNC\s\x is \\s\x.
std::wstring lowered(const wchar_t* path) {
  std::wstring text = path == nullptr ? std::wstring() : path;
  if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    text = L"\\\\" + text.substr(8);
  } else if (text.compare(0, 4, L"\\\\?\\") == 0) {
    text = text.substr(4);
  }
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  return text;
}

// The pretended descriptor for `path` ("" for every file); empty: none.
std::string pretendedFor(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto& all = pretendedSecurities();
  auto found = all.find(path);
  if (found == all.end()) found = all.find(L"");
  return found == all.end() ? std::string() : found->second;
}

struct VolumeAnswer {
  bool pretended = false;
  UINT driveType = DRIVE_FIXED;
  DWORD flags = 0;
};

VolumeAnswer& pretendedVolume() {
  static auto* s = new VolumeAnswer;
  return *s;
}

// Whether the process stands for an elevated administrator: an entry for
// Administrators is then its own.
std::atomic<bool> actingAsAdministrator{false};

// The rights of `access` that Windows would deny this process on a file of
// the pretended descriptor: READ_CONTROL and WRITE_DAC come with ownership or
// an entry alone. ERROR_ACCESS_DENIED or 0.
DWORD deniedByPretendedSecurity(LPCWSTR name, DWORD access) {
  const DWORD asked = access & (READ_CONTROL | WRITE_DAC);
  const std::string sddlText = asked == 0 ? std::string() : pretendedFor(lowered(name));
  if (sddlText.empty()) return 0;
  using Convert = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  static const auto convert = real<Convert>(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!convert(std::wstring(sddlText.begin(), sddlText.end()).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) return 0;
  HANDLE token = nullptr;
  BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  DWORD size = 0;
  const bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                     GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  if (token != nullptr) CloseHandle(token);
  PSID me = known ? reinterpret_cast<TOKEN_USER*>(user)->User.Sid : nullptr;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD everyoneSize = sizeof everyone;
  CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneSize);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  DWORD granted = (owner != nullptr && me != nullptr && EqualSid(owner, me)) ? (READ_CONTROL | WRITE_DAC) : 0;
  if (!present || dacl == nullptr) granted = READ_CONTROL | WRITE_DAC;  // no list: everyone may
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &allowed->SidStart;
    const bool administrators = actingAsAdministrator && IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    if ((me != nullptr && EqualSid(sid, me)) || EqualSid(sid, everyone) || administrators) {
      ACCESS_MASK mask = allowed->Mask;
      if (mask & GENERIC_ALL) mask |= READ_CONTROL | WRITE_DAC;
      if (mask & (GENERIC_READ | GENERIC_WRITE)) mask |= READ_CONTROL;
      granted |= mask & (READ_CONTROL | WRITE_DAC);
    }
  }
  LocalFree(descriptor);
  return (asked & ~granted) != 0 ? ERROR_ACCESS_DENIED : 0;
}

UINT WINAPI hookGetDriveTypeW(LPCWSTR root) {
  DWORD error;
  enter("GetDriveTypeW", text(root), &error);
  if (pretendedVolume().pretended) return pretendedVolume().driveType;
  using Get = UINT(WINAPI*)(LPCWSTR);
  static const auto get = real<Get>(L"kernel32.dll", "GetDriveTypeW");
  return get(root);
}

BOOL WINAPI hookGetVolumeInformationByHandleW(HANDLE file, LPWSTR name, DWORD nameSize, LPDWORD serial,
                                              LPDWORD longestName, LPDWORD flags, LPWSTR fileSystem,
                                              DWORD fileSystemSize) {
  DWORD error;
  if (enter("GetVolumeInformationByHandleW", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Get = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
  static const auto get = real<Get>(L"kernel32.dll", "GetVolumeInformationByHandleW");
  const BOOL answered = get(file, name, nameSize, serial, longestName, flags, fileSystem, fileSystemSize);
  if (!pretendedVolume().pretended) return answered;
  if (flags != nullptr) *flags = pretendedVolume().flags;
  return TRUE;
}

// Windows' limits for a path without \\?\ (or \\.\) where long paths are
// not enabled, as they are by default: MAX_PATH for a file, with its
// terminating zero, and 248 characters for a folder to be created (room for
// an 8.3 name below it); a current folder of a new process, MAX_PATH with its
// trailing backslash and zero. Wine has none.
constexpr size_t kFolderToCreateLimit = 248;
constexpr size_t kCurrentFolderLimit = MAX_PATH - 2;

bool beyondDefaultLimit(LPCWSTR path, size_t limit) {
  if (path == nullptr || wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) return false;
  return wcslen(path) >= limit;
}

// What runs once just before the module opens a file of a name; by lowered name.
std::map<std::wstring, std::function<void()>>& plannedBeforeOpening() {
  static auto* s = new std::map<std::wstring, std::function<void()>>;
  return *s;
}

void runBeforeOpening(const std::wstring& path) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    for (auto planned = plannedBeforeOpening().begin(); planned != plannedBeforeOpening().end(); ++planned) {
      const std::wstring& name = planned->first;
      if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
        action = planned->second;
        plannedBeforeOpening().erase(planned);
        break;
      }
    }
  }
  if (action) action();
}

HANDLE WINAPI hookCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
  DWORD error;
  if (enter("CreateFileW", text(name) + "," + hex(access) + ",share=" + std::to_string(share) + ",disposition=" +
                               std::to_string(disposition) + ",flags=" + hex(flags),
            &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (beyondDefaultLimit(name, MAX_PATH)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  if (const DWORD denied = deniedByPretendedSecurity(name, access)) {
    SetLastError(denied);
    return INVALID_HANDLE_VALUE;
  }
  runBeforeOpening(lowered(name));
  using Create = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  static const auto create = real<Create>(L"kernel32.dll", "CreateFileW");
  HANDLE handle = create(name, access, share, security, disposition, flags, templateFile);
  if (handle != INVALID_HANDLE_VALUE) {
    opened(handle, "file");
    std::lock_guard<std::mutex> lock(state().mutex);
    openedPaths()[reinterpret_cast<ULONG_PTR>(handle)] = lowered(name);
    if ((share & FILE_SHARE_DELETE) == 0 && holdsOffOthers(access)) {
      undeletable()[reinterpret_cast<ULONG_PTR>(handle)] = lowered(name);
    }
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) pastFilters().insert(reinterpret_cast<ULONG_PTR>(handle));
  }
  return handle;
}

// The file `original` was opened as, opened anew: denied and held as CreateFileW's open of its path would be.
HANDLE WINAPI hookReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags) {
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto found = openedPaths().find(reinterpret_cast<ULONG_PTR>(original));
    if (found != openedPaths().end()) path = found->second;
  }
  DWORD error;
  if (enter("ReOpenFile", text(path.c_str()) + "," + hex(access) + ",share=" + std::to_string(share) +
                              ",flags=" + hex(flags),
            &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (const DWORD denied = path.empty() ? 0 : deniedByPretendedSecurity(path.c_str(), access)) {
    SetLastError(denied);
    return INVALID_HANDLE_VALUE;
  }
  using Reopen = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
  static const auto reopen = real<Reopen>(L"kernel32.dll", "ReOpenFile");
  HANDLE handle = reopen(original, access, share, flags);
  if (handle != INVALID_HANDLE_VALUE && !path.empty()) {
    opened(handle, "file");
    std::lock_guard<std::mutex> lock(state().mutex);
    openedPaths()[reinterpret_cast<ULONG_PTR>(handle)] = path;
    if ((share & FILE_SHARE_DELETE) == 0 && holdsOffOthers(access)) undeletable()[reinterpret_cast<ULONG_PTR>(handle)] = path;
    if (flags & FILE_FLAG_OPEN_REPARSE_POINT) pastFilters().insert(reinterpret_cast<ULONG_PTR>(handle));
  }
  return handle;
}

// Wine's GetFinalPathNameByHandleW fails for a path longer than MAX_PATH,
// which Windows answers: the answer is made then from the handle's NT name
// (\??\C:\...), as Windows gives it (\\?\C:\...), with its buffer protocol.
DWORD finalPathAsWindowsGivesIt(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  using Get = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto get = real<Get>(L"kernel32.dll", "GetFinalPathNameByHandleW");
  const DWORD length = get(file, path, size, flags);
  if (length != 0 || (flags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE)) != 0) return length;
  const DWORD error = GetLastError();
  using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = real<Query>(L"ntdll.dll", "NtQueryObject");
  constexpr int kObjectNameInformation = 1;
  std::vector<BYTE> buffer(70000);
  ULONG returned = 0;
  if (query(file, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &returned) != 0) {
    SetLastError(error);
    return 0;
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  std::wstring nt(name->Buffer, name->Length / sizeof(wchar_t));
  if (nt.compare(0, 4, L"\\??\\") != 0) {
    SetLastError(error);
    return 0;
  }
  const std::wstring answer = L"\\\\?\\" + nt.substr(4);
  if (size <= answer.size()) return static_cast<DWORD>(answer.size() + 1);
  wcscpy(path, answer.c_str());
  return static_cast<DWORD>(answer.size());
}

// The reparse tags pretended, by lowered path.
std::map<std::wstring, DWORD>& pretendedTags() {
  static auto* s = new std::map<std::wstring, DWORD>;
  return *s;
}

// The tag pretended for the file `handle` was opened as; 0: none.
DWORD pretendedTagOf(HANDLE handle) {
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto path = openedPaths().find(reinterpret_cast<ULONG_PTR>(handle));
  if (path == openedPaths().end()) return 0;
  const auto tag = pretendedTags().find(path->second);
  return tag == pretendedTags().end() ? 0 : tag->second;
}

BOOL WINAPI hookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  using Get = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
  static const auto get = real<Get>(L"kernel32.dll", "GetFileInformationByHandle");
  const BOOL done = get(file, info);
  if (done && pretendedTagOf(file) != 0) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return done;
}

BOOL WINAPI hookGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS level, LPVOID info, DWORD size) {
  using Get = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  static const auto get = real<Get>(L"kernel32.dll", "GetFileInformationByHandleEx");
  const BOOL done = get(file, level, info, size);
  const DWORD tag = pretendedTagOf(file);
  if (!done || tag == 0 || level != FileAttributeTagInfo) return done;
  auto* answer = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
  answer->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  answer->ReparseTag = tag;
  return done;
}

std::map<std::wstring, std::wstring>& pretendedFinalPaths() {
  static auto* s = new std::map<std::wstring, std::wstring>;
  return *s;
}

DWORD WINAPI hookGetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  DWORD error;
  if (enter("GetFinalPathNameByHandleW", hex(flags), &error)) {
    SetLastError(error);
    return 0;
  }
  std::wstring pretended;
  std::wstring openedBy;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto opened = openedPaths().find(reinterpret_cast<ULONG_PTR>(file));
    if (opened != openedPaths().end()) {
      openedBy = opened->second;
      const auto found = pretendedFinalPaths().find(opened->second);
      if (found != pretendedFinalPaths().end()) pretended = found->second;
    }
  }
  if (pretended.empty()) return finalPathAsWindowsGivesIt(file, path, size, flags);
  // As Windows counts: the room needed with the zero, else the length without it.
  const DWORD length = static_cast<DWORD>(pretended.size());
  if (path == nullptr || size <= length) return length + 1;
  wmemcpy(path, pretended.c_str(), length + 1);
  return length;
}

// Recorded with the path of the folder it is relative to, as CreateFileW's.
LONG NTAPI hookNtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                            LARGE_INTEGER* size, ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                            void* ea, ULONG eaLength) {
  std::wstring name;
  if (attributes != nullptr && attributes->ObjectName != nullptr && attributes->ObjectName->Buffer != nullptr) {
    name.assign(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(wchar_t));
  }
  std::wstring path = lowered(name.c_str());
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto root = attributes == nullptr ? openedPaths().end()
                                            : openedPaths().find(reinterpret_cast<ULONG_PTR>(attributes->RootDirectory));
    if (root != openedPaths().end()) path = root->second + L"\\" + path;
  }
  DWORD error;
  if (enter("NtCreateFile", text(path.c_str()) + "," + hex(access) + ",attributes=" +
                                hex(attributes == nullptr ? 0 : attributes->Attributes) + ",options=" + hex(options),
            &error)) {
    return static_cast<LONG>(error);
  }
  runBeforeOpening(path);
  using Create = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG,
                              ULONG, ULONG, void*, ULONG);
  static const auto create = real<Create>(L"ntdll.dll", "NtCreateFile");
  const LONG status = create(file, access, attributes, io, size, fileAttributes, share, disposition, options, ea, eaLength);
  if (status >= 0) {
    opened(*file, "file");
    std::lock_guard<std::mutex> lock(state().mutex);
    openedPaths()[reinterpret_cast<ULONG_PTR>(*file)] = path;
  }
  return status;
}

DWORD WINAPI hookGetFileType(HANDLE file) {
  DWORD error;
  if (enter("GetFileType", "", &error)) {
    SetLastError(error);
    return FILE_TYPE_UNKNOWN;
  }
  return GetFileType(file);
}

BOOL WINAPI hookCloseHandle(HANDLE handle) {
  DWORD error;
  if (enter("CloseHandle", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  closed(handle);
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    undeletable().erase(reinterpret_cast<ULONG_PTR>(handle));
    pastFilters().erase(reinterpret_cast<ULONG_PTR>(handle));
  }
  using Close = BOOL(WINAPI*)(HANDLE);
  static const auto close = real<Close>(L"kernel32.dll", "CloseHandle");
  return close(handle);
}

// A copy of a handle holds the file as the handle does.
BOOL WINAPI hookDuplicateHandle(HANDLE fromProcess, HANDLE from, HANDLE toProcess, LPHANDLE to, DWORD access,
                                BOOL inherit, DWORD options) {
  using Duplicate = BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD);
  static const auto duplicate = real<Duplicate>(L"kernel32.dll", "DuplicateHandle");
  const BOOL done = duplicate(fromProcess, from, toProcess, to, access, inherit, options);
  if (!done || fromProcess != GetCurrentProcess() || toProcess != GetCurrentProcess()) return done;
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto found = undeletable().find(reinterpret_cast<ULONG_PTR>(from));
  if (found != undeletable().end()) {
    const std::wstring path = found->second;
    if (options & DUPLICATE_CLOSE_SOURCE) undeletable().erase(found);
    undeletable()[reinterpret_cast<ULONG_PTR>(*to)] = path;
  }
  return done;
}

BOOL WINAPI hookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  DWORD error;
  if (enter("WriteFile", std::to_string(size), &error)) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD tag = pretendedTagOf(file);
  if (tag != 0 && !IsReparseTagNameSurrogate(tag)) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (pastFilters().count(reinterpret_cast<ULONG_PTR>(file)) != 0) {
      writtenPastFilters().push_back(openedPaths()[reinterpret_cast<ULONG_PTR>(file)]);
    }
  }
  using Write = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  static const auto write = real<Write>(L"kernel32.dll", "WriteFile");
  return write(file, data, size, written, overlapped);
}

HANDLE WINAPI hookCreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  DWORD error;
  if (enter("CreateEventW", std::string(manualReset ? "manual" : "auto") + "," + text(name), &error)) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = CreateEventW(security, manualReset, initialState, name);
  if (handle != nullptr) opened(handle, "event");
  return handle;
}

DWORD WINAPI hookWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  DWORD error;
  if (enter("WaitForSingleObject", std::to_string(milliseconds), &error)) {
    SetLastError(error);
    return WAIT_FAILED;
  }
  return WaitForSingleObject(handle, milliseconds);
}

DWORD WINAPI hookWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
  DWORD error;
  if (enter("WaitForMultipleObjects", std::to_string(count) + (all ? ",all," : ",any,") + std::to_string(milliseconds),
            &error)) {
    SetLastError(error);
    return WAIT_FAILED;
  }
  return WaitForMultipleObjects(count, handles, all, milliseconds);
}

DWORD WINAPI hookExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size) {
  DWORD error;
  if (enter("ExpandEnvironmentStringsW", text(source) + "," + std::to_string(size), &error)) {
    SetLastError(error);
    return 0;
  }
  return ExpandEnvironmentStringsW(source, buffer, size);
}

DWORD WINAPI hookFormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                                va_list* arguments) {
  DWORD error;
  if (enter("FormatMessageW", hex(flags) + "," + std::to_string(id) + "," + hex(language), &error)) {
    SetLastError(error);
    return 0;
  }
  return FormatMessageW(flags, source, id, language, buffer, size, arguments);
}

DWORD WINAPI hookGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  DWORD error;
  if (enter("GetEnvironmentVariableW", text(name) + "," + std::to_string(size), &error)) {
    SetLastError(error);
    return 0;
  }
  return GetEnvironmentVariableW(name, buffer, size);
}

// Calls the real function even from a module whose own imports are patched
// (see installOnly): the hook must not reach itself through them.
BOOL WINAPI hookAssignProcessToJobObject(HANDLE job, HANDLE process) {
  DWORD error;
  if (enter("AssignProcessToJobObject", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Assign = BOOL(WINAPI*)(HANDLE, HANDLE);
  static const auto real = reinterpret_cast<Assign>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AssignProcessToJobObject")));
  return real(job, process);
}

// --- folders, files and their security --------------------------------------------
// These hooks reach the real functions by address, so that a test program
// may name them in installOnly.

// `descriptor` in SDDL, as far as `information` asks; "null" for none.
std::string sddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
  if (descriptor == nullptr) return "null";
  using Convert = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD, SECURITY_INFORMATION, LPWSTR*, PULONG);
  static const auto convert = real<Convert>(L"advapi32.dll", "ConvertSecurityDescriptorToStringSecurityDescriptorW");
  wchar_t* textForm = nullptr;
  if (!convert(descriptor, SDDL_REVISION_1, information, &textForm, nullptr)) return "unreadable";
  std::string result = text(textForm);
  LocalFree(textForm);
  return result;
}

BOOL WINAPI hookCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  DWORD error;
  if (enter("CreateDirectoryW",
            text(path) + ",sd=" +
                sddl(security ? security->lpSecurityDescriptor : nullptr,
                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (beyondDefaultLimit(path, kFolderToCreateLimit)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  using Create = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
  static const auto create = real<Create>(L"kernel32.dll", "CreateDirectoryW");
  return create(path, security);
}

// Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: the flags are what shows it.
HANDLE WINAPI hookCreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outSize,
                                   DWORD inSize, DWORD timeout, LPSECURITY_ATTRIBUTES security) {
  DWORD error;
  if (enter("CreateNamedPipeW",
            text(name) + ",open=" + hex(openMode) + ",mode=" + hex(pipeMode) + ",max=" + std::to_string(maxInstances) +
                ",sd=" + sddl(security ? security->lpSecurityDescriptor : nullptr, DACL_SECURITY_INFORMATION),
            &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  using Create = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPSECURITY_ATTRIBUTES);
  static const auto create = real<Create>(L"kernel32.dll", "CreateNamedPipeW");
  return create(name, openMode, pipeMode, maxInstances, outSize, inSize, timeout, security);
}

// Wine's console raises Ctrl+C alone: the event, and the processes of the
// console it goes to, are what shows a Ctrl+Break.
BOOL WINAPI hookGenerateConsoleCtrlEvent(DWORD event, DWORD group) {
  DWORD processes[64];
  const DWORD count = GetConsoleProcessList(processes, 64);
  std::string console;
  for (DWORD i = 0; i < count && i < 64; ++i) console += (i == 0 ? "" : " ") + std::to_string(processes[i]);
  DWORD error;
  if (enter("GenerateConsoleCtrlEvent", std::to_string(event) + "," + std::to_string(group) + ",console=" + console,
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Generate = BOOL(WINAPI*)(DWORD, DWORD);
  static const auto generate = real<Generate>(L"kernel32.dll", "GenerateConsoleCtrlEvent");
  return generate(event, group);
}

// Windows documents that SetConsoleCtrlHandler(nullptr, TRUE) makes a
// process ignore Ctrl+C and that child processes inherit it; Wine is not to
// be relied on for that. The attribute is kept here as Windows keeps it, and
// each CreateProcessW records what the child inherits ("ignores-ctrl-c=1").
std::atomic<bool> ctrlCIgnored{false};

BOOL WINAPI hookSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  DWORD error;
  if (enter("SetConsoleCtrlHandler", std::string(handler == nullptr ? "null" : "handler") + "," + std::to_string(add),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Set = BOOL(WINAPI*)(PHANDLER_ROUTINE, BOOL);
  static const auto set = real<Set>(L"kernel32.dll", "SetConsoleCtrlHandler");
  const BOOL done = set(handler, add);
  if (done && handler == nullptr) ctrlCIgnored = add != FALSE;
  return done;
}

BOOL WINAPI hookCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                               LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD flags, LPVOID environment,
                               LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  DWORD error;
  const bool ignores = ctrlCIgnored && (flags & CREATE_NEW_PROCESS_GROUP) == 0;
  if (enter("CreateProcessW",
            "flags=" + hex(flags) + ",inherit=" + std::to_string(inheritHandles) + ",startup=" +
                hex(startup != nullptr ? startup->dwFlags : 0) + ",ignores-ctrl-c=" + std::to_string(ignores),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  // No prefix makes a longer current folder possible.
  if (folder != nullptr && wcslen(folder) > kCurrentFolderLimit &&
      !(wcslen(folder) == kCurrentFolderLimit + 1 && folder[kCurrentFolderLimit] == L'\\')) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  using Create = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                               LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
  static const auto create = real<Create>(L"kernel32.dll", "CreateProcessW");
  return create(application, commandLine, processSecurity, threadSecurity, inheritHandles, flags, environment, folder,
                startup, info);
}

// A process that has just been created has no console yet: a planned
// failure of AttachConsole stands for that moment.
BOOL WINAPI hookAttachConsole(DWORD processId) {
  DWORD error;
  if (enter("AttachConsole", std::to_string(processId), &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Attach = BOOL(WINAPI*)(DWORD);
  static const auto attach = real<Attach>(L"kernel32.dll", "AttachConsole");
  return attach(processId);
}

// Like the registry functions, SetSecurityInfo returns a planned error
// without calling Windows, so 0 makes it succeed unseen.
DWORD WINAPI hookSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID owner,
                                 PSID group, PACL dacl, PACL sacl) {
  SECURITY_DESCRIPTOR shown;
  InitializeSecurityDescriptor(&shown, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&shown, owner, FALSE);
  SetSecurityDescriptorGroup(&shown, group, FALSE);
  SetSecurityDescriptorDacl(&shown, dacl != nullptr, dacl, FALSE);
  if (information & PROTECTED_DACL_SECURITY_INFORMATION) {
    SetSecurityDescriptorControl(&shown, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  DWORD error;
  if (enter("SetSecurityInfo",
            std::to_string(type) + "," + hex(information) + "," +
                sddl(&shown, information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION)),
            &error))
    return error;
  using Set = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  static const auto set = real<Set>(L"advapi32.dll", "SetSecurityInfo");
  return set(handle, type, information, owner, group, dacl, sacl);
}

// Sets one object's security, carrying nothing down to what a folder holds.
BOOL WINAPI hookSetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION information,
                                        PSECURITY_DESCRIPTOR security) {
  DWORD error;
  if (enter("SetKernelObjectSecurity",
            hex(information) + "," +
                sddl(security, information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                              DACL_SECURITY_INFORMATION)),
            &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Set = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  static const auto set = real<Set>(L"advapi32.dll", "SetKernelObjectSecurity");
  return set(handle, information, security);
}

// Answers from the pretended descriptor: its parts point into it, and the
// caller frees it with LocalFree as it would Windows' answer.
DWORD pretendedAnswer(const std::string& wanted, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                      PSECURITY_DESCRIPTOR* descriptor) {
  using Convert = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  static const auto convert = real<Convert>(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  const std::wstring wideForm(wanted.begin(), wanted.end());
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!convert(wideForm.c_str(), SDDL_REVISION_1, &made, nullptr)) return GetLastError();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (owner != nullptr) GetSecurityDescriptorOwner(made, owner, &defaulted);
  if (group != nullptr) GetSecurityDescriptorGroup(made, group, &defaulted);
  if (dacl != nullptr) GetSecurityDescriptorDacl(made, &present, dacl, &defaulted);
  if (sacl != nullptr) GetSecurityDescriptorSacl(made, &present, sacl, &defaulted);
  if (descriptor != nullptr) {
    *descriptor = made;
  } else {
    LocalFree(made);
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI hookGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID* owner,
                                 PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  DWORD error;
  if (enter("GetSecurityInfo", std::to_string(type) + "," + hex(information), &error)) return error;
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto found = openedPaths().find(reinterpret_cast<ULONG_PTR>(handle));
    if (found != openedPaths().end()) path = found->second;
  }
  const std::string wanted = pretendedFor(path);
  if (!wanted.empty()) return pretendedAnswer(wanted, owner, group, dacl, sacl, descriptor);
  using Get = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                             PSECURITY_DESCRIPTOR*);
  static const auto get = real<Get>(L"advapi32.dll", "GetSecurityInfo");
  return get(handle, type, information, owner, group, dacl, sacl, descriptor);
}

DWORD WINAPI hookGetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                       PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                       PSECURITY_DESCRIPTOR* descriptor) {
  DWORD error;
  if (enter("GetNamedSecurityInfoW", text(name) + "," + std::to_string(type) + "," + hex(information), &error)) {
    return error;
  }
  const std::string wanted = pretendedFor(lowered(name));
  if (!wanted.empty()) return pretendedAnswer(wanted, owner, group, dacl, sacl, descriptor);
  using Get = DWORD(WINAPI*)(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                             PSECURITY_DESCRIPTOR*);
  static const auto get = real<Get>(L"advapi32.dll", "GetNamedSecurityInfoW");
  return get(name, type, information, owner, group, dacl, sacl, descriptor);
}

BOOL WINAPI hookSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS level, LPVOID info, DWORD size) {
  std::string details = std::to_string(level);
  if (level == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    details = "rename," + text(std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)).c_str()) +
              (rename->ReplaceIfExists ? ",replace" : ",no replace");
  } else if (level == FileDispositionInfo) {
    details = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile ? "delete" : "keep";
  }
  DWORD error;
  if (enter("SetFileInformationByHandle", details, &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Set = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  static const auto set = real<Set>(L"kernel32.dll", "SetFileInformationByHandle");
  return set(file, level, info, size);
}

BOOL WINAPI hookMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  DWORD error;
  if (enter("MoveFileExW", text(from) + "," + text(to) + "," + hex(flags), &error)) {
    SetLastError(error);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    const std::wstring moved = lowered(from);
    for (const auto& entry : undeletable()) {
      if (entry.second != moved) continue;
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  using Move = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
  static const auto move = real<Move>(L"kernel32.dll", "MoveFileExW");
  return move(from, to, flags);
}

BOOL WINAPI hookDeleteFileW(LPCWSTR path) {
  DWORD error;
  if (enter("DeleteFileW", text(path), &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Delete = BOOL(WINAPI*)(LPCWSTR);
  static const auto remove = real<Delete>(L"kernel32.dll", "DeleteFileW");
  return remove(path);
}

// --- the event log ------------------------------------------------------------------
// Wine's event log keeps nothing: what a module reports is read from here.

// `s` on one line: line ends shown as \r and \n.
std::string oneLine(const wchar_t* s) {
  std::string line;
  for (char c : text(s)) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

HANDLE WINAPI hookRegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
  DWORD error;
  if (enter("RegisterEventSourceW", text(server) + "," + text(source), &error)) {
    SetLastError(error);
    return nullptr;
  }
  using Register = HANDLE(WINAPI*)(LPCWSTR, LPCWSTR);
  static const auto registerSource = real<Register>(L"advapi32.dll", "RegisterEventSourceW");
  HANDLE handle = registerSource(server, source);
  if (handle != nullptr) opened(handle, "event source");
  return handle;
}

// "ReportEventW(type=1,category=0,id=0xc0000009,strings=a|b)".
BOOL WINAPI hookReportEventW(HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD count, DWORD dataSize,
                             LPCWSTR* strings, LPVOID data) {
  std::string details = "type=" + std::to_string(type) + ",category=" + std::to_string(category) + ",id=" + hex(id) +
                        ",strings=";
  for (WORD i = 0; i < count; ++i) details += (i ? "|" : "") + oneLine(strings[i]);
  DWORD error;
  if (enter("ReportEventW", details, &error)) {
    SetLastError(error);
    return FALSE;
  }
  using Report = BOOL(WINAPI*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);
  static const auto reportEvent = real<Report>(L"advapi32.dll", "ReportEventW");
  return reportEvent(source, type, category, id, user, count, dataSize, strings, data);
}

BOOL WINAPI hookDeregisterEventSource(HANDLE source) {
  DWORD error;
  if (enter("DeregisterEventSource", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  closed(source);
  using Deregister = BOOL(WINAPI*)(HANDLE);
  static const auto deregister = real<Deregister>(L"advapi32.dll", "DeregisterEventSource");
  return deregister(source);
}

// --- memory -------------------------------------------------------------------------

void* __cdecl hookmalloc(size_t size) {
  noteAllocation(size);
  return malloc(size);
}

void* __cdecl hookrealloc(void* block, size_t size) {
  noteAllocation(size);
  return realloc(block, size);
}

void* __cdecl hookcalloc(size_t count, size_t size) {
  noteAllocation(count * size);
  return calloc(count, size);
}

struct Hook {
  const char* name;
  void* function;
};

#define ZAV_HOOK(name) {#name, reinterpret_cast<void*>(&hook##name)}
const Hook kHooks[] = {
    ZAV_HOOK(RegOpenKeyExW),     ZAV_HOOK(RegCreateKeyExW),    ZAV_HOOK(RegCloseKey),
    ZAV_HOOK(RegSetValueExW),    ZAV_HOOK(RegQueryValueExW),   ZAV_HOOK(RegDeleteValueW),
    ZAV_HOOK(RegDeleteKeyW),     ZAV_HOOK(RegEnumKeyExW),      ZAV_HOOK(RegEnumValueW),
    ZAV_HOOK(OpenSCManagerW),    ZAV_HOOK(CreateServiceW),     ZAV_HOOK(OpenServiceW),
    ZAV_HOOK(QueryServiceStatus), ZAV_HOOK(ControlService),    ZAV_HOOK(DeleteService),
    ZAV_HOOK(CloseServiceHandle), ZAV_HOOK(CreateFileW),       ZAV_HOOK(ReOpenFile), ZAV_HOOK(CloseHandle),
    ZAV_HOOK(WriteFile),         ZAV_HOOK(FormatMessageW),     ZAV_HOOK(GetEnvironmentVariableW),
    ZAV_HOOK(AssignProcessToJobObject),
    ZAV_HOOK(RegDeleteKeyExW),   ZAV_HOOK(RegDeleteTreeW),     ZAV_HOOK(RegQueryInfoKeyW),
    ZAV_HOOK(RegNotifyChangeKeyValue), ZAV_HOOK(CreateEventW), ZAV_HOOK(WaitForSingleObject),
    ZAV_HOOK(ExpandEnvironmentStringsW),
    ZAV_HOOK(StartServiceW),     ZAV_HOOK(QueryServiceStatusEx), ZAV_HOOK(QueryServiceConfigW),
    ZAV_HOOK(QueryServiceConfig2W), ZAV_HOOK(ChangeServiceConfigW), ZAV_HOOK(ChangeServiceConfig2W),
    ZAV_HOOK(EnumServicesStatusExW), ZAV_HOOK(LookupAccountNameW), ZAV_HOOK(LsaOpenPolicy),
    ZAV_HOOK(CheckTokenMembership),
    ZAV_HOOK(LsaEnumerateAccountRights), ZAV_HOOK(LsaAddAccountRights), ZAV_HOOK(LsaClose),
    ZAV_HOOK(CreateDirectoryW), ZAV_HOOK(SetSecurityInfo), ZAV_HOOK(GetSecurityInfo),
    ZAV_HOOK(GetNamedSecurityInfoW), ZAV_HOOK(SetFileInformationByHandle), ZAV_HOOK(MoveFileExW),
    ZAV_HOOK(DeleteFileW),
    ZAV_HOOK(LsaRemoveAccountRights), ZAV_HOOK(RegSetKeySecurity),
    ZAV_HOOK(malloc),            ZAV_HOOK(realloc),            ZAV_HOOK(calloc),
    ZAV_HOOK(WaitForMultipleObjects),
    ZAV_HOOK(RegisterEventSourceW), ZAV_HOOK(ReportEventW), ZAV_HOOK(DeregisterEventSource),
    ZAV_HOOK(CreateNamedPipeW), ZAV_HOOK(GenerateConsoleCtrlEvent),
    ZAV_HOOK(SetConsoleCtrlHandler), ZAV_HOOK(CreateProcessW), ZAV_HOOK(AttachConsole),
    ZAV_HOOK(RegConnectRegistryW), ZAV_HOOK(GetDriveTypeW), ZAV_HOOK(GetVolumeInformationByHandleW),
    ZAV_HOOK(GetFinalPathNameByHandleW), ZAV_HOOK(DuplicateHandle), ZAV_HOOK(GetFileInformationByHandle),
    ZAV_HOOK(GetFileInformationByHandleEx),
    ZAV_HOOK(ImpersonateSelf), ZAV_HOOK(RevertToSelf), ZAV_HOOK(OpenThreadToken), ZAV_HOOK(OpenProcessToken),
    ZAV_HOOK(AdjustTokenPrivileges), ZAV_HOOK(GetProcAddress),
    ZAV_HOOK(GetFileType),
    ZAV_HOOK(QueryServiceObjectSecurity), ZAV_HOOK(SetServiceObjectSecurity), ZAV_HOOK(SetKernelObjectSecurity),
};
#undef ZAV_HOOK

void patch(HMODULE module, const std::vector<std::string>* only) {
  auto base = reinterpret_cast<BYTE*>(module);
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0;
       ++import) {
    auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      if (only != nullptr && std::find(only->begin(), only->end(), name) == only->end()) continue;
      for (const Hook& hook : kHooks) {
        if (std::strcmp(name, hook.name) != 0) continue;
        DWORD protection;
        VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
        addresses->u1.Function = reinterpret_cast<ULONG_PTR>(hook.function);
        VirtualProtect(&addresses->u1.Function, sizeof(void*), protection, &protection);
      }
    }
  }
}

}  // namespace

void install(HMODULE module) { patch(module, nullptr); }

void installOnly(HMODULE module, const std::vector<std::string>& functions) { patch(module, &functions); }

void limitServiceListing(DWORD bytes) { listingLimit = bytes; }

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  listingLimit = 0;
  s.calls.clear();
  s.plans.clear();
  s.servicePassword.clear();
  largestBlock = 0;
  pretendedSecurities().clear();
  pretendedFinalPaths().clear();
  plannedBeforeOpening().clear();
  openedPaths().clear();
  pretendedVolume() = VolumeAnswer();
  pretendedAccounts().clear();
  pretendedSidType = -1;
  pretendedTags().clear();
  pretendedServiceSecurity().clear();
  actingAsAdministrator = false;
  pretendedGroups().clear();
  writtenPastFilters().clear();
}

std::vector<std::wstring> writesPastFilters() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return writtenPastFilters();
}

void pretendTokenGroup(const std::string& sidText) {
  std::lock_guard<std::mutex> lock(state().mutex);
  pretendedGroups().push_back(sidText);
}

void pretendReparseTag(const std::wstring& path, DWORD tag) {
  const std::wstring key = lowered(path.c_str());
  std::lock_guard<std::mutex> lock(state().mutex);
  pretendedTags()[key] = tag;
}

void pretendServiceSidType(DWORD sidType) { pretendedSidType = sidType; }

void pretendAccount(const std::wstring& account, const std::string& sidText) {
  const std::wstring key = lowered(account.c_str());
  std::lock_guard<std::mutex> lock(state().mutex);
  pretendedAccounts()[key] = sidText;
}

void actAsAdministrator() { actingAsAdministrator = true; }

void pretendServiceSecurity(const std::string& sddlText) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pretendedServiceSecurity() = sddlText;
}

void pretendSecurity(const std::string& sddlText) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pretendedSecurities()[L""] = sddlText;
}

void beforeOpening(const std::wstring& name, std::function<void()> action) {
  const std::wstring key = lowered(name.c_str());
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  plannedBeforeOpening()[key] = std::move(action);
}

void pretendFinalPath(const std::wstring& path, const std::wstring& finalPath) {
  const std::wstring key = lowered(path.c_str());
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pretendedFinalPaths()[key] = finalPath;
}

void pretendSecurityOf(const std::wstring& path, const std::string& sddlText) {
  const std::wstring key = lowered(path.c_str());
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pretendedSecurities()[key] = sddlText;
}



void pretendVolume(UINT driveType, DWORD flags) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  pretendedVolume() = VolumeAnswer{true, driveType, flags};
}

size_t largestAllocation() { return largestBlock.load(); }

std::string lastServicePassword() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.servicePassword;
}

void failCall(const std::string& function, DWORD error, int nth) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plans.push_back(Plan{function, error, nth});
}

std::vector<std::string> calls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

std::vector<std::string> callNames() {
  std::vector<std::string> names;
  for (const std::string& call : calls()) names.push_back(call.substr(0, call.find('(')));
  return names;
}

int callCount(const std::string& function) {
  std::vector<std::string> names = callNames();
  return static_cast<int>(std::count(names.begin(), names.end(), function));
}

std::vector<std::string> openHandles() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::string> handles;
  for (const auto& entry : s.open) handles.push_back(entry.second + " " + hex(entry.first));
  return handles;
}

}  // namespace interposer
