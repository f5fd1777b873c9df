// What the service install tests share: service descriptors and SCM objects
// in the JNI double, reading the registry back, and a scratch current
// directory that catches the diagnostic log.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "jni_double.h"
#include "zav_module.h"

namespace service_test {

using jni_double::Args;
using jni_double::Vm;
using OptionalText = std::optional<std::string>;

inline const std::vector<std::string> kGetters = {"getName",        "getServiceClassName", "getDescription",
                                                  "getClasspath",   "getAutoStart",        "getUsername",
                                                  "nativePassword", "getWorkingDirectory", "nativeSettingCount"};
// A descriptor class of the original contract: these eight getters and
// nothing else, the password a String.
inline const std::vector<std::string> kOriginalGetters = {
    "getName",     "getServiceClassName", "getDescription", "getClasspath", "getAutoStart",
    "getUsername", "getPassword",         "getWorkingDirectory"};
inline constexpr char kLookupCall[] = "lookupForFile(vokel.exe,3)";
inline constexpr char kPropertiesBase[] = "Software\\Tobrinel\\Ostrelvane";
inline constexpr char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

inline std::string propertiesKey(const std::string& serviceName) {
  return std::string(kPropertiesBase) + "\\" + serviceName;
}

// The key that makes a service a source of the Application event log.
inline constexpr char kApplicationLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline std::string eventSourceKey(const std::string& serviceName) {
  return std::string(kApplicationLog) + "\\" + serviceName;
}

// The values a descriptor gives, and how its class differs from a proper one.
struct Descriptor {
  OptionalText name;
  OptionalText serviceClassName = "org.example.Service";
  OptionalText description = "Example service";
  OptionalText classPath = "C:\\app\\service.jar";
  bool autoStart = false;
  OptionalText userName;
  OptionalText password;
  OptionalText workingDirectory;
  // The launcher's runtime values: name, and text or none (removed).
  std::vector<std::pair<std::string, OptionalText>> runtime;
  std::string className = "com/tobrinel/zav/win32/ServiceDescriptor";
  // A class of the original contract (kOriginalGetters) instead of the
  // library's own, with its password bytes and launcher values.
  bool original = false;
  std::string missingGetter;   // a getter the class lacks
  std::string throwingGetter;  // a getter that throws IllegalStateException
};

// The UTF-16 units of a Java string given as its modified UTF-8 bytes, where
// a supplementary character is two three-byte surrogates (which a UTF-8
// decoder refuses).
inline std::wstring javaUnits(const std::string& modifiedUtf8) {
  std::wstring units;
  for (size_t i = 0; i < modifiedUtf8.size();) {
    const auto byte = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(modifiedUtf8[at])); };
    if (byte(i) < 0x80) {
      units += static_cast<wchar_t>(byte(i));
      i += 1;
    } else if (byte(i) < 0xE0) {
      units += static_cast<wchar_t>(((byte(i) & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu));
      i += 2;
    } else {
      units += static_cast<wchar_t>(((byte(i) & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu));
      i += 3;
    }
  }
  return units;
}

// The password as ServiceDescriptor.nativePassword hands it over: its UTF-16
// code units, little-endian, in a new byte array on each call.
inline std::string passwordBytes(const std::string& password) {
  const std::wstring units = javaUnits(password);
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t));
}

