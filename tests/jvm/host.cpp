// The Windows side of the bridge: a program that loads zav.dll and calls its
// natives with a JNIEnv of its own. Every JNI function of that JNIEnv sends
// its call over standard output to the bridge inside the Java VM, which makes
// the same call on the real JNIEnv of the calling Java thread and sends back
// the answer.
//
//   host.exe PATH_OF_ZAV_DLL
//
// Built twice: for x64 (run with wine64, loads the 64-bit zav.dll) and for
// x86 (run with 32-bit Wine, loads the 32-bit zav.dll and finds each native
// as a 32-bit Java VM does, by its stdcall-decorated name).
//
// The host runs one call at a time, in the order the bridge sends them; a
// native called from inside a Java callback arrives while the outer native
// waits for its JNI answer and runs nested. It ends when its input ends.
//
// The import interposer of the native tests (tests/support/interposer.h)
// records the Windows calls zav.dll makes; between calls, the bridge may ask
// for them or have them forgotten.
#include <jni.h>
#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interposer.h"
#include "protocol.h"
#include "wine_path.h"

using namespace zav_jvm;

namespace {

static_assert(sizeof(JNINativeInterface_) == kSlotCount * sizeof(void*),
              "the slot names must cover the whole function table of jni.h");

// What the host knows of the current native call: the method IDs zav.dll was
// given (so that the arguments of a Call...Method can be read) and the
// characters it holds.
struct MethodRecord {
  uint64_t handle;
  std::string parameters;
};

struct HeldChars {
  char* chars;
  uint64_t handle;
};

struct CallFrame {
  std::vector<MethodRecord> methods;
  std::vector<HeldChars> chars;
};

struct HostState {
  HANDLE input;
  HANDLE output;
  HMODULE zav;
  std::vector<CallFrame> frames;
  JNINativeInterface_ table;
  JNIEnv env;
};

HostState* state;

[[noreturn]] void fault(const std::string& text);

void writeExactly(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(state->output, p, static_cast<DWORD>(size), &written, nullptr) || written == 0)
      ExitProcess(2);  // the bridge is gone: nobody to tell
    p += written;
    size -= written;
  }
}

void send(const Writer& writer) {
  const std::vector<uint8_t>& payload = writer.bytes();
  uint32_t length = static_cast<uint32_t>(payload.size());
  writeExactly(&length, sizeof length);
  writeExactly(payload.data(), payload.size());
}

bool readExactly(void* buffer, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(state->input, p, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

// The next payload from the bridge; the host ends when the bridge has closed
// its end (the Java thread or the VM ended).
std::vector<uint8_t> receive() {
  uint32_t length = 0;
  if (!readExactly(&length, sizeof length)) ExitProcess(0);
  if (length == 0 || length > kLargestFrame) fault("the bridge sent a frame of " + std::to_string(length) + " bytes");
  std::vector<uint8_t> payload(length);
  if (!readExactly(payload.data(), length)) ExitProcess(0);
  return payload;
}

void fault(const std::string& text) {
  send(Writer(Kind::kFault).text(text.c_str()));
  ExitProcess(3);
}

uint64_t handleOf(const void* value) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)); }

// Handles are small numbers the bridge counts up; one that does not fit a
// pointer of this host would be cut short and stand for another value.
template <class T>
T fromHandle(uint64_t handle) {
  if constexpr (sizeof(uintptr_t) < sizeof(uint64_t)) {
    if (handle > UINTPTR_MAX) fault("the bridge sent handle " + std::to_string(handle) + ", too wide for a pointer");
  }
  return reinterpret_cast<T>(static_cast<uintptr_t>(handle));
}

CallFrame& currentFrame() {
  if (state->frames.empty()) fault("zav.dll called a JNI function outside a native call");
  return state->frames.back();
}

void runCall(Reader& reader);

// Answers a request about the Windows calls zav.dll made, as the interposer
// records them; false when `kind` is none.
bool serveRecording(Kind kind) {
  if (kind == Kind::kResetCalls) {
    interposer::reset();
    send(Writer(Kind::kReturn).u64(0));
    return true;
  }
  if (kind != Kind::kRecordedCalls) return false;
  const std::vector<std::string> calls = interposer::calls();
  Writer list(Kind::kCallList);
  list.u32(static_cast<uint32_t>(calls.size()));
  for (const std::string& call : calls) list.block(call.data(), call.size());
  send(list);
  return true;
}

