// The service's name as a source of the Application event log, whose
// messages are the launcher's own message table.
#include <wchar.h>

#include "registry_key.h"
#include "service.h"
#include "text.h"

namespace {

constexpr wchar_t kApplicationLog[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Error, warning and information: the kinds of event the launcher reports.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

constexpr wchar_t kMessageFileValue[] = L"EventMessageFile";
constexpr wchar_t kLauncherFileName[] = L"vokel.exe";
// The longest message file path read, in characters (Windows' longest path).
constexpr DWORD kLongestMessageFile = 32767;

// The size in bytes of `text` with its terminating zero, as the registry takes it.
DWORD textBytes(const wchar_t* text) { return static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)); }

// Whether the source is the launcher's registration: its message file is a
// file called vokel.exe, in whichever folder. Any other is another
// program's (MsiInstaller, an application's own), which is never touched.
bool isLaunchersSource(HKEY source) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(source, kMessageFileValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kLongestMessageFile * sizeof(wchar_t)) return false;
  WideText file;
  // Room for a terminating zero the data may lack.
  if (!file.allocate(size / sizeof(wchar_t) + 1)) return false;
  if (RegQueryValueExW(source, kMessageFileValue, nullptr, &type, reinterpret_cast<BYTE*>(file.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  file.data()[size / sizeof(wchar_t)] = L'\0';
  const wchar_t* name = file.get();
  for (const wchar_t* p = file.get(); *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  return _wcsicmp(name, kLauncherFileName) == 0;
}

}  // namespace

DWORD registerEventSource(HKEY root, const wchar_t* serviceName, const wchar_t* launcherPath) {
  // A name with a backslash would reach another key of the log.
  if (!validServiceName(serviceName)) return ERROR_INVALID_NAME;
  RegistryKey application;
  LONG status = createKey(root, kApplicationLog, application);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  RegistryKey source;
  DWORD disposition = 0;
  status = createKey(application.get(), serviceName, source, &disposition);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  if (disposition == REG_OPENED_EXISTING_KEY && !isLaunchersSource(source.get())) return ERROR_ALREADY_EXISTS;
  // The path as it is: a `%` in it would be taken for a variable in REG_EXPAND_SZ.
  const DWORD type = wcschr(launcherPath, L'%') == nullptr ? REG_EXPAND_SZ : REG_SZ;
  status = RegSetValueExW(source.get(), kMessageFileValue, 0, type, reinterpret_cast<const BYTE*>(launcherPath),
                          textBytes(launcherPath));
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(source.get(), L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&kTypesSupported), sizeof kTypesSupported);
  }
  // A key made here and left without the launcher's message file would
  // pass for another program's: it goes.
  if (status != ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
    source.put();
    RegDeleteKeyW(application.get(), serviceName);
  }
  return static_cast<DWORD>(status);
}

void removeEventSource(HKEY root, const wchar_t* serviceName) {
  // Only the service's own key, right below the log's: never the log itself.
  if (!validServiceName(serviceName)) return;
  RegistryKey application;
  if (RegOpenKeyExW(root, kApplicationLog, 0, KEY_READ, application.put()) != ERROR_SUCCESS) {
    return;
  }
  RegistryKey source;
  if (RegOpenKeyExW(application.get(), serviceName, 0, KEY_QUERY_VALUE, source.put()) != ERROR_SUCCESS) return;
  if (!isLaunchersSource(source.get())) return;
  RegDeleteKeyW(application.get(), serviceName);
}
