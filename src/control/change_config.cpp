// ServiceManager._changeConfig: changes settings of an installed service in
// place, on this machine or another, through ChangeServiceConfigW and
// ChangeServiceConfig2W. The Java side changes one setting per call, so that
// a failure names it, and puts back what it changed before when a later one
// fails.
#include <wchar.h>

#include "control.h"
#include "zav_natives.h"

namespace {

constexpr jint kLeft = -1;               // a number or flag that is not changed
constexpr jint kFailureActionsLeft = -2;  // the failure actions' reset period: not changed
constexpr wchar_t kDependencySeparator = L'/';  // never part of a service name

// What the change asks for, read before any Windows call. A null text and
// kLeft leave a setting as it is.
struct Change {
  jint startType = kLeft;  // SERVICE_AUTO_START, SERVICE_DEMAND_START or SERVICE_DISABLED
  const wchar_t* displayName = nullptr;
  const wchar_t* account = nullptr;  // as ChangeServiceConfigW takes it
  SecretText password;               // with the account only; none: kept as Windows holds it
  const wchar_t* dependencies = nullptr;  // names separated by '/'; empty: none
  const wchar_t* description = nullptr;   // empty: none
  jint delayedAutoStart = kLeft;
  jint failureResetSeconds = kFailureActionsLeft;  // -1: no failure actions
  HeapBlock actions;
  DWORD actionCount = 0;
  jint onNonCrashFailures = kLeft;
  jint preshutdownMillis = kLeft;
  jboolean secureSettingsKey = JNI_FALSE;  // give the new account read access to the settings key
};

// The Java copy of the password, copied and then overwritten with zeros.
bool readPassword(JNIEnv* env, DescriptorGetters& get, SecretText* password) {
  jbyteArray bytes = nullptr;
  if (!get.bytes("nativePassword", &bytes)) return false;
  if (bytes == nullptr) return true;
  const jsize size = env->GetArrayLength(bytes);
  const bool copied = password->allocate(static_cast<size_t>(size) / sizeof(wchar_t));
  if (copied) {
    env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(password->length() * sizeof(wchar_t)),
                            reinterpret_cast<jbyte*>(password->data()));
  }
  const jbyte zero = 0;
  for (jsize i = 0; i < size; ++i) env->SetByteArrayRegion(bytes, i, 1, &zero);
  env->DeleteLocalRef(bytes);
  return copied;
}

// 0, or why the change could not be read: an exception is pending, or there
// was no memory.
jint readChange(JNIEnv* env, jobject record, JavaStrings& strings, Change* change) {
  DescriptorGetters get(env, record);
  jint count = 0;
  if (!get.number("nativeStartType", &change->startType) ||
      !get.text("nativeDisplayName", strings, &change->displayName) ||
      !get.text("nativeAccount", strings, &change->account) || !readPassword(env, get, &change->password) ||
      !get.text("nativeDependencies", strings, &change->dependencies) ||
      !get.text("nativeDescription", strings, &change->description) ||
      !get.number("nativeDelayedAutoStart", &change->delayedAutoStart) ||
      !get.number("nativeFailureResetSeconds", &change->failureResetSeconds) ||
      !get.number("nativeActionCount", &count) ||
      !get.number("nativeOnNonCrashFailures", &change->onNonCrashFailures) ||
      !get.number("nativePreshutdownMillis", &change->preshutdownMillis) ||
      !get.flag("nativeSecureSettingsKey", &change->secureSettingsKey)) {
    return javaFailure(env);
  }
  if (count <= 0) return 0;
  if (!change->actions.allocate(static_cast<DWORD>(count) * sizeof(SC_ACTION))) return ERROR_NOT_ENOUGH_MEMORY;
  change->actionCount = static_cast<DWORD>(count);
  SC_ACTION* actions = change->actions.as<SC_ACTION>();
  for (jint i = 0; i < count; ++i) {
    jint type = 0;
    jint delay = 0;
    if (!get.indexed("nativeActionType", i, &type) || !get.indexed("nativeActionDelayMillis", i, &delay)) {
      return javaFailure(env);
    }
    actions[i].Type = static_cast<SC_ACTION_TYPE>(type);
    actions[i].Delay = static_cast<DWORD>(delay);
  }
  return 0;
}