// One JNI call: its slot, the handles and numbers it takes, and the byte
// strings it takes.
struct JniRequest {
  uint16_t slot;
  std::vector<uint64_t> words;
  std::vector<const char*> texts;
  std::string data;  // the elements of an array region
};

// The bridge's answer: a number or handle, and for GetStringUTFChars the
// characters.
struct JniAnswer {
  uint64_t value = 0;
  bool hasText = false;
  bool textIsNull = true;
  std::string text;
};

// Sends one JNI call and serves what comes back until its answer arrives: a
// Java callback may call another native on this thread meanwhile.
JniAnswer forward(const JniRequest& request) {
  Writer writer(Kind::kJni);
  writer.u16(request.slot).u8(static_cast<uint8_t>(request.words.size()));
  for (uint64_t word : request.words) writer.u64(word);
  writer.u8(static_cast<uint8_t>(request.texts.size()));
  for (const char* text : request.texts) writer.text(text);
  writer.block(request.data.data(), request.data.size());
  send(writer);
  for (;;) {
    std::vector<uint8_t> payload = receive();
    Reader reader(payload.data(), payload.size());
    Kind kind = reader.kind();
    if (kind == Kind::kCall) {
      runCall(reader);
      continue;
    }
    if (serveRecording(kind)) continue;
    if (kind != Kind::kJniResult) fault("the bridge answered a JNI call with message kind " + std::to_string(int(kind)));
    JniAnswer answer;
    answer.value = reader.u64();
    answer.hasText = reader.u8() != 0;
    if (answer.hasText) answer.text = reader.text(&answer.textIsNull);
    if (reader.broken()) fault("the bridge sent a truncated JNI answer");
    return answer;
  }
}

uint64_t ask(uint16_t slot, std::vector<uint64_t> words, std::vector<const char*> texts = {}) {
  return forward({slot, std::move(words), std::move(texts), {}}).value;
}

// --- the function table ------------------------------------------------------

// A slot that the bridge does not forward. Its real signature is unknown
// here, so it cannot return: the call ends the host, and the bridge tells
// Java which function it was.
template <size_t I>
void JNICALL notForwarded() {
  fault(std::string("zav.dll called JNI function ") + kSlotNames[I] + ", which the bridge does not forward");
}

template <size_t... I>
void fillNotForwarded(void** slots, std::index_sequence<I...>) {
  ((slots[I] = reinterpret_cast<void*>(&notForwarded<I>)), ...);
}

jint JNICALL getVersion(JNIEnv*) { return static_cast<jint>(ask(ZAV_JVM_SLOT(GetVersion), {})); }

jclass JNICALL findClass(JNIEnv*, const char* name) {
  return fromHandle<jclass>(ask(ZAV_JVM_SLOT(FindClass), {}, {name}));
}

jclass JNICALL getSuperclass(JNIEnv*, jclass cls) {
  return fromHandle<jclass>(ask(ZAV_JVM_SLOT(GetSuperclass), {handleOf(cls)}));
}

jboolean JNICALL isAssignableFrom(JNIEnv*, jclass from, jclass to) {
  return static_cast<jboolean>(ask(ZAV_JVM_SLOT(IsAssignableFrom), {handleOf(from), handleOf(to)}));
}

jint JNICALL throwObject(JNIEnv*, jthrowable object) {
  return static_cast<jint>(ask(ZAV_JVM_SLOT(Throw), {handleOf(object)}));
}

jint JNICALL throwNew(JNIEnv*, jclass cls, const char* message) {
  return static_cast<jint>(ask(ZAV_JVM_SLOT(ThrowNew), {handleOf(cls)}, {message}));
}

jthrowable JNICALL exceptionOccurred(JNIEnv*) {
  return fromHandle<jthrowable>(ask(ZAV_JVM_SLOT(ExceptionOccurred), {}));
}

void JNICALL exceptionDescribe(JNIEnv*) { ask(ZAV_JVM_SLOT(ExceptionDescribe), {}); }

void JNICALL exceptionClear(JNIEnv*) { ask(ZAV_JVM_SLOT(ExceptionClear), {}); }

jboolean JNICALL exceptionCheck(JNIEnv*) { return static_cast<jboolean>(ask(ZAV_JVM_SLOT(ExceptionCheck), {})); }

void JNICALL fatalError(JNIEnv*, const char* message) {
  ask(ZAV_JVM_SLOT(FatalError), {}, {message});
  fault("the Java VM returned from FatalError");
}

