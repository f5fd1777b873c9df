// The service properties key, where the launcher finds a service's Java
// class, class path and working directory.
#include <stdlib.h>
#include <wchar.h>

#include "registry_key.h"
#include "service.h"

namespace {

constexpr wchar_t kPropertiesBaseKey[] = L"Software\\Tobrinel\\Ostrelvane";

// The values that an installation writes, in the order it writes them.
constexpr const wchar_t* kPropertyNames[ServicePropertiesSnapshot::kValueCount] = {L"ServiceClassName", L"ClassPath",
                                                                                   L"WorkingDir"};

// A null value is not written, and keeps what the key held.
bool writeValue(HKEY key, const wchar_t* name, const wchar_t* text) {
  if (text == nullptr) return true;
  const DWORD size = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) == ERROR_SUCCESS;
}

}  // namespace

bool saveServiceProperties(const wchar_t* serviceName, const wchar_t* serviceClassName, const wchar_t* classPath,
                           const wchar_t* workingDirectory) {
  // Declared in this order so that the service key is closed before its base.
  RegistryKey base;
  if (createKey(HKEY_LOCAL_MACHINE, kPropertiesBaseKey, base) != ERROR_SUCCESS) return false;
  RegistryKey service;
  if (createKey(base.get(), serviceName, service) != ERROR_SUCCESS) return false;

  // A failed value does not stop the ones after it.
  const wchar_t* texts[] = {serviceClassName, classPath, workingDirectory};
  bool saved = true;
  for (int i = 0; i < ServicePropertiesSnapshot::kValueCount; ++i) saved = writeValue(service.get(), kPropertyNames[i], texts[i]) && saved;
  return saved;
}

ServicePropertiesSnapshot::~ServicePropertiesSnapshot() {
  for (Value& value : values_) free(value.data);
}

bool ServicePropertiesSnapshot::take(const wchar_t* serviceName) {
  RegistryKey base;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPropertiesBaseKey, 0, KEY_QUERY_VALUE, base.put());
  if (status == ERROR_FILE_NOT_FOUND) return taken(serviceName);
  if (status != ERROR_SUCCESS) return false;
  RegistryKey service;
  status = RegOpenKeyExW(base.get(), serviceName, 0, KEY_QUERY_VALUE, service.put());
  if (status == ERROR_FILE_NOT_FOUND) return taken(serviceName);
  if (status != ERROR_SUCCESS) return false;
  keyExisted_ = true;

  for (int i = 0; i < kValueCount; ++i) {
    Value& value = values_[i];
    for (;;) {
      DWORD size = 0;
      status = RegQueryValueExW(service.get(), kPropertyNames[i], nullptr, &value.type, nullptr, &size);
      if (status == ERROR_FILE_NOT_FOUND) break;
      if (status != ERROR_SUCCESS) return false;
      free(value.data);
      // One byte at least, so that empty data is still held.
      value.data = static_cast<BYTE*>(malloc(size + 1));
      if (value.data == nullptr) return false;
      value.size = size;
      status = RegQueryValueExW(service.get(), kPropertyNames[i], nullptr, &value.type, value.data, &value.size);
      if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
      if (status != ERROR_SUCCESS) return false;
      value.present = true;
      break;
    }
  }
  return taken(serviceName);
}

// Only a snapshot taken whole may be put back: a partial one would delete
// the values it did not get to read.
bool ServicePropertiesSnapshot::taken(const wchar_t* serviceName) {
  serviceName_ = serviceName;
  return true;
}

void ServicePropertiesSnapshot::restore() const {
  if (serviceName_ == nullptr) return;
  RegistryKey base;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPropertiesBaseKey, 0, KEY_ALL_ACCESS, base.put()) != ERROR_SUCCESS) return;
  if (!keyExisted_) {
    // Created by the failed installation: no one else has settings there.
    RegDeleteKeyW(base.get(), serviceName_);
    return;
  }
  RegistryKey service;
  if (RegOpenKeyExW(base.get(), serviceName_, 0, KEY_SET_VALUE, service.put()) != ERROR_SUCCESS) return;
  for (int i = 0; i < kValueCount; ++i) {
    const Value& value = values_[i];
    if (value.present) {
      RegSetValueExW(service.get(), kPropertyNames[i], 0, value.type, value.data, value.size);
    } else {
      RegDeleteValueW(service.get(), kPropertyNames[i]);
    }
  }
}
