// ServiceManager._remove: one stop request, then the service marked for
// deletion, on this machine or another; the Java side waits if asked to.
#include "control.h"
#include "zav_natives.h"

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1remove(JNIEnv* env, jclass, jstring machine,
                                                                           jstring name) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT,
                                     SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE, &manager, &service)) {
    return error;
  }
  // A service that is stopped, stopping or still starting cannot take the
  // stop; it is marked for deletion all the same and goes once it stops.
  SERVICE_STATUS status;
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return lastError();
  }
  if (!DeleteService(service.get())) return lastError();
  // The event source installation registered, in that machine's registry;
  // another program's of that name stays.
  RegistryKey connected;
  HKEY root;
  if (machineRoot(machineName, &connected, &root) == ERROR_SUCCESS) removeEventSource(root, serviceName);
  return 0;
}
