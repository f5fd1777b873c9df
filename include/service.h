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
  // Closes the handle held, if any, and holds `handle`.
  void reset(SC_HANDLE handle) {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
    handle_ = handle;
  }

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

  const wchar_t* serviceName = nullptr;
  const wchar_t* serviceClassName = nullptr;
  const wchar_t* description = nullptr;
  const wchar_t* classPath = nullptr;
  jboolean autoStart = JNI_FALSE;
  const wchar_t* userName = nullptr;
  const wchar_t* password = nullptr;  // for the service control manager only
  const wchar_t* launcherPath = nullptr;
  const wchar_t* workingDirectory = nullptr;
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
bool saveServiceProperties(const wchar_t* serviceName, const wchar_t* serviceClassName, const wchar_t* classPath,
                           const wchar_t* workingDirectory);

// What the service properties key of one service held before an
// installation wrote it: whether the key existed, and each value that
// saveServiceProperties replaces. restore() puts it back as it was (values
// that were replaced, a key that did not exist removed), so that an
// installation that fails leaves the settings of whatever service already
// runs under that name untouched.
class ServicePropertiesSnapshot {
 public:
  ServicePropertiesSnapshot() = default;
  ~ServicePropertiesSnapshot();
  ServicePropertiesSnapshot(const ServicePropertiesSnapshot&) = delete;
  ServicePropertiesSnapshot& operator=(const ServicePropertiesSnapshot&) = delete;

  // False when the key could not be read whole; restore() then does nothing.
  bool take(const wchar_t* serviceName);
  void restore() const;

  // ServiceClassName, ClassPath, WorkingDir.
  static constexpr int kValueCount = 3;

 private:
  bool taken(const wchar_t* serviceName);

  struct Value {
    bool present = false;
    DWORD type = REG_NONE;
    BYTE* data = nullptr;
    DWORD size = 0;
  };
  const wchar_t* serviceName_ = nullptr;
  bool keyExisted_ = false;
  Value values_[kValueCount];
};

// The launcher path in double quotes, followed, when `argument` is not null,
// by one blank and the argument. Built to its full length, however long;
// get() is null when there was no memory for it.
class LauncherCommandLine {
 public:
  LauncherCommandLine(const wchar_t* launcherPath, const wchar_t* argument);
  LauncherCommandLine(const LauncherCommandLine&) = delete;
  LauncherCommandLine& operator=(const LauncherCommandLine&) = delete;

  const wchar_t* get() const { return text_.get(); }
  // Bytes, the terminating zero included.
  size_t size() const { return (text_.length() + 1) * sizeof(wchar_t); }

 private:
  WideText text_;
};

// Opens the service `name` with `access`. A service that an earlier version
// of the library installed under a name with non-ASCII letters was stored
// under that name's ANSI reading (see legacyStoredForm); it is opened by that
// name when the name itself finds no service.
SC_HANDLE openServiceByName(SC_HANDLE manager, const wchar_t* name, DWORD access);
