// A stand-in for a Java VM, as far as zav.dll sees one: a JNIEnv whose
// function table holds the real layout of jni.h. Only the functions the
// library may call are implemented; every other slot ends the test program
// with the slot's name. Java classes are described in the test, with their
// methods written as lambdas.
//
// The double enforces what a VM checking JNI use would: no JNI call but the
// permitted ones while an exception is pending (releases, ExceptionOccurred,
// ExceptionCheck, ExceptionClear, DeleteLocalRef), every GetStringUTFChars
// pointer released once with its own string, only modified UTF-8 given to
// NewStringUTF, and no use of a deleted local reference. Each native call
// made through invoke() is checked when it returns.
#pragma once

#include <jni.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jni_double {

class Vm;
struct Object;
struct JavaClass;

// A Java value passed to or returned from a Java method of the double.
using Args = std::vector<jvalue>;
using MethodBody = std::function<jvalue(Vm& vm, jobject self, const Args& args)>;

struct Method {
  JavaClass* owner;
  std::string name;
  std::string signature;
  bool isStatic;
  MethodBody body;
};

struct JavaClass {
  std::string name;
  JavaClass* super = nullptr;
  std::deque<Method> methods;  // stable addresses: a jmethodID points to one
  Object* classObject = nullptr;

  JavaClass& method(const std::string& name, const std::string& signature, MethodBody body);
  JavaClass& staticMethod(const std::string& name, const std::string& signature, MethodBody body);
  const Method* find(const std::string& name, const std::string& signature, bool isStatic) const;
  bool isSubclassOf(const JavaClass* other) const;
};

struct Object {
  JavaClass* cls;
  std::optional<std::string> text;  // set for java.lang.String
  JavaClass* asClass = nullptr;     // set for a java.lang.Class object
  char arrayType = 0;               // 'B', 'I' or 'J' for an array of byte, int or long
  std::vector<jlong> elements = {}; // an array's elements, each widened
};

// jobject of the double: a reference to an Object. Local references made
// during a native call die when it returns, or earlier by DeleteLocalRef.
struct Ref {
  Object* target;
  bool local;
  bool deleted = false;
};

class Vm {
 public:
  Vm();
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  JNIEnv* env() { return &block_.env; }

  // Classes and objects.
  JavaClass& defineClass(const std::string& name, JavaClass* super = nullptr);
  jobject newObject(JavaClass& cls);
  // A string made by the test or by a Java method of the test (not a local
  // reference of the native). Null for std::nullopt.
  jstring str(const std::optional<std::string>& text);
  std::string text(jobject string) const;  // contents of a Java string
  JavaClass* classOf(jobject object) const;
  // Primitive arrays ('B' byte, 'I' int, 'J' long) made by the test, and
  // their elements; bytes() and byteArray() hold each byte in a char.
  jarray array(char type, const std::vector<jlong>& elements);
  jbyteArray byteArray(const std::string& bytes);
  std::vector<jlong> elements(jobject array) const;
  std::string bytes(jobject array) const;

  // Java exceptions.
  void throwNew(const std::string& className, const std::string& message = "");
  bool exceptionPending() const { return pending_ != nullptr; }
  std::string pendingExceptionClass() const;
  void clearException() { pending_ = nullptr; }

  // Runs one native call: afterwards checks that every converted string was
  // given back, ends the call's local references, and records the peak of
  // live local references.
  template <class F>
  auto invoke(F&& call) {
    beginNative();
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      endNative();
    } else {
      auto result = call();
      endNative();
      return result;
    }
  }

  // The Java calls in order, e.g. "getName" or "lookupForFile(vokel.exe,3)",
  // and, as "release:<text>", each ReleaseStringUTFChars.
  std::vector<std::string> javaCalls() const;
  std::vector<std::string> releases() const;
  // Every JNI function called, by name, in order.
  std::vector<std::string> jniCalls() const;
  void clearLogs();

  int stringsConverted() const { return converted_; }
  int peakLocalRefs() const { return peakLocalRefs_; }
  // Makes the n-th following NewStringUTF (1 = the next) fail as a VM out of
  // memory does: null, with an OutOfMemoryError pending.
  void failNewStringUtf(int nth) { newStringUtfFailsIn_ = nth; }

  // Implementation of the JNI functions (public for the function table).
  struct Block {
    JNIEnv env;
    Vm* vm;
  };
  static Vm& of(JNIEnv* env) { return *reinterpret_cast<Block*>(env)->vm; }
  void enter(const char* function);
  Object* deref(jobject ref, const char* function, const char* what);
  jobject newLocalRef(Object* target);
  jvalue callMethod(jobject object, jclass cls, jmethodID id, const Args& args, bool isStatic, char returnType,
                    const char* function);
  Args readArgs(jmethodID id, va_list args);
  Args readArgs(jmethodID id, const jvalue* args);
  const char* convertString(jstring string, jboolean* isCopy);
  void releaseString(jstring string, const char* chars);
  jstring newStringUtf(const char* bytes);
  jobject exceptionOccurred();
  void exceptionClear();
  jint throwObject(jthrowable exception);
  jclass findClass(const char* name);
  jboolean isInstanceOf(jobject object, jclass cls);
  void deleteLocalRef(jobject ref);
  jclass getObjectClass(jobject object);
  jmethodID getMethodId(jclass cls, const char* name, const char* signature, bool isStatic);
  jsize arrayLength(jarray array);
  jarray newArray(char type, jsize length);
  // Copies between an array of `type` and `buffer` of `elementSize`-byte
  // elements; out of range throws ArrayIndexOutOfBoundsException.
  void arrayRegion(const char* function, jarray array, char type, jsize start, jsize length, void* buffer,
                   size_t elementSize, bool toArray);

 private:
  void beginNative();
  void endNative();
  Ref* makeRef(Object* target, bool local);

  Block block_;
  JNINativeInterface_ table_;
  mutable std::recursive_mutex mutex_;
  std::deque<JavaClass> classes_;
  std::deque<Object> objects_;
  std::deque<Ref> refs_;
  std::vector<Ref*> callLocalRefs_;  // the local references of the native call in progress
  JavaClass* stringClass_;
  JavaClass* classClass_;
  Object* pending_ = nullptr;
  bool inNative_ = false;
  int liveLocalRefs_ = 0;
  int peakLocalRefs_ = 0;
  int converted_ = 0;
  int newStringUtfFailsIn_ = 0;
  std::map<const char*, jstring> outstanding_;  // converted chars -> their string
  std::vector<std::string> javaCalls_;
  std::vector<std::string> releases_;
  std::vector<std::string> jniCalls_;
};

// jvalue helpers for method bodies.
jvalue objectValue(jobject object);
jvalue booleanValue(bool value);
jvalue intValue(jint value);
jvalue voidValue();

// True when `bytes` is modified UTF-8 as a VM accepts it (checked here
// independently of the library's own check).
bool validModifiedUtf8(const std::string& bytes);

}  // namespace jni_double
