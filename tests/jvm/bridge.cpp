// libzavbridge.so: the natives of the Java API for a Java VM on Linux,
// served by the real zav.dll in a Wine process (host.cpp). Load it with
// -Dzav.test.bridge=/path/to/libzavbridge.so.
//
// Each Java thread that calls a native gets a host of its own, started on
// first use and ended with the thread, so natives on different threads run
// at the same time. While the host runs a native, the calling thread carries
// out every JNI function that zav.dll calls, in the order it calls them, on
// its own JNIEnv, and sends back the answer. The bridge makes no JNI call of
// its own in between: a local reference, a pending exception or a string's
// characters are exactly those that zav.dll's calls made. (A variadic
// Call...Method reaches the VM in its jvalue form, Call...MethodA: the host
// has read the arguments by the method's signature, as a VM does.) What the
// VM does not check itself, characters of a string never given back, the
// bridge reports as an AssertionError of the call.
//
// The host records the Windows calls zav.dll makes (the import interposer of
// the native tests); the test class com.tobrinel.zav.win32.realvm.WindowsCalls
// has the calling thread's host forget them and give them, through two
// methods the bridge exports besides the natives.
//
// A Windows handle that a native hands to Java (a registry key's) is a handle
// of the host of the thread that opened it: unlike in a real VM's process,
// another Java thread's host does not know it.
//
// The system property zav.test.arch (x64, the default, or x86) names the
// architecture of the host and zav.dll: the x64 host runs with wine64, the
// x86 one with 32-bit Wine (under qemu-user where the kernel runs no 32-bit
// code: the caller's environment carries the emulation settings, as
// `wine-rig exec` sets them). A host of the other width is refused.
//
// Environment: ZAV_BRIDGE_HOST (host.exe), ZAV_BRIDGE_LIBRARY (zav.dll),
// ZAV_BRIDGE_WINE (default: the Wine loader of the architecture), and Wine's
// own variables (WINEPREFIX, WINEDEBUG), all passed on to the host.
#include <jni.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "protocol.h"

extern char** environ;

using namespace zav_jvm;

