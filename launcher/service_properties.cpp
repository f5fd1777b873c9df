// The service properties key that zav.dll writes at installation.
#include "launcher.h"
#include "registry.h"

namespace vokel {

namespace {

// The key is looked for in the launcher's own registry view first, then in
// the other: a 32-bit Java (and its zav.dll) writes the 32-bit view, and the
// launcher of the other architecture still finds it.
constexpr REGSAM kOwnView = 0;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

}  // namespace

ServiceProperties readServiceProperties(const std::string& serviceName) {
  ServiceProperties properties;
  if (serviceName.empty()) return properties;  // would name the base key itself
  const std::string path = std::string(kPropertiesBase) + "\\" + serviceName;
  RegistryKey key;
  auto open = [&](REGSAM view) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) == ERROR_SUCCESS;
  };
  if (!open(kOwnView) && !open(kOtherView)) return properties;
  properties.found = true;
  readString(key.get(), "ServiceClassName", &properties.className);
  readString(key.get(), "ClassPath", &properties.classPath);
  readString(key.get(), "WorkingDir", &properties.workingDir);
  return properties;
}

}  // namespace vokel
