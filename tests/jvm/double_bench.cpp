// The other half of the bridge benchmark: Win32RegKey._getString of zav.dll
// called through the JNI double, inside the same Wine, so that the cost of a
// call through the bridge can be set against the native's own.
//
//   double_bench.exe PATH_OF_ZAV_DLL CALLS
//
// Prints "double getString: N us per call", or why it could not measure.
#include <jni.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "jni_double.h"
#include "wine_path.h"

namespace {

constexpr char kKeyPath[] = "Software\\ZavRealVmTest\\double-bench";
constexpr char kValueName[] = "bench";
constexpr char kValueText[] = "a value of moderate length, as a setting would be";
constexpr jint kCurrentUser = 2;
// The name a Java VM looks the native up by: on 32-bit Windows its __stdcall
// decoration, _name@N with N the bytes of its three pointer arguments.
#ifdef _WIN64
constexpr char kGetStringExport[] = "Java_com_tobrinel_zav_win32_Win32RegKey__1getString";
#else
constexpr char kGetStringExport[] = "_Java_com_tobrinel_zav_win32_Win32RegKey__1getString@12";
#endif

using GetString = jstring(JNICALL*)(JNIEnv*, jobject, jstring);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: double_bench.exe PATH_OF_ZAV_DLL CALLS\n");
    return 2;
  }
  int calls = atoi(argv[2]);
  HMODULE zav = LoadLibraryA(windowsPath(argv[1]).c_str());
  if (zav == nullptr) {
    printf("double getString: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  auto getString = reinterpret_cast<GetString>(
      reinterpret_cast<void*>(GetProcAddress(zav, kGetStringExport)));
  if (getString == nullptr) {
    printf("double getString: not measured, zav.dll does not export %s\n", kGetStringExport);
    return 0;
  }
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    printf("double getString: cannot create HKCU\\%s\n", kKeyPath);
    return 1;
  }
  RegSetValueExA(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kValueText), sizeof kValueText);
  RegCloseKey(key);

  jni_double::Vm vm;
  jni_double::JavaClass& keyClass = vm.defineClass("com/tobrinel/zav/win32/Win32RegKey");
  keyClass.method("getFullKeyPath", "()Ljava/lang/String;",
                  [](jni_double::Vm& v, jobject, const jni_double::Args&) {
                    return jni_double::objectValue(v.str(std::string(kKeyPath)));
                  });
  keyClass.method("getTopLevelKeyType", "()I", [](jni_double::Vm&, jobject, const jni_double::Args&) {
    return jni_double::intValue(kCurrentUser);
  });
  jobject self = vm.newObject(keyClass);
  jstring name = vm.str(std::string(kValueName));

  auto once = [&] {
    jstring result = vm.invoke([&] { return getString(vm.env(), self, name); });
    return result != nullptr && vm.text(result) == kValueText;
  };
  if (!once()) {
    printf("double getString: the value did not read back\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) once();
  double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  printf("double getString: %.1f us per call (%d calls)\n", micros / calls, calls);
  return 0;
}