namespace {

constexpr char kHostVariable[] = "ZAV_BRIDGE_HOST";
constexpr char kLibraryVariable[] = "ZAV_BRIDGE_LIBRARY";
constexpr char kWineVariable[] = "ZAV_BRIDGE_WINE";
constexpr char kArchProperty[] = "zav.test.arch";

// What an architecture of the host needs: its Wine loader, and the pointer
// width its host reports when it is ready.
struct Arch {
  const char* name;
  const char* wine;
  uint8_t pointerBits;
};
constexpr Arch kArches[] = {
    {"x64", "/usr/lib/wine/wine64", 64},
    {"x86", "/usr/lib/wine/wine", 32},
};

// Set once by JNI_OnLoad, before any native can run: the architecture asked
// for, or null and the reason when the property names none.
const Arch* arch = &kArches[0];
std::string archProblem;

// How long a host that has lost its input may take to end before it is
// killed.
constexpr int kHostExitMillis = 5000;

// One host process and the two pipes to it.
class Host {
 public:
  Host() = default;
  ~Host() { stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool running() const { return pid_ > 0; }

  // Starts the host and waits until zav.dll is loaded. Empty on success,
  // else the reason.
  std::string start();
  void stop();

  bool send(const Writer& writer);
  bool receive(std::vector<uint8_t>* payload);

 private:
  pid_t pid_ = -1;
  int toHost_ = -1;
  int fromHost_ = -1;
};

thread_local Host host;

bool writeAll(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t written = write(fd, p, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t got = read(fd, p, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool Host::send(const Writer& writer) {
  const std::vector<uint8_t>& payload = writer.bytes();
  uint32_t length = static_cast<uint32_t>(payload.size());
  return writeAll(toHost_, &length, sizeof length) && writeAll(toHost_, payload.data(), payload.size());
}

bool Host::receive(std::vector<uint8_t>* payload) {
  uint32_t length = 0;
  if (!readAll(fromHost_, &length, sizeof length) || length == 0 || length > kLargestFrame) return false;
  payload->resize(length);
  return readAll(fromHost_, payload->data(), length);
}

std::string Host::start() {
  const char* hostProgram = getenv(kHostVariable);
  const char* library = getenv(kLibraryVariable);
  if (hostProgram == nullptr || library == nullptr) {
    return std::string("set ") + kHostVariable + " to host.exe and " + kLibraryVariable + " to zav.dll";
  }
  if (arch == nullptr) return archProblem;
  const char* wine = getenv(kWineVariable);
  if (wine == nullptr) wine = arch->wine;

  // Close-on-exec, so that no other host inherits these ends and keeps a
  // pipe open after its own host is gone.
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return std::string("pipe: ") + strerror(errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The VM blocks and handles signals of its own; Wine needs them as a new
  // process has them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char* arguments[] = {const_cast<char*>(wine), const_cast<char*>(hostProgram), const_cast<char*>(library), nullptr};
  int status = posix_spawn(&pid_, wine, &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  close(output[1]);
  toHost_ = input[1];
  fromHost_ = output[0];
  if (status != 0) {
    pid_ = -1;
    stop();
    return std::string("cannot start ") + wine + ": " + strerror(status);
  }

  std::vector<uint8_t> payload;
  if (!receive(&payload)) {
    stop();
    return std::string("the host ") + hostProgram + " ended before it was ready (its messages are above)";
  }
  Reader reader(payload.data(), payload.size());
  Kind kind = reader.kind();
  std::string why;
  if (kind == Kind::kReady) {
    uint8_t bits = reader.u8();
    if (!reader.broken() && bits == arch->pointerBits) return std::string();
    why = std::string(hostProgram) + " is a " + std::to_string(bits) + "-bit program, but " + kArchProperty + " is " +
          arch->name + ", whose host is " + std::to_string(arch->pointerBits) + "-bit";
  } else {
    why = kind == Kind::kFault ? reader.text() : "the host greeted with message kind " + std::to_string(int(kind));
  }
  stop();
  return why;
}

void Host::stop() {
  if (toHost_ >= 0) close(toHost_);
  if (fromHost_ >= 0) close(fromHost_);
  toHost_ = fromHost_ = -1;
  if (pid_ <= 0) return;
  // The host ends when its input ends; one that does not is killed.
  int status;
  for (int waited = 0; waited < kHostExitMillis; waited += 10) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// What one native call has handed to the host: the real values behind the
// handles, and the characters behind the character handles.
class CallFrame {
 public:
  explicit CallFrame(JNIEnv* env) : env_(env) {}

  uint64_t handOver(const void* value) {
    if (value == nullptr) return 0;
    values_.push_back(const_cast<void*>(value));
    return values_.size();
  }

  // The value behind `handle`. A handle the host was never given is a fault
  // of zav.dll that a real VM could not survive either.
  template <class T>
  T real(uint64_t handle, const char* function) {
    if (handle == 0) return nullptr;
    if (handle > values_.size()) {
      std::string text = std::string("zav bridge: zav.dll passed ") + function + " the value " +
                         std::to_string(handle) + ", which no JNI function of this call gave it";
      env_->FatalError(text.c_str());
    }
    return static_cast<T>(values_[handle - 1]);
  }

  uint64_t holdChars(const char* chars) {
    chars_.push_back(chars);
    ++unreleased_;
    return chars_.size();
  }

  // The characters to give back for `handle`. Characters the host does not
  // know (released twice, or never obtained) come out as a pointer into
  // memory the VM never handed out, so that the VM's own check of
  // ReleaseStringUTFChars reports them.
  const char* release(uint64_t handle) {
    alignas(16) static char decoy[4096];
    if (handle == 0 || handle > chars_.size()) return decoy + sizeof decoy / 2;
    --unreleased_;
    return chars_[handle - 1];
  }

  // Characters obtained in this call and not given back: the VM would keep
  // them for ever, and -Xcheck:jni does not tell.
  int unreleased() const { return unreleased_; }

 private:
  JNIEnv* env_;
  std::vector<void*> values_;
  std::vector<const char*> chars_;
  int unreleased_ = 0;
};

struct CallSlot {
  uint16_t slot;
  bool isStatic;
  char result;  // the JNI type letter of the method's result
};

#define ZAV_BRIDGE_CALL_SLOTS(Type, letter)                                                            \
  {ZAV_JVM_SLOT(Call##Type##Method), false, letter}, {ZAV_JVM_SLOT(Call##Type##MethodV), false, letter}, \
      {ZAV_JVM_SLOT(Call##Type##MethodA), false, letter},                                                \
      {ZAV_JVM_SLOT(CallStatic##Type##Method), true, letter},                                            \
      {ZAV_JVM_SLOT(CallStatic##Type##MethodV), true, letter},                                           \
      {ZAV_JVM_SLOT(CallStatic##Type##MethodA), true, letter}

constexpr CallSlot kCallSlots[] = {
    ZAV_BRIDGE_CALL_SLOTS(Object, 'L'), ZAV_BRIDGE_CALL_SLOTS(Boolean, 'Z'), ZAV_BRIDGE_CALL_SLOTS(Byte, 'B'),
    ZAV_BRIDGE_CALL_SLOTS(Char, 'C'),   ZAV_BRIDGE_CALL_SLOTS(Short, 'S'),   ZAV_BRIDGE_CALL_SLOTS(Int, 'I'),
    ZAV_BRIDGE_CALL_SLOTS(Long, 'J'),   ZAV_BRIDGE_CALL_SLOTS(Float, 'F'),   ZAV_BRIDGE_CALL_SLOTS(Double, 'D'),
    ZAV_BRIDGE_CALL_SLOTS(Void, 'V'),
};

const CallSlot* callSlot(uint16_t slot) {
  for (const CallSlot& entry : kCallSlots) {
    if (entry.slot == slot) return &entry;
  }
  return nullptr;
}

uint64_t rawOf(jvalue value) {
  uint64_t raw = 0;
  memcpy(&raw, &value, sizeof value);
  return raw;
}

// Makes a Call...Method of zav.dll on the real VM, in its jvalue form: the
// host has already read a variadic argument list by the method's signature.
uint64_t callJava(JNIEnv* env, CallFrame& frame, const CallSlot& form, const std::vector<uint64_t>& words) {
  const char* function = kSlotNames[form.slot];
  jobject target = frame.real<jobject>(words.at(0), function);
  jclass cls = static_cast<jclass>(target);
  jmethodID method = frame.real<jmethodID>(words.at(1), function);
  size_t count = words.at(2);
  std::vector<jvalue> arguments(count + 1);  // never empty, so data() is never null
  for (size_t i = 0; i < count; ++i) {
    char type = static_cast<char>(words.at(3 + 2 * i));
    uint64_t raw = words.at(4 + 2 * i);
    if (type == 'L') {
      arguments[i].l = frame.real<jobject>(raw, function);
    } else {
      memcpy(&arguments[i], &raw, sizeof arguments[i]);
    }
  }
  const jvalue* args = arguments.data();
  jvalue result;
  result.j = 0;
  switch (form.result) {
    case 'L':
      return frame.handOver(form.isStatic ? env->CallStaticObjectMethodA(cls, method, args)
                                          : env->CallObjectMethodA(target, method, args));
    case 'Z':
      result.z = form.isStatic ? env->CallStaticBooleanMethodA(cls, method, args)
                               : env->CallBooleanMethodA(target, method, args);
      break;
    case 'B':
      result.b = form.isStatic ? env->CallStaticByteMethodA(cls, method, args) : env->CallByteMethodA(target, method, args);
      break;
    case 'C':
      result.c = form.isStatic ? env->CallStaticCharMethodA(cls, method, args) : env->CallCharMethodA(target, method, args);
      break;
    case 'S':
      result.s = form.isStatic ? env->CallStaticShortMethodA(cls, method, args)
                               : env->CallShortMethodA(target, method, args);
      break;
    case 'I':
      result.i = form.isStatic ? env->CallStaticIntMethodA(cls, method, args) : env->CallIntMethodA(target, method, args);
      break;
    case 'J':
      result.j = form.isStatic ? env->CallStaticLongMethodA(cls, method, args) : env->CallLongMethodA(target, method, args);
      break;
    case 'F':
      result.f = form.isStatic ? env->CallStaticFloatMethodA(cls, method, args)
                               : env->CallFloatMethodA(target, method, args);
      break;
    case 'D':
      result.d = form.isStatic ? env->CallStaticDoubleMethodA(cls, method, args)
                               : env->CallDoubleMethodA(target, method, args);
      break;
    default:
      if (form.isStatic) {
        env->CallStaticVoidMethodA(cls, method, args);
      } else {
        env->CallVoidMethodA(target, method, args);
      }
      break;
  }
  return rawOf(result);
}

struct JniCall {
  uint16_t slot = 0;
  std::vector<uint64_t> words;
  std::vector<std::string> texts;
  std::vector<bool> textIsNull;
  std::string data;  // the elements of an array region

  const char* text(size_t i) const { return textIsNull.at(i) ? nullptr : texts.at(i).c_str(); }
};

// Carries out one JNI function of zav.dll on the real VM and builds the
// answer for the host. False when the host asked for something no JNI
// function is.
bool runJni(JNIEnv* env, CallFrame& frame, const JniCall& call, Writer* answer) {
  const char* function = call.slot < kSlotCount ? kSlotNames[call.slot] : "?";
  const std::vector<uint64_t>& w = call.words;
  auto object = [&](size_t i) { return frame.real<jobject>(w.at(i), function); };
  auto cls = [&](size_t i) { return frame.real<jclass>(w.at(i), function); };
  uint64_t value = 0;
  const char* text = nullptr;
  size_t textSize = 0;
  bool hasText = false;
  std::vector<jbyte> region;
  // A region of `elementSize` bytes per element that the host sent: the
  // data block must hold the elements the call names.
  auto elements = [&](size_t elementSize, bool* complete) {
    jint length = static_cast<jint>(w.at(2));
    *complete = length <= 0 || call.data.size() == static_cast<size_t>(length) * elementSize;
    return call.data.data();
  };
  bool complete = true;

  if (const CallSlot* form = callSlot(call.slot)) {
    value = callJava(env, frame, *form, w);
  } else {
    switch (call.slot) {
      case ZAV_JVM_SLOT(GetVersion): value = static_cast<uint64_t>(env->GetVersion()); break;
      case ZAV_JVM_SLOT(FindClass): value = frame.handOver(env->FindClass(call.text(0))); break;
      case ZAV_JVM_SLOT(GetSuperclass): value = frame.handOver(env->GetSuperclass(cls(0))); break;
      case ZAV_JVM_SLOT(IsAssignableFrom): value = env->IsAssignableFrom(cls(0), cls(1)); break;
      case ZAV_JVM_SLOT(Throw): value = static_cast<uint64_t>(env->Throw(static_cast<jthrowable>(object(0)))); break;
      case ZAV_JVM_SLOT(ThrowNew): value = static_cast<uint64_t>(env->ThrowNew(cls(0), call.text(0))); break;
      case ZAV_JVM_SLOT(ExceptionOccurred): value = frame.handOver(env->ExceptionOccurred()); break;
      case ZAV_JVM_SLOT(ExceptionDescribe): env->ExceptionDescribe(); break;
      case ZAV_JVM_SLOT(ExceptionClear): env->ExceptionClear(); break;
      case ZAV_JVM_SLOT(ExceptionCheck): value = env->ExceptionCheck(); break;
      case ZAV_JVM_SLOT(FatalError): env->FatalError(call.text(0)); break;
      case ZAV_JVM_SLOT(PushLocalFrame): value = static_cast<uint64_t>(env->PushLocalFrame(static_cast<jint>(w.at(0)))); break;
      case ZAV_JVM_SLOT(PopLocalFrame): value = frame.handOver(env->PopLocalFrame(object(0))); break;
      case ZAV_JVM_SLOT(DeleteLocalRef): env->DeleteLocalRef(object(0)); break;
      case ZAV_JVM_SLOT(IsSameObject): value = env->IsSameObject(object(0), object(1)); break;
      case ZAV_JVM_SLOT(NewLocalRef): value = frame.handOver(env->NewLocalRef(object(0))); break;
      case ZAV_JVM_SLOT(EnsureLocalCapacity):
        value = static_cast<uint64_t>(env->EnsureLocalCapacity(static_cast<jint>(w.at(0))));
        break;
      case ZAV_JVM_SLOT(GetObjectClass): value = frame.handOver(env->GetObjectClass(object(0))); break;
      case ZAV_JVM_SLOT(IsInstanceOf): value = env->IsInstanceOf(object(0), cls(1)); break;
      case ZAV_JVM_SLOT(GetMethodID):
        value = frame.handOver(env->GetMethodID(cls(0), call.text(0), call.text(1)));
        break;
      case ZAV_JVM_SLOT(GetStaticMethodID):
        value = frame.handOver(env->GetStaticMethodID(cls(0), call.text(0), call.text(1)));
        break;
      case ZAV_JVM_SLOT(NewStringUTF): value = frame.handOver(env->NewStringUTF(call.text(0))); break;
      case ZAV_JVM_SLOT(GetStringLength):
        value = static_cast<uint64_t>(env->GetStringLength(static_cast<jstring>(object(0))));
        break;
      case ZAV_JVM_SLOT(GetStringUTFLength):
        value = static_cast<uint64_t>(env->GetStringUTFLength(static_cast<jstring>(object(0))));
        break;
      case ZAV_JVM_SLOT(GetStringUTFChars): {
        jboolean isCopy = JNI_FALSE;
        const char* chars = env->GetStringUTFChars(static_cast<jstring>(object(0)), w.at(1) != 0 ? &isCopy : nullptr);
        hasText = true;
        if (chars != nullptr) {
          value = frame.holdChars(chars) | (isCopy ? kIsCopyBit : 0);
          text = chars;
          textSize = strlen(chars);
        }
        break;
      }
      case ZAV_JVM_SLOT(GetArrayLength):
        value = static_cast<uint32_t>(env->GetArrayLength(static_cast<jarray>(object(0))));
        break;
      case ZAV_JVM_SLOT(NewByteArray): value = frame.handOver(env->NewByteArray(static_cast<jsize>(w.at(0)))); break;
      case ZAV_JVM_SLOT(GetByteArrayRegion): {
        // The answer holds as many bytes as were asked for: on a failed call
        // (the VM then has an exception pending) they are zeros.
        jint length = static_cast<jint>(w.at(2));
        textSize = length > 0 ? static_cast<size_t>(length) : 0;
        region.assign(textSize + 1, 0);  // never empty, so data() is never null
        env->GetByteArrayRegion(static_cast<jbyteArray>(object(0)), static_cast<jsize>(w.at(1)), length,
                                region.data());
        hasText = true;
        text = reinterpret_cast<const char*>(region.data());
        break;
      }
      case ZAV_JVM_SLOT(SetByteArrayRegion): {
        const char* data = elements(sizeof(jbyte), &complete);
        if (complete) {
          env->SetByteArrayRegion(static_cast<jbyteArray>(object(0)), static_cast<jsize>(w.at(1)),
                                  static_cast<jsize>(w.at(2)), reinterpret_cast<const jbyte*>(data));
        }
        break;
      }
      case ZAV_JVM_SLOT(SetIntArrayRegion): {
        std::vector<jint> ints(call.data.size() / sizeof(jint) + 1);
        memcpy(ints.data(), elements(sizeof(jint), &complete), call.data.size());
        if (complete) {
          env->SetIntArrayRegion(static_cast<jintArray>(object(0)), static_cast<jsize>(w.at(1)),
                                 static_cast<jsize>(w.at(2)), ints.data());
        }
        break;
      }
      case ZAV_JVM_SLOT(SetLongArrayRegion): {
        std::vector<jlong> longs(call.data.size() / sizeof(jlong) + 1);
        memcpy(longs.data(), elements(sizeof(jlong), &complete), call.data.size());
        if (complete) {
          env->SetLongArrayRegion(static_cast<jlongArray>(object(0)), static_cast<jsize>(w.at(1)),
                                  static_cast<jsize>(w.at(2)), longs.data());
        }
        break;
      }
      case ZAV_JVM_SLOT(ReleaseStringUTFChars):
        env->ReleaseStringUTFChars(static_cast<jstring>(object(0)), frame.release(w.at(1)));
        break;
      default: return false;
    }
  }
  if (!complete) {
    std::string message = std::string("zav bridge: the host sent ") + function + " a region of " +
                          std::to_string(call.data.size()) + " bytes for " +
                          std::to_string(static_cast<jint>(w.at(2))) + " elements";
    env->FatalError(message.c_str());
  }
  answer->u64(value).u8(hasText ? 1 : 0);
  if (hasText) {
    if (text == nullptr) {
      answer->text(nullptr);
    } else {
      answer->block(text, textSize);
    }
  }
  return true;
}

bool readJniCall(Reader& reader, JniCall* call) {
  call->slot = reader.u16();
  for (uint8_t n = reader.u8(); n > 0; --n) call->words.push_back(reader.u64());
  for (uint8_t n = reader.u8(); n > 0; --n) {
    bool isNull = false;
    call->texts.push_back(reader.text(&isNull));
    call->textIsNull.push_back(isNull);
  }
  call->data = reader.text();
  return !reader.broken();
}

enum class Outcome { kReturned, kMissingExport, kFailed };

// Serves the host's JNI calls until the native returns. `why` tells what
// went wrong when it did not, or which name zav.dll does not export.
Outcome serveCall(JNIEnv* env, CallFrame& frame, uint64_t* result, std::string* why) {
  std::vector<uint8_t> payload;
  for (;;) {
    if (!host.receive(&payload)) {
      *why = "the host ended in the middle of the call (its messages are above)";
      return Outcome::kFailed;
    }
    Reader reader(payload.data(), payload.size());
    switch (reader.kind()) {
      case Kind::kJni: {
        JniCall call;
        Writer answer(Kind::kJniResult);
        if (!readJniCall(reader, &call)) {
          *why = "the host sent a truncated JNI call";
          return Outcome::kFailed;
        }
        if (!runJni(env, frame, call, &answer)) {
          *why = "the host asked for JNI function slot " + std::to_string(call.slot) + ", which the bridge does not serve";
          return Outcome::kFailed;
        }
        if (!host.send(answer)) {
          *why = "the host ended while the VM answered a JNI call";
          return Outcome::kFailed;
        }
        break;
      }
      case Kind::kReturn:
        *result = reader.u64();
        return Outcome::kReturned;
      case Kind::kMissingExport:
        *why = reader.text();
        return Outcome::kMissingExport;
      case Kind::kFault:
        *why = reader.text();
        return Outcome::kFailed;
      default:
        *why = "the host sent an unknown message";
        return Outcome::kFailed;
    }
  }
}

// Reports a failure of the bridge itself to the Java caller. An exception
// that zav.dll's calls left pending stays: it is what the caller must see,
// and JNI allows no new throw on top of it.
void throwBridgeFailure(JNIEnv* env, const char* exceptionClass, const std::string& message) {
  if (env->ExceptionCheck()) {
    fprintf(stderr, "zav bridge: %s (a Java exception was already pending)\n", message.c_str());
    return;
  }
  jclass cls = env->FindClass(exceptionClass);
  if (cls != nullptr) env->ThrowNew(cls, message.c_str());
}

constexpr bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr int nativeIndex(const char* name) {
  for (int i = 0; i < kNativeCount; ++i) {
    if (sameText(kNatives[i].name, name)) return i;
  }
  return -1;
}

// One Java argument of a native as its 64-bit field: a reference as the
// handle it is handed over as, a jint, jlong or jboolean as its value.
template <class Argument>
uint64_t argumentField(CallFrame& frame, Argument argument) {
  if constexpr (std::is_pointer_v<Argument>) {
    return frame.handOver(argument);
  } else if constexpr (std::is_same_v<Argument, jlong>) {
    return static_cast<uint64_t>(argument);
  } else {
    static_assert(std::is_same_v<Argument, jint> || std::is_same_v<Argument, jboolean>, "a Java argument type");
    return static_cast<uint32_t>(argument);
  }
}

// The JNI type letter of a Java argument as argumentTypes gives it.
template <class Argument>
constexpr char argumentLetter() {
  if constexpr (std::is_pointer_v<Argument>) return 'L';
  else if constexpr (std::is_same_v<Argument, jlong>) return 'J';
  else if constexpr (std::is_same_v<Argument, jint>) return 'I';
  else return 'Z';
}

template <class... Arguments>
constexpr bool matchesShape(Shape shape) {
  constexpr char letters[] = {argumentLetter<Arguments>()..., '\0'};
  return sameText(argumentTypes(shape), letters);
}

// Runs native `index` of zav.dll for the calling Java thread and gives its
// result: a jboolean or jint, or the real reference behind the returned
// handle.
template <class R, int index, class... Arguments>
R forwardNative(JNIEnv* env, jobject self, Arguments... arguments) {
  static_assert(index >= 0, "every native the bridge serves is in kNatives");
  static_assert(matchesShape<Arguments...>(kNatives[index].shape), "the arguments match the native's shape");
  const char* name = kNatives[index].name;
  if (!host.running()) {
    std::string why = host.start();
    if (!why.empty()) {
      throwBridgeFailure(env, "java/lang/InternalError", "zav bridge: cannot start the host for " + std::string(name) + ": " + why);
      return R();
    }
  }
  CallFrame frame(env);
  Writer call(Kind::kCall);
  call.u8(static_cast<uint8_t>(index)).u64(frame.handOver(self));
  (call.u64(argumentField(frame, arguments)), ...);

  uint64_t result = 0;
  std::string why = "the host ended before the call";
  Outcome outcome = host.send(call) ? serveCall(env, frame, &result, &why) : Outcome::kFailed;
  if (outcome == Outcome::kMissingExport) {
    throwBridgeFailure(env, "java/lang/UnsatisfiedLinkError", std::string("zav.dll does not export ") + why);
    return R();
  }
  if (outcome == Outcome::kFailed) {
    // A host that broke off is of no more use; the thread's next call starts
    // a new one.
    host.stop();
    throwBridgeFailure(env, "java/lang/InternalError", "zav bridge: " + std::string(name) + ": " + why);
    return R();
  }
  if (frame.unreleased() != 0) {
    // Thrown as well as printed, so that the test that made the call fails.
    std::string message = "zav bridge: " + std::string(name) + " returned without releasing the characters of " +
                          std::to_string(frame.unreleased()) + " Java string(s)";
    fprintf(stderr, "%s\n", message.c_str());
    throwBridgeFailure(env, "java/lang/AssertionError", message);
  }
  if constexpr (std::is_same_v<R, jboolean>) {
    return static_cast<jboolean>(result);
  } else if constexpr (std::is_same_v<R, jint>) {
    return static_cast<jint>(static_cast<uint32_t>(result));
  } else if constexpr (!std::is_void_v<R>) {
    return frame.real<R>(result, name);
  }
}

// UTF-8 as UTF-16, for NewString: a character outside the BMP in a recorded
// call is no modified UTF-8, which NewStringUTF takes.
std::vector<jchar> utf16Of(const std::string& utf8) {
  std::vector<jchar> units;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<size_t>(extra) + 1;
    if (point >= 0x10000) {
      units.push_back(static_cast<jchar>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<jchar>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<jchar>(point));
    }
  }
  units.push_back(0);  // never empty, so data() is never null
  return units;
}

// Asks the calling thread's host, between native calls, about the Windows
// calls zav.dll made there, and reads the answer of kind `answerKind` into
// `payload`. On failure throws an InternalError and returns false.
bool askAboutCalls(JNIEnv* env, Kind request, Kind answerKind, std::vector<uint8_t>* payload) {
  const char* what = request == Kind::kResetCalls ? "forget the recorded calls" : "give the recorded calls";
  if (!host.running()) {
    std::string why = host.start();
    if (!why.empty()) {
      throwBridgeFailure(env, "java/lang/InternalError", std::string("zav bridge: cannot start the host to ") + what + ": " + why);
      return false;
    }
  }
  std::string why;
  if (!host.send(Writer(request)) || !host.receive(payload)) {
    why = "the host ended (its messages are above)";
  } else {
    Reader reader(payload->data(), payload->size());
    Kind kind = reader.kind();
    if (kind == answerKind) return true;
    why = kind == Kind::kFault ? reader.text() : "the host answered with message kind " + std::to_string(int(kind));
  }
  host.stop();
  throwBridgeFailure(env, "java/lang/InternalError", std::string("zav bridge: the host did not ") + what + ": " + why);
  return false;
}

// Sets `arch` from the system property. Runs when the VM loads the bridge:
// no native call is under way yet, so these JNI calls of the bridge's own mix
// with none of zav.dll's.
void chooseArch(JNIEnv* env) {
  constexpr jint kLocalRefs = 4;  // the class, the key, the value, and one spare
  if (env->PushLocalFrame(kLocalRefs) != 0) {
    env->ExceptionClear();
    arch = nullptr;
    archProblem = std::string("no room for the local references to read ") + kArchProperty;
    return;
  }
  struct PopFrame {
    JNIEnv* env;
    ~PopFrame() { env->PopLocalFrame(nullptr); }
  } popFrame{env};

  jclass system = env->FindClass("java/lang/System");
  jmethodID getProperty = system == nullptr ? nullptr
                                            : env->GetStaticMethodID(system, "getProperty",
                                                                     "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = getProperty == nullptr ? nullptr : env->NewStringUTF(kArchProperty);
  jobject value = key == nullptr ? nullptr : env->CallStaticObjectMethod(system, getProperty, key);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    arch = nullptr;
    archProblem = std::string("cannot read the system property ") + kArchProperty;
    return;
  }
  if (value == nullptr) return;  // unset: the default, x64

  const char* chars = env->GetStringUTFChars(static_cast<jstring>(value), nullptr);
  if (chars == nullptr) {
    env->ExceptionClear();
    arch = nullptr;
    archProblem = std::string("cannot read the characters of ") + kArchProperty;
    return;
  }
  std::string name = chars;
  env->ReleaseStringUTFChars(static_cast<jstring>(value), chars);
  for (const Arch& candidate : kArches) {
    if (name == candidate.name) {
      arch = &candidate;
      return;
    }
  }
  arch = nullptr;
  archProblem = std::string(kArchProperty) + " is \"" + name + "\"; it must be x64 or x86";
}

}  // namespace

#define ZAV_BRIDGE_INDEX(cls, method) nativeIndex(ZAV_JVM_NATIVE(cls, method))

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
  chooseArch(env);
  return JNI_VERSION_1_8;
}

// Not natives of zav.dll: the test class WindowsCalls reads and resets what
// the host's import interposer recorded of zav.dll's Windows calls on the
// calling thread's host.
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_realvm_WindowsCalls_resetCalls(JNIEnv* env, jclass) {
  std::vector<uint8_t> payload;
  askAboutCalls(env, Kind::kResetCalls, Kind::kReturn, &payload);
}

JNIEXPORT jobjectArray JNICALL Java_com_tobrinel_zav_win32_realvm_WindowsCalls_recordedCalls(JNIEnv* env, jclass) {
  std::vector<uint8_t> payload;
  if (!askAboutCalls(env, Kind::kRecordedCalls, Kind::kCallList, &payload)) return nullptr;
  Reader reader(payload.data(), payload.size());
  reader.kind();
  uint32_t count = reader.u32();
  std::vector<std::string> calls;
  for (uint32_t i = 0; i < count && !reader.broken(); ++i) calls.push_back(reader.text());
  if (reader.broken()) {
    throwBridgeFailure(env, "java/lang/InternalError", "zav bridge: the host sent a truncated list of calls");
    return nullptr;
  }
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(calls.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < calls.size(); ++i) {
    std::vector<jchar> units = utf16Of(calls[i]);
    jstring call = env->NewString(units.data(), static_cast<jsize>(units.size() - 1));
    if (call == nullptr) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), call);
    env->DeleteLocalRef(call);  // one at a time: a long list would overrun the local references
  }
  return array;
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService(JNIEnv* env, jobject self, jobject descriptor) {
  return forwardNative<jboolean, ZAV_BRIDGE_INDEX(SCM, createService)>(env, self, descriptor);
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService(JNIEnv* env, jobject self, jstring name) {
  return forwardNative<jboolean, ZAV_BRIDGE_INDEX(SCM, deleteService)>(env, self, name);
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService95(JNIEnv* env, jobject self,
                                                                               jobject descriptor) {
  return forwardNative<jboolean, ZAV_BRIDGE_INDEX(SCM, createService95)>(env, self, descriptor);
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService95(JNIEnv* env, jobject self, jstring name) {
  return forwardNative<jboolean, ZAV_BRIDGE_INDEX(SCM, deleteService95)>(env, self, name);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getLastErrorDescription(JNIEnv* env, jobject self) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(SCM, getLastErrorDescription)>(env, self);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getPathVariable(JNIEnv* env, jobject self) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(SCM, getPathVariable)>(env, self);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1lastErrorCode(JNIEnv* env, jclass cls) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, lastErrorCode)>(env, cls);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1putString(JNIEnv* env, jobject self, jstring name,
                                                                           jstring value) {
  forwardNative<void, ZAV_BRIDGE_INDEX(Win32RegKey, putString)>(env, self, name, value);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1remove(JNIEnv* env, jobject self, jstring name) {
  forwardNative<void, ZAV_BRIDGE_INDEX(Win32RegKey, remove)>(env, self, name);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getString(JNIEnv* env, jobject self, jstring name) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(Win32RegKey, getString)>(env, self, name);
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1exists(JNIEnv* env, jobject self) {
  return forwardNative<jboolean, ZAV_BRIDGE_INDEX(Win32RegKey, exists)>(env, self);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1removeKey(JNIEnv* env, jobject self,
                                                                           jstring parentPath, jstring subkeyName) {
  forwardNative<void, ZAV_BRIDGE_INDEX(Win32RegKey, removeKey)>(env, self, parentPath, subkeyName);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1keys(JNIEnv* env, jobject self) {
  forwardNative<void, ZAV_BRIDGE_INDEX(Win32RegKey, keys)>(env, self);
}

JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1properties(JNIEnv* env, jobject self) {
  forwardNative<void, ZAV_BRIDGE_INDEX(Win32RegKey, properties)>(env, self);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getLastErrorDescription(JNIEnv* env, jobject self) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(Win32RegKey, getLastErrorDescription)>(env, self);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getPathVariable(JNIEnv* env, jobject self) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(Win32RegKey, getPathVariable)>(env, self);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1start(JNIEnv* env, jclass cls, jstring machine,
                                                                          jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, start)>(env, cls, machine, name);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1stop(JNIEnv* env, jclass cls, jstring machine,
                                                                         jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, stop)>(env, cls, machine, name);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1status(JNIEnv* env, jclass cls, jstring machine,
                                                                           jstring name, jobject sink) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, status)>(env, cls, machine, name, sink);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1configuration(JNIEnv* env, jclass cls,
                                                                                  jstring machine, jstring name,
                                                                                  jobject sink) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, configuration)>(env, cls, machine, name, sink);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1remove(JNIEnv* env, jclass cls, jstring machine,
                                                                           jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, remove)>(env, cls, machine, name);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1list(JNIEnv* env, jclass cls, jstring machine,
                                                                         jobject sink) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, list)>(env, cls, machine, sink);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1applySettings(JNIEnv* env, jclass cls,
                                                                                  jstring machine, jstring name,
                                                                                  jobject descriptor) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, applySettings)>(env, cls, machine, name,
                                                                               descriptor);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1changeConfig(JNIEnv* env, jclass cls,
                                                                                 jstring machine, jstring name,
                                                                                 jobject change) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, changeConfig)>(env, cls, machine, name, change);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1grantLogonRight(JNIEnv* env, jclass cls,
                                                                                    jstring machine, jstring account,
                                                                                    jintArray granted) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, grantLogonRight)>(env, cls, machine, account, granted);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1accountType(JNIEnv* env, jclass cls,
                                                                                jstring machine, jstring account,
                                                                                jintArray type) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, accountType)>(env, cls, machine, account, type);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1revokeLogonRight(JNIEnv* env, jclass cls,
                                                                                     jstring machine, jstring account) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, revokeLogonRight)>(env, cls, machine, account);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1launcherProblem(JNIEnv* env, jclass cls,
                                                                                       jstring path,
                                                                                       jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(ServiceManager, launcherProblem)>(env, cls, path, status);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureLauncherFolder(JNIEnv* env, jclass cls,
                                                                                            jstring path,
                                                                                            jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(ServiceManager, secureLauncherFolder)>(env, cls, path, status);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1adminOnlyProblem(JNIEnv* env, jclass cls,
                                                                                        jstring path,
                                                                                        jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(ServiceManager, adminOnlyProblem)>(env, cls, path, status);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1readLog(JNIEnv* env, jclass cls, jstring path,
                                                                         jlong offset, jobject sink) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, readLog)>(env, cls, path, offset, sink);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1writePrivateFile(JNIEnv* env, jclass cls,
                                                                                  jstring path, jstring text) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, writePrivateFile)>(env, cls, path, text);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1deleteInFolder(JNIEnv* env, jclass cls,
                                                                                jstring folder, jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, deleteInFolder)>(env, cls, folder, name);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureService(JNIEnv* env, jclass cls,
                                                                                  jstring machine, jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, secureService)>(env, cls, machine, name);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1prepareFolder(JNIEnv* env, jclass cls,
                                                                                     jstring machine, jstring folder,
                                                                                     jstring account,
                                                                                     jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(ServiceManager, prepareFolder)>(env, cls, machine, folder, account,
                                                                                 status);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_WindowsError__1text(JNIEnv* env, jclass cls, jint code) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(WindowsError, text), jint>(env, cls, code);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1open(JNIEnv* env, jclass cls, jlong parent,
                                                                      jstring path, jint view, jboolean writable,
                                                                      jboolean create, jlongArray handle) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, open)>(env, cls, parent, path, view, writable, create,
                                                                    handle);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1close(JNIEnv* env, jclass cls, jlong handle) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, close)>(env, cls, handle);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteKey(JNIEnv* env, jclass cls, jlong handle,
                                                                           jstring subkey, jint view) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, deleteKey)>(env, cls, handle, subkey, view);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteTree(JNIEnv* env, jclass cls, jlong handle,
                                                                           jstring subkey, jint flags) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, deleteTree)>(env, cls, handle, subkey, flags);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryInfo(JNIEnv* env, jclass cls, jlong handle,
                                                                           jlongArray info) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, queryInfo)>(env, cls, handle, info);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1waitForChange(JNIEnv* env, jclass cls, jlong handle,
                                                                               jboolean subtree, jint timeoutMillis) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, waitForChange)>(env, cls, handle, subtree, timeoutMillis);
}

JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryValue(JNIEnv* env, jclass cls,
                                                                                  jlong handle, jstring name,
                                                                                  jintArray status) {
  return forwardNative<jbyteArray, ZAV_BRIDGE_INDEX(RegistryKey, queryValue)>(env, cls, handle, name, status);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setValue(JNIEnv* env, jclass cls, jlong handle,
                                                                          jstring name, jint type, jbyteArray data) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, setValue)>(env, cls, handle, name, type, data);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteValue(JNIEnv* env, jclass cls, jlong handle,
                                                                             jstring name) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, deleteValue)>(env, cls, handle, name);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1expand(JNIEnv* env, jclass cls, jstring text,
                                                                           jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(RegistryKey, expand)>(env, cls, text, status);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1subkeys(JNIEnv* env, jclass cls, jlong handle,
                                                                            jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(RegistryKey, subkeys)>(env, cls, handle, status);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1values(JNIEnv* env, jclass cls, jlong handle,
                                                                           jintArray status) {
  return forwardNative<jstring, ZAV_BRIDGE_INDEX(RegistryKey, values)>(env, cls, handle, status);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1connect(JNIEnv* env, jclass cls, jstring machine,
                                                                         jlong root, jlongArray handle) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, connect)>(env, cls, machine, root, handle);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1endWaits(JNIEnv* env, jclass cls, jlong handle) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, endWaits)>(env, cls, handle);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1control(JNIEnv* env, jclass cls, jstring machine,
                                                                           jstring name, jint code) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, control)>(env, cls, machine, name, code);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1create(JNIEnv* env, jclass cls, jstring machine,
                                                                          jstring launcher, jobject descriptor) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(ServiceManager, create)>(env, cls, machine, launcher, descriptor);
}

JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1getSecurity(JNIEnv* env, jclass cls,
                                                                                   jlong handle, jintArray status) {
  return forwardNative<jbyteArray, ZAV_BRIDGE_INDEX(RegistryKey, getSecurity)>(env, cls, handle, status);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setSecurity(JNIEnv* env, jclass cls, jlong handle,
                                                                            jbyteArray descriptor) {
  return forwardNative<jint, ZAV_BRIDGE_INDEX(RegistryKey, setSecurity)>(env, cls, handle, descriptor);
}

}  // extern "C"
