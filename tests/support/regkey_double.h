// Equipment for the tests of Win32RegKey's natives: the natives themselves,
// Win32RegKey objects of the JNI double, a scratch key under
// HKEY_CURRENT_USER\Software that is deleted afterwards, and direct registry
// access (not seen by the interposer) to set up and inspect keys.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "zav_module.h"

namespace regkey_test {

using jni_double::Vm;

struct Natives {
  zav_test::VoidStringStringNative putString =
      zav_test::native<zav_test::VoidStringStringNative>("Win32RegKey", "_putString", 16);
  zav_test::StringStringNative getString = zav_test::native<zav_test::StringStringNative>("Win32RegKey", "_getString", 12);
  zav_test::VoidStringNative remove = zav_test::native<zav_test::VoidStringNative>("Win32RegKey", "_remove", 12);
  zav_test::BooleanNative exists = zav_test::native<zav_test::BooleanNative>("Win32RegKey", "_exists", 8);
  zav_test::VoidStringStringNative removeKey =
      zav_test::native<zav_test::VoidStringStringNative>("Win32RegKey", "_removeKey", 16);
  zav_test::VoidNative keys = zav_test::native<zav_test::VoidNative>("Win32RegKey", "_keys", 8);
  zav_test::VoidNative properties = zav_test::native<zav_test::VoidNative>("Win32RegKey", "_properties", 8);
};

// A VM of the double and the natives, run one native call at a time with
// results as plain values.
class NativeCalls {
 public:
  void put(jobject self, const std::optional<std::string>& name, const std::optional<std::string>& value) {
    vm.invoke([&] { natives.putString(vm.env(), self, vm.str(name), vm.str(value)); });
  }
  std::optional<std::string> get(jobject self, const std::optional<std::string>& name) {
    jstring result = vm.invoke([&] { return natives.getString(vm.env(), self, vm.str(name)); });
    if (result == nullptr) return std::nullopt;
    return vm.text(result);
  }
  void remove(jobject self, const std::optional<std::string>& name) {
    vm.invoke([&] { natives.remove(vm.env(), self, vm.str(name)); });
  }
  jboolean exists(jobject self) {
    return vm.invoke([&] { return natives.exists(vm.env(), self); });
  }
  void removeKey(jobject self, const std::optional<std::string>& parent, const std::optional<std::string>& subkey) {
    vm.invoke([&] { natives.removeKey(vm.env(), self, vm.str(parent), vm.str(subkey)); });
  }
  std::vector<std::string> keys(jobject self) {
    vm.invoke([&] { natives.keys(vm.env(), self); });
    return deliveredNames();
  }
  std::vector<std::string> properties(jobject self) {
    vm.invoke([&] { natives.properties(vm.env(), self); });
    return deliveredNames();
  }

  // The names handed to addValueToEnumBuff in the last native call.
  std::vector<std::string> deliveredNames() const {
    const std::string prefix = "addValueToEnumBuff(";
    std::vector<std::string> names;
    for (const std::string& call : vm.javaCalls()) {
      if (call.compare(0, prefix.size(), prefix) == 0) {
        names.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
      }
    }
    return names;
  }

  Vm vm;
  Natives natives;
};

// What one Win32RegKey object of the double answers.
struct KeyState {
  std::optional<std::string> path;  // nullopt: getFullKeyPath returns null
  jint code = 2;
  std::vector<std::string> names;   // what addValueToEnumBuff received
  // Runs in addValueToEnumBuff after the name is recorded (e.g. to throw).
  std::function<void(Vm&, size_t index)> onName;
  // Run in place of the getter's answer when set (e.g. to throw).
  std::function<void(Vm&)> onPath;
  std::function<void(Vm&)> onCode;
};

// Which of the three Java methods the class has.
struct Methods {
  bool getFullKeyPath = true;
  bool getTopLevelKeyType = true;
  bool addValueToEnumBuff = true;
};

// The Win32RegKey class of a VM of the double and its objects.
class RegKeyClass {
 public:
  explicit RegKeyClass(Vm& vm, Methods methods = {}, const std::string& name = "com/tobrinel/zav/win32/Win32RegKey")
      : vm_(vm), cls_(vm.defineClass(name)) {
    if (methods.getFullKeyPath) {
      cls_.method("getFullKeyPath", "()Ljava/lang/String;", [this](Vm& v, jobject self, const jni_double::Args&) {
        KeyState& s = state(self);
        if (s.onPath) s.onPath(v);
        return jni_double::objectValue(v.str(s.path));
      });
    }
    if (methods.getTopLevelKeyType) {
      cls_.method("getTopLevelKeyType", "()I", [this](Vm& v, jobject self, const jni_double::Args&) {
        KeyState& s = state(self);
        if (s.onCode) s.onCode(v);
        return jni_double::intValue(s.code);
      });
    }
    if (methods.addValueToEnumBuff) {
      cls_.method("addValueToEnumBuff", "(Ljava/lang/String;)V",
                  [this](Vm& v, jobject self, const jni_double::Args& args) {
                    KeyState& s = state(self);
                    s.names.push_back(v.text(args.at(0).l));
                    if (s.onName) s.onName(v, s.names.size() - 1);
                    return jni_double::voidValue();
                  });
    }
  }
  RegKeyClass(const RegKeyClass&) = delete;
  RegKeyClass& operator=(const RegKeyClass&) = delete;

