// Finding java.exe, whatever vendor installed it and for whichever
// architecture: the child runs in its own process, so a launcher of either
// architecture runs a Java of either.
#include "launcher.h"
#include "registry.h"

namespace vokel {

namespace {

// The JavaSoft keys of a runtime and of a development kit, in the layout
// before Java 9 and in the one since.
constexpr const wchar_t* kJavaSoftProducts[] = {L"Java Runtime Environment", L"Java Development Kit", L"JRE", L"JDK"};
// A 64-bit Java is preferred where both are registered.
constexpr REGSAM kRegistryViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
constexpr wchar_t kJavaExe[] = L"java.exe";

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A folder as people write it in JAVA_HOME or PATH: perhaps in quotes,
// perhaps with a trailing backslash.
std::wstring plainFolder(std::wstring folder) {
  if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

std::wstring javaIn(const std::wstring& folder) {
  const std::wstring plain = plainFolder(folder);
  if (plain.empty()) return {};
  std::wstring java = plain + L"\\" + kJavaExe;
  return isFile(java) ? java : std::wstring();
}

std::wstring javaOfHome(const std::wstring& home) {
  const std::wstring plain = plainFolder(home);
  return plain.empty() ? std::wstring() : javaIn(plain + L"\\bin");
}

std::wstring javaOfProduct(HKEY root, const std::wstring& productKey, REGSAM view) {
  RegistryKey product;
  if (RegOpenKeyExW(root, productKey.c_str(), 0, KEY_QUERY_VALUE | view, product.put()) !=
      ERROR_SUCCESS)
    return {};
  std::wstring version;
  if (!readString(product.get(), L"CurrentVersion", &version) || version.empty()) return {};
  RegistryKey release;
  if (RegOpenKeyExW(product.get(), version.c_str(), 0, KEY_QUERY_VALUE | view, release.put()) != ERROR_SUCCESS) return {};
  std::wstring home;
  if (!readString(release.get(), L"JavaHome", &home)) return {};
  return javaOfHome(home);
}

std::wstring javaInRegistry(const JavaPlaces& places) {
  for (REGSAM view : kRegistryViews) {
    for (const wchar_t* product : kJavaSoftProducts) {
      std::wstring java = javaOfProduct(places.registryRoot, places.javaSoftKey + L"\\" + product, view);
      if (!java.empty()) return java;
    }
  }
  return {};
}

std::wstring javaOnPath(const std::wstring& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring java = javaIn(path.substr(start, end - start));
    if (!java.empty()) return java;
    start = end + 1;
  }
  return {};
}

std::wstring environmentVariable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

}  // namespace

JavaPlaces javaPlacesOfThisProcess() {
  return {environmentVariable(L"JAVA_HOME"), HKEY_LOCAL_MACHINE, L"Software\\JavaSoft", environmentVariable(L"PATH")};
}

std::wstring javaInHome(const std::wstring& home) { return javaOfHome(home); }

std::wstring findJava(const JavaPlaces& places, std::wstring* reason) {
  std::wstring java = javaOfHome(places.javaHome);
  const wchar_t* where = L"JAVA_HOME";
  if (java.empty()) {
    java = javaInRegistry(places);
    where = L"the Java registered under HKEY_LOCAL_MACHINE\\Software\\JavaSoft";
  }
  if (java.empty()) {
    java = javaOnPath(places.path);
    where = L"the first java.exe on PATH";
  }
  if (reason != nullptr) *reason = where;
  return java;
}

}  // namespace vokel
