// Installation of a Windows NT service that runs the launcher.
#include "service.h"
#include "zav_natives.h"

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService(JNIEnv* env, jobject self,
                                                                          jobject descriptor) {
  // Declared first: its strings are given back after every handle is closed.
  ServiceSettings settings(env);
  if (!readServiceSettings(env, self, descriptor, &settings)) return JNI_FALSE;

  // Quoted, so that a path with blanks names exactly the launcher.
  LauncherCommandLine executable(settings.launcherPath, nullptr);
  if (executable.get() == nullptr) {
    setErrorDescription(kNoMemoryForService, false);
    return JNI_FALSE;
  }
  DWORD startType = settings.autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;

  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, kServiceManagerAccess));
  if (!manager) {
    setErrorDescription("Can't open SCM.", true);
    return JNI_FALSE;
  }
  if (!saveServiceProperties(settings.serviceName, settings.serviceClassName, settings.classPath,
                             settings.workingDirectory)) {
    setErrorDescription("Can't save service properties in registry.", false);
    return JNI_FALSE;
  }
  // A null account gives the local system account.
  ServiceHandle service(CreateServiceA(manager.get(), settings.serviceName, settings.description, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, executable.get(),
                                       nullptr, nullptr, nullptr, settings.userName, settings.password));
  if (!service) {
    setErrorDescription("Can't create service.", true);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}
