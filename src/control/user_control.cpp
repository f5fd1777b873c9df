// ServiceManager._control: one user-defined control code (128 to 255) sent
// to a service of this machine or another, such as the launcher's thread
// dump request.
#include "control.h"
#include "zav_natives.h"

// Windows accepts only these codes from a caller; the others are its own.
constexpr jint kFirstUserControl = 128;
constexpr jint kLastUserControl = 255;

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1control(JNIEnv* env, jclass, jstring machine,
                                                                           jstring name, jint code) {
  if (code < kFirstUserControl || code > kLastUserControl) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error =
          openService(machineName, serviceName, SC_MANAGER_CONNECT, SERVICE_USER_DEFINED_CONTROL, &manager, &service)) {
    return error;
  }
  SERVICE_STATUS status;
  if (!ControlService(service.get(), static_cast<DWORD>(code), &status)) return lastError();
  return 0;
}
