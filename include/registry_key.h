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

  // The out-parameter of RegOpenKeyExA and RegCreateKeyExA. A key held
  // before is closed first, so no handle is ever lost.
  HKEY* put() {
    close();
    return &key_;
  }

 private:
  void close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};