// The dependencies as Windows takes them: each name ended by a zero, and the
// list by one more; an empty list is a lone pair of zeros.
bool dependencyList(const wchar_t* names, WideText* list) {
  const size_t length = wcslen(names);
  if (!list->allocate(length + 1)) return false;
  for (size_t i = 0; i < length; ++i) list->data()[i] = names[i] == kDependencySeparator ? L'\0' : names[i];
  list->data()[length] = L'\0';  // allocate() sets the one after it
  return true;
}

jint changeLevel(SC_HANDLE service, DWORD level, void* info) {
  return ChangeServiceConfig2W(service, level, info) ? 0 : lastError();
}

// SE_SHUTDOWN_NAME enabled while any call that needs it runs: Windows
// refuses failure actions that restart the computer without it. The
// service control manager checks the token it sees of the caller: the
// calling thread's own while it impersonates, the process's otherwise (and
// for another machine's manager that tracks the caller's identity
// statically). So it is enabled in the process's token, and in the
// thread's too when there is one; never a thread token of this code's own
// (ImpersonateSelf), which would hide an impersonation the caller chose.
// In the process's token the first of the calls in progress enables it and
// keeps the state it found; the last puts that state back, so that
// concurrent calls never disable it under each other. Constant-initialised,
// so loading the library runs no code; under shutdownLock.
SRWLOCK shutdownLock = SRWLOCK_INIT;
int shutdownUsers = 0;
HANDLE shutdownToken = nullptr;         // the process's token while a user enabled it
TOKEN_PRIVILEGES shutdownBefore = {};  // the state AdjustTokenPrivileges found

// Enables the privilege in `token`; `before` gets the state it replaced, a
// count of 0 when it changed nothing (it was enabled already, or the
// account lacks it: Windows' own refusal of the change then says so).
void enableShutdown(HANDLE token, TOKEN_PRIVILEGES* before) {
  TOKEN_PRIVILEGES wanted = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
  *before = TOKEN_PRIVILEGES{};
  DWORD size = sizeof *before;
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &wanted.Privileges[0].Luid) ||
      !AdjustTokenPrivileges(token, FALSE, &wanted, sizeof *before, before, &size)) {
    before->PrivilegeCount = 0;
  }
}

void restoreShutdown(HANDLE token, TOKEN_PRIVILEGES* before) {
  if (before->PrivilegeCount != 0) AdjustTokenPrivileges(token, FALSE, before, 0, nullptr, nullptr);
}

class ShutdownPrivilege {
 public:
  ShutdownPrivilege() {
    AcquireSRWLockExclusive(&shutdownLock);
    if (shutdownUsers++ == 0) enableInProcess();
    ReleaseSRWLockExclusive(&shutdownLock);
    // The thread's token is this thread's alone: no lock, no count. Opened
    // as the process, as the impersonated account may not open its own
    // token; none (ERROR_NO_TOKEN) when the thread does not impersonate.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &threadToken_)) {
      enableShutdown(threadToken_, &threadBefore_);
    } else {
      threadToken_ = nullptr;
    }
  }
  ~ShutdownPrivilege() {
    if (threadToken_ != nullptr) {
      restoreShutdown(threadToken_, &threadBefore_);
      CloseHandle(threadToken_);
    }
    AcquireSRWLockExclusive(&shutdownLock);
    if (--shutdownUsers == 0 && shutdownToken != nullptr) {
      restoreShutdown(shutdownToken, &shutdownBefore);
      CloseHandle(shutdownToken);
      shutdownToken = nullptr;
    }
    ReleaseSRWLockExclusive(&shutdownLock);
  }
  ShutdownPrivilege(const ShutdownPrivilege&) = delete;
  ShutdownPrivilege& operator=(const ShutdownPrivilege&) = delete;

 private:
  // Under the lock.
  static void enableInProcess() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &shutdownToken)) {
      shutdownToken = nullptr;
      return;
    }
    enableShutdown(shutdownToken, &shutdownBefore);
  }

  HANDLE threadToken_ = nullptr;
  TOKEN_PRIVILEGES threadBefore_ = {};
};

bool restartsTheComputer(const SC_ACTION* actions, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (actions[i].Type == SC_ACTION_REBOOT) return true;
  }
  return false;
}

