// Removal of a Windows NT service.
#include "service.h"
#include "zav_natives.h"

namespace {

constexpr char kNoServiceName[] = "Can't delete service without a name.";
constexpr char kNoMemory[] = "Can't delete service: out of memory.";

// A stop that the service cannot take because it is already stopping, or
// not yet running (starting, or stopped meanwhile), does not keep it from
// being marked for deletion.
bool stopNeedNotWait(DWORD error) {
  return error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL || error == ERROR_SERVICE_NOT_ACTIVE;
}

}  // namespace

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService(JNIEnv* env, jobject, jstring serviceName) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, kServiceManagerAccess));
  if (!manager) {
    setErrorDescription("Can't open SCM.", true);
    return JNI_FALSE;
  }

  JavaStrings strings(env);
  if (serviceName == nullptr) {
    setErrorDescription(kNoServiceName, false);
    return JNI_FALSE;
  }
  const wchar_t* name = strings.convertName(serviceName);
  if (name == nullptr) {
    if (strings.refusedName()) return recordRefusedName();
    if (strings.outOfMemory()) setErrorDescription(kNoMemory, false);
    return JNI_FALSE;  // or the VM is out of memory, its exception pending
  }

  ServiceHandle service(openServiceByName(manager.get(), name, SERVICE_ALL_ACCESS));
  if (!service) {
    setErrorDescription("Can't open service.", true);
    return JNI_FALSE;
  }

  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) {
    setErrorDescription("Can't query service status.", true);
    return JNI_FALSE;
  }
  if (status.dwCurrentState != SERVICE_STOPPED && !ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
      !stopNeedNotWait(GetLastError())) {
    setErrorDescription("Can't stop service.", true);
    return JNI_FALSE;
  }
  if (!DeleteService(service.get())) {
    setErrorDescription("Can't delete service.", true);
    return JNI_FALSE;
  }
  removeEventSource(HKEY_LOCAL_MACHINE, name);
  return JNI_TRUE;
}
