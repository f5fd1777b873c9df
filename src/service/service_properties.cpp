// The service properties key, where the launcher finds a service's Java
// class, class path and working directory.
#include <string.h>

#include "registry_key.h"
#include "service.h"

namespace {

constexpr char kPropertiesBaseKey[] = "Software\\Tobrinel\\Ostrelvane";

// A null value is not written, and keeps what the key held.
bool writeValue(HKEY key, const char* name, const char* text) {
  if (text == nullptr) return true;
  DWORD size = static_cast<DWORD>(strlen(text) + 1);
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) == ERROR_SUCCESS;
}

}  // namespace

bool saveServiceProperties(const char* serviceName, const char* serviceClassName, const char* classPath,
                           const char* workingDirectory) {
  // Declared in this order so that the service key is closed before its base.
  RegistryKey base;
  if (createKey(HKEY_LOCAL_MACHINE, kPropertiesBaseKey, base) != ERROR_SUCCESS) return false;
  RegistryKey service;
  if (createKey(base.get(), serviceName, service) != ERROR_SUCCESS) return false;

  // A failed value does not stop the ones after it.
  bool saved = writeValue(service.get(), "ServiceClassName", serviceClassName);
  saved = writeValue(service.get(), "ClassPath", classPath) && saved;
  saved = writeValue(service.get(), "WorkingDir", workingDirectory) && saved;
  return saved;
}
