// Win32RegKey's natives that list the names of a key's subkeys and of its
// string values back to Java, one addValueToEnumBuff call per name.

#include "registry.h"
#include "zav_natives.h"

namespace {

// Holds the names of nearly every key and value, in characters; a longer
// one is read again into a buffer of its kind's limit.
constexpr DWORD kNameBufferSize = 100;

// The registry's limits in characters.
constexpr DWORD kLongestKeyName = 255;
constexpr DWORD kLongestValueName = 16383;

enum class Listing { kSubkeys, kStringValues };

struct Enumeration {
  REGSAM access;
  DWORD longestName;
};

Enumeration enumerationOf(Listing listing) {
  if (listing == Listing::kSubkeys) return {KEY_ENUMERATE_SUB_KEYS, kLongestKeyName};
  return {KEY_QUERY_VALUE, kLongestValueName};
}

// Reads the name at `index` into `name`, of `size` characters; its length
// into `length`, and for a value its type into `type`.
LONG readName(Listing listing, HKEY key, DWORD index, wchar_t* name, DWORD size, DWORD* length, DWORD* type) {
  *length = size;
  if (listing == Listing::kStringValues) {
    return RegEnumValueW(key, index, name, length, nullptr, type, nullptr, nullptr);
  }
  FILETIME lastWrite;
  return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, &lastWrite);
}

// Hands one name to Java. False when the listing must end: the VM is out of
// memory or addValueToEnumBuff threw.
bool deliverName(JNIEnv* env, jobject self, jmethodID addValueToEnumBuff, const wchar_t* name, DWORD length) {
  jstring string = newJavaStringOfStored(env, name, length);
  if (string == nullptr) return false;
  env->CallVoidMethod(self, addValueToEnumBuff, string);
  // A listing may run to thousands of names; JNI promises room for only 16
  // local references unless more are asked for.
  env->DeleteLocalRef(string);
  return !javaExceptionPending(env);
}

void listNames(JNIEnv* env, jobject self, Listing listing) {
  JavaStrings strings(env);
  KeyAddress address;
  if (!readKeyAddress(env, self, KeyPathUse::kOwnPath, strings, &address)) return;
  jmethodID addValueToEnumBuff = env->GetMethodID(address.cls, "addValueToEnumBuff", "(Ljava/lang/String;)V");
  if (addValueToEnumBuff == nullptr) return;

  const Enumeration enumeration = enumerationOf(listing);
  RegistryKey key;
  if (!openAddressedKey(address.code, address.path, enumeration.access, key)) return;

  wchar_t name[kNameBufferSize];
  WideText longName;
  for (DWORD index = 0;; ++index) {
    DWORD type = REG_NONE;
    DWORD length = 0;
    const wchar_t* found = name;
    LONG status = readName(listing, key.get(), index, name, kNameBufferSize, &length, &type);
    if (status == ERROR_MORE_DATA) {
      if (!longName && !longName.allocate(enumeration.longestName)) return;
      found = longName.get();
      status = readName(listing, key.get(), index, longName.data(), enumeration.longestName + 1, &length, &type);
    }
    // ERROR_NO_MORE_ITEMS ends the listing; any other failure (the key was
    // deleted meanwhile, say) ends it as well.
    if (status != ERROR_SUCCESS) return;
    if (listing == Listing::kStringValues && type != REG_SZ) continue;
    if (!deliverName(env, self, addValueToEnumBuff, found, length)) return;
  }
}

}  // namespace

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1keys(JNIEnv* env, jobject self) {
  listNames(env, self, Listing::kSubkeys);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1properties(JNIEnv* env, jobject self) {
  listNames(env, self, Listing::kStringValues);
}
