#include "interposer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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
};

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

std::string text(const char* s) { return s == nullptr ? "null" : s; }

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

// --- registry -----------------------------------------------------------------

LONG WINAPI hookRegOpenKeyExA(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  DWORD error;
  if (enter("RegOpenKeyExA", keyName(root) + "," + text(subkey) + "," + hex(access), &error)) return static_cast<LONG>(error);
  LONG status = RegOpenKeyExA(root, subkey, options, access, result);
  if (status == ERROR_SUCCESS) opened(*result, "key");
  return status;
}

LONG WINAPI hookRegCreateKeyExA(HKEY root, LPCSTR subkey, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                                LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  DWORD error;
  if (enter("RegCreateKeyExA",
            keyName(root) + "," + text(subkey) + ",class=" + text(cls) + ",options=" + std::to_string(options) + "," +
                hex(access),
            &error))
    return static_cast<LONG>(error);
  LONG status = RegCreateKeyExA(root, subkey, reserved, cls, options, access, security, result, disposition);
  if (status == ERROR_SUCCESS) opened(*result, "key");
  return status;
}

LONG WINAPI hookRegCloseKey(HKEY key) {
  DWORD error;
  if (enter("RegCloseKey", keyName(key), &error)) return static_cast<LONG>(error);
  closed(key);
  return RegCloseKey(key);
}

LONG WINAPI hookRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  DWORD error;
  if (enter("RegSetValueExA", text(name) + ",type=" + std::to_string(type) + ",size=" + std::to_string(size), &error))
    return static_cast<LONG>(error);
  return RegSetValueExA(key, name, reserved, type, data, size);
}

LONG WINAPI hookRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  DWORD error;
  if (enter("RegQueryValueExA", text(name) + (data ? ",data" : ",size only"), &error)) return static_cast<LONG>(error);
  return RegQueryValueExA(key, name, reserved, type, data, size);
}

LONG WINAPI hookRegDeleteValueA(HKEY key, LPCSTR name) {
  DWORD error;
  if (enter("RegDeleteValueA", text(name), &error)) return static_cast<LONG>(error);
  return RegDeleteValueA(key, name);
}

LONG WINAPI hookRegDeleteKeyA(HKEY key, LPCSTR subkey) {
  DWORD error;
  if (enter("RegDeleteKeyA", text(subkey), &error)) return static_cast<LONG>(error);
  return RegDeleteKeyA(key, subkey);
}

LONG WINAPI hookRegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR cls,
                              LPDWORD classLength, PFILETIME lastWrite) {
  DWORD error;
  if (enter("RegEnumKeyExA", std::to_string(index) + ",length=" + std::to_string(*nameLength), &error))
    return static_cast<LONG>(error);
  return RegEnumKeyExA(key, index, name, nameLength, reserved, cls, classLength, lastWrite);
}

LONG WINAPI hookRegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD dataLength) {
  DWORD error;
  if (enter("RegEnumValueA", std::to_string(index) + ",length=" + std::to_string(*nameLength), &error))
    return static_cast<LONG>(error);
  return RegEnumValueA(key, index, name, nameLength, reserved, type, data, dataLength);
}

// --- service control manager --------------------------------------------------------

SC_HANDLE WINAPI hookOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  DWORD error;
  if (enter("OpenSCManagerA", text(machine) + "," + text(database) + "," + hex(access), &error)) {
    SetLastError(error);
    return nullptr;
  }
  SC_HANDLE handle = OpenSCManagerA(machine, database, access);
  if (handle != nullptr) opened(handle, "service manager");
  return handle;
}

