// An open registry key, closed when it goes out of scope.
#pragma once

#include <windows.h>

class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  // The out-parameter of RegOpenKeyExW and RegCreateKeyExW. A key held
  // before is closed first, so no handle is ever lost.
  HKEY* put() {
    close();
    return &key_;
  }

  // Hands the key to the caller, who closes it from then on.
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }

 private:
  void close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

// Opens the key at `path` below `parent` with full access, creating it and
// any missing key above it first; a key created here gets the class text
// "REG_SZ". The status is the registry's.
// `disposition`, when given, tells whether the key was created or opened.
inline LONG createKey(HKEY parent, const wchar_t* path, RegistryKey& key, DWORD* disposition = nullptr) {
  // The class is a text, not a value type; Windows only reads it.
  static constexpr wchar_t kNewKeyClass[] = L"REG_SZ";
  return RegCreateKeyExW(parent, path, 0, const_cast<wchar_t*>(kNewKeyClass), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key.put(), disposition);
}
