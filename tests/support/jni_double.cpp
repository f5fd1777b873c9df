#include "jni_double.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace jni_double {
namespace {

const char* const kSlotNames[] = {
#include "jni_slot_names.inc"
};
constexpr size_t kSlotCount = sizeof kSlotNames / sizeof kSlotNames[0];
static_assert(sizeof(JNINativeInterface_) == kSlotCount * sizeof(void*),
              "the slot names must cover the whole function table of jni.h");

// A slot the library must never use. It cannot return (its real signature
// is unknown here), so it ends the test program with the slot's name.
template <size_t I>
void JNICALL unimplemented() {
  std::fprintf(stderr, "\nJNI double: the library called JNI function %s, which it must not use\n", kSlotNames[I]);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 70);
}

template <size_t... I>
void fillUnimplemented(void** slots, std::index_sequence<I...>) {
  ((slots[I] = reinterpret_cast<void*>(&unimplemented<I>)), ...);
}

// The JNI functions a VM allows while an exception is pending.
bool allowedWhilePending(const char* function) {
  for (const char* name :
       {"ReleaseStringUTFChars", "ExceptionOccurred", "ExceptionCheck", "ExceptionClear", "DeleteLocalRef"}) {
    if (std::strcmp(function, name) == 0) return true;
  }
  return false;
}

std::vector<char> parameterTypes(const std::string& signature) {
  std::vector<char> types;
  size_t i = 1;  // after '('
  while (i < signature.size() && signature[i] != ')') {
    char type = signature[i];
    while (signature[i] == '[') ++i;
    if (signature[i] == 'L') i = signature.find(';', i);
    ++i;
    types.push_back(type == '[' ? 'L' : type);
  }
  return types;
}

char returnType(const std::string& signature) { return signature[signature.find(')') + 1]; }

// --- the function table -----------------------------------------------------

jclass JNICALL GetObjectClass(JNIEnv* env, jobject object) { return Vm::of(env).getObjectClass(object); }

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Vm& vm = Vm::of(env);
  vm.enter("GetMethodID");
  return vm.getMethodId(cls, name, signature, false);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Vm& vm = Vm::of(env);
  vm.enter("GetStaticMethodID");
  return vm.getMethodId(cls, name, signature, true);
}

#define ZAV_CALL_FAMILY(Name, ResultType, field, typeChar, isStatic)                                      \
  ResultType JNICALL Name##V(JNIEnv* env, jobject target, jmethodID id, va_list args) {                   \
    Vm& vm = Vm::of(env);                                                                                \
    vm.enter(#Name "V");                                                                                 \
    Args values = vm.readArgs(id, args);                                                                 \
    jvalue result = isStatic ? vm.callMethod(nullptr, static_cast<jclass>(target), id, values, true,     \
                                             typeChar, #Name "V")                                        \
                             : vm.callMethod(target, nullptr, id, values, false, typeChar, #Name "V");   \
    return static_cast<ResultType>(result.field);                                                        \
  }                                                                                                      \
  ResultType JNICALL Name(JNIEnv* env, jobject target, jmethodID id, ...) {                              \
    va_list args;                                                                                        \
    va_start(args, id);                                                                                  \
    ResultType result = Name##V(env, target, id, args);                                                  \
    va_end(args);                                                                                        \
    return result;                                                                                       \
  }                                                                                                      \
  ResultType JNICALL Name##A(JNIEnv* env, jobject target, jmethodID id, const jvalue* args) {             \
    Vm& vm = Vm::of(env);                                                                                \
    vm.enter(#Name "A");                                                                                 \
    Args values = vm.readArgs(id, args);                                                                 \
    jvalue result = isStatic ? vm.callMethod(nullptr, static_cast<jclass>(target), id, values, true,     \
                                             typeChar, #Name "A")                                        \
                             : vm.callMethod(target, nullptr, id, values, false, typeChar, #Name "A");   \
    return static_cast<ResultType>(result.field);                                                        \
  }

ZAV_CALL_FAMILY(CallObjectMethod, jobject, l, 'L', false)
ZAV_CALL_FAMILY(CallBooleanMethod, jboolean, z, 'Z', false)
ZAV_CALL_FAMILY(CallIntMethod, jint, i, 'I', false)
ZAV_CALL_FAMILY(CallStaticObjectMethod, jobject, l, 'L', true)
#undef ZAV_CALL_FAMILY

void JNICALL CallVoidMethodV(JNIEnv* env, jobject target, jmethodID id, va_list args) {
  Vm& vm = Vm::of(env);
  vm.enter("CallVoidMethodV");
  vm.callMethod(target, nullptr, id, vm.readArgs(id, args), false, 'V', "CallVoidMethodV");
}
void JNICALL CallVoidMethod(JNIEnv* env, jobject target, jmethodID id, ...) {
  va_list args;
  va_start(args, id);
  CallVoidMethodV(env, target, id, args);
  va_end(args);
}
void JNICALL CallVoidMethodA(JNIEnv* env, jobject target, jmethodID id, const jvalue* args) {
  Vm& vm = Vm::of(env);
  vm.enter("CallVoidMethodA");
  vm.callMethod(target, nullptr, id, vm.readArgs(id, args), false, 'V', "CallVoidMethodA");
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes) { return Vm::of(env).newStringUtf(bytes); }

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy) {
  return Vm::of(env).convertString(string, isCopy);
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars) {
  Vm::of(env).releaseString(string, chars);
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) { return static_cast<jthrowable>(Vm::of(env).exceptionOccurred()); }

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
  Vm& vm = Vm::of(env);
  vm.enter("ExceptionCheck");
  return vm.exceptionPending() ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionClear(JNIEnv* env) { Vm::of(env).exceptionClear(); }

jint JNICALL Throw(JNIEnv* env, jthrowable exception) { return Vm::of(env).throwObject(exception); }

jclass JNICALL FindClass(JNIEnv* env, const char* name) { return Vm::of(env).findClass(name); }

jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject object, jclass cls) { return Vm::of(env).isInstanceOf(object, cls); }

void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) { Vm::of(env).deleteLocalRef(ref); }

jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) { return Vm::of(env).arrayLength(array); }

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length) {
  return static_cast<jbyteArray>(Vm::of(env).newArray('B', length));
}

