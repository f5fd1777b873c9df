// The service's name as a source of the Application event log, whose
// messages are the launcher's own message table.
#include <wchar.h>

#include "registry_key.h"
#include "service.h"

namespace {

constexpr wchar_t kApplicationLog[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Error, warning and information: the kinds of event the launcher reports.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// The size in bytes of `text` with its terminating zero, as the registry takes it.
DWORD textBytes(const wchar_t* text) { return static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)); }

}  // namespace

DWORD registerEventSource(HKEY root, const wchar_t* serviceName, const wchar_t* launcherPath) {
  // A name with a backslash would reach another key of the log.
  if (!validServiceName(serviceName)) return ERROR_INVALID_NAME;
  RegistryKey application;
  LONG status = createKey(root, kApplicationLog, application);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  RegistryKey source;
  status = createKey(application.get(), serviceName, source);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(source.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(launcherPath), textBytes(launcherPath));
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  return static_cast<DWORD>(RegSetValueExW(source.get(), L"TypesSupported", 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&kTypesSupported),
                                           sizeof kTypesSupported));
}

void removeEventSource(HKEY root, const wchar_t* serviceName) {
  // Only the service's own key, right below the log's: never the log itself.
  if (!validServiceName(serviceName)) return;
  RegistryKey application;
  if (RegOpenKeyExW(root, kApplicationLog, 0, KEY_READ, application.put()) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteKeyW(application.get(), serviceName);
}
