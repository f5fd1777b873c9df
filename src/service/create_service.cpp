// Installation of a Windows NT service that runs the launcher, on this
// machine (SCM._createService) or another (ServiceManager._create).
#include "control.h"
#include "service.h"
#include "zav_natives.h"

namespace {

constexpr char kCantSaveProperties[] = "Can't save service properties in registry.";
constexpr char kAccountWithoutSid[] = "Can't create service: its account is no user or service account of this system.";
constexpr char kCantRegisterEvents[] = "Can't register the service as a source of the event log.";
constexpr char kEventSourceTaken[] =
    "Can't register the service as a source of the event log: another program's source has that name; install "
    "the service under another name.";

// True when the service control manager knows `name` already, marked for
// deletion or not; a name it cannot open for another reason (access denied)
// exists too.
bool serviceExists(SC_HANDLE manager, const wchar_t* name) {
  ServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_STATUS));
  return service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

SC_HANDLE createService(SC_HANDLE manager, const ServiceSettings& settings, const wchar_t* executable) {
  const DWORD startType = settings.autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  // A null account gives the local system account.
  return CreateServiceW(manager, settings.serviceName, settings.description, SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, executable, nullptr, nullptr,
                        nullptr, settings.userName, settings.password.get());
}

// The service just created becomes a source of the Application event log
// of its machine; when it cannot, the installation fails as a whole and
// leaves no service, no registration and the settings as they were.
bool registerEventsOrUndo(HKEY root, SC_HANDLE service, const ServiceSettings& settings,
                          ServicePropertiesSnapshot* previous) {
  const DWORD error = registerEventSource(root, settings.serviceName, settings.launcherPath);
  if (error == NO_ERROR) return true;
  SetLastError(error);
  setErrorDescription(error == ERROR_ALREADY_EXISTS ? kEventSourceTaken : kCantRegisterEvents, true);
  DeleteService(service);
  previous->restore();
  removeEventSource(root, settings.serviceName);
  return false;
}

}  // namespace

jboolean createLauncherService(ServiceSettings& settings, const wchar_t* machine) {
  if (!settings.strings.isName(settings.serviceName)) return recordRefusedName();

  // Quoted, so that a path with blanks names exactly the launcher.
  LauncherCommandLine executable(settings.launcherPath, nullptr);
  if (executable.get() == nullptr) {
    setErrorDescription(kNoMemoryForService, false);
    return JNI_FALSE;
  }

  ServiceHandle manager(OpenSCManagerW(machine, nullptr, kServiceManagerAccess));
  if (!manager) {
    setErrorDescription("Can't open SCM.", true);
    return JNI_FALSE;
  }
  // The settings key and the event source are in the machine's registry.
  RegistryKey connected;
  HKEY root;
  if (const LONG status = machineRoot(machine, &connected, &root)) {
    SetLastError(static_cast<DWORD>(status));
    setErrorDescription("Can't connect to the registry of the service's machine.", true);
    return JNI_FALSE;
  }

  // The settings key is readable by the service's account alone, beside
  // SYSTEM and Administrators: an account that cannot be named so (on the
  // service's machine) ends the installation before anything is written.
  AccountSid account;
  if (const DWORD error = account.resolve(settings.userName, machine)) {
    SetLastError(error);
    setErrorDescription(kAccountWithoutSid, true);
    return JNI_FALSE;
  }

  SettingValue values[kMostSettingValues];
  const int count = settingValues(settings, values);
  ServicePropertiesSnapshot previous;
  // A service of that name, running or being deleted, keeps reading its
  // settings: they are not touched, and creating it fails with Windows'
  // own reason. Should it be gone by now, it is created and its settings
  // written after all.
  if (serviceExists(manager.get(), settings.serviceName)) {
    ServiceHandle service(createService(manager.get(), settings, executable.get()));
    if (!service) {
      setErrorDescription("Can't create service.", true);
      return JNI_FALSE;
    }
    if (!previous.take(root, settings.serviceName, values, count) ||
        !saveServiceProperties(root, settings.serviceName, account, values, count)) {
      setErrorDescription(kCantSaveProperties, false);
      DeleteService(service.get());
      previous.restore();
      return JNI_FALSE;
    }
    return registerEventsOrUndo(root, service.get(), settings, &previous) ? JNI_TRUE : JNI_FALSE;
  }

  // Written before the service exists, so that it never starts without
  // them; put back as they were if the installation fails.
  if (!previous.take(root, settings.serviceName, values, count) ||
      !saveServiceProperties(root, settings.serviceName, account, values, count)) {
    setErrorDescription(kCantSaveProperties, false);
    previous.restore();
    return JNI_FALSE;
  }
  ServiceHandle service(createService(manager.get(), settings, executable.get()));
  if (!service) {
    setErrorDescription("Can't create service.", true);
    previous.restore();
    return JNI_FALSE;
  }
  return registerEventsOrUndo(root, service.get(), settings, &previous) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService(JNIEnv* env, jobject self,
                                                                          jobject descriptor) {
  // Declared first: its strings are given back after every handle is closed.
  ServiceSettings settings(env);
  if (!readServiceSettings(env, self, descriptor, &settings)) return JNI_FALSE;
  return createLauncherService(settings, nullptr);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1create(JNIEnv* env, jclass, jstring machine,
                                                                          jstring launcher, jobject descriptor) {
  ServiceSettings settings(env);
  JavaStrings machineText(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(machineText, machine, &machineName)) return error;
  // The error record, as SCM's installation leaves it, says why; its code is the answer.
  if (readServiceSettingsWithLauncher(env, launcher, descriptor, &settings) &&
      createLauncherService(settings, machineName)) {
    return 0;
  }
  const DWORD error = lastRecordedErrorCode();
  return error == ERROR_SUCCESS ? static_cast<jint>(ERROR_GEN_FAILURE) : static_cast<jint>(error);
}