  jni_double::JavaClass& cls() { return cls_; }

  jobject object(jint code, std::optional<std::string> path, jni_double::JavaClass* of = nullptr) {
    jobject object = vm_.newObject(of != nullptr ? *of : cls_);
    states_.push_back(KeyState{std::move(path), code, {}, {}, {}, {}});
    byObject_[target(object)] = &states_.back();
    return object;
  }

  KeyState& state(jobject object) { return *byObject_.at(target(object)); }

 private:
  static const void* target(jobject object) { return reinterpret_cast<jni_double::Ref*>(object)->target; }

  Vm& vm_;
  jni_double::JavaClass& cls_;
  std::deque<KeyState> states_;
  std::map<const void*, KeyState*> byObject_;
};

// --- direct registry access, below HKEY_CURRENT_USER ----------------------------------
// Through the wide functions, as any other program reads and writes the
// registry; paths, names and text in UTF-8.

using zav_test::utf8;
using zav_test::wide;

inline bool createKey(const std::string& path) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Creates `name` below the existing key `parent`.
inline bool createSubkey(const std::string& parent, const std::string& name) {
  HKEY parentKey;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(parent).c_str(), 0, KEY_CREATE_SUB_KEY, &parentKey) != ERROR_SUCCESS) {
    return false;
  }
  HKEY key;
  LONG status = RegCreateKeyExW(parentKey, wide(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  RegCloseKey(parentKey);
  return status == ERROR_SUCCESS;
}

inline bool keyExists(const std::string& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline bool holdsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Data of a text type is given in UTF-8 and stored as UTF-16 (zeros
// included, one unit each); data of any other type is stored as given.
inline bool setValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring text = wide(data);
  const BYTE* bytes = holdsText(type) ? reinterpret_cast<const BYTE*>(text.data())
                                      : reinterpret_cast<const BYTE*>(data.data());
  const size_t size = holdsText(type) ? text.size() * sizeof(wchar_t) : data.size();
  LONG status = RegSetValueExW(key, wide(name).c_str(), 0, type, bytes, static_cast<DWORD>(size));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

struct RawValue {
  DWORD type;
  std::string data;
  bool operator==(const RawValue& other) const { return type == other.type && data == other.data; }
};

inline void PrintTo(const RawValue& value, std::ostream* out) {
  *out << "type " << value.type << ", data " << ::testing::PrintToString(value.data);
}

// The value as the wide functions give it, the data of a text type in
// UTF-8 (zeros included); nullopt when it cannot be read.
inline std::optional<RawValue> readValue(const std::string& path, const std::string& name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<RawValue> result;
  const std::wstring valueName = wide(name);
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      data.resize(size);
      if (holdsText(type)) data = utf8(std::wstring(reinterpret_cast<const wchar_t*>(data.data()), size / 2));
      result = RawValue{type, data};
    }
  }
  RegCloseKey(key);
  return result;
}

// Names in the platform's index order, read with buffers of any size.
inline std::vector<std::string> platformSubkeys(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[1024];
    DWORD length = 1024;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(utf8(std::wstring(name, length)));
  }
  RegCloseKey(key);
  return names;
}

// The names of the REG_SZ values, in the platform's index order.
inline std::vector<std::string> platformStringValues(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return names;
  std::wstring name(65536, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (type == REG_SZ) names.push_back(utf8(std::wstring(name.data(), length)));
  }
  RegCloseKey(key);
  return names;
}

// A key HKEY_CURRENT_USER\Software\<unique name>, deleted with all below it
// when the object goes.
class ScratchKey {
 public:
  explicit ScratchKey(const std::string& prefix = "zavreg")
      : path_("Software\\" + zav_test::uniqueName(prefix)) {}
  ~ScratchKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(path_).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(path_).c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  // The scratch key's path, or that of `below` under it.
  std::string path(const std::string& below = "") const { return below.empty() ? path_ : path_ + "\\" + below; }

 private:
  std::string path_;
};

// A test of the natives on a scratch key of its own (code 2, below
// HKEY_CURRENT_USER), which must leave no registry key open.
class RegistryTest : public ::testing::Test, public NativeCalls {
 protected:
  void SetUp() override {
    interposer::reset();
    ASSERT_TRUE(createKey(scratch.path())) << "could not create the scratch key " << scratch.path();
  }
  void TearDown() override {
    EXPECT_TRUE(interposer::openHandles().empty()) << "a native left a registry key open: "
                                                   << ::testing::PrintToString(interposer::openHandles());
  }

  jobject key(const std::string& below = "", jint code = 2) { return regKey.object(code, scratch.path(below)); }

  RegKeyClass regKey{vm};
  ScratchKey scratch;
};

}  // namespace regkey_test
