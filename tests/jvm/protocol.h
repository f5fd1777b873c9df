// The wire between the Linux JNI library (bridge.cpp, inside the Java VM)
// and the Windows host program (host.cpp, under Wine) that runs zav.dll.
//
// The host's standard input and output carry frames: a 32-bit length, then
// that many bytes of payload. A payload begins with one Kind byte. Both ends
// are little-endian x86, so numbers cross in their native layout. The host
// is a 64-bit or a 32-bit program (for the x64 or the x86 zav.dll), the
// bridge always 64-bit: every handle and size crosses as a fixed 64-bit
// field, never as a pointer or size_t of either end.
//
// One native call goes like this:
//   bridge -> host   kCall       native index, self, arguments
//   host -> bridge   kJni        one JNI function that zav.dll called ...
//   bridge -> host   kJniResult  ... and what the real VM answered
//   (any number of kJni / kJniResult pairs, nested kCall inside a Java
//    callback allowed)
//   host -> bridge   kReturn     the native's result
//
// Between native calls, the bridge may also ask the host about the Windows
// calls zav.dll made, as the import interposer of the native tests records
// them (tests/support/interposer.h), for tests that check which calls an
// operation makes:
//   bridge -> host   kResetCalls     forget the calls recorded so far
//   host -> bridge   kReturn         0, once they are forgotten
//   bridge -> host   kRecordedCalls  the calls recorded since
//   host -> bridge   kCallList       u32 count, then each call as text:
//                                    "RegSetValueExW(JvmOptions,type=7,size=16)"
//
// Java objects, classes and method IDs cross as handles: 1 for the first
// value the bridge handed over in this native call, 2 for the next, and so
// on; 0 is null. The characters of GetStringUTFChars cross as bytes together
// with a handle of their own, by which the host gives them back. Primitive
// arrays cross by value: Set...ArrayRegion sends the region's elements as
// the call's data block, GetByteArrayRegion answers with them. A jlong
// argument of a native crosses whole in its 64-bit field.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace zav_jvm {

enum class Kind : uint8_t {
  kReady = 1,          // host -> bridge: zav.dll is loaded; u8 the host's pointer width in bits
  kCall = 2,           // bridge -> host: u8 native, u64 self, u64 per argument (handle or value)...
  kJni = 3,            // host -> bridge: u16 slot of the JNI function table, its arguments, a data block
  kJniResult = 4,      // bridge -> host: the function's result
  kReturn = 5,         // host -> bridge: u64 the native's result (jboolean, or a handle)
  kMissingExport = 6,  // host -> bridge: text; zav.dll does not export the name looked up
  kFault = 7,          // host -> bridge: text; the host cannot go on and ends
  kResetCalls = 8,     // bridge -> host: forget the recorded Windows calls of zav.dll
  kRecordedCalls = 9,  // bridge -> host: the Windows calls of zav.dll recorded since the last reset
  kCallList = 10,      // host -> bridge: u32 count, then each recorded call as text
};