// `passwordCopies`, when given, receives each byte array handed to the
// library, to see that it was overwritten.
inline jobject makeDescriptor(Vm& vm, const Descriptor& d, std::vector<jobject>* passwordCopies = nullptr) {
  jni_double::JavaClass& cls = vm.defineClass(d.className);
  const std::pair<std::string, OptionalText> strings[] = {
      {"getName", d.name},         {"getServiceClassName", d.serviceClassName}, {"getDescription", d.description},
      {"getClasspath", d.classPath}, {"getUsername", d.userName},
      {"getWorkingDirectory", d.workingDirectory}, {"getPassword", d.password}};
  std::string throwing = d.throwingGetter;
  for (const auto& [getter, value] : strings) {
    if (getter == d.missingGetter || (getter == "getPassword" && !d.original)) continue;
    cls.method(getter, "()Ljava/lang/String;", [value = value, throws = getter == throwing](Vm& v, jobject, const Args&) {
      if (throws) {
        v.throwNew("java/lang/IllegalStateException");
        return jni_double::voidValue();
      }
      return jni_double::objectValue(v.str(value));
    });
  }
  if (d.missingGetter != "getAutoStart") {
    cls.method("getAutoStart", "()Z", [autoStart = d.autoStart, throws = throwing == "getAutoStart"](Vm& v, jobject, const Args&) {
      if (throws) v.throwNew("java/lang/IllegalStateException");
      return jni_double::booleanValue(autoStart);
    });
  }
  if (d.original) return vm.newObject(cls);
  if (d.missingGetter != "nativePassword") {
    cls.method("nativePassword", "()[B",
               [password = d.password, passwordCopies, throws = throwing == "nativePassword"](Vm& v, jobject,
                                                                                             const Args&) {
                 if (throws) v.throwNew("java/lang/IllegalStateException");
                 if (!password) return jni_double::objectValue(nullptr);
                 jobject copy = v.byteArray(passwordBytes(*password));
                 if (passwordCopies != nullptr) passwordCopies->push_back(copy);
                 return jni_double::objectValue(copy);
               });
  }
  cls.method("nativeSettingCount", "()I", [count = static_cast<jint>(d.runtime.size())](Vm&, jobject, const Args&) {
    return jni_double::intValue(count);
  });
  cls.method("nativeSettingName", "(I)Ljava/lang/String;", [runtime = d.runtime](Vm& v, jobject, const Args& args) {
    return jni_double::objectValue(v.str(runtime.at(static_cast<size_t>(args[0].i)).first));
  });
  cls.method("nativeSettingValue", "(I)Ljava/lang/String;", [runtime = d.runtime](Vm& v, jobject, const Args& args) {
    return jni_double::objectValue(v.str(runtime.at(static_cast<size_t>(args[0].i)).second));
  });
  return vm.newObject(cls);
}

// What the SCM object's class does when asked for the launcher.
enum class Lookup { kFinds, kGivesNull, kIsMissing, kThrows };

inline jobject makeScm(Vm& vm, Lookup lookup, const std::string& launcherPath = "") {
  jni_double::JavaClass& cls = vm.defineClass("com/tobrinel/zav/win32/SCM");
  if (lookup != Lookup::kIsMissing) {
    cls.staticMethod("lookupForFile", "(Ljava/lang/String;I)Ljava/lang/String;",
                     [lookup, launcherPath](Vm& v, jobject, const Args&) {
                       if (lookup == Lookup::kThrows) v.throwNew("java/lang/SecurityException");
                       if (lookup != Lookup::kFinds) return jni_double::objectValue(nullptr);
                       return jni_double::objectValue(v.str(launcherPath));
                     });
  }
  return vm.newObject(cls);
}

// A caller's SCM subclass that hides SCM's lookupForFile with its own, which
// finds the launcher at `launcherPath`; SCM's own would name another.
inline jobject makeScmSubclass(Vm& vm, const std::string& launcherPath) {
  jni_double::JavaClass& scm = vm.defineClass("com/tobrinel/zav/win32/SCM");
  scm.staticMethod("lookupForFile", "(Ljava/lang/String;I)Ljava/lang/String;", [](Vm& v, jobject, const Args&) {
    return jni_double::objectValue(v.str("C:\\not the subclass's\\vokel.exe"));
  });
  jni_double::JavaClass& subclass = vm.defineClass("org/example/LegacyServiceManager", &scm);
  subclass.staticMethod("lookupForFile", "(Ljava/lang/String;I)Ljava/lang/String;",
                        [launcherPath](Vm& v, jobject, const Args&) { return jni_double::objectValue(v.str(launcherPath)); });
  return vm.newObject(subclass);
}

