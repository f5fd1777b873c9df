/*
 * Stands in for a JNI environment by filling a real JNINativeInterface_ table with a few cheap
 * functions. Every slot first points at a stub that prints the slot's name and terminates the
 * process; the constructor then overwrites the supported slots. Java objects are the addresses of
 * String, Array and RegKey values held in deques owned by the Env, and method IDs are addresses of
 * MethodKind constants. Each function gets back to its Env through Env::of, which reads the owner
 * stored right after the JNIEnv in a Block.
 */
#include "free_jni.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace free_jni {
namespace {

// The names must follow the order of the slots in JNINativeInterface_; the static_assert below
// checks only their count.
const char* const kSlotNames[] = {
#include "jni_slot_names.inc"
};
constexpr size_t kSlotCount = sizeof kSlotNames / sizeof kSlotNames[0];
static_assert(sizeof(JNINativeInterface_) == kSlotCount * sizeof(void*),
              "the slot names must cover the whole function table of jni.h");

// One instantiation per slot index, so a stub knows which slot was called without taking any
// arguments; the process ends with exit code 70.
template <size_t I>
void JNICALL unimplemented() {
  std::fprintf(stderr, "\nfree JNI environment: the library called JNI function %s, which it does not offer\n",
               kSlotNames[I]);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 70);
}

template <size_t... I>
void fillUnimplemented(void** slots, std::index_sequence<I...>) {
  ((slots[I] = reinterpret_cast<void*>(&unimplemented<I>)), ...);
}

// A method ID is the address of one of these; only the key's getters answer.
enum MethodKind : char { kOtherMethod, kGetFullKeyPath, kGetTopLevelKeyType };
// kindOf reads the element back through the method ID, so these addresses must stay distinct and
// live for the whole program.
const MethodKind kMethods[] = {kOtherMethod, kGetFullKeyPath, kGetTopLevelKeyType};

// Any other name, such as that of addValueToEnumBuff, maps to kOtherMethod.
jmethodID methodId(const char* name) {
  if (std::strcmp(name, "getFullKeyPath") == 0) return reinterpret_cast<jmethodID>(const_cast<MethodKind*>(&kMethods[1]));
  if (std::strcmp(name, "getTopLevelKeyType") == 0) {
    return reinterpret_cast<jmethodID>(const_cast<MethodKind*>(&kMethods[2]));
  }
  return reinterpret_cast<jmethodID>(const_cast<MethodKind*>(&kMethods[0]));
}

MethodKind kindOf(jmethodID id) { return *reinterpret_cast<const MethodKind*>(id); }

// Every object gets the same class: the address of the Env's classObject_.
jclass JNICALL GetObjectClass(JNIEnv* env, jobject) { return Env::of(env).cls(); }

jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char*) { return methodId(name); }

// For getFullKeyPath, `self` must be an object made by Env::regKey. Every other object method
// answers with the Env's dummyString.
jobject objectResult(JNIEnv* env, jobject self, jmethodID id) {
  if (kindOf(id) == kGetFullKeyPath) return reinterpret_cast<RegKey*>(self)->path;
  return reinterpret_cast<jobject>(&Env::of(env).dummyString);
}
jobject JNICALL CallObjectMethodV(JNIEnv* env, jobject self, jmethodID id, va_list) {
  return objectResult(env, self, id);
}
jobject JNICALL CallObjectMethod(JNIEnv* env, jobject self, jmethodID id, ...) { return objectResult(env, self, id); }
jobject JNICALL CallObjectMethodA(JNIEnv* env, jobject self, jmethodID id, const jvalue*) {
  return objectResult(env, self, id);
}

// Any int method other than getTopLevelKeyType answers 0.
jint intResult(jobject self, jmethodID id) {
  return kindOf(id) == kGetTopLevelKeyType ? reinterpret_cast<RegKey*>(self)->code : 0;
}
jint JNICALL CallIntMethodV(JNIEnv*, jobject self, jmethodID id, va_list) { return intResult(self, id); }
jint JNICALL CallIntMethod(JNIEnv*, jobject self, jmethodID id, ...) { return intResult(self, id); }
jint JNICALL CallIntMethodA(JNIEnv*, jobject self, jmethodID id, const jvalue*) { return intResult(self, id); }

// A call of addValueToEnumBuff: Java would add the name to a list.
void JNICALL CallVoidMethodV(JNIEnv*, jobject, jmethodID, va_list) {}
void JNICALL CallVoidMethod(JNIEnv*, jobject, jmethodID, ...) {}
void JNICALL CallVoidMethodA(JNIEnv*, jobject, jmethodID, const jvalue*) {}

jstring JNICALL NewStringUTF(JNIEnv* env, const char*) { return reinterpret_cast<jstring>(&Env::of(env).dummyString); }

// `string` must come from Env::str or NewStringUTF. The pointer is into the stored std::string, so
// the release below has nothing to free.
const char* JNICALL GetStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
  if (isCopy != nullptr) *isCopy = JNI_FALSE;
  return reinterpret_cast<String*>(string)->utf8.c_str();
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

// No exception is ever pending in this environment.
jthrowable JNICALL ExceptionOccurred(JNIEnv*) { return nullptr; }
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}