jint JNICALL pushLocalFrame(JNIEnv*, jint capacity) {
  return static_cast<jint>(ask(ZAV_JVM_SLOT(PushLocalFrame), {static_cast<uint64_t>(capacity)}));
}

jobject JNICALL popLocalFrame(JNIEnv*, jobject result) {
  return fromHandle<jobject>(ask(ZAV_JVM_SLOT(PopLocalFrame), {handleOf(result)}));
}

void JNICALL deleteLocalRef(JNIEnv*, jobject object) { ask(ZAV_JVM_SLOT(DeleteLocalRef), {handleOf(object)}); }

jboolean JNICALL isSameObject(JNIEnv*, jobject a, jobject b) {
  return static_cast<jboolean>(ask(ZAV_JVM_SLOT(IsSameObject), {handleOf(a), handleOf(b)}));
}

jobject JNICALL newLocalRef(JNIEnv*, jobject object) {
  return fromHandle<jobject>(ask(ZAV_JVM_SLOT(NewLocalRef), {handleOf(object)}));
}

jint JNICALL ensureLocalCapacity(JNIEnv*, jint capacity) {
  return static_cast<jint>(ask(ZAV_JVM_SLOT(EnsureLocalCapacity), {static_cast<uint64_t>(capacity)}));
}

jclass JNICALL getObjectClass(JNIEnv*, jobject object) {
  return fromHandle<jclass>(ask(ZAV_JVM_SLOT(GetObjectClass), {handleOf(object)}));
}

jboolean JNICALL isInstanceOf(JNIEnv*, jobject object, jclass cls) {
  return static_cast<jboolean>(ask(ZAV_JVM_SLOT(IsInstanceOf), {handleOf(object), handleOf(cls)}));
}

jmethodID lookUpMethod(uint16_t slot, jclass cls, const char* name, const char* signature) {
  uint64_t handle = ask(slot, {handleOf(cls)}, {name, signature});
  if (handle != 0) currentFrame().methods.push_back({handle, parameterTypes(signature)});
  return fromHandle<jmethodID>(handle);
}

jmethodID JNICALL getMethodId(JNIEnv*, jclass cls, const char* name, const char* signature) {
  return lookUpMethod(ZAV_JVM_SLOT(GetMethodID), cls, name, signature);
}

jmethodID JNICALL getStaticMethodId(JNIEnv*, jclass cls, const char* name, const char* signature) {
  return lookUpMethod(ZAV_JVM_SLOT(GetStaticMethodID), cls, name, signature);
}

// The parameter types of a method ID that zav.dll was given in this call.
const std::string& parametersOf(jmethodID method, const char* function) {
  uint64_t handle = handleOf(method);
  for (auto frame = state->frames.rbegin(); frame != state->frames.rend(); ++frame) {
    for (const MethodRecord& record : frame->methods) {
      if (record.handle == handle) return record.parameters;
    }
  }
  fault(std::string("zav.dll called ") + function + " with a method ID (handle " + std::to_string(handle) +
        ") that no GetMethodID or GetStaticMethodID of this call gave it");
}

// The arguments of a Java method call as words: the count, then a type
// character and the raw jvalue for each. Objects are handles already; one
// crosses as its handle alone, because a 32-bit caller that set only the
// jvalue's pointer member leaves its upper half undefined.
std::vector<uint64_t> callWords(jobject target, jmethodID method, const std::string& parameters,
                                const jvalue* values) {
  std::vector<uint64_t> words{handleOf(target), handleOf(method), parameters.size()};
  for (size_t i = 0; i < parameters.size(); ++i) {
    uint64_t raw = 0;
    if (parameters[i] == 'L') {
      raw = handleOf(values[i].l);
    } else {
      memcpy(&raw, &values[i], sizeof values[i]);
    }
    words.push_back(static_cast<uint8_t>(parameters[i]));
    words.push_back(raw);
  }
  return words;
}

