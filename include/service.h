// Service registration: descriptor reading, the service properties store,
// and the handles of the service control manager.
#pragma once

#include <jni.h>
#include <windows.h>

#include "bridge.h"

// A service control manager or service handle, closed when it goes out of
// scope.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Access asked of the service control manager by install and removal alike.
inline constexpr DWORD kServiceManagerAccess = SC_MANAGER_CREATE_SERVICE;
