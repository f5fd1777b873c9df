// RegistryKey's natives that read, write and delete values, and expand the
// environment variables of REG_EXPAND_SZ text. Value data crosses as bytes,
// exactly as the registry holds it; the Java class encodes and decodes it.
#include "registry_api.h"
#include "zav_natives.h"

namespace {

// Data up to this size is read and written through the stack, with one
// registry call; longer data takes a heap buffer of its exact size.
constexpr DWORD kStackData = 512;

// Where status[1] receives the value's type.
constexpr jsize kTypeIndex = 1;

// A new Java byte array of `size` bytes from `data`; null when the VM is out
// of memory (an exception is then pending).
jbyteArray newByteArray(JNIEnv* env, const BYTE* data, DWORD size) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(data));
  return array;
}

}  // namespace

JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryValue(JNIEnv* env, jclass, jlong handle,
                                                                                  jstring name, jintArray status) {
  JavaStrings strings(env);
  const wchar_t* valueName = strings.convertName(name);
  if (valueName == nullptr) {
    setStatus(env, status, conversionFailure(strings));
    return nullptr;
  }

  const HKEY key = keyOfHandle(handle);
  BYTE small[kStackData];
  DWORD type = REG_NONE;
  DWORD size = kStackData;
  LONG result = RegQueryValueExW(key, valueName, nullptr, &type, small, &size);
  const BYTE* data = small;
  ByteText large;
  // Longer data, which may grow again between the calls: read until it fits.
  while (result == ERROR_MORE_DATA) {
    if (!large.allocate(size)) {
      result = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(large.data()), &size);
    data = reinterpret_cast<const BYTE*>(large.get());
  }
  if (result != ERROR_SUCCESS) {
    setStatus(env, status, result);
    return nullptr;
  }
  // The status and the type in one call.
  const jint statusAndType[] = {ERROR_SUCCESS, static_cast<jint>(type)};
  env->SetIntArrayRegion(status, 0, kTypeIndex + 1, statusAndType);
  if (javaExceptionPending(env)) return nullptr;
  return newByteArray(env, data, size);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setValue(JNIEnv* env, jclass, jlong handle,
                                                                         jstring name, jint type, jbyteArray data) {
  JavaStrings strings(env);
  const wchar_t* valueName = strings.convertName(name);
  if (valueName == nullptr) return conversionFailure(strings);

  const jsize size = env->GetArrayLength(data);
  BYTE small[kStackData];
  ByteText large;
  BYTE* bytes = small;
  if (static_cast<DWORD>(size) > kStackData) {
    if (!large.allocate(static_cast<size_t>(size))) return ERROR_NOT_ENOUGH_MEMORY;
    bytes = reinterpret_cast<BYTE*>(large.data());
  }
  env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(bytes));
  if (javaExceptionPending(env)) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(keyOfHandle(handle), valueName, 0, static_cast<DWORD>(type), bytes, static_cast<DWORD>(size));
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteValue(JNIEnv* env, jclass, jlong handle,
                                                                            jstring name) {
  JavaStrings strings(env);
  const wchar_t* valueName = strings.convertName(name);
  if (valueName == nullptr) return conversionFailure(strings);
  return RegDeleteValueW(keyOfHandle(handle), valueName);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1expand(JNIEnv* env, jclass, jstring text,
                                                                          jintArray status) {
  JavaStrings strings(env);
  const wchar_t* source = strings.convert(text);
  if (source == nullptr) {
    setStatus(env, status, conversionFailure(strings));
    return nullptr;
  }
  // The size asked for counts the terminating zero; an environment
  // variable may change between the calls, so ask until the text fits.
  WideText expanded;
  DWORD units = ExpandEnvironmentStringsW(source, nullptr, 0);
  while (units != 0) {
    if (!expanded.allocate(units - 1)) {
      setStatus(env, status, ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    const DWORD needed = ExpandEnvironmentStringsW(source, expanded.data(), units);
    if (needed != 0 && needed <= units) {
      expanded.truncate(needed - 1);
      break;
    }
    units = needed;
  }
  if (units == 0) {
    setStatus(env, status, static_cast<jint>(GetLastError()));
    return nullptr;
  }
  if (!setStatus(env, status, ERROR_SUCCESS)) return nullptr;
  return newJavaString(env, expanded.get(), expanded.length());
}
