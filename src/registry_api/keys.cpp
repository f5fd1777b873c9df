// RegistryKey's natives that open, close, delete and describe keys and wait
// for their changes.
#include "registry_api.h"
#include "registry_key.h"
#include "zav_natives.h"

namespace {

// The views a key may be opened in; 0 is the process's own.
constexpr jint kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// What a change of a key is to Java: a subkey added or deleted, or a value
// set or deleted.
constexpr DWORD kChangeFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// A Windows handle closed when it goes out of scope.
class EventHandle {
 public:
  explicit EventHandle(HANDLE handle) : handle_(handle) {}
  ~EventHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1open(JNIEnv* env, jclass, jlong parent, jstring path,
                                                                     jint view, jboolean writable, jboolean create,
                                                                     jlongArray handle) {
  if ((view & ~kViewFlags) != 0 || view == kViewFlags) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* keyPath = strings.convertName(path);
  if (keyPath == nullptr) return conversionFailure(strings);

  // A key opened for reading asks for no more than reading needs, so that
  // it opens wherever the user may read.
  const REGSAM access = static_cast<REGSAM>((writable ? KEY_READ | KEY_WRITE : KEY_READ) | view);
  RegistryKey key;
  const LONG status = create ? RegCreateKeyExW(keyOfHandle(parent), keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               access, nullptr, key.put(), nullptr)
                             : RegOpenKeyExW(keyOfHandle(parent), keyPath, 0, access, key.put());
  if (status != ERROR_SUCCESS) return status;

  const jlong opened = handleOfKey(key.get());
  env->SetLongArrayRegion(handle, 0, 1, &opened);
  // The key closes here unless Java has it.
  if (javaExceptionPending(env)) return ERROR_INVALID_PARAMETER;
  key.release();
  return ERROR_SUCCESS;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1close(JNIEnv*, jclass, jlong handle) {
  return RegCloseKey(keyOfHandle(handle));
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteKey(JNIEnv* env, jclass, jlong handle,
                                                                          jstring subkey, jint view) {
  if ((view & ~kViewFlags) != 0) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* name = strings.convertName(subkey);
  if (name == nullptr) return conversionFailure(strings);
  // The view matters here: the name is looked up afresh, not through the
  // handle's own view.
  return RegDeleteKeyExW(keyOfHandle(handle), name, static_cast<REGSAM>(view), 0);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteTree(JNIEnv* env, jclass, jlong handle,
                                                                           jstring subkey) {
  JavaStrings strings(env);
  const wchar_t* name = strings.convertName(subkey);
  if (name == nullptr) return conversionFailure(strings);
  // RegDeleteTreeW with a subkey deletes the subkey itself as well; with an
  // empty name it would empty this key and leave it, which Java never asks.
  if (*name == L'\0') return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(keyOfHandle(handle), name);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryInfo(JNIEnv* env, jclass, jlong handle,
                                                                          jlongArray info) {
  DWORD subkeys = 0;
  DWORD longestSubkey = 0;
  DWORD values = 0;
  DWORD longestValueName = 0;
  DWORD longestValueData = 0;
  FILETIME lastWrite = {};
  const LONG status = RegQueryInfoKeyW(keyOfHandle(handle), nullptr, nullptr, nullptr, &subkeys, &longestSubkey,
                                       nullptr, &values, &longestValueName, &longestValueData, nullptr, &lastWrite);
  if (status != ERROR_SUCCESS) return status;
  // The order of RegistryKeyInfo's fields; the time in 100 ns units since 1601.
  const jlong fields[] = {subkeys,
                          values,
                          longestSubkey,
                          longestValueName,
                          longestValueData,
                          static_cast<jlong>((static_cast<ULONGLONG>(lastWrite.dwHighDateTime) << 32) |
                                             lastWrite.dwLowDateTime)};
  env->SetLongArrayRegion(info, 0, sizeof fields / sizeof fields[0], fields);
  return javaExceptionPending(env) ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1waitForChange(JNIEnv*, jclass, jlong handle,
                                                                              jboolean subtree, jint timeoutMillis) {
  // The wait registers on a handle of its own, closed at its end, which
  // ends the registration: one left on the caller's handle would outlive
  // the wait (Wine even keeps its first filter for every later wait on
  // that handle).
  RegistryKey watched;
  LONG status = RegOpenKeyExW(keyOfHandle(handle), nullptr, 0, KEY_NOTIFY, watched.put());
  if (status != ERROR_SUCCESS) return status;
  // An unnamed auto-reset event of this call alone.
  EventHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (event.get() == nullptr) return static_cast<jint>(GetLastError());
  status = RegNotifyChangeKeyValue(watched.get(), subtree ? TRUE : FALSE, kChangeFilter, event.get(), TRUE);
  if (status != ERROR_SUCCESS) return status;
  const DWORD timeout = timeoutMillis < 0 ? INFINITE : static_cast<DWORD>(timeoutMillis);
  switch (WaitForSingleObject(event.get(), timeout)) {
    case WAIT_OBJECT_0: return ERROR_SUCCESS;
    case WAIT_TIMEOUT: return WAIT_TIMEOUT;
    default: return static_cast<jint>(GetLastError());
  }
}
