// Reading the registry: a key guard and string values.
#pragma once

#include <windows.h>

#include <string>

namespace vokel {

// A registry key, closed when it goes out of scope.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// The data of a REG_SZ or REG_EXPAND_SZ value (the latter expanded), without
// its terminating zeros. False when the value is missing or of another type.
bool readString(HKEY key, const wchar_t* name, std::wstring* text);
// The same, as the bytes that the ANSI functions give back: for text that
// zav.dll stored, exactly the bytes it wrote.
bool readString(HKEY key, const char* name, std::string* bytes);

}  // namespace vokel