// Reads a va_list as the C promotions leave it, the way a VM does.
std::vector<jvalue> valuesOf(const std::string& parameters, va_list list) {
  std::vector<jvalue> values(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    jvalue& value = values[i];
    value.j = 0;
    switch (parameters[i]) {
      case 'Z': value.z = static_cast<jboolean>(va_arg(list, int)); break;
      case 'B': value.b = static_cast<jbyte>(va_arg(list, int)); break;
      case 'C': value.c = static_cast<jchar>(va_arg(list, int)); break;
      case 'S': value.s = static_cast<jshort>(va_arg(list, int)); break;
      case 'I': value.i = static_cast<jint>(va_arg(list, int)); break;
      case 'J': value.j = va_arg(list, jlong); break;
      case 'F': value.f = static_cast<jfloat>(va_arg(list, double)); break;
      case 'D': value.d = va_arg(list, double); break;
      default: value.l = va_arg(list, jobject); break;
    }
  }
  return values;
}

template <class R>
R resultAs(uint64_t raw) {
  jvalue value;
  memcpy(&value, &raw, sizeof value);
  if constexpr (std::is_same_v<R, jboolean>) return value.z;
  else if constexpr (std::is_same_v<R, jbyte>) return value.b;
  else if constexpr (std::is_same_v<R, jchar>) return value.c;
  else if constexpr (std::is_same_v<R, jshort>) return value.s;
  else if constexpr (std::is_same_v<R, jint>) return value.i;
  else if constexpr (std::is_same_v<R, jlong>) return value.j;
  else if constexpr (std::is_same_v<R, jfloat>) return value.f;
  else if constexpr (std::is_same_v<R, jdouble>) return value.d;
  else return fromHandle<R>(raw);
}

// The three forms of each Call...Method and CallStatic...Method, for each
// result type. The bridge makes the call with the jvalue form on the real VM.
template <class R>
R callA(uint16_t slot, const char* function, jobject target, jmethodID method, const jvalue* values) {
  const std::string& parameters = parametersOf(method, function);
  [[maybe_unused]] uint64_t raw = ask(slot, callWords(target, method, parameters, values));
  if constexpr (!std::is_void_v<R>) return resultAs<R>(raw);
}

template <class R>
R callV(uint16_t slot, const char* function, jobject target, jmethodID method, va_list list) {
  const std::string& parameters = parametersOf(method, function);
  std::vector<jvalue> values = valuesOf(parameters, list);
  return callA<R>(slot, function, target, method, values.data());
}

