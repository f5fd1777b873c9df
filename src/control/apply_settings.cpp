// ServiceManager._applySettings: the settings of a service descriptor that
// CreateServiceW does not take, applied to the service just installed. A
// setting that fails deletes the service, so that an installation either
// completes or leaves no service behind.
#include <wchar.h>

#include "control.h"
#include "zav_natives.h"

namespace {

constexpr wchar_t kDependencySeparator = L'/';  // never part of a service name

// What the descriptor asks for, read before any Windows call.
struct Settings {
  const wchar_t* description = nullptr;   // null: the display name only
  const wchar_t* dependencies = nullptr;  // names separated by '/'; null: none
  jboolean delayedAutoStart = JNI_FALSE;
  jint failureResetSeconds = -1;  // -1: no failure actions
  jboolean onNonCrashFailures = JNI_FALSE;
  jint preshutdownMillis = 0;  // 0: Windows' default
  SC_ACTION* restarts = nullptr;
  DWORD restartCount = 0;
};

// 0, or why the settings could not be read: an exception is pending, or
// there was no memory.
jint readSettings(JNIEnv* env, jobject descriptor, JavaStrings& strings, HeapBlock* restarts, Settings* settings) {
  DescriptorGetters get(env, descriptor);
  jint count = 0;
  if (!get.text("nativeDescription", strings, &settings->description) ||
      !get.text("nativeDependencies", strings, &settings->dependencies) ||
      !get.flag("isDelayedAutoStart", &settings->delayedAutoStart) ||
      !get.number("nativeFailureResetSeconds", &settings->failureResetSeconds) ||
      !get.flag("nativeFailureActionsOnNonCrash", &settings->onNonCrashFailures) ||
      !get.number("nativePreshutdownMillis", &settings->preshutdownMillis) ||
      !get.number("nativeRestartCount", &count)) {
    return javaExceptionPending(env) ? kJavaExceptionPending : static_cast<jint>(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (count <= 0) return 0;
  if (!restarts->allocate(static_cast<DWORD>(count) * sizeof(SC_ACTION))) return ERROR_NOT_ENOUGH_MEMORY;
  settings->restarts = restarts->as<SC_ACTION>();
  settings->restartCount = static_cast<DWORD>(count);
  for (jint i = 0; i < count; ++i) {
    jint delay = 0;
    if (!get.indexed("nativeRestartDelayMillis", i, &delay)) return kJavaExceptionPending;
    settings->restarts[i].Type = SC_ACTION_RESTART;
    settings->restarts[i].Delay = static_cast<DWORD>(delay);
  }
  return 0;
}

// The dependencies as Windows takes them: each name ended by a zero, and
// the list by one more.
bool dependencyList(const wchar_t* names, WideText* list) {
  const size_t length = wcslen(names);
  if (!list->allocate(length + 1)) return false;
  for (size_t i = 0; i < length; ++i) list->data()[i] = names[i] == kDependencySeparator ? L'\0' : names[i];
  list->data()[length] = L'\0';  // allocate() sets the one after it
  return true;
}

jint change(SC_HANDLE service, DWORD level, void* info) {
  return ChangeServiceConfig2W(service, level, info) ? 0 : lastError();
}

jint apply(SC_HANDLE service, const Settings& settings) {
  if (settings.dependencies != nullptr) {
    WideText list;
    if (!dependencyList(settings.dependencies, &list)) return ERROR_NOT_ENOUGH_MEMORY;
    if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, list.get(), nullptr, nullptr, nullptr)) {
      return lastError();
    }
  }
  if (settings.description != nullptr) {
    SERVICE_DESCRIPTIONW description = {const_cast<wchar_t*>(settings.description)};
    if (const jint error = change(service, SERVICE_CONFIG_DESCRIPTION, &description)) return error;
  }
  if (settings.delayedAutoStart) {
    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    if (const jint error = change(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) return error;
  }
  if (settings.failureResetSeconds >= 0) {
    SERVICE_FAILURE_ACTIONSW actions = {};
    actions.dwResetPeriod = static_cast<DWORD>(settings.failureResetSeconds);
    actions.cActions = settings.restartCount;
    actions.lpsaActions = settings.restarts;
    if (const jint error = change(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) return error;
  }
  if (settings.onNonCrashFailures) {
    // Also when the launcher ends with an exit code of its own, not only
    // when its process dies without reporting. Off is Windows' default.
    SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
    if (const jint error = change(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return error;
  }
  if (settings.preshutdownMillis > 0) {
    SERVICE_PRESHUTDOWN_INFO preshutdown = {static_cast<DWORD>(settings.preshutdownMillis)};
    if (const jint error = change(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) return error;
  }
  return 0;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1applySettings(JNIEnv* env, jclass, jstring machine,
                                                                                  jstring name, jobject descriptor) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  Settings settings;
  HeapBlock restarts;
  if (const jint error = readSettings(env, descriptor, strings, &restarts, &settings)) return error;

  // SERVICE_START: failure actions that restart the service need it.
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT,
                                     SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE, &manager, &service)) {
    return error;
  }
  const jint error = apply(service.get(), settings);
  if (error != 0) {
    DeleteService(service.get());  // its own failure would hide the reason
    // The event source installation registered, in that machine's registry.
    RegistryKey connected;
    HKEY root;
    if (machineRoot(machineName, &connected, &root) == ERROR_SUCCESS) removeEventSource(root, serviceName);
  }
  return error;
}