// How a native is called: its result and its Java arguments after the object.
enum class Shape : uint8_t {
  kBooleanObject,        // jboolean (JNIEnv*, jobject, jobject)
  kBooleanString,        // jboolean (JNIEnv*, jobject, jstring)
  kBoolean,              // jboolean (JNIEnv*, jobject)
  kString,               // jstring (JNIEnv*, jobject)
  kStringString,         // jstring (JNIEnv*, jobject, jstring)
  kVoid,                 // void (JNIEnv*, jobject)
  kVoidString,           // void (JNIEnv*, jobject, jstring)
  kVoidStringString,     // void (JNIEnv*, jobject, jstring, jstring)
  kIntString,            // jint (JNIEnv*, jclass, jstring)
  kIntObject,            // jint (JNIEnv*, jclass, jobject)
  kIntStringObject,      // jint (JNIEnv*, jclass, jstring, jobject)
  kStringInt,            // jstring (JNIEnv*, jclass, jint): the jint travels as its value
  // The natives of RegistryKey, all static; a jint, jlong or jboolean
  // travels as its value, zero-extended to 64 bits.
  kIntLongStringIntBooleanBooleanObject,  // jint (JNIEnv*, jclass, jlong, jstring, jint, jboolean, jboolean, jobject)
  kIntLong,                               // jint (JNIEnv*, jclass, jlong)
  kIntLongStringInt,                      // jint (JNIEnv*, jclass, jlong, jstring, jint)
  kIntLongObject,                         // jint (JNIEnv*, jclass, jlong, jobject): a string or an array
  kIntLongBooleanInt,                     // jint (JNIEnv*, jclass, jlong, jboolean, jint)
  kObjectLongStringObject,                // jobject (JNIEnv*, jclass, jlong, jstring, jobject)
  kIntLongStringIntObject,                // jint (JNIEnv*, jclass, jlong, jstring, jint, jobject)
  kStringStringObject,                    // jstring (JNIEnv*, jclass, jstring, jobject)
  kStringLongObject,                      // jstring (JNIEnv*, jclass, jlong, jobject)
  kIntStringStringInt,                    // jint (JNIEnv*, jclass, jstring, jstring, jint)
  kIntStringString,                       // jint (JNIEnv*, jclass, jstring, jstring)
  kInt,                                   // jint (JNIEnv*, jobject)
  kIntStringStringObject,                 // jint (JNIEnv*, jclass, jstring, jstring, jobject)
  kIntStringLongObject,                   // jint (JNIEnv*, jclass, jstring, jlong, jobject)
  kObjectLongObject,                      // jobject (JNIEnv*, jclass, jlong, jobject)
  kStringStringStringStringObject,        // jstring (JNIEnv*, jclass, jstring, jstring, jstring, jobject)
};

// The JNI type letters of a shape's Java arguments after the object, in
// order: L for a reference, J, I or Z for a value.
inline constexpr const char* argumentTypes(Shape shape) {
  switch (shape) {
    case Shape::kBoolean:
    case Shape::kString:
    case Shape::kInt:
    case Shape::kVoid: return "";
    case Shape::kVoidStringString:
    case Shape::kIntStringObject: return "LL";
    case Shape::kStringInt: return "I";
    case Shape::kIntLongStringIntBooleanBooleanObject: return "JLIZZL";
    case Shape::kIntLong: return "J";
    case Shape::kIntLongStringInt: return "JLI";
    case Shape::kIntLongObject: return "JL";
    case Shape::kIntLongBooleanInt: return "JZI";
    case Shape::kObjectLongStringObject: return "JLL";
    case Shape::kIntLongStringIntObject: return "JLIL";
    case Shape::kStringStringObject: return "LL";
    case Shape::kStringLongObject:
    case Shape::kObjectLongObject: return "JL";
    case Shape::kIntStringStringInt: return "LLI";
    case Shape::kIntStringString: return "LL";
    case Shape::kIntStringStringObject: return "LLL";
    case Shape::kIntStringLongObject: return "LJL";
    case Shape::kStringStringStringStringObject: return "LLLL";
    default: return "L";
  }
}

inline int argumentCount(Shape shape) { return static_cast<int>(strlen(argumentTypes(shape))); }
inline constexpr int kMostArguments = 6;

struct NativeEntry {
  const char* name;  // the JNI name zav.dll exports
  Shape shape;
};

#define ZAV_JVM_NATIVE(cls, method) "Java_com_tobrinel_zav_win32_" #cls "__1" #method