SC_HANDLE WINAPI hookCreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access, DWORD type,
                                    DWORD start, DWORD errorControl, LPCSTR path, LPCSTR group, LPDWORD tag,
                                    LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  DWORD error;
  // The password is deliberately not recorded.
  if (enter("CreateServiceA",
            text(name) + "," + text(display) + "," + hex(access) + ",type=" + hex(type) + ",start=" +
                std::to_string(start) + ",error=" + std::to_string(errorControl) + "," + text(path) + "," +
                text(group) + (tag ? ",tag" : ",null") + "," + text(dependencies) + "," + text(account) +
                (password ? ",password" : ",null"),
            &error)) {
    SetLastError(error);
    return nullptr;
  }
  SC_HANDLE handle = CreateServiceA(manager, name, display, access, type, start, errorControl, path, group, tag,
                                    dependencies, account, password);
  if (handle != nullptr) opened(handle, "service");
  return handle;
}

SC_HANDLE WINAPI hookOpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  DWORD error;
  if (enter("OpenServiceA", text(name) + "," + hex(access), &error)) {
    SetLastError(error);
    return nullptr;
  }
  SC_HANDLE handle = OpenServiceA(manager, name, access);
  if (handle != nullptr) opened(handle, "service");
  return handle;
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

// --- files and the rest -----------------------------------------------------------

HANDLE WINAPI hookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
  DWORD error;
  if (enter("CreateFileA", text(name) + "," + hex(access) + ",share=" + std::to_string(share) + ",disposition=" +
                               std::to_string(disposition) + ",flags=" + hex(flags),
            &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileA(name, access, share, security, disposition, flags, templateFile);
  if (handle != INVALID_HANDLE_VALUE) opened(handle, "file");
  return handle;
}

BOOL WINAPI hookCloseHandle(HANDLE handle) {
  DWORD error;
  if (enter("CloseHandle", "", &error)) {
    SetLastError(error);
    return FALSE;
  }
  closed(handle);
  return CloseHandle(handle);
}

BOOL WINAPI hookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  DWORD error;
  if (enter("WriteFile", std::to_string(size), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return WriteFile(file, data, size, written, overlapped);
}

DWORD WINAPI hookFormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                                va_list* arguments) {
  DWORD error;
  if (enter("FormatMessageA", hex(flags) + "," + std::to_string(id) + "," + hex(language), &error)) {
    SetLastError(error);
    return 0;
  }
  return FormatMessageA(flags, source, id, language, buffer, size, arguments);
}

DWORD WINAPI hookGetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  DWORD error;
  if (enter("GetEnvironmentVariableA", text(name) + "," + std::to_string(size), &error)) {
    SetLastError(error);
    return 0;
  }
  return GetEnvironmentVariableA(name, buffer, size);
}

struct Hook {
  const char* name;
  void* function;
};

#define ZAV_HOOK(name) {#name, reinterpret_cast<void*>(&hook##name)}
const Hook kHooks[] = {
    ZAV_HOOK(RegOpenKeyExA),     ZAV_HOOK(RegCreateKeyExA),    ZAV_HOOK(RegCloseKey),
    ZAV_HOOK(RegSetValueExA),    ZAV_HOOK(RegQueryValueExA),   ZAV_HOOK(RegDeleteValueA),
    ZAV_HOOK(RegDeleteKeyA),     ZAV_HOOK(RegEnumKeyExA),      ZAV_HOOK(RegEnumValueA),
    ZAV_HOOK(OpenSCManagerA),    ZAV_HOOK(CreateServiceA),     ZAV_HOOK(OpenServiceA),
    ZAV_HOOK(QueryServiceStatus), ZAV_HOOK(ControlService),    ZAV_HOOK(DeleteService),
    ZAV_HOOK(CloseServiceHandle), ZAV_HOOK(CreateFileA),       ZAV_HOOK(CloseHandle),
    ZAV_HOOK(WriteFile),         ZAV_HOOK(FormatMessageA),     ZAV_HOOK(GetEnvironmentVariableA),
};
#undef ZAV_HOOK

}  // namespace

void install(HMODULE module) {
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
      for (const Hook& hook : kHooks) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0) continue;
        DWORD protection;
        VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
        addresses->u1.Function = reinterpret_cast<ULONG_PTR>(hook.function);
        VirtualProtect(&addresses->u1.Function, sizeof(void*), protection, &protection);
      }
    }
  }
}

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.plans.clear();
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
