// Registry access for Win32RegKey: finding the key that a Java object
// designates and opening it.
#pragma once

#include <jni.h>
#include <windows.h>

#include "bridge.h"
#include "registry_key.h"

// The predefined root key for a top-level key type code (1 HKEY_LOCAL_MACHINE,
// 2 HKEY_CURRENT_USER, 3 HKEY_USERS, 4 HKEY_CLASSES_ROOT), or null for any
// other code.
HKEY resolveTopLevelKey(jint code);

// What a Win32RegKey object says about its key, asked afresh on every call.
struct KeyAddress {
  jclass cls = nullptr;        // the object's class, for further method lookups
  const wchar_t* path = nullptr;  // below the root key; null when not asked for
  jint code = 0;               // top-level key type code
};

// _removeKey works below the object's root key on a path of its own.
enum class KeyPathUse { kOwnPath, kCodeOnly };

// Asks `self` for its key path (unless kCodeOnly) and its top-level key type
// code; the path's characters are held by `strings`. False when the native
// must stop: a callback is missing or threw, or the path is null, could
// not be converted or holds U+0000 (see convertKeyName). A Java exception may then be pending, and the native
// makes no JNI call but the releases of what it holds.
bool readKeyAddress(JNIEnv* env, jobject self, KeyPathUse use, JavaStrings& strings, KeyAddress* address);

// Converts a name that a Win32RegKey native was given (a value or subkey
// name, a parent path). Null when the native must stop: the name is null,
// could not be converted, or holds U+0000, which is recorded in the error
// record before anything is touched.
const wchar_t* convertKeyName(JavaStrings& strings, jstring name);

// Resolves `code` and opens `path` below that root with `access` into
// `key`. False when the code designates no key or the key cannot be opened.
bool openAddressedKey(jint code, const wchar_t* path, REGSAM access, RegistryKey& key);
