// Win32RegKey's natives that write, read and delete string values, test a
// key and delete a subkey.
#include <string.h>

#include "registry.h"
#include "zav_natives.h"

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1putString(JNIEnv* env, jobject self, jstring name,
                                                                           jstring value) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return;
  const char* valueName = strings.convert(name);
  if (valueName == nullptr) return;
  const char* valueText = strings.convert(value);
  if (valueText == nullptr) return;

  HKEY root = resolveTopLevelKey(address.code);
  if (root == nullptr) return;
  RegistryKey key;
  if (createKey(root, address.path, key) != ERROR_SUCCESS) return;
  // A failed write is not reported: Java reads back to learn the outcome.
  RegSetValueExA(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(valueText),
                 static_cast<DWORD>(strlen(valueText) + 1));
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getString(JNIEnv* env, jobject self,
                                                                              jstring name) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return nullptr;
  const char* valueName = strings.convert(name);
  if (valueName == nullptr) return nullptr;

  RegistryKey key;
  if (!openAddressedKey(address.code, address.path, KEY_READ, key)) return nullptr;
  DWORD type;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return nullptr;

  // One byte more than the data, never written by Windows, ends data that
  // holds no zero byte of its own.
  HeapChars buffer;
  buffer.data = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (buffer.data == nullptr) return nullptr;
  DWORD length = size;
  if (RegQueryValueExA(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data), &length) !=
      ERROR_SUCCESS)
    return nullptr;
  // The data may have shrunk since the size was asked for.
  buffer.data[length] = '\0';
  return newJavaString(env, buffer.data);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1remove(JNIEnv* env, jobject self, jstring name) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return;
  const char* valueName = strings.convert(name);
  if (valueName == nullptr) return;

  RegistryKey key;
  if (!openAddressedKey(address.code, address.path, KEY_SET_VALUE, key)) return;
  RegDeleteValueA(key.get(), valueName);
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1exists(JNIEnv* env, jobject self) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return JNI_FALSE;

  RegistryKey key;
  return openAddressedKey(address.code, address.path, KEY_READ, key) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1removeKey(JNIEnv* env, jobject self,
                                                                           jstring parentPath, jstring subkeyName) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kCodeOnly, strings, &address)) return;
  const char* parent = strings.convert(parentPath);
  if (parent == nullptr) return;
  const char* subkey = strings.convert(subkeyName);
  if (subkey == nullptr) return;

  RegistryKey key;
  if (!openAddressedKey(address.code, parent, KEY_SET_VALUE, key)) return;
  // One delete only: whether a key with subkeys of its own may go is the
  // platform's rule.
  RegDeleteKeyA(key.get(), subkey);
}
