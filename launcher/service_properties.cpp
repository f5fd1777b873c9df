// The service properties key that zav.dll writes at installation.
#include "launcher.h"
#include "registry.h"

namespace vokel {

namespace {

// A 32-bit Java (and its zav.dll) writes the 32-bit view, a 64-bit one the
// 64-bit view; the launcher of either architecture looks in both.
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// Opens the key in `view`; its last-write time into `written`.
bool openKey(const std::wstring& path, REGSAM view, RegistryKey& key, ULONGLONG* written) {
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  FILETIME lastWrite = {};
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &lastWrite);
  *written = static_cast<ULONGLONG>(lastWrite.dwHighDateTime) << 32 | lastWrite.dwLowDateTime;
  return true;
}

std::wstring readStored(HKEY key, const wchar_t* name) {
  std::wstring text;
  readString(key, name, &text);
  return storedText(text);
}

}  // namespace

ServiceProperties readServiceProperties(const std::wstring& serviceName) {
  ServiceProperties properties;
  if (serviceName.empty()) return properties;  // would name the base key itself
  const std::wstring path = std::wstring(kPropertiesBase) + L"\\" + serviceName;

  // On a 32-bit Windows both views are the one registry: either key is it.
  RegistryKey keys[2];
  ULONGLONG written[2] = {};
  const bool opened[2] = {openKey(path, kViews[0], keys[0], &written[0]), openKey(path, kViews[1], keys[1], &written[1])};
  if (!opened[0] && !opened[1]) return properties;
  const int latest = !opened[0] || (opened[1] && written[1] > written[0]) ? 1 : 0;
  const HKEY key = keys[latest].get();

  properties.found = true;
  properties.view = kViews[latest];
  properties.className = readStored(key, L"ServiceClassName");
  properties.classPath = readStored(key, L"ClassPath");
  properties.workingDir = readStored(key, L"WorkingDir");
  for (const wchar_t* name : kOptionalValueNames) {
    StoredValue value;
    if (readStoredValue(key, name, &value)) properties.optional.emplace(name, std::move(value));
  }
  return properties;
}

}  // namespace vokel
