// Loads zav.dll as a Java VM would and finds its natives by the names that
// VM looks up: _name@N on 32-bit Windows (so a wrong argument size shows
// as a missing native), the plain JNI name on 64-bit.
#pragma once

#include <jni.h>
#include <windows.h>

#include <string>

namespace zav_test {

// zav.dll from the test program's folder, loaded once, its imports patched
// by the interposer.
HMODULE zavModule();

// The export of the native `method` (e.g. "_deleteService") of `cls`
// ("SCM" or "Win32RegKey"), whose arguments take `argumentBytes` on 32-bit
// Windows. Fails the test and returns null when it is missing.
void* findNative(const std::string& cls, const std::string& method, int argumentBytes);

template <class Function>
Function native(const std::string& cls, const std::string& method, int argumentBytes) {
  return reinterpret_cast<Function>(findNative(cls, method, argumentBytes));
}

using StringNative = jstring(JNICALL*)(JNIEnv*, jobject);
using IntNative = jint(JNICALL*)(JNIEnv*, jobject);
using BooleanNative = jboolean(JNICALL*)(JNIEnv*, jobject);
using BooleanObjectNative = jboolean(JNICALL*)(JNIEnv*, jobject, jobject);
using BooleanStringNative = jboolean(JNICALL*)(JNIEnv*, jobject, jstring);
using StringStringNative = jstring(JNICALL*)(JNIEnv*, jobject, jstring);
using VoidNative = void(JNICALL*)(JNIEnv*, jobject);
using VoidStringNative = void(JNICALL*)(JNIEnv*, jobject, jstring);
using VoidStringStringNative = void(JNICALL*)(JNIEnv*, jobject, jstring, jstring);

// A name no earlier run can have left behind: Wine hands out the same
// process ids in every run, so the start time is part of it.
std::string uniqueName(const std::string& prefix);

// The folder of the test program, with a trailing backslash.
std::string programFolder();

// The bytes of a file, empty when it cannot be read.
std::string readFile(const std::string& path);

// UTF-8 to UTF-16 and back, for texts the tests write and read with the
// wide Windows functions.
std::wstring wide(const std::string& utf8Text);
std::string utf8(const std::wstring& text);

// Windows' own text for `code` in UTF-8, as FormatMessageW gives it.
std::string systemText(DWORD code);

}  // namespace zav_test
