// What the ServiceManager natives share: the service name from Java, the
// service handles, buffers that Windows fills, and calls back into Java.
// Each of these natives returns Windows' error code (0 for success) and
// never touches the error record of the older natives.
#pragma once

#include <jni.h>
#include <stdlib.h>
#include <windows.h>

#include "bridge.h"
#include "service.h"

// A name Java passed as null (the Java class never does).
inline constexpr jint kNoName = ERROR_INVALID_PARAMETER;

// The result of a native that ended because a Java exception is pending:
// Java sees the exception, not this code.
inline constexpr jint kJavaExceptionPending = ERROR_CANCELLED;

// Why a step that calls into Java failed: a pending exception, else the
// library ran out of memory making a Java string.
inline jint javaFailure(JNIEnv* env) {
  return javaExceptionPending(env) ? kJavaExceptionPending : static_cast<jint>(ERROR_NOT_ENOUGH_MEMORY);
}

// The code of a failed Windows call, never 0 even if Windows set none.
inline jint lastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? static_cast<jint>(ERROR_GEN_FAILURE) : static_cast<jint>(error);
}

// Converts the service name: 0, or the code of why there is none (null, a
// name holding U+0000, or no memory; when the VM ran out, its exception is
// pending).
jint convertName(JavaStrings& strings, jstring name, const wchar_t** converted);

// Converts the machine name Java passed: null (this machine) stays null;
// else 0, or the code of why it cannot be converted, as convertName.
jint convertMachine(JavaStrings& strings, jstring machine, const wchar_t** converted);

// Opens the service control manager of `machine` (null: this one; else
// "\\NAME", which Java checked) with `managerAccess`. 0, or Windows' code.
jint openManager(const wchar_t* machine, DWORD managerAccess, ServiceHandle* manager);

// Opens the service control manager of `machine` with `managerAccess` and
// the service `name` with `access`. 0, or Windows' code of the call that
// failed.
jint openService(const wchar_t* machine, const wchar_t* name, DWORD managerAccess, DWORD access,
                 ServiceHandle* manager, ServiceHandle* service);

// HKEY_LOCAL_MACHINE of `machine`: this machine's own root when null, else
// the root Windows' remote registry connects to, closed with `connected`.
LONG machineRoot(const wchar_t* machine, RegistryKey* connected, HKEY* root);

// A block of memory for the variable-size records that Windows fills,
// freed when it goes out of scope.
class HeapBlock {
 public:
  HeapBlock() = default;
  ~HeapBlock() { free(bytes_); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  // Room for `size` bytes; what was held before is gone. False without memory.
  bool allocate(DWORD size) {
    free(bytes_);
    bytes_ = static_cast<BYTE*>(calloc(size == 0 ? 1 : size, 1));
    size_ = bytes_ == nullptr ? 0 : size;
    return bytes_ != nullptr;
  }
  BYTE* get() const { return bytes_; }
  DWORD size() const { return size_; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(bytes_);
  }

 private:
  BYTE* bytes_ = nullptr;
  DWORD size_ = 0;
};

// A security descriptor that Windows allocated with LocalAlloc (GetSecurityInfo,
// ConvertStringSecurityDescriptorToSecurityDescriptorW), freed when it goes.
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (memory_ != nullptr) LocalFree(memory_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  PSECURITY_DESCRIPTOR* put() { return &memory_; }
  PSECURITY_DESCRIPTOR get() const { return memory_; }

 private:
  PSECURITY_DESCRIPTOR memory_ = nullptr;
};

// Calls `query(buffer, size, &needed)` with a growing buffer until it fits.
// 0, or the code of the failure (no memory included).
template <class Query>
jint queryInto(HeapBlock* block, Query query) {
  DWORD needed = 512;
  for (;;) {
    if (!block->allocate(needed)) return ERROR_NOT_ENOUGH_MEMORY;
    if (query(block->get(), block->size(), &needed)) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) return lastError();
    if (needed <= block->size()) needed = block->size() * 2;
  }
}

// The method `name` of `sink`'s class, or null with an exception pending.
jmethodID sinkMethod(JNIEnv* env, jobject sink, const char* name, const char* signature);

// A Java string of `text` (null stays null); false when the VM or the
// library ran out of memory.
bool javaText(JNIEnv* env, const wchar_t* text, jstring* string);

// The user this process runs as, when it is an administrator: the owner of
// the files and folders it makes. False when it is none.
bool installingAdministrator(BYTE (&user)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE]);

// Who, beside SYSTEM, Administrators, TrustedInstaller, `installer` (the
// administrator who installs, when not null) and an owner among them, may
// change the file or folder that `security` protects: null when no one,
// else the words that follow the principal's name, set in `principal`
// ("BUILTIN\Users", or a SID), such as " may change ".
const wchar_t* launcherSecurityProblem(PSECURITY_DESCRIPTOR security, PSID installer, WideText* principal);

// Calls the getters of a Java record (a descriptor, a change) by name: each
// returns false when the method is missing or threw (an exception is then
// pending) or, for a text, when there was no memory.
class DescriptorGetters {
 public:
  DescriptorGetters(JNIEnv* env, jobject descriptor)
      : env_(env), descriptor_(descriptor), cls_(env->GetObjectClass(descriptor)) {}
  ~DescriptorGetters() {
    if (cls_ != nullptr) env_->DeleteLocalRef(cls_);
  }
  DescriptorGetters(const DescriptorGetters&) = delete;
  DescriptorGetters& operator=(const DescriptorGetters&) = delete;

  bool text(const char* name, JavaStrings& strings, const wchar_t** value) {
    jmethodID method = find(name, "()Ljava/lang/String;");
    if (method == nullptr) return false;
    jstring string = static_cast<jstring>(env_->CallObjectMethod(descriptor_, method));
    if (javaExceptionPending(env_)) return false;
    if (string == nullptr) return true;
    *value = strings.convert(string);
    return *value != nullptr;
  }
  bool flag(const char* name, jboolean* value) {
    jmethodID method = find(name, "()Z");
    if (method == nullptr) return false;
    *value = env_->CallBooleanMethod(descriptor_, method);
    return !javaExceptionPending(env_);
  }
  bool number(const char* name, jint* value) {
    jmethodID method = find(name, "()I");
    if (method == nullptr) return false;
    *value = env_->CallIntMethod(descriptor_, method);
    return !javaExceptionPending(env_);
  }
  // A byte array, which the caller wipes; null stays null.
  bool bytes(const char* name, jbyteArray* value) {
    jmethodID method = find(name, "()[B");
    if (method == nullptr) return false;
    *value = static_cast<jbyteArray>(env_->CallObjectMethod(descriptor_, method));
    return !javaExceptionPending(env_);
  }
  bool indexed(const char* name, jint index, jint* value) {
    jmethodID method = find(name, "(I)I");
    if (method == nullptr) return false;
    *value = env_->CallIntMethod(descriptor_, method, index);
    return !javaExceptionPending(env_);
  }

 private:
  jmethodID find(const char* name, const char* signature) {
    return cls_ == nullptr ? nullptr : env_->GetMethodID(cls_, name, signature);
  }
  JNIEnv* env_;
  jobject descriptor_;
  jclass cls_;
};
