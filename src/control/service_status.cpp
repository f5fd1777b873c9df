// ServiceManager._status: what the service control manager knows of a
// service's state, handed to the sink's status(IIIIIII)V.
#include "control.h"
#include "zav_natives.h"

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1status(JNIEnv* env, jclass, jstring machine,
                                                                           jstring name, jobject sink) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  jmethodID deliver = sinkMethod(env, sink, "status", "(IIIIIII)V");
  if (deliver == nullptr) return kJavaExceptionPending;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS, &manager, &service)) {
    return error;
  }
  strings.releaseAll();

  SERVICE_STATUS_PROCESS status;
  DWORD needed;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return lastError();
  }
  env->CallVoidMethod(sink, deliver, static_cast<jint>(status.dwCurrentState), static_cast<jint>(status.dwProcessId),
                      static_cast<jint>(status.dwWin32ExitCode), static_cast<jint>(status.dwServiceSpecificExitCode),
                      static_cast<jint>(status.dwControlsAccepted), static_cast<jint>(status.dwCheckPoint),
                      static_cast<jint>(status.dwWaitHint));
  return javaExceptionPending(env) ? kJavaExceptionPending : 0;
}