void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, jbyte* buffer) {
  Vm::of(env).arrayRegion("GetByteArrayRegion", array, 'B', start, length, buffer, sizeof(jbyte), false);
}

void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, const jbyte* buffer) {
  Vm::of(env).arrayRegion("SetByteArrayRegion", array, 'B', start, length, const_cast<jbyte*>(buffer), sizeof(jbyte),
                          true);
}

void JNICALL SetIntArrayRegion(JNIEnv* env, jintArray array, jsize start, jsize length, const jint* buffer) {
  Vm::of(env).arrayRegion("SetIntArrayRegion", array, 'I', start, length, const_cast<jint*>(buffer), sizeof(jint),
                          true);
}

void JNICALL SetLongArrayRegion(JNIEnv* env, jlongArray array, jsize start, jsize length, const jlong* buffer) {
  Vm::of(env).arrayRegion("SetLongArrayRegion", array, 'J', start, length, const_cast<jlong*>(buffer), sizeof(jlong),
                          true);
}

std::string render(const jvalue& value, char type, const Vm& vm) {
  if (type == 'L') return value.l == nullptr ? "null" : vm.text(value.l);
  if (type == 'Z') return value.z ? "true" : "false";
  if (type == 'J') return std::to_string(value.j);
  return std::to_string(value.i);
}

}  // namespace

// --- classes ------------------------------------------------------------------

JavaClass& JavaClass::method(const std::string& methodName, const std::string& signature, MethodBody body) {
  methods.push_back(Method{this, methodName, signature, false, std::move(body)});
  return *this;
}

JavaClass& JavaClass::staticMethod(const std::string& methodName, const std::string& signature, MethodBody body) {
  methods.push_back(Method{this, methodName, signature, true, std::move(body)});
  return *this;
}

const Method* JavaClass::find(const std::string& methodName, const std::string& signature, bool isStatic) const {
  for (const JavaClass* c = this; c != nullptr; c = c->super) {
    for (const Method& m : c->methods) {
      if (m.name == methodName && m.signature == signature && m.isStatic == isStatic) return &m;
    }
  }
  return nullptr;
}

bool JavaClass::isSubclassOf(const JavaClass* other) const {
  for (const JavaClass* c = this; c != nullptr; c = c->super) {
    if (c == other) return true;
  }
  return false;
}

// --- the VM -------------------------------------------------------------------