#define ZAV_JVM_CALLS(Type, R)                                                                                \
  R JNICALL call##Type##Method(JNIEnv*, jobject object, jmethodID method, ...) {                              \
    va_list list;                                                                                             \
    va_start(list, method);                                                                                   \
    struct End {                                                                                              \
      va_list* list;                                                                                          \
      ~End() { va_end(*list); }                                                                               \
    } end{&list};                                                                                             \
    return callV<R>(ZAV_JVM_SLOT(Call##Type##Method), "Call" #Type "Method", object, method, list);           \
  }                                                                                                           \
  R JNICALL call##Type##MethodV(JNIEnv*, jobject object, jmethodID method, va_list list) {                    \
    return callV<R>(ZAV_JVM_SLOT(Call##Type##MethodV), "Call" #Type "MethodV", object, method, list);         \
  }                                                                                                           \
  R JNICALL call##Type##MethodA(JNIEnv*, jobject object, jmethodID method, const jvalue* values) {             \
    return callA<R>(ZAV_JVM_SLOT(Call##Type##MethodA), "Call" #Type "MethodA", object, method, values);       \
  }                                                                                                           \
  R JNICALL callStatic##Type##Method(JNIEnv*, jclass cls, jmethodID method, ...) {                            \
    va_list list;                                                                                             \
    va_start(list, method);                                                                                   \
    struct End {                                                                                              \
      va_list* list;                                                                                          \
      ~End() { va_end(*list); }                                                                               \
    } end{&list};                                                                                             \
    return callV<R>(ZAV_JVM_SLOT(CallStatic##Type##Method), "CallStatic" #Type "Method", cls, method, list);  \
  }                                                                                                           \
  R JNICALL callStatic##Type##MethodV(JNIEnv*, jclass cls, jmethodID method, va_list list) {                  \
    return callV<R>(ZAV_JVM_SLOT(CallStatic##Type##MethodV), "CallStatic" #Type "MethodV", cls, method, list); \
  }                                                                                                           \
  R JNICALL callStatic##Type##MethodA(JNIEnv*, jclass cls, jmethodID method, const jvalue* values) {          \
    return callA<R>(ZAV_JVM_SLOT(CallStatic##Type##MethodA), "CallStatic" #Type "MethodA", cls, method,      \
                    values);                                                                                  \
  }

ZAV_JVM_CALLS(Object, jobject)
ZAV_JVM_CALLS(Boolean, jboolean)
ZAV_JVM_CALLS(Byte, jbyte)
ZAV_JVM_CALLS(Char, jchar)
ZAV_JVM_CALLS(Short, jshort)
ZAV_JVM_CALLS(Int, jint)
ZAV_JVM_CALLS(Long, jlong)
ZAV_JVM_CALLS(Float, jfloat)
ZAV_JVM_CALLS(Double, jdouble)
ZAV_JVM_CALLS(Void, void)

jstring JNICALL newStringUtf(JNIEnv*, const char* bytes) {
  return fromHandle<jstring>(ask(ZAV_JVM_SLOT(NewStringUTF), {}, {bytes}));
}

jsize JNICALL getStringLength(JNIEnv*, jstring string) {
  return static_cast<jsize>(ask(ZAV_JVM_SLOT(GetStringLength), {handleOf(string)}));
}

jsize JNICALL getStringUtfLength(JNIEnv*, jstring string) {
  return static_cast<jsize>(ask(ZAV_JVM_SLOT(GetStringUTFLength), {handleOf(string)}));
}

// The bridge sends the characters' bytes; zav.dll gets a copy that stays
// until it gives it back.
const char* JNICALL getStringUtfChars(JNIEnv*, jstring string, jboolean* isCopy) {
  JniAnswer answer = forward({ZAV_JVM_SLOT(GetStringUTFChars), {handleOf(string), isCopy != nullptr ? 1u : 0u}, {}, {}});
  if (answer.value == 0 || answer.textIsNull) return nullptr;
  char* chars = static_cast<char*>(malloc(answer.text.size() + 1));
  if (chars == nullptr) fault("no memory for the characters of a Java string");
  memcpy(chars, answer.text.data(), answer.text.size());
  chars[answer.text.size()] = '\0';
  // The answer's value is the characters' handle, with the VM's is-copy
  // answer in its top bit.
  if (isCopy != nullptr) *isCopy = (answer.value & kIsCopyBit) != 0 ? JNI_TRUE : JNI_FALSE;
  currentFrame().chars.push_back({chars, answer.value & ~kIsCopyBit});
  return chars;
}

// Characters that this call did not get from GetStringUTFChars go to the VM
// as handle 0, which the bridge turns into a pointer the VM never gave out:
// the VM's own check then reports the fault.
void JNICALL releaseStringUtfChars(JNIEnv*, jstring string, const char* chars) {
  std::vector<HeldChars>& held = currentFrame().chars;
  for (auto entry = held.begin(); entry != held.end(); ++entry) {
    if (entry->chars != chars) continue;
    uint64_t handle = entry->handle;
    char* copy = entry->chars;
    held.erase(entry);
    ask(ZAV_JVM_SLOT(ReleaseStringUTFChars), {handleOf(string), handle});
    free(copy);
    return;
  }
  ask(ZAV_JVM_SLOT(ReleaseStringUTFChars), {handleOf(string), 0});
}

jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
  return static_cast<jsize>(ask(ZAV_JVM_SLOT(GetArrayLength), {handleOf(array)}));
}

jbyteArray JNICALL newByteArray(JNIEnv*, jsize length) {
  return fromHandle<jbyteArray>(ask(ZAV_JVM_SLOT(NewByteArray), {static_cast<uint32_t>(length)}));
}

// The bridge answers with the region's bytes, as many as were asked for.
void JNICALL getByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, jbyte* buffer) {
  JniAnswer answer = forward({ZAV_JVM_SLOT(GetByteArrayRegion),
                              {handleOf(array), static_cast<uint32_t>(start), static_cast<uint32_t>(length)},
                              {},
                              {}});
  size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
  if (!answer.hasText || answer.text.size() != wanted) {
    fault("the bridge answered GetByteArrayRegion of " + std::to_string(length) + " bytes with " +
          std::to_string(answer.text.size()));
  }
  if (wanted > 0) memcpy(buffer, answer.text.data(), wanted);
}

// Sends the elements of a region that zav.dll stores into a Java array.
template <class T>
void setRegion(uint16_t slot, jarray array, jsize start, jsize length, const T* buffer) {
  JniRequest request{slot, {handleOf(array), static_cast<uint32_t>(start), static_cast<uint32_t>(length)}, {}, {}};
  if (length > 0 && buffer != nullptr) {
    request.data.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length) * sizeof(T));
  }
  forward(request);
}

void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* buffer) {
  setRegion(ZAV_JVM_SLOT(SetByteArrayRegion), array, start, length, buffer);
}

