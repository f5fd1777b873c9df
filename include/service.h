// Service registration: descriptor reading, the service properties store,
// and the handles of the service control manager.
#pragma once

#include <jni.h>
#include <windows.h>

#include "bridge.h"
#include "registry_key.h"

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

// A secret (an account's password) in UTF-16, zero-terminated, on the
// heap; its memory is overwritten with zeros before it is freed.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Room for `length` units and the terminating zero, all zero. False
  // without memory.
  bool allocate(size_t length);
  // Null until a secret is held.
  const wchar_t* get() const { return text_; }
  wchar_t* data() { return text_; }
  size_t length() const { return length_; }
  void wipe();

 private:
  wchar_t* text_ = nullptr;
  size_t length_ = 0;
};

// The most launcher values beside ServiceClassName, ClassPath and WorkingDir
// that one installation writes.
inline constexpr int kMostRuntimeValues = 24;

// One launcher value of the descriptor: its name and text, or no text when
// it is not set (the value is then removed).
struct RuntimeValue {
  WideText name;
  WideText text;
};

// What a service descriptor says, plus the launcher path, for one install
// call. The characters are converted from the descriptor's Java strings in
// the order of the fields below and given back in that same order, by
// releaseServiceSettings or, at the latest, when the record goes out of
// scope. A field that was null in Java, or was not reached, stays null. The
// password and the launcher values are copies of their own; the password's
// is wiped when the record is released.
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
  SecretText password;  // for the service control manager only
  const wchar_t* launcherPath = nullptr;
  const wchar_t* workingDirectory = nullptr;
  RuntimeValue runtime[kMostRuntimeValues];
  int runtimeCount = 0;
  JavaStrings strings;
};

// Calls the descriptor's getters, converts their strings, checks the
// service name and finds the launcher through the caller's lookupForFile.
// False when the install call must end: the error record then says why,
// nothing stays converted, and a Java exception may be pending.
bool readServiceSettings(JNIEnv* env, jobject caller, jobject descriptor, ServiceSettings* settings);

// The same with the launcher path given (the launcher as the service's
// machine sees it) instead of looked up; a null launcher ends the call as a
// launcher that is not found does.
bool readServiceSettingsWithLauncher(JNIEnv* env, jstring launcher, jobject descriptor, ServiceSettings* settings);

// Installs the service that `settings` describe on `machine` (null: this
// one; else "\\NAME", reached through its service control manager and its
// remote registry): the settings key with its access list, the service, and
// its event source. A failure leaves the error record saying why and no
// service, registration or changed settings behind.
jboolean createLauncherService(ServiceSettings& settings, const wchar_t* machine);

// The launcher path that the caller's class gives for vokel.exe, or null when
// it is not found: lookupForFile is missing (logged), gave null, or threw.
jstring findServiceLauncher(JNIEnv* env, jobject caller);

// Gives back every converted string of `settings`, in the order of its
// fields, and wipes the password.
void releaseServiceSettings(ServiceSettings* settings);

// True when `name` may name a service and its settings key: 1 to 256
// characters, none of them '/', '\\' or a control character.
bool validServiceName(const wchar_t* name);

// The most values the settings key of one installation holds.
inline constexpr int kMostSettingValues = 3 + kMostRuntimeValues;

// One value of the settings key as an installation leaves it: written with
// `text`, or, when `text` is null, removed (`removeWhenUnset`) or kept as it
// was.
struct SettingValue {
  const wchar_t* name = nullptr;
  const wchar_t* text = nullptr;
  bool removeWhenUnset = false;
};

// The values an installation of `settings` leaves in the settings key:
// ServiceClassName, ClassPath and WorkingDir (kept when not given), then the
// launcher's runtime values. Returns their number.
int settingValues(const ServiceSettings& settings, SettingValue (&values)[kMostSettingValues]);

// The account a service runs as, for the settings key's access control:
// none for the local system account, else its SID.
class AccountSid {
 public:
  bool present() const { return present_; }
  PSID get() { return sid_; }
  // Sets the SID of `account` (as CreateServiceW takes it; null for the
  // local system account), a user account looked up on `machine` (null:
  // this one; ".\\name" is an account of that machine). 0, or the error:
  // Windows' code of a failed lookup, or ERROR_INVALID_SERVICE_ACCOUNT for
  // an account that is no user or service account (a group).
  DWORD resolve(const wchar_t* account, const wchar_t* machine = nullptr);