Vm::Vm() {
  fillUnimplemented(reinterpret_cast<void**>(&table_), std::make_index_sequence<kSlotCount>{});
  table_.GetObjectClass = GetObjectClass;
  table_.GetMethodID = GetMethodID;
  table_.GetStaticMethodID = GetStaticMethodID;
  table_.CallObjectMethod = CallObjectMethod;
  table_.CallObjectMethodV = CallObjectMethodV;
  table_.CallObjectMethodA = CallObjectMethodA;
  table_.CallBooleanMethod = CallBooleanMethod;
  table_.CallBooleanMethodV = CallBooleanMethodV;
  table_.CallBooleanMethodA = CallBooleanMethodA;
  table_.CallIntMethod = CallIntMethod;
  table_.CallIntMethodV = CallIntMethodV;
  table_.CallIntMethodA = CallIntMethodA;
  table_.CallVoidMethod = CallVoidMethod;
  table_.CallVoidMethodV = CallVoidMethodV;
  table_.CallVoidMethodA = CallVoidMethodA;
  table_.CallStaticObjectMethod = reinterpret_cast<decltype(table_.CallStaticObjectMethod)>(CallStaticObjectMethod);
  table_.CallStaticObjectMethodV = reinterpret_cast<decltype(table_.CallStaticObjectMethodV)>(CallStaticObjectMethodV);
  table_.CallStaticObjectMethodA = reinterpret_cast<decltype(table_.CallStaticObjectMethodA)>(CallStaticObjectMethodA);
  table_.NewStringUTF = NewStringUTF;
  table_.GetStringUTFChars = GetStringUTFChars;
  table_.ReleaseStringUTFChars = ReleaseStringUTFChars;
  table_.ExceptionOccurred = ExceptionOccurred;
  table_.ExceptionCheck = ExceptionCheck;
  table_.ExceptionClear = ExceptionClear;
  table_.Throw = Throw;
  table_.FindClass = FindClass;
  table_.IsInstanceOf = IsInstanceOf;
  table_.DeleteLocalRef = DeleteLocalRef;
  table_.GetArrayLength = GetArrayLength;
  table_.NewByteArray = NewByteArray;
  table_.GetByteArrayRegion = GetByteArrayRegion;
  table_.SetByteArrayRegion = SetByteArrayRegion;
  table_.SetIntArrayRegion = SetIntArrayRegion;
  table_.SetLongArrayRegion = SetLongArrayRegion;
  block_.env.functions = &table_;
  block_.vm = this;

  JavaClass& object = defineClass("java/lang/Object");
  stringClass_ = &defineClass("java/lang/String", &object);
  classClass_ = &defineClass("java/lang/Class", &object);
  for (JavaClass& cls : classes_) cls.classObject->cls = classClass_;
}

Vm::~Vm() {
  for (auto& entry : outstanding_) std::free(const_cast<char*>(entry.first));
}

JavaClass& Vm::defineClass(const std::string& name, JavaClass* super) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  classes_.push_back(JavaClass{name, super, {}, nullptr});
  JavaClass& cls = classes_.back();
  objects_.push_back(Object{classClass_, std::nullopt, &cls});
  cls.classObject = &objects_.back();
  return cls;
}

Ref* Vm::makeRef(Object* target, bool local) {
  refs_.push_back(Ref{target, local});
  if (local) {
    peakLocalRefs_ = std::max(peakLocalRefs_, ++liveLocalRefs_);
    callLocalRefs_.push_back(&refs_.back());
  }
  return &refs_.back();
}

jobject Vm::newObject(JavaClass& cls) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  objects_.push_back(Object{&cls, std::nullopt, nullptr});
  return reinterpret_cast<jobject>(makeRef(&objects_.back(), false));
}

jstring Vm::str(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  objects_.push_back(Object{stringClass_, *text, nullptr});
  return reinterpret_cast<jstring>(makeRef(&objects_.back(), false));
}

std::string Vm::text(jobject string) const {
  const Ref* ref = reinterpret_cast<const Ref*>(string);
  if (ref == nullptr || !ref->target->text) return "<not a string>";
  return *ref->target->text;
}

jarray Vm::array(char type, const std::vector<jlong>& values) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  objects_.push_back(Object{nullptr, std::nullopt, nullptr, type, values});
  return reinterpret_cast<jarray>(makeRef(&objects_.back(), false));
}

jbyteArray Vm::byteArray(const std::string& bytes) {
  std::vector<jlong> values;
  for (char c : bytes) values.push_back(static_cast<jbyte>(c));
  return static_cast<jbyteArray>(array('B', values));
}

std::vector<jlong> Vm::elements(jobject object) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Ref* ref = reinterpret_cast<const Ref*>(object);
  if (ref == nullptr || ref->target->arrayType == 0) return {};
  return ref->target->elements;
}

