// The steps every ServiceManager native shares.
#include "control.h"

jint convertName(JavaStrings& strings, jstring name, const wchar_t** converted) {
  *converted = nullptr;
  if (name == nullptr) return kNoName;
  *converted = strings.convertName(name);
  if (*converted != nullptr) return 0;
  if (strings.refusedName()) return ERROR_INVALID_PARAMETER;
  return strings.outOfMemory() ? static_cast<jint>(ERROR_NOT_ENOUGH_MEMORY) : kJavaExceptionPending;
}

jint convertMachine(JavaStrings& strings, jstring machine, const wchar_t** converted) {
  *converted = nullptr;
  if (machine == nullptr) return 0;
  return convertName(strings, machine, converted);
}

jint openManager(const wchar_t* machine, DWORD managerAccess, ServiceHandle* manager) {
  manager->reset(OpenSCManagerW(machine, nullptr, managerAccess));
  return *manager ? 0 : lastError();
}

jint openService(const wchar_t* machine, const wchar_t* name, DWORD managerAccess, DWORD access,
                 ServiceHandle* manager, ServiceHandle* service) {
  if (const jint error = openManager(machine, managerAccess, manager)) return error;
  service->reset(openServiceByName(manager->get(), name, access));
  if (!*service) return lastError();
  return 0;
}

LONG machineRoot(const wchar_t* machine, RegistryKey* connected, HKEY* root) {
  *root = HKEY_LOCAL_MACHINE;
  if (machine == nullptr) return ERROR_SUCCESS;
  const LONG status = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, connected->put());
  if (status == ERROR_SUCCESS) *root = connected->get();
  return status;
}

jmethodID sinkMethod(JNIEnv* env, jobject sink, const char* name, const char* signature) {
  jclass cls = env->GetObjectClass(sink);
  if (cls == nullptr) return nullptr;
  jmethodID method = env->GetMethodID(cls, name, signature);
  env->DeleteLocalRef(cls);
  return method;
}

bool javaText(JNIEnv* env, const wchar_t* text, jstring* string) {
  *string = nullptr;
  if (text == nullptr) return true;
  *string = newJavaStringOfStored(env, text, wcslen(text));
  return *string != nullptr;
}