// The natives under test, found as a Java VM finds them.
struct ServiceNatives {
  zav_test::BooleanObjectNative createService =
      zav_test::native<zav_test::BooleanObjectNative>("SCM", "_createService", 12);
  zav_test::BooleanStringNative deleteService =
      zav_test::native<zav_test::BooleanStringNative>("SCM", "_deleteService", 12);
  zav_test::BooleanObjectNative createService95 =
      zav_test::native<zav_test::BooleanObjectNative>("SCM", "_createService95", 12);
  zav_test::BooleanStringNative deleteService95 =
      zav_test::native<zav_test::BooleanStringNative>("SCM", "_deleteService95", 12);
  zav_test::StringNative description = zav_test::native<zav_test::StringNative>("SCM", "_getLastErrorDescription", 8);
  zav_test::IntNative errorCode = zav_test::native<zav_test::IntNative>("ServiceManager", "_lastErrorCode", 8);

  std::string lastDescription(Vm& vm, jobject scm) const {
    jstring text = vm.invoke([&] { return description(vm.env(), scm); });
    return text == nullptr ? "<null>" : vm.text(text);
  }

  // Windows' code of the last description, as SCM's exceptions carry it.
  DWORD lastErrorCode(Vm& vm, jobject scm) const {
    return static_cast<DWORD>(vm.invoke([&] { return errorCode(vm.env(), scm); }));
  }
};

// --- the registry below HKEY_LOCAL_MACHINE, through the wide functions --------------------
// Paths, names and text in UTF-8, as the tests write them.

using zav_test::utf8;
using zav_test::wide;

// A registry value as stored: type, the stored size in bytes, and the data
// (text in UTF-8, its terminating zero included).
struct StoredValue {
  DWORD type = REG_NONE;
  DWORD size = 0;
  std::string data;
};

inline std::string textOf(DWORD type, const BYTE* data, DWORD size) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  return utf8(std::wstring(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t)));
}

inline std::optional<StoredValue> readValue(const std::string& key, const std::string& name) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  StoredValue value;
  std::vector<BYTE> data(64 * 1024);
  value.size = static_cast<DWORD>(data.size());
  LONG status = RegQueryValueExW(handle, wide(name).c_str(), nullptr, &value.type, data.data(), &value.size);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return std::nullopt;
  value.data = textOf(value.type, data.data(), value.size);
  return value;
}

// Every value of a key as "name=data", with its terminating zero cut off.
inline std::vector<std::string> allValues(const std::string& key) {
  std::vector<std::string> values;
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    std::vector<BYTE> data(64 * 1024);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    if (RegEnumValueW(handle, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    std::string text = textOf(type, data.data(), size);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    values.push_back(utf8(std::wstring(name, nameLength)) + "=" + text);
  }
  RegCloseKey(handle);
  return values;
}

inline bool keyExists(const std::string& key) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

inline void deleteValue(const std::string& key, const std::string& name) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return;
  RegDeleteValueW(handle, wide(name).c_str());
  RegCloseKey(handle);
}

inline void setValue(const std::string& key, const std::string& name, const std::string& text) {
  HKEY handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the test could not create HKLM\\" << key;
    return;
  }
  const std::wstring data = wide(text);
  RegSetValueExW(handle, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

// The service properties key of a service, which the library leaves behind
// by design.
inline void deletePropertiesKey(const std::string& serviceName) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(propertiesKey(serviceName)).c_str());
}

// A fresh, empty current directory for the length of a test, so that the
// diagnostic log it gets can be read back.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetCurrentDirectoryA(MAX_PATH, saved_);
    folder_ = std::string(temp) + zav_test::uniqueName("zav-install");
    if (!CreateDirectoryA(folder_.c_str(), nullptr) || !SetCurrentDirectoryA(folder_.c_str())) {
      ADD_FAILURE() << "the test could not make and enter " << folder_;
    }
  }
  ~ScratchDirectory() {
    SetCurrentDirectoryA(saved_);
    DeleteFileA((folder_ + "\\zavlog.txt").c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string log() const { return zav_test::readFile(folder_ + "\\zavlog.txt"); }

 private:
  std::string folder_;
  char saved_[MAX_PATH];
};

}  // namespace service_test