std::string Vm::bytes(jobject object) const {
  std::string bytes;
  for (jlong value : elements(object)) bytes += static_cast<char>(value);
  return bytes;
}

JavaClass* Vm::classOf(jobject object) const { return reinterpret_cast<Ref*>(object)->target->cls; }

void Vm::throwNew(const std::string& className, const std::string& message) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  JavaClass* cls = nullptr;
  for (JavaClass& c : classes_) {
    if (c.name == className) cls = &c;
  }
  if (cls == nullptr) cls = &defineClass(className);
  objects_.push_back(Object{cls, message, nullptr});
  pending_ = &objects_.back();
}

std::string Vm::pendingExceptionClass() const { return pending_ == nullptr ? "" : pending_->cls->name; }

std::vector<std::string> Vm::javaCalls() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return javaCalls_;
}
std::vector<std::string> Vm::releases() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return releases_;
}
std::vector<std::string> Vm::jniCalls() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return jniCalls_;
}
void Vm::clearLogs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  javaCalls_.clear();
  releases_.clear();
  jniCalls_.clear();
  converted_ = 0;
}

void Vm::beginNative() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clearLogs();
  pending_ = nullptr;  // the previous Java caller has seen its exception
  inNative_ = true;
  liveLocalRefs_ = 0;
  peakLocalRefs_ = 0;
}

void Vm::endNative() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& entry : outstanding_) {
    ADD_FAILURE() << "the native returned without releasing the characters of the Java string \""
                  << text(entry.second) << "\" (GetStringUTFChars without ReleaseStringUTFChars)";
    std::free(const_cast<char*>(entry.first));
  }
  outstanding_.clear();
  // The VM frees local references on return.
  for (Ref* ref : callLocalRefs_) ref->deleted = true;
  callLocalRefs_.clear();
  inNative_ = false;
}

void Vm::enter(const char* function) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  jniCalls_.push_back(function);
  if (!inNative_) ADD_FAILURE() << "JNI function " << function << " called outside a native call";
  if (pending_ != nullptr && !allowedWhilePending(function)) {
    ADD_FAILURE() << "JNI function " << function << " called while a Java exception (" << pending_->cls->name
                  << ") is pending; only releases, ExceptionOccurred, ExceptionCheck, ExceptionClear and DeleteLocalRef "
                     "are allowed";
  }
}

Object* Vm::deref(jobject object, const char* function, const char* what) {
  Ref* ref = reinterpret_cast<Ref*>(object);
  if (ref == nullptr) {
    ADD_FAILURE() << function << " was given a null " << what;
    return nullptr;
  }
  if (ref->deleted) {
    ADD_FAILURE() << function << " was given a " << what << " whose local reference was already deleted";
    return nullptr;
  }
  return ref->target;
}

jobject Vm::newLocalRef(Object* target) {
  if (target == nullptr) return nullptr;
  return reinterpret_cast<jobject>(makeRef(target, true));
}

jclass Vm::getObjectClass(jobject object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("GetObjectClass");
  Object* target = deref(object, "GetObjectClass", "object");
  if (target == nullptr) return nullptr;
  return static_cast<jclass>(newLocalRef(target->cls->classObject));
}

jmethodID Vm::getMethodId(jclass cls, const char* name, const char* signature, bool isStatic) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const char* function = isStatic ? "GetStaticMethodID" : "GetMethodID";
  Object* target = deref(cls, function, "class");
  if (target == nullptr) return nullptr;
  if (target->asClass == nullptr) {
    ADD_FAILURE() << function << " was given an object that is not a class";
    return nullptr;
  }
  const Method* method = target->asClass->find(name, signature, isStatic);
  if (method == nullptr) {
    throwNew("java/lang/NoSuchMethodError", name);
    return nullptr;
  }
  return reinterpret_cast<jmethodID>(const_cast<Method*>(method));
}

Args Vm::readArgs(jmethodID id, va_list args) {
  Args values;
  if (id == nullptr) return values;
  for (char type : parameterTypes(reinterpret_cast<Method*>(id)->signature)) {
    jvalue value = {};
    switch (type) {
      case 'L': value.l = va_arg(args, jobject); break;
      case 'J': value.j = va_arg(args, jlong); break;
      case 'F':
      case 'D': value.d = va_arg(args, double); break;
      default: value.i = va_arg(args, int); break;  // promoted Z, B, C, S, I
    }
    values.push_back(value);
  }
  return values;
}