// Every native the bridge serves; a kCall names one by its index here.
inline constexpr NativeEntry kNatives[] = {
    {ZAV_JVM_NATIVE(SCM, createService), Shape::kBooleanObject},
    {ZAV_JVM_NATIVE(SCM, deleteService), Shape::kBooleanString},
    {ZAV_JVM_NATIVE(SCM, createService95), Shape::kBooleanObject},
    {ZAV_JVM_NATIVE(SCM, deleteService95), Shape::kBooleanString},
    {ZAV_JVM_NATIVE(SCM, getLastErrorDescription), Shape::kString},
    {ZAV_JVM_NATIVE(SCM, getPathVariable), Shape::kString},
    {ZAV_JVM_NATIVE(Win32RegKey, putString), Shape::kVoidStringString},
    {ZAV_JVM_NATIVE(Win32RegKey, remove), Shape::kVoidString},
    {ZAV_JVM_NATIVE(Win32RegKey, getString), Shape::kStringString},
    {ZAV_JVM_NATIVE(Win32RegKey, exists), Shape::kBoolean},
    {ZAV_JVM_NATIVE(Win32RegKey, removeKey), Shape::kVoidStringString},
    {ZAV_JVM_NATIVE(Win32RegKey, keys), Shape::kVoid},
    {ZAV_JVM_NATIVE(Win32RegKey, properties), Shape::kVoid},
    {ZAV_JVM_NATIVE(Win32RegKey, getLastErrorDescription), Shape::kString},
    {ZAV_JVM_NATIVE(Win32RegKey, getPathVariable), Shape::kString},
    {ZAV_JVM_NATIVE(ServiceManager, start), Shape::kIntStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, stop), Shape::kIntStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, status), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, configuration), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, list), Shape::kIntStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, applySettings), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, grantLogonRight), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(WindowsError, text), Shape::kStringInt},
    {ZAV_JVM_NATIVE(RegistryKey, open), Shape::kIntLongStringIntBooleanBooleanObject},
    {ZAV_JVM_NATIVE(RegistryKey, close), Shape::kIntLong},
    {ZAV_JVM_NATIVE(RegistryKey, deleteKey), Shape::kIntLongStringInt},
    {ZAV_JVM_NATIVE(RegistryKey, deleteTree), Shape::kIntLongStringInt},
    {ZAV_JVM_NATIVE(RegistryKey, queryInfo), Shape::kIntLongObject},
    {ZAV_JVM_NATIVE(RegistryKey, waitForChange), Shape::kIntLongBooleanInt},
    {ZAV_JVM_NATIVE(RegistryKey, queryValue), Shape::kObjectLongStringObject},
    {ZAV_JVM_NATIVE(RegistryKey, setValue), Shape::kIntLongStringIntObject},
    {ZAV_JVM_NATIVE(RegistryKey, deleteValue), Shape::kIntLongObject},
    {ZAV_JVM_NATIVE(RegistryKey, expand), Shape::kStringStringObject},
    {ZAV_JVM_NATIVE(RegistryKey, subkeys), Shape::kStringLongObject},
    {ZAV_JVM_NATIVE(RegistryKey, values), Shape::kStringLongObject},
    {ZAV_JVM_NATIVE(ServiceManager, accountType), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, revokeLogonRight), Shape::kIntStringString},
    {ZAV_JVM_NATIVE(ServiceManager, launcherProblem), Shape::kStringStringObject},
    {ZAV_JVM_NATIVE(RegistryKey, endWaits), Shape::kIntLong},
    {ZAV_JVM_NATIVE(ServiceManager, control), Shape::kIntStringStringInt},
    {ZAV_JVM_NATIVE(ServiceManager, lastErrorCode), Shape::kInt},
    {ZAV_JVM_NATIVE(ServiceManager, changeConfig), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, secureLauncherFolder), Shape::kStringStringObject},
    {ZAV_JVM_NATIVE(RegistryKey, connect), Shape::kIntStringLongObject},
    {ZAV_JVM_NATIVE(ServiceManager, remove), Shape::kIntStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, create), Shape::kIntStringStringObject},
    {ZAV_JVM_NATIVE(RegistryKey, getSecurity), Shape::kObjectLongObject},
    {ZAV_JVM_NATIVE(RegistryKey, setSecurity), Shape::kIntLongObject},
    {ZAV_JVM_NATIVE(ServiceManager, adminOnlyProblem), Shape::kStringStringObject},
    {ZAV_JVM_NATIVE(ServiceManager, readLog), Shape::kIntStringLongObject},
    {ZAV_JVM_NATIVE(ServiceManager, writePrivateFile), Shape::kIntStringString},
    {ZAV_JVM_NATIVE(ServiceManager, deleteInFolder), Shape::kIntStringString},
    {ZAV_JVM_NATIVE(ServiceManager, secureService), Shape::kIntStringString},
    {ZAV_JVM_NATIVE(ServiceManager, prepareFolder), Shape::kStringStringStringStringObject},
};
inline constexpr int kNativeCount = sizeof kNatives / sizeof kNatives[0];