 private:
  bool present_ = false;
  BYTE sid_[SECURITY_MAX_SID_SIZE] = {};
};

// The access control of a settings key (see openSettingsKey), held in
// memory of its own: an absolute security descriptor with a protected list.
class SettingsKeySecurity {
 public:
  SettingsKeySecurity() = default;
  SettingsKeySecurity(const SettingsKeySecurity&) = delete;
  SettingsKeySecurity& operator=(const SettingsKeySecurity&) = delete;

  // False, with Windows' code as the last error, when a step failed.
  bool build(AccountSid& account);
  PSECURITY_DESCRIPTOR get() { return &descriptor_; }

 private:
  static constexpr size_t kAceRoom = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE;
  SECURITY_DESCRIPTOR descriptor_ = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
  // DWORD-aligned, as an access list must be.
  DWORD acl_[(sizeof(ACL) + 4 * kAceRoom) / sizeof(DWORD) + 1] = {};
};

// Opens <root>\Software\Tobrinel\Ostrelvane\<serviceName> (root: a machine's
// HKEY_LOCAL_MACHINE, this one's or a connected one) with
// full access, creating it when missing, and gives it its own protected
// access list: full access for SYSTEM and Administrators, read access for
// `account` when it is another account (and the right to create subkeys on
// the key itself, for the launcher's run record), nothing inherited. A key that
// exists gets that list too, and a run record that is not `account`'s is
// deleted. The status is the registry's.
LONG openSettingsKey(HKEY root, const wchar_t* serviceName, AccountSid& account, RegistryKey& key);

// Writes `values` to the settings key of `serviceName` below `root` (see
// openSettingsKey). False when any step failed.
bool saveServiceProperties(HKEY root, const wchar_t* serviceName, AccountSid& account, const SettingValue* values,
                           int count);

// What the settings key of one service held before an installation wrote
// it: whether the key existed, each value that the installation replaces or
// removes, and the key's owner, group and access list, which installation
// replaces for the service's account. restore() puts it back as it was
// (values that were replaced, the access list, a key that did not exist
// removed), so that an installation that fails leaves the settings of
// whatever service already runs under that name untouched.
class ServicePropertiesSnapshot {
 public:
  ServicePropertiesSnapshot() = default;
  ~ServicePropertiesSnapshot();
  ServicePropertiesSnapshot(const ServicePropertiesSnapshot&) = delete;
  ServicePropertiesSnapshot& operator=(const ServicePropertiesSnapshot&) = delete;

  // False when the key could not be read whole; restore() then does nothing.
  // `values` and `root` (a machine's HKEY_LOCAL_MACHINE) must outlive the
  // snapshot.
  bool take(HKEY root, const wchar_t* serviceName, const SettingValue* values, int count);
  void restore() const;

 private:
  bool taken(const wchar_t* serviceName);

  struct Value {
    bool present = false;
    DWORD type = REG_NONE;
    BYTE* data = nullptr;
    DWORD size = 0;
  };
  HKEY root_ = HKEY_LOCAL_MACHINE;
  ByteText security_;  // of a key that existed: owner, group and access list
  const wchar_t* serviceName_ = nullptr;
  const SettingValue* names_ = nullptr;
  int count_ = 0;
  bool keyExisted_ = false;
  Value values_[kMostSettingValues];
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

// Registers `serviceName` as a source of the Application event log
// (<root>\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>,
// root a machine's HKEY_LOCAL_MACHINE),
// whose messages are the launcher's message table at `launcherPath`; a
// registration of the launcher that is there is brought up to date. 0, or
// the error: ERROR_INVALID_NAME for a name that would reach another key,
// ERROR_ALREADY_EXISTS for another program's source of that name, which
// is left as it is.
DWORD registerEventSource(HKEY root, const wchar_t* serviceName, const wchar_t* launcherPath);

// Deletes the event source of `serviceName` when it is the launcher's, and
// nothing else; a source that is not there or is another program's, or a
// name that would reach another key, is passed over.
void removeEventSource(HKEY root, const wchar_t* serviceName);