Args Vm::readArgs(jmethodID id, const jvalue* args) {
  Args values;
  if (id == nullptr) return values;
  size_t count = parameterTypes(reinterpret_cast<Method*>(id)->signature).size();
  values.assign(args, args + count);
  return values;
}

jvalue Vm::callMethod(jobject object, jclass cls, jmethodID id, const Args& args, bool isStatic, char type,
                      const char* function) {
  jvalue none = {};
  Method* method = reinterpret_cast<Method*>(id);
  MethodBody body;
  jobject self = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (method == nullptr) {
      ADD_FAILURE() << function << " was given a null method ID";
      return none;
    }
    Object* target = deref(isStatic ? cls : object, function, isStatic ? "class" : "object");
    if (target == nullptr) return none;
    JavaClass* receiver = isStatic ? target->asClass : target->cls;
    if (receiver == nullptr || !receiver->isSubclassOf(method->owner) || method->isStatic != isStatic) {
      ADD_FAILURE() << function << " called " << method->name << " on a class that does not have it";
      return none;
    }
    if (returnType(method->signature) != type && !(type == 'L' && returnType(method->signature) == '[')) {
      ADD_FAILURE() << function << " used for " << method->name << method->signature << ", whose result is of another type";
    }
    std::vector<char> types = parameterTypes(method->signature);
    std::string call = method->name;
    if (!args.empty()) {
      call += "(";
      for (size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + render(args[i], types[i], *this);
      call += ")";
    }
    javaCalls_.push_back(call);
    body = method->body;
    self = isStatic ? cls : object;
  }
  jvalue result = body(*this, self, args);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (pending_ != nullptr) return none;
  if (type == 'L' && result.l != nullptr) result.l = newLocalRef(reinterpret_cast<Ref*>(result.l)->target);
  return result;
}

const char* Vm::convertString(jstring string, jboolean* isCopy) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("GetStringUTFChars");
  if (isCopy != nullptr) ADD_FAILURE() << "GetStringUTFChars was asked for an is-copy result";
  Object* target = deref(string, "GetStringUTFChars", "string");
  if (target == nullptr) return nullptr;
  if (!target->text) {
    ADD_FAILURE() << "GetStringUTFChars was given an object that is not a string";
    return nullptr;
  }
  char* chars = static_cast<char*>(std::malloc(target->text->size() + 1));
  std::memcpy(chars, target->text->c_str(), target->text->size() + 1);
  outstanding_[chars] = string;
  ++converted_;
  return chars;
}

void Vm::releaseString(jstring string, const char* chars) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("ReleaseStringUTFChars");
  auto found = outstanding_.find(chars);
  if (found == outstanding_.end()) {
    ADD_FAILURE() << "ReleaseStringUTFChars was given characters that are not outstanding (released twice, or never "
                     "obtained) for the string \""
                  << text(string) << "\"";
    return;
  }
  Ref* given = reinterpret_cast<Ref*>(string);
  Ref* original = reinterpret_cast<Ref*>(found->second);
  if (given == nullptr || given->target != original->target) {
    ADD_FAILURE() << "ReleaseStringUTFChars was given the characters of \"" << text(found->second)
                  << "\" with another string";
  }
  releases_.push_back("release:" + text(found->second));
  std::free(const_cast<char*>(found->first));
  outstanding_.erase(found);
}

jstring Vm::newStringUtf(const char* bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("NewStringUTF");
  if (bytes == nullptr) {
    ADD_FAILURE() << "NewStringUTF was given a null pointer";
    return nullptr;
  }
  if (!validModifiedUtf8(bytes)) {
    std::string hex;
    char digits[4];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
      std::snprintf(digits, sizeof digits, "%02X ", *p);
      hex += digits;
    }
    ADD_FAILURE() << "NewStringUTF was given bytes that are not modified UTF-8: " << hex;
  }
  if (newStringUtfFailsIn_ > 0 && --newStringUtfFailsIn_ == 0) {
    throwNew("java/lang/OutOfMemoryError");
    return nullptr;
  }
  objects_.push_back(Object{stringClass_, std::string(bytes), nullptr});
  return static_cast<jstring>(newLocalRef(&objects_.back()));
}

jsize Vm::arrayLength(jarray array) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("GetArrayLength");
  Object* target = deref(array, "GetArrayLength", "array");
  if (target == nullptr) return 0;
  if (target->arrayType == 0) ADD_FAILURE() << "GetArrayLength was given an object that is not an array";
  return static_cast<jsize>(target->elements.size());
}

