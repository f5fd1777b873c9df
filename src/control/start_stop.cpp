// ServiceManager._start and _stop: one request each; the Java side waits.
#include "control.h"
#include "zav_natives.h"

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1start(JNIEnv* env, jclass, jstring machine,
                                                                         jstring name) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT, SERVICE_START, &manager, &service)) return error;
  // No start arguments: the service learns its name from Windows all the same.
  if (!StartServiceW(service.get(), 0, nullptr)) return lastError();
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1stop(JNIEnv* env, jclass, jstring machine,
                                                                         jstring name) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT, SERVICE_STOP, &manager, &service)) return error;
  SERVICE_STATUS status;
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
  return 0;
}