jsize JNICALL GetArrayLength(JNIEnv*, jarray array) { return reinterpret_cast<Array*>(array)->length; }

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length) {
  // One array reused: the results are not read, and a VM's allocation is a
  // pointer bump.
  Array& array = Env::of(env).scratchArray;
  array.elementSize = 1;
  array.length = length;
  // The buffer only grows, so a shorter request reuses the larger one; `length` alone bounds later
  // copies.
  if (array.bytes.size() < static_cast<size_t>(length)) array.bytes.resize(static_cast<size_t>(length));
  return reinterpret_cast<jbyteArray>(&array);
}

// A copy between an array and a buffer, as a VM makes; out of range copies nothing.
void copyRegion(jarray array, jsize start, jsize length, void* buffer, bool toArray) {
  Array& target = *reinterpret_cast<Array*>(array);
  // For example, with length 10, start 8 and count 3, the copy would end at 11 > 10, so nothing is
  // copied.
  if (start < 0 || length < 0 || start + length > target.length) return;
  // Offsets scale by element size: in a long array, start 2 is byte 16.
  unsigned char* elements = target.bytes.data() + static_cast<size_t>(start) * target.elementSize;
  const size_t size = static_cast<size_t>(length) * target.elementSize;
  if (toArray) {
    std::memcpy(elements, buffer, size);
  } else {
    std::memcpy(buffer, elements, size);
  }
}

void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, jbyte* buffer) {
  copyRegion(array, start, length, buffer, false);
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* buffer) {
  copyRegion(array, start, length, const_cast<jbyte*>(buffer), true);
}
void JNICALL SetIntArrayRegion(JNIEnv*, jintArray array, jsize start, jsize length, const jint* buffer) {
  copyRegion(array, start, length, const_cast<jint*>(buffer), true);
}
void JNICALL SetLongArrayRegion(JNIEnv*, jlongArray array, jsize start, jsize length, const jlong* buffer) {
  copyRegion(array, start, length, const_cast<jlong*>(buffer), true);
}

}  // namespace

Env::Env() {
  // The table is treated as a plain array of kSlotCount pointers, which the static_assert sizes.
  fillUnimplemented(reinterpret_cast<void**>(&table_), std::make_index_sequence<kSlotCount>{});
  table_.GetObjectClass = GetObjectClass;
  table_.GetMethodID = GetMethodID;
  table_.CallObjectMethod = CallObjectMethod;
  table_.CallObjectMethodV = CallObjectMethodV;
  table_.CallObjectMethodA = CallObjectMethodA;
  table_.CallIntMethod = CallIntMethod;
  table_.CallIntMethodV = CallIntMethodV;
  table_.CallIntMethodA = CallIntMethodA;
  table_.CallVoidMethod = CallVoidMethod;
  table_.CallVoidMethodV = CallVoidMethodV;
  table_.CallVoidMethodA = CallVoidMethodA;
  table_.NewStringUTF = NewStringUTF;
  table_.GetStringUTFChars = GetStringUTFChars;
  table_.ReleaseStringUTFChars = ReleaseStringUTFChars;
  table_.ExceptionOccurred = ExceptionOccurred;
  table_.ExceptionCheck = ExceptionCheck;
  table_.DeleteLocalRef = DeleteLocalRef;
  table_.GetArrayLength = GetArrayLength;
  table_.NewByteArray = NewByteArray;
  table_.GetByteArrayRegion = GetByteArrayRegion;
  table_.SetByteArrayRegion = SetByteArrayRegion;
  table_.SetIntArrayRegion = SetIntArrayRegion;
  table_.SetLongArrayRegion = SetLongArrayRegion;
  // env() hands out &block_.env, so of() finds `owner` in the same Block.
  block_.env.functions = &table_;
  block_.owner = this;
}

jstring Env::str(const std::string& utf8) {
  // A deque's push_back keeps earlier elements in place, so jstrings already handed out stay
  // valid.
  strings_.push_back(String{utf8});
  return reinterpret_cast<jstring>(&strings_.back());
}

Array* Env::newArray(size_t elementSize, jsize length) {
  // The elements start zeroed: length × elementSize bytes.
  arrays_.push_back(Array{std::vector<unsigned char>(static_cast<size_t>(length) * elementSize), elementSize, length});
  return &arrays_.back();
}

jbyteArray Env::byteArray(const std::string& bytes) {
  Array* array = newArray(1, static_cast<jsize>(bytes.size()));
  std::memcpy(array->bytes.data(), bytes.data(), bytes.size());
  return reinterpret_cast<jbyteArray>(array);
}

jintArray Env::intArray(jsize length) { return reinterpret_cast<jintArray>(newArray(sizeof(jint), length)); }

jlongArray Env::longArray(jsize length) { return reinterpret_cast<jlongArray>(newArray(sizeof(jlong), length)); }

// An index out of range copies nothing, so the result is 0.
jlong Env::longAt(jlongArray array, jsize index) {
  jlong value = 0;
  copyRegion(array, index, 1, &value, false);
  return value;
}

jobject Env::regKey(const std::string& path, jint code) {
  // The path goes through str(), so it lives in strings_ as long as the Env.
  keys_.push_back(RegKey{str(path), code});
  return reinterpret_cast<jobject>(&keys_.back());
}

}  // namespace free_jni