void JNICALL setIntArrayRegion(JNIEnv*, jintArray array, jsize start, jsize length, const jint* buffer) {
  setRegion(ZAV_JVM_SLOT(SetIntArrayRegion), array, start, length, buffer);
}

void JNICALL setLongArrayRegion(JNIEnv*, jlongArray array, jsize start, jsize length, const jlong* buffer) {
  setRegion(ZAV_JVM_SLOT(SetLongArrayRegion), array, start, length, buffer);
}

void fillTable(JNINativeInterface_* table) {
  fillNotForwarded(reinterpret_cast<void**>(table), std::make_index_sequence<kSlotCount>());
  table->GetVersion = getVersion;
  table->FindClass = findClass;
  table->GetSuperclass = getSuperclass;
  table->IsAssignableFrom = isAssignableFrom;
  table->Throw = throwObject;
  table->ThrowNew = throwNew;
  table->ExceptionOccurred = exceptionOccurred;
  table->ExceptionDescribe = exceptionDescribe;
  table->ExceptionClear = exceptionClear;
  table->ExceptionCheck = exceptionCheck;
  table->FatalError = fatalError;
  table->PushLocalFrame = pushLocalFrame;
  table->PopLocalFrame = popLocalFrame;
  table->DeleteLocalRef = deleteLocalRef;
  table->IsSameObject = isSameObject;
  table->NewLocalRef = newLocalRef;
  table->EnsureLocalCapacity = ensureLocalCapacity;
  table->GetObjectClass = getObjectClass;
  table->IsInstanceOf = isInstanceOf;
  table->GetMethodID = getMethodId;
  table->GetStaticMethodID = getStaticMethodId;
#define ZAV_JVM_SET_CALLS(Type)                               \
  table->Call##Type##Method = call##Type##Method;             \
  table->Call##Type##MethodV = call##Type##MethodV;           \
  table->Call##Type##MethodA = call##Type##MethodA;           \
  table->CallStatic##Type##Method = callStatic##Type##Method; \
  table->CallStatic##Type##MethodV = callStatic##Type##MethodV; \
  table->CallStatic##Type##MethodA = callStatic##Type##MethodA;
  ZAV_JVM_SET_CALLS(Object)
  ZAV_JVM_SET_CALLS(Boolean)
  ZAV_JVM_SET_CALLS(Byte)
  ZAV_JVM_SET_CALLS(Char)
  ZAV_JVM_SET_CALLS(Short)
  ZAV_JVM_SET_CALLS(Int)
  ZAV_JVM_SET_CALLS(Long)
  ZAV_JVM_SET_CALLS(Float)
  ZAV_JVM_SET_CALLS(Double)
  ZAV_JVM_SET_CALLS(Void)
#undef ZAV_JVM_SET_CALLS
  table->NewStringUTF = newStringUtf;
  table->GetStringLength = getStringLength;
  table->GetStringUTFLength = getStringUtfLength;
  table->GetStringUTFChars = getStringUtfChars;
  table->ReleaseStringUTFChars = releaseStringUtfChars;
  table->GetArrayLength = getArrayLength;
  table->NewByteArray = newByteArray;
  table->GetByteArrayRegion = getByteArrayRegion;
  table->SetByteArrayRegion = setByteArrayRegion;
  table->SetIntArrayRegion = setIntArrayRegion;
  table->SetLongArrayRegion = setLongArrayRegion;
}

// --- natives -----------------------------------------------------------------

// The bytes an argument of a native takes on the stack of 32-bit Windows:
// a jlong two slots, JNIEnv*, the object and every other argument one.
constexpr int kStackSlotBytes = 4;

// The name a Java VM of this host's kind looks a native up by: on 32-bit
// Windows the __stdcall decoration _name@N, N the bytes its arguments take
// on the stack (so an export of the wrong size is missing here, as it would
// be for the VM); on 64-bit Windows the plain JNI name.
std::string exportName(const NativeEntry& entry) {
#ifdef _WIN64
  return entry.name;
#else
  int argumentBytes = 2 * kStackSlotBytes;
  for (const char* type = argumentTypes(entry.shape); *type != '\0'; ++type) {
    argumentBytes += *type == 'J' ? 2 * kStackSlotBytes : kStackSlotBytes;
  }
  return "_" + std::string(entry.name) + "@" + std::to_string(argumentBytes);
#endif
}

