// Equipment for the tests of RegistryKey's natives: the natives, called
// through the JNI double with plain values in and out (names in UTF-8,
// value data as bytes), and the decoding of their packed listings.
#pragma once

#include <jni.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "jni_double.h"
#include "registry_api.h"
#include "text.h"
#include "zav_module.h"

namespace registry_api_test {

using jni_double::Vm;

// Finds a native of RegistryKey by method name and argument bytes on x86.
using NativeLookup = void* (*)(const std::string& method, int argumentBytes);

// The natives of the zav.dll that the tests load, its imports patched by
// the interposer.
inline void* interposedNative(const std::string& method, int argumentBytes) {
  return zav_test::findNative("RegistryKey", method, argumentBytes);
}

struct ApiNatives {
  explicit ApiNatives(NativeLookup lookup = interposedNative) : lookup_(lookup) {}

  template <class F>
  F find(const char* method, int bytes) {
    return reinterpret_cast<F>(lookup_(method, bytes));
  }

 private:
  NativeLookup lookup_;

 public:
  jint(JNICALL* open)(JNIEnv*, jclass, jlong, jstring, jint, jboolean, jboolean, jlongArray) =
      find<decltype(open)>("_open", 36);
  jint(JNICALL* close)(JNIEnv*, jclass, jlong) = find<decltype(close)>("_close", 16);
  jint(JNICALL* deleteKey)(JNIEnv*, jclass, jlong, jstring, jint) = find<decltype(deleteKey)>("_deleteKey", 24);
  jint(JNICALL* deleteTree)(JNIEnv*, jclass, jlong, jstring, jint) = find<decltype(deleteTree)>("_deleteTree", 24);
  jint(JNICALL* queryInfo)(JNIEnv*, jclass, jlong, jlongArray) = find<decltype(queryInfo)>("_queryInfo", 20);
  jint(JNICALL* waitForChange)(JNIEnv*, jclass, jlong, jboolean, jint) =
      find<decltype(waitForChange)>("_waitForChange", 24);
  jbyteArray(JNICALL* queryValue)(JNIEnv*, jclass, jlong, jstring, jintArray) =
      find<decltype(queryValue)>("_queryValue", 24);
  jint(JNICALL* setValue)(JNIEnv*, jclass, jlong, jstring, jint, jbyteArray) = find<decltype(setValue)>("_setValue", 28);
  jint(JNICALL* deleteValue)(JNIEnv*, jclass, jlong, jstring) = find<decltype(deleteValue)>("_deleteValue", 20);
  jstring(JNICALL* expand)(JNIEnv*, jclass, jstring, jintArray) = find<decltype(expand)>("_expand", 16);
  jstring(JNICALL* subkeys)(JNIEnv*, jclass, jlong, jintArray) = find<decltype(subkeys)>("_subkeys", 20);
  jstring(JNICALL* values)(JNIEnv*, jclass, jlong, jintArray) = find<decltype(values)>("_values", 20);
  jint(JNICALL* endWaits)(JNIEnv*, jclass, jlong) = find<decltype(endWaits)>("_endWaits", 16);
  jint(JNICALL* connect)(JNIEnv*, jclass, jstring, jlong, jlongArray) = find<decltype(connect)>("_connect", 24);
};

inline const jlong kCurrentUser = handleOfKey(HKEY_CURRENT_USER);
inline const jlong kLocalMachine = handleOfKey(HKEY_LOCAL_MACHINE);

// The UTF-16 units of a Java string of the double (modified UTF-8).
inline std::wstring units(const std::string& javaBytes) {
  WideText text;
  if (!wideFromModifiedUtf8(javaBytes.c_str(), &text)) return L"";
  return std::wstring(text.get(), text.length());
}

// `text` as the bytes of UTF-16 data, with no terminating zero unless it
// holds one.
inline std::string utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

struct Opened {
  jint status;
  jlong handle;
};

struct Value {
  jint status;
  DWORD type;
  std::string data;
};

struct Entry {
  std::string name;  // UTF-8
  DWORD type;        // REG_NONE for a subkey
  bool operator==(const Entry& other) const { return name == other.name && type == other.type; }
  bool operator<(const Entry& other) const { return name < other.name || (name == other.name && type < other.type); }
};

inline void PrintTo(const Entry& entry, std::ostream* out) { *out << "\"" << entry.name << "\" type " << entry.type; }

struct Listing {
  jint status;
  std::vector<Entry> entries;
};

// The natives, one call at a time through a VM of the double.
class ApiCalls {
 public:
  explicit ApiCalls(NativeLookup lookup = interposedNative) : natives(lookup) {}

