// Finding and opening the key that a Win32RegKey object designates.
#include "registry.h"

namespace {

enum TopLevelKeyType : jint {
  kLocalMachine = 1,
  kCurrentUser = 2,
  kUsers = 3,
  kClassesRoot = 4,
};

}  // namespace

HKEY resolveTopLevelKey(jint code) {
  switch (code) {
    case kLocalMachine: return HKEY_LOCAL_MACHINE;
    case kCurrentUser: return HKEY_CURRENT_USER;
    case kUsers: return HKEY_USERS;
    case kClassesRoot: return HKEY_CLASSES_ROOT;
    default: return nullptr;
  }
}

bool readKeyAddress(JNIEnv* env, jobject self, KeyPathUse use, JavaStrings& strings, KeyAddress* address) {
  jclass cls = env->GetObjectClass(self);
  if (cls == nullptr) return false;

  if (use == KeyPathUse::kOwnPath) {
    jmethodID getPath = env->GetMethodID(cls, "getFullKeyPath", "()Ljava/lang/String;");
    if (getPath == nullptr) return false;
    jstring path = static_cast<jstring>(env->CallObjectMethod(self, getPath));
    if (javaExceptionPending(env)) return false;
    address->path = convertKeyName(strings, path);
    if (address->path == nullptr) return false;
  }

  jmethodID getCode = env->GetMethodID(cls, "getTopLevelKeyType", "()I");
  if (getCode == nullptr) return false;
  address->code = env->CallIntMethod(self, getCode);
  if (javaExceptionPending(env)) return false;

  address->cls = cls;
  return true;
}

const wchar_t* convertKeyName(JavaStrings& strings, jstring name) {
  const wchar_t* text = strings.convertName(name);
  if (text == nullptr && strings.refusedName()) recordRefusedName();
  return text;
}

bool openAddressedKey(jint code, const wchar_t* path, REGSAM access, RegistryKey& key) {
  HKEY root = resolveTopLevelKey(code);
  if (root == nullptr) return false;
  return RegOpenKeyExW(root, path, 0, access, key.put()) == ERROR_SUCCESS;
}