jarray Vm::newArray(char type, jsize length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter(type == 'B' ? "NewByteArray" : "NewArray");
  if (length < 0) {
    throwNew("java/lang/NegativeArraySizeException");
    return nullptr;
  }
  objects_.push_back(Object{nullptr, std::nullopt, nullptr, type, std::vector<jlong>(static_cast<size_t>(length))});
  return static_cast<jarray>(newLocalRef(&objects_.back()));
}

void Vm::arrayRegion(const char* function, jarray array, char type, jsize start, jsize length, void* buffer,
                     size_t elementSize, bool toArray) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter(function);
  Object* target = deref(array, function, "array");
  if (target == nullptr) return;
  if (target->arrayType != type) {
    ADD_FAILURE() << function << " was given an array of another element type";
    return;
  }
  if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > target->elements.size()) {
    throwNew("java/lang/ArrayIndexOutOfBoundsException", function);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (jsize i = 0; i < length; ++i) {
    jlong& element = target->elements[static_cast<size_t>(start + i)];
    void* slot = bytes + static_cast<size_t>(i) * elementSize;
    if (toArray) {
      if (elementSize == 1) element = *static_cast<jbyte*>(slot);
      if (elementSize == 4) element = *static_cast<jint*>(slot);
      if (elementSize == 8) element = *static_cast<jlong*>(slot);
    } else {
      if (elementSize == 1) *static_cast<jbyte*>(slot) = static_cast<jbyte>(element);
      if (elementSize == 4) *static_cast<jint*>(slot) = static_cast<jint>(element);
      if (elementSize == 8) *static_cast<jlong*>(slot) = element;
    }
  }
}

jobject Vm::exceptionOccurred() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("ExceptionOccurred");
  return newLocalRef(pending_);
}

void Vm::exceptionClear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("ExceptionClear");
  pending_ = nullptr;
}

jint Vm::throwObject(jthrowable exception) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("Throw");
  Object* target = deref(exception, "Throw", "exception");
  if (target == nullptr) return JNI_ERR;
  pending_ = target;
  return JNI_OK;
}

jclass Vm::findClass(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("FindClass");
  for (JavaClass& cls : classes_) {
    if (cls.name == name) return static_cast<jclass>(newLocalRef(cls.classObject));
  }
  // A VM loads the classes of the platform on demand; the test's own must be defined.
  if (std::strncmp(name, "java/", 5) == 0) return static_cast<jclass>(newLocalRef(defineClass(name).classObject));
  throwNew("java/lang/NoClassDefFoundError", name);
  return nullptr;
}

jboolean Vm::isInstanceOf(jobject object, jclass cls) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("IsInstanceOf");
  Object* target = deref(object, "IsInstanceOf", "object");
  Object* classObject = deref(cls, "IsInstanceOf", "class");
  if (target == nullptr || classObject == nullptr || classObject->asClass == nullptr) return JNI_FALSE;
  return target->cls != nullptr && target->cls->isSubclassOf(classObject->asClass) ? JNI_TRUE : JNI_FALSE;
}

void Vm::deleteLocalRef(jobject object) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  enter("DeleteLocalRef");
  Ref* ref = reinterpret_cast<Ref*>(object);
  if (ref == nullptr) return;
  if (!ref->local || ref->deleted) {
    ADD_FAILURE() << "DeleteLocalRef was given a reference that is not a live local reference";
    return;
  }
  ref->deleted = true;
  --liveLocalRefs_;
}

jvalue objectValue(jobject object) {
  jvalue value = {};
  value.l = object;
  return value;
}
jvalue booleanValue(bool b) {
  jvalue value = {};
  value.z = b ? JNI_TRUE : JNI_FALSE;
  return value;
}
jvalue intValue(jint i) {
  jvalue value = {};
  value.i = i;
  return value;
}
jvalue voidValue() { return jvalue{}; }

bool validModifiedUtf8(const std::string& bytes) {
  size_t i = 0;
  auto continuation = [&](size_t at) { return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0x01 && lead <= 0x7F) {
      i += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      if (!continuation(i + 1)) return false;
      unsigned value = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu);
      if (value != 0 && value < 0x80) return false;  // overlong, except U+0000
      i += 2;
    } else if ((lead & 0xF0) == 0xE0) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      unsigned value = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu) << 6);
      if (value < 0x800) return false;
      i += 3;
    } else {
      return false;  // no four-byte forms, no stray continuation bytes
    }
  }
  return true;
}

}  // namespace jni_double