// The failure actions; one that restarts the computer with the caller's
// shutdown privilege enabled for this call alone.
jint changeFailureActions(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW* actions) {
  if (!restartsTheComputer(actions->lpsaActions, actions->cActions)) {
    return changeLevel(service, SERVICE_CONFIG_FAILURE_ACTIONS, actions);
  }
  ShutdownPrivilege privilege;
  return changeLevel(service, SERVICE_CONFIG_FAILURE_ACTIONS, actions);
}

// The settings of ChangeServiceConfigW; SERVICE_NO_CHANGE and null leave them.
jint changeMain(SC_HANDLE service, Change& change) {
  WideText list;
  if (change.dependencies != nullptr && !dependencyList(change.dependencies, &list)) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD startType = change.startType == kLeft ? SERVICE_NO_CHANGE : static_cast<DWORD>(change.startType);
  // Java gives a built-in account an empty password; none keeps the one Windows holds.
  const wchar_t* password = change.account == nullptr ? nullptr : change.password.get();
  const bool any = startType != SERVICE_NO_CHANGE || change.displayName != nullptr || change.account != nullptr ||
                   change.dependencies != nullptr;
  if (!any) return 0;
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            change.dependencies == nullptr ? nullptr : list.get(), change.account, password,
                            change.displayName)) {
    return lastError();
  }
  return 0;
}

// The settings of ChangeServiceConfig2W, one level at a time.
jint changeMore(SC_HANDLE service, const Change& change) {
  if (change.description != nullptr) {
    SERVICE_DESCRIPTIONW description = {const_cast<wchar_t*>(change.description)};
    if (const jint error = changeLevel(service, SERVICE_CONFIG_DESCRIPTION, &description)) return error;
  }
  if (change.delayedAutoStart != kLeft) {
    SERVICE_DELAYED_AUTO_START_INFO delayed = {change.delayedAutoStart != 0};
    if (const jint error = changeLevel(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) return error;
  }
  if (change.failureResetSeconds != kFailureActionsLeft) {
    // No actions but a list that is not null: Windows deletes the actions.
    SC_ACTION none = {SC_ACTION_NONE, 0};
    SERVICE_FAILURE_ACTIONSW actions = {};
    actions.dwResetPeriod = change.failureResetSeconds < 0 ? 0 : static_cast<DWORD>(change.failureResetSeconds);
    actions.cActions = change.actionCount;
    actions.lpsaActions = change.actionCount == 0 ? &none : change.actions.as<SC_ACTION>();
    if (const jint error = changeFailureActions(service, &actions)) return error;
  }
  if (change.onNonCrashFailures != kLeft) {
    SERVICE_FAILURE_ACTIONS_FLAG flag = {change.onNonCrashFailures != 0};
    if (const jint error = changeLevel(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return error;
  }
  if (change.preshutdownMillis != kLeft) {
    SERVICE_PRESHUTDOWN_INFO preshutdown = {static_cast<DWORD>(change.preshutdownMillis)};
    if (const jint error = changeLevel(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) return error;
  }
  return 0;
}

// The settings key keeps its access list as installation gives it: read
// access for the service's account, now the new one, which is an account of
// the service's machine; that machine's key is reached through its remote
// registry.
jint secureSettingsKey(const wchar_t* machine, const wchar_t* serviceName, const Change& change) {
  if (!change.secureSettingsKey || change.account == nullptr) return 0;
  AccountSid account;
  if (const DWORD error = account.resolve(change.account, machine)) return static_cast<jint>(error);
  RegistryKey connected;
  HKEY root;
  if (const LONG status = machineRoot(machine, &connected, &root)) return static_cast<jint>(status);
  RegistryKey key;
  return static_cast<jint>(openSettingsKey(root, serviceName, account, key));
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1changeConfig(JNIEnv* env, jclass, jstring machine,
                                                                                 jstring name, jobject record) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  Change change;
  if (const jint error = readChange(env, record, strings, &change)) return error;

  // SERVICE_START: failure actions that restart the service need it.
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT,
                                     SERVICE_CHANGE_CONFIG | SERVICE_START, &manager, &service)) {
    return error;
  }
  if (const jint error = changeMain(service.get(), change)) return error;
  change.password.wipe();
  if (const jint error = changeMore(service.get(), change)) return error;
  return secureSettingsKey(machineName, serviceName, change);
}
