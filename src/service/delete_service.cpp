// Removal of a Windows NT service.
#include "service.h"
#include "zav_natives.h"

namespace {

constexpr char kNoServiceName[] = "Can't delete service without a name.";

}  // namespace

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService(JNIEnv* env, jobject, jstring serviceName) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, kServiceManagerAccess));
  if (!manager) {
    setErrorDescription("Can't open SCM.", true);
    return JNI_FALSE;
  }

  JavaStrings strings(env);
  if (serviceName == nullptr) {
    setErrorDescription(kNoServiceName, false);
    return JNI_FALSE;
  }
  const char* name = strings.convert(serviceName);
  if (name == nullptr) return JNI_FALSE;  // out of memory; the VM's exception is pending

  ServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_ALL_ACCESS));
  if (!service) {
    setErrorDescription("Can't open service.", true);
    return JNI_FALSE;
  }
  strings.releaseAll();

  SERVICE_STATUS status;
  if (!QueryServiceStatus(service.get(), &status)) {
    setErrorDescription("Can't query service status.", true);
    return JNI_FALSE;
  }
  if (status.dwCurrentState != SERVICE_STOPPED && !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    setErrorDescription("Can't stop service.", true);
    return JNI_FALSE;
  }
  if (!DeleteService(service.get())) {
    setErrorDescription("Can't delete service.", true);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}