uint64_t callNative(Shape shape, FARPROC function, jobject self, const uint64_t* arguments) {
  JNIEnv* env = &state->env;
  auto as = [&](auto typed) { return reinterpret_cast<decltype(typed)>(reinterpret_cast<void*>(function)); };
  uint64_t first = arguments[0];
  uint64_t second = arguments[1];
  jclass cls = static_cast<jclass>(self);
  // The Java arguments by position: a reference, or a value of its type.
  auto object = [&](int i) { return fromHandle<jobject>(arguments[i]); };
  auto string = [&](int i) { return fromHandle<jstring>(arguments[i]); };
  auto long_ = [&](int i) { return static_cast<jlong>(arguments[i]); };
  auto int_ = [&](int i) { return static_cast<jint>(static_cast<uint32_t>(arguments[i])); };
  auto boolean = [&](int i) { return static_cast<jboolean>(arguments[i]); };
  auto integer = [](jint result) -> uint64_t { return static_cast<uint32_t>(result); };
  switch (shape) {
    case Shape::kBooleanObject:
      return as(static_cast<jboolean(JNICALL*)(JNIEnv*, jobject, jobject)>(nullptr))(env, self,
                                                                                     fromHandle<jobject>(first));
    case Shape::kBooleanString:
      return as(static_cast<jboolean(JNICALL*)(JNIEnv*, jobject, jstring)>(nullptr))(env, self,
                                                                                     fromHandle<jstring>(first));
    case Shape::kBoolean:
      return as(static_cast<jboolean(JNICALL*)(JNIEnv*, jobject)>(nullptr))(env, self);
    case Shape::kInt:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jobject)>(nullptr))(env, self));
    case Shape::kString:
      return handleOf(as(static_cast<jstring(JNICALL*)(JNIEnv*, jobject)>(nullptr))(env, self));
    case Shape::kStringString:
      return handleOf(
          as(static_cast<jstring(JNICALL*)(JNIEnv*, jobject, jstring)>(nullptr))(env, self, fromHandle<jstring>(first)));
    case Shape::kVoid:
      as(static_cast<void(JNICALL*)(JNIEnv*, jobject)>(nullptr))(env, self);
      return 0;
    case Shape::kVoidString:
      as(static_cast<void(JNICALL*)(JNIEnv*, jobject, jstring)>(nullptr))(env, self, fromHandle<jstring>(first));
      return 0;
    case Shape::kVoidStringString:
      as(static_cast<void(JNICALL*)(JNIEnv*, jobject, jstring, jstring)>(nullptr))(
          env, self, fromHandle<jstring>(first), fromHandle<jstring>(second));
      return 0;
    case Shape::kIntString:
      return static_cast<uint32_t>(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring)>(nullptr))(
          env, static_cast<jclass>(self), fromHandle<jstring>(first)));
    case Shape::kIntObject:
      return static_cast<uint32_t>(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jobject)>(nullptr))(
          env, static_cast<jclass>(self), fromHandle<jobject>(first)));
    case Shape::kIntStringObject:
      return static_cast<uint32_t>(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring, jobject)>(nullptr))(
          env, static_cast<jclass>(self), fromHandle<jstring>(first), fromHandle<jobject>(second)));
    case Shape::kStringInt:
      return handleOf(as(static_cast<jstring(JNICALL*)(JNIEnv*, jclass, jint)>(nullptr))(
          env, static_cast<jclass>(self), static_cast<jint>(static_cast<uint32_t>(first))));
    case Shape::kIntLongStringIntBooleanBooleanObject:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong, jstring, jint, jboolean, jboolean, jobject)>(
          nullptr))(env, cls, long_(0), string(1), int_(2), boolean(3), boolean(4), object(5)));
    case Shape::kIntLong:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong)>(nullptr))(env, cls, long_(0)));
    case Shape::kIntLongStringInt:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong, jstring, jint)>(nullptr))(
          env, cls, long_(0), string(1), int_(2)));
    case Shape::kIntLongObject:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong, jobject)>(nullptr))(env, cls, long_(0),
                                                                                               object(1)));
    case Shape::kIntLongBooleanInt:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong, jboolean, jint)>(nullptr))(
          env, cls, long_(0), boolean(1), int_(2)));
    case Shape::kObjectLongStringObject:
      return handleOf(as(static_cast<jobject(JNICALL*)(JNIEnv*, jclass, jlong, jstring, jobject)>(nullptr))(
          env, cls, long_(0), string(1), object(2)));
    case Shape::kIntLongStringIntObject:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jlong, jstring, jint, jobject)>(nullptr))(
          env, cls, long_(0), string(1), int_(2), object(3)));
    case Shape::kStringStringObject:
      return handleOf(as(static_cast<jstring(JNICALL*)(JNIEnv*, jclass, jstring, jobject)>(nullptr))(
          env, cls, string(0), object(1)));
    case Shape::kStringLongObject:
      return handleOf(as(static_cast<jstring(JNICALL*)(JNIEnv*, jclass, jlong, jobject)>(nullptr))(
          env, cls, long_(0), object(1)));
    case Shape::kIntStringString:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring)>(nullptr))(env, cls, string(0),
                                                                                                 string(1)));
    case Shape::kIntStringStringInt:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jint)>(nullptr))(
          env, cls, string(0), string(1), int_(2)));
    case Shape::kIntStringStringObject:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jobject)>(nullptr))(
          env, cls, string(0), string(1), object(2)));
    case Shape::kIntStringLongObject:
      return integer(as(static_cast<jint(JNICALL*)(JNIEnv*, jclass, jstring, jlong, jobject)>(nullptr))(
          env, cls, string(0), long_(1), object(2)));
    case Shape::kObjectLongObject:
      return handleOf(as(static_cast<jobject(JNICALL*)(JNIEnv*, jclass, jlong, jobject)>(nullptr))(env, cls,
                                                                                                  long_(0), object(1)));
    case Shape::kStringStringStringStringObject:
      return handleOf(as(static_cast<jstring(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jstring, jobject)>(nullptr))(
          env, cls, string(0), string(1), string(2), object(3)));
  }
  return 0;
}