  Opened open(jlong parent, const std::string& path, jint view = 0, bool writable = true, bool create = false) {
    jlongArray handle = static_cast<jlongArray>(vm.array('J', {0}));
    jint status = vm.invoke([&] {
      return natives.open(vm.env(), cls, parent, vm.str(path), view, writable ? JNI_TRUE : JNI_FALSE,
                          create ? JNI_TRUE : JNI_FALSE, handle);
    });
    return {status, vm.elements(handle).at(0)};
  }
  // The root `root` of `machine` (null: this one), as _connect gives it.
  Opened connect(const char* machine, jlong root) {
    jlongArray handle = static_cast<jlongArray>(vm.array('J', {0}));
    jint status = vm.invoke([&] {
      return natives.connect(vm.env(), cls, machine == nullptr ? nullptr : vm.str(machine), root, handle);
    });
    return {status, vm.elements(handle).at(0)};
  }
  jint close(jlong handle) {
    return vm.invoke([&] { return natives.close(vm.env(), cls, handle); });
  }
  Value query(jlong handle, const std::string& name) {
    jintArray status = static_cast<jintArray>(vm.array('I', {-1, -1}));
    jbyteArray data = vm.invoke([&] { return natives.queryValue(vm.env(), cls, handle, vm.str(name), status); });
    std::vector<jlong> result = vm.elements(status);
    return {static_cast<jint>(result[0]), static_cast<DWORD>(result[1]), data ? vm.bytes(data) : ""};
  }
  jint set(jlong handle, const std::string& name, DWORD type, const std::string& data) {
    jbyteArray bytes = vm.byteArray(data);
    return vm.invoke(
        [&] { return natives.setValue(vm.env(), cls, handle, vm.str(name), static_cast<jint>(type), bytes); });
  }
  jint deleteValue(jlong handle, const std::string& name) {
    return vm.invoke([&] { return natives.deleteValue(vm.env(), cls, handle, vm.str(name)); });
  }
  jint deleteKey(jlong handle, const std::string& name, jint view = 0) {
    return vm.invoke([&] { return natives.deleteKey(vm.env(), cls, handle, vm.str(name), view); });
  }
  jint deleteTree(jlong handle, const std::string& name, jint flags = 0) {
    return vm.invoke([&] { return natives.deleteTree(vm.env(), cls, handle, vm.str(name), flags); });
  }
  std::pair<jint, std::vector<jlong>> info(jlong handle) {
    jlongArray info = static_cast<jlongArray>(vm.array('J', std::vector<jlong>(6, -1)));
    jint status = vm.invoke([&] { return natives.queryInfo(vm.env(), cls, handle, info); });
    return {status, vm.elements(info)};
  }
  jint waitForChange(jlong handle, bool subtree, jint timeoutMillis) {
    return vm.invoke(
        [&] { return natives.waitForChange(vm.env(), cls, handle, subtree ? JNI_TRUE : JNI_FALSE, timeoutMillis); });
  }
  jint endWaits(jlong handle) {
    return vm.invoke([&] { return natives.endWaits(vm.env(), cls, handle); });
  }
  std::pair<jint, std::string> expand(const std::string& text) {
    jintArray status = static_cast<jintArray>(vm.array('I', {-1}));
    jstring result = vm.invoke([&] { return natives.expand(vm.env(), cls, vm.str(text), status); });
    return {static_cast<jint>(vm.elements(status)[0]), result ? vm.text(result) : "<null>"};
  }
  Listing subkeys(jlong handle) { return list(handle, false); }
  Listing values(jlong handle) { return list(handle, true); }

  Vm vm;
  ApiNatives natives;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/RegistryKey")));

 private:
  Listing list(jlong handle, bool values) {
    jintArray status = static_cast<jintArray>(vm.array('I', {-1}));
    jstring packed = vm.invoke([&] {
      return values ? natives.values(vm.env(), cls, handle, status) : natives.subkeys(vm.env(), cls, handle, status);
    });
    Listing listing{static_cast<jint>(vm.elements(status)[0]), {}};
    if (packed == nullptr) return listing;
    const std::wstring all = units(vm.text(packed));
    for (size_t at = 0; at < all.size();) {
      DWORD type = REG_NONE;
      if (values) {
        type = static_cast<DWORD>(all[at]) | (static_cast<DWORD>(all[at + 1]) << 16);
        at += 2;
      }
      const size_t length = all[at++];
      listing.entries.push_back({zav_test::utf8(all.substr(at, length)), type});
      at += length;
    }
    return listing;
  }
};

}  // namespace registry_api_test
