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

// Ends an install call that the VM could not give memory to (an exception
// is then pending) or that could not build its launcher command line.
inline constexpr char kNoMemoryForService[] = "Can't create service: out of memory.";

// What a service descriptor says, plus the launcher path, for one install
// call. The characters are converted from the descriptor's Java strings in
// the order of the fields below and given back in that same order, by
// releaseServiceSettings or, at the latest, when the record goes out of
// scope. A field that was null in Java, or was not reached, stays null.
struct ServiceSettings {
  explicit ServiceSettings(JNIEnv* env) : strings(env) {}
  ~ServiceSettings();  // releaseServiceSettings
  ServiceSettings(const ServiceSettings&) = delete;
  ServiceSettings& operator=(const ServiceSettings&) = delete;

  const char* serviceName = nullptr;
  const char* serviceClassName = nullptr;
  const char* description = nullptr;
  const char* classPath = nullptr;
  jboolean autoStart = JNI_FALSE;
  const char* userName = nullptr;
  const char* password = nullptr;  // for the service control manager only
  const char* launcherPath = nullptr;
  const char* workingDirectory = nullptr;
  JavaStrings strings;
};

// Calls the descriptor's eight getters, converts their strings and finds the
// launcher through the caller's lookupForFile. False when the install call
// must end: the error record then says why, nothing stays converted, and a
// Java exception may be pending.
bool readServiceSettings(JNIEnv* env, jobject caller, jobject descriptor, ServiceSettings* settings);

// The launcher path that the caller's class gives for vokel.exe, or null when
// it is not found: lookupForFile is missing (logged), gave null, or threw.
jstring findServiceLauncher(JNIEnv* env, jobject caller);

// Gives back every converted string of `settings`, in the order of its fields.
void releaseServiceSettings(ServiceSettings* settings);

// Writes ServiceClassName, ClassPath and WorkingDir below
// HKEY_LOCAL_MACHINE\Software\Tobrinel\Ostrelvane\<serviceName>; a null value
// is skipped and keeps what the key held. False when any step failed.
bool saveServiceProperties(const char* serviceName, const char* serviceClassName, const char* classPath,
                           const char* workingDirectory);

// The launcher path in double quotes, followed, when `argument` is not null,
// by one blank and the argument. Built to its full length, however long;
// get() is null when there was no memory for it.
class LauncherCommandLine {
 public:
  LauncherCommandLine(const char* launcherPath, const char* argument);
  ~LauncherCommandLine();
  LauncherCommandLine(const LauncherCommandLine&) = delete;
  LauncherCommandLine& operator=(const LauncherCommandLine&) = delete;

  const char* get() const { return text_; }
  // Bytes, the terminating zero included.
  size_t size() const { return size_; }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
};