void runCall(Reader& reader) {
  uint8_t index = reader.u8();
  if (index >= kNativeCount) fault("the bridge asked for native number " + std::to_string(index));
  const NativeEntry& entry = kNatives[index];
  jobject self = fromHandle<jobject>(reader.u64());
  uint64_t arguments[kMostArguments] = {};
  for (int i = 0; i < argumentCount(entry.shape); ++i) arguments[i] = reader.u64();
  if (reader.broken()) fault(std::string("the bridge sent a truncated call of ") + entry.name);

  std::string name = exportName(entry);
  FARPROC function = GetProcAddress(state->zav, name.c_str());
  if (function == nullptr) {
    send(Writer(Kind::kMissingExport).text(name.c_str()));
    return;
  }
  state->frames.emplace_back();
  uint64_t result = callNative(entry.shape, function, self, arguments);
  // Characters zav.dll never gave back stay unreleased on the VM, as they
  // would in a real one; only the host's copies go.
  for (HeldChars& held : state->frames.back().chars) free(held.chars);
  state->frames.pop_back();
  send(Writer(Kind::kReturn).u64(result));
}

}  // namespace

int main(int argc, char** argv) {
  static HostState hostState;
  state = &hostState;
  state->input = GetStdHandle(STD_INPUT_HANDLE);
  state->output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Anything that writes to standard output from here on must not mix into
  // the frames.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  fillTable(&state->table);
  state->env.functions = &state->table;

  if (argc != 2) fault("usage: host.exe PATH_OF_ZAV_DLL");
  std::string library = windowsPath(argv[1]);
  state->zav = LoadLibraryA(library.c_str());
  if (state->zav == nullptr) {
    fault("cannot load " + library + ": Windows error " + std::to_string(GetLastError()));
  }
  // Records zav.dll's Windows calls for the tests that ask which calls an
  // operation made; the host's own calls stay unpatched.
  interposer::install(state->zav);
  // The bridge checks the width against the architecture it was asked for,
  // so that a run meant for one zav.dll cannot pass with the other.
  constexpr uint8_t kPointerBits = sizeof(void*) * 8;
  send(Writer(Kind::kReady).u8(kPointerBits));

  for (;;) {
    std::vector<uint8_t> payload = receive();
    Reader reader(payload.data(), payload.size());
    Kind kind = reader.kind();
    if (serveRecording(kind)) continue;
    if (kind != Kind::kCall) fault("the bridge sent message kind " + std::to_string(int(kind)) + " outside a call");
    runCall(reader);
  }
}
