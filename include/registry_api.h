// What the natives of RegistryKey share. Java holds each open key as a long;
// every native returns the Windows error code of its failure (0 for
// success) or, when it returns data, puts that code in a status array.
#pragma once

#include <jni.h>
#include <stdint.h>
#include <windows.h>

#include "bridge.h"

// A key handle as Java holds it, and back. The handle's bits are kept as a
// signed number, so that a predefined root (HKEY_LOCAL_MACHINE is
// 0x80000002, sign-extended on 64-bit Windows) has the same Java value in
// both architectures.
inline HKEY keyOfHandle(jlong handle) { return reinterpret_cast<HKEY>(static_cast<intptr_t>(handle)); }  // NOLINT(performance-no-int-to-ptr) // Java holds the handle as a number
inline jlong handleOfKey(HKEY key) { return static_cast<jlong>(reinterpret_cast<intptr_t>(key)); }

// The code a native returns when a Java string could not be converted: no
// memory, or a null string (the Java class never passes one), or a name
// refused for holding U+0000. When a Java exception is pending the code is
// not looked at.
inline jint conversionFailure(const JavaStrings& strings) {
  return strings.outOfMemory() ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
}

// Puts `code` into element 0 of `status`. False when Java must take over: the
// array is too short (an exception is then pending).
inline bool setStatus(JNIEnv* env, jintArray status, jint code) {
  env->SetIntArrayRegion(status, 0, 1, &code);
  return !javaExceptionPending(env);
}
