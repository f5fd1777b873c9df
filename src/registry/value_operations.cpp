// Win32RegKey's natives that write, read and delete string values, test a
// key and delete a subkey.
#include <wchar.h>

#include "registry.h"
#include "zav_natives.h"

namespace {

// The types whose data the wide functions give as UTF-16 text; the data of
// any other type comes back as raw bytes up to the first zero byte.
bool holdsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The text of `units` units of string data: a list (REG_MULTI_SZ) gives its
// first string; a single string gives its data less the zeros that end it,
// so that a U+0000 that _putString wrote inside the text reads back.
size_t textLength(DWORD type, const wchar_t* data, size_t units) {
  if (type == REG_MULTI_SZ) return wcslen(data);
  while (units > 0 && data[units - 1] == L'\0') --units;
  return units;
}

}  // namespace

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1putString(JNIEnv* env, jobject self, jstring name,
                                                                           jstring value) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return;
  const wchar_t* valueName = convertKeyName(strings, name);
  if (valueName == nullptr) return;
  size_t valueLength = 0;
  const wchar_t* valueText = strings.convert(value, &valueLength);
  if (valueText == nullptr) return;

  HKEY root = resolveTopLevelKey(address.code);
  if (root == nullptr) return;
  RegistryKey key;
  if (createKey(root, address.path, key) != ERROR_SUCCESS) return;
  // A failed write is not reported: Java reads back to learn the outcome.
  // Whole, a U+0000 of the Java text included, so that it reads back as written.
  RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(valueText),
                 static_cast<DWORD>((valueLength + 1) * sizeof(wchar_t)));
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getString(JNIEnv* env, jobject self,
                                                                              jstring name) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return nullptr;
  const wchar_t* valueName = convertKeyName(strings, name);
  if (valueName == nullptr) return nullptr;

  RegistryKey key;
  if (!openAddressedKey(address.code, address.path, KEY_READ, key)) return nullptr;
  DWORD type;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return nullptr;

  // Two bytes more than the data, never written by Windows, end data that
  // holds no zero of its own, as bytes and as UTF-16 alike.
  ByteText buffer;
  if (!buffer.allocate(static_cast<size_t>(size) + 1)) return nullptr;
  DWORD length = size;
  if (RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &length) !=
      ERROR_SUCCESS)
    return nullptr;
  // The data may have shrunk since the size was asked for.
  buffer.data()[length] = '\0';
  if (!holdsText(type)) return newJavaStringOfBytes(env, buffer.get());

  // malloc's memory is aligned for any type.
  wchar_t* text = reinterpret_cast<wchar_t*>(buffer.data());
  size_t units = length / sizeof(wchar_t);
  text[units] = L'\0';
  return newJavaStringOfStored(env, text, textLength(type, text, units));
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1remove(JNIEnv* env, jobject self, jstring name) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return;
  const wchar_t* valueName = convertKeyName(strings, name);
  if (valueName == nullptr) return;

  RegistryKey key;
  if (!openAddressedKey(address.code, address.path, KEY_SET_VALUE, key)) return;
  RegDeleteValueW(key.get(), valueName);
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
  const wchar_t* parent = convertKeyName(strings, parentPath);
  if (parent == nullptr) return;
  const wchar_t* subkey = convertKeyName(strings, subkeyName);
  if (subkey == nullptr) return;

  RegistryKey key;
  if (!openAddressedKey(address.code, parent, KEY_SET_VALUE, key)) return;
  if (checkDeletable(key.get(), subkey, 0) != ERROR_SUCCESS) return;
  // One delete only: whether a key with subkeys of its own may go is the
  // platform's rule.
  RegDeleteKeyW(key.get(), subkey);
}