// The names of the JNI function table's slots, in table order, read from the
// jni.h in use by build.sh.
inline const char* const kSlotNames[] = {
#include "jni_slot_names.inc"
};
inline constexpr size_t kSlotCount = sizeof kSlotNames / sizeof kSlotNames[0];

// A JNI function's slot: its index in the function table. Both ends build
// against the same jni.h, whose table holds nothing but pointers, so the
// index is the same whatever the pointer width of either end.
#define ZAV_JVM_SLOT(function) static_cast<uint16_t>(offsetof(JNINativeInterface_, function) / sizeof(void*))

// GetStringUTFChars answers with the characters' handle and, in this bit of
// the same number, whether the VM made a copy.
inline constexpr uint64_t kIsCopyBit = 1ull << 63;
inline constexpr uint32_t kNullString = 0xFFFFFFFFu;  // length of a null byte string
inline constexpr uint32_t kLargestFrame = 64u << 20;  // a sanity bound, far above any real frame

// Builds one payload.
class Writer {
 public:
  explicit Writer(Kind kind) { u8(static_cast<uint8_t>(kind)); }

  Writer& u8(uint8_t value) { return raw(&value, sizeof value); }
  Writer& u16(uint16_t value) { return raw(&value, sizeof value); }
  Writer& u32(uint32_t value) { return raw(&value, sizeof value); }
  Writer& u64(uint64_t value) { return raw(&value, sizeof value); }
  // Zero-terminated bytes, or null.
  Writer& text(const char* bytes) {
    if (bytes == nullptr) return u32(kNullString);
    return block(bytes, strlen(bytes));
  }
  // Any bytes, zeros included; Reader::text reads them back.
  Writer& block(const void* data, size_t size) {
    u32(static_cast<uint32_t>(size));
    return raw(data, size);
  }
  Writer& raw(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads one payload. Reading past its end gives zeros and marks it broken.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Kind kind() { return static_cast<Kind>(u8()); }
  uint8_t u8() { return number<uint8_t>(); }
  uint16_t u16() { return number<uint16_t>(); }
  uint32_t u32() { return number<uint32_t>(); }
  uint64_t u64() { return number<uint64_t>(); }
  // Bytes written by Writer::text; `isNull` tells a null apart from "".
  std::string text(bool* isNull = nullptr) {
    uint32_t length = u32();
    if (isNull != nullptr) *isNull = length == kNullString;
    if (length == kNullString) return std::string();
    if (length > size_ - offset_) {
      broken_ = true;
      return std::string();
    }
    std::string bytes(reinterpret_cast<const char*>(data_ + offset_), length);
    offset_ += length;
    return bytes;
  }
  bool broken() const { return broken_; }

 private:
  template <class T>
  T number() {
    T value{};
    if (sizeof(T) > size_ - offset_) {
      broken_ = true;
      return value;
    }
    memcpy(&value, data_ + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool broken_ = false;
};

// The first character of a JNI type in a method signature: what a Java
// argument or result is, as far as the wire is concerned.
inline char jniTypeAt(const std::string& signature, size_t* i) {
  char type = signature[*i];
  while (*i < signature.size() && signature[*i] == '[') ++*i;
  if (*i < signature.size() && signature[*i] == 'L') *i = signature.find(';', *i);
  if (*i == std::string::npos) *i = signature.size();
  ++*i;
  return type == '[' ? 'L' : type;
}

// The parameter types of a method signature such as "(Ljava/lang/String;I)V".
inline std::string parameterTypes(const std::string& signature) {
  std::string types;
  size_t i = 1;
  while (i < signature.size() && signature[i] != ')') types += jniTypeAt(signature, &i);
  return types;
}

inline char returnType(const std::string& signature) {
  size_t close = signature.find(')');
  return close == std::string::npos || close + 1 >= signature.size() ? 'V' : signature[close + 1];
}

}  // namespace zav_jvm
