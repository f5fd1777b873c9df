// Reading a service descriptor and finding the service launcher: the first
// step of both install natives.
#include <stdlib.h>
#include <wchar.h>

#include "service.h"

namespace {

constexpr char kStringGetter[] = "()Ljava/lang/String;";
constexpr char kBooleanGetter[] = "()Z";
constexpr char kLookupForFile[] = "lookupForFile";
constexpr char kLookupForFileSignature[] = "(Ljava/lang/String;I)Ljava/lang/String;";
constexpr char kLauncherFileName[] = "vokel.exe";
constexpr char kNoSuchMethodError[] = "java/lang/NoSuchMethodError";
// Passed through to lookupForFile; what it selects is the Java side's business.
constexpr jint kLauncherLookupMode = 3;

// Early ends of our own. Each replaces the description of an older failure,
// which Java would otherwise read as the reason for this one.
constexpr char kNoDescriptor[] = "Can't create service without a descriptor.";
constexpr char kGetterMissing[] = "Can't create service: the descriptor lacks a method.";
constexpr char kGetterFailed[] = "Can't create service: a descriptor method threw an exception.";
constexpr char kRequiredSettingNull[] = "Can't create service without name, class, description and class path.";
constexpr char kInvalidName[] =
    "Can't create service: its name must be 1 to 256 characters, without '/', '\\' or control characters.";
constexpr char kTooManyValues[] = "Can't create service: the descriptor has too many launcher values.";

constexpr size_t kLongestServiceName = 256;
// Zeros to overwrite a Java copy of the password with, a block at a time.
constexpr jsize kZeroBlock = 64;

// Calls the descriptor's getter `name` of result type String, looked up right
// before the call. Null when it returned; otherwise the reason to end, with
// an exception pending, so that no further Java method may be called.
const char* callDescriptorString(JNIEnv* env, jobject descriptor, jclass cls, const char* name, jstring* result) {
  jmethodID getter = env->GetMethodID(cls, name, kStringGetter);
  if (getter == nullptr) return kGetterMissing;
  *result = static_cast<jstring>(env->CallObjectMethod(descriptor, getter));
  return javaExceptionPending(env) ? kGetterFailed : nullptr;
}

const char* callDescriptorBoolean(JNIEnv* env, jobject descriptor, jclass cls, const char* name, jboolean* result) {
  jmethodID getter = env->GetMethodID(cls, name, kBooleanGetter);
  if (getter == nullptr) return kGetterMissing;
  *result = env->CallBooleanMethod(descriptor, getter);
  return javaExceptionPending(env) ? kGetterFailed : nullptr;
}

// Converts a string that is not null. False when the VM (an exception is
// then pending) or the library ran out of memory.
bool convert(ServiceSettings* settings, jstring string, const wchar_t** chars) {
  *chars = settings->strings.convert(string);
  return *chars != nullptr;
}

bool convertOptional(ServiceSettings* settings, jstring string, const wchar_t** chars) {
  return string == nullptr || convert(settings, string, chars);
}

bool endReading(ServiceSettings* settings, const char* message) {
  setErrorDescription(message, false);
  releaseServiceSettings(settings);
  return false;
}

// Overwrites the Java array `bytes` of `size` bytes with zeros.
void wipeJavaBytes(JNIEnv* env, jbyteArray bytes, jsize size) {
  static const jbyte zeros[kZeroBlock] = {};
  for (jsize at = 0; at < size; at += kZeroBlock) {
    env->SetByteArrayRegion(bytes, at, size - at < kZeroBlock ? size - at : kZeroBlock, zeros);
  }
}

// Looks up a method that this library's own descriptor has and a caller's
// descriptor class of the original contract lacks. Null when it is missing:
// the NoSuchMethodError of the lookup is then cleared, since such a class is
// no fault. Any other exception of the lookup (the VM out of memory) stays
// pending for the caller to see.
jmethodID findOptionalMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(cls, name, signature);
  if (method != nullptr) return method;
  jthrowable raised = env->ExceptionOccurred();
  if (raised == nullptr) return nullptr;
  env->ExceptionClear();
  jclass missing = env->FindClass(kNoSuchMethodError);
  const bool isMissing = missing != nullptr && env->IsInstanceOf(raised, missing);
  if (missing == nullptr) {
    env->ExceptionClear();  // the failure of FindClass; the lookup's own exception is the one to give back
  } else {
    env->DeleteLocalRef(missing);
  }
  if (!isMissing) env->Throw(raised);
  env->DeleteLocalRef(raised);
  return nullptr;
}

// Null when a missing optional method was passed over; otherwise the reason
// to end (an exception of the lookup is pending).
const char* optionalMethodFailure(JNIEnv* env) { return javaExceptionPending(env) ? kNoMemoryForService : nullptr; }

// The password. This library's descriptor hands it over as a new byte array
// of its UTF-16 code units, little-endian (nativePassword), which is copied
// and then overwritten, so that no copy is left to the garbage collector. A
// descriptor without that method gives it as getPassword's String, in the
// same place among the getters; `*text` then holds it, to be converted with
// the others. Null when the reading may go on.
const char* readPassword(JNIEnv* env, jobject descriptor, jclass cls, SecretText* password, jstring* text) {
  jmethodID getter = findOptionalMethod(env, cls, "nativePassword", "()[B");
  if (getter == nullptr) {
    if (const char* failure = optionalMethodFailure(env)) return failure;
    return callDescriptorString(env, descriptor, cls, "getPassword", text);
  }
  jbyteArray bytes = static_cast<jbyteArray>(env->CallObjectMethod(descriptor, getter));
  if (javaExceptionPending(env)) return kGetterFailed;
  if (bytes == nullptr) return nullptr;
  const jsize size = env->GetArrayLength(bytes);
  const char* failure = nullptr;
  if (!password->allocate(static_cast<size_t>(size) / sizeof(wchar_t))) {
    failure = kNoMemoryForService;
  } else {
    env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(password->length() * sizeof(wchar_t)),
                            reinterpret_cast<jbyte*>(password->data()));
  }
  wipeJavaBytes(env, bytes, size);
  env->DeleteLocalRef(bytes);
  return failure;
}

// Converts getPassword's String into the settings' secret; the converted
// text is overwritten as soon as it is copied. False without memory.
bool convertPassword(ServiceSettings* settings, jstring text) {
  if (text == nullptr) return true;
  size_t length = 0;
  const wchar_t* chars = settings->strings.convert(text, &length);
  if (chars == nullptr) return false;
  const bool copied = settings->password.allocate(length);
  if (copied) wmemcpy(settings->password.data(), chars, length);
  settings->strings.wipe(chars);
  return copied;
}

// Copies the zero-terminated `text` into `copy`; false without memory.
bool copyText(const wchar_t* text, WideText* copy) {
  const size_t length = wcslen(text);
  if (!copy->allocate(length)) return false;
  wmemcpy(copy->data(), text, length);
  return true;
}

// The launcher's runtime values: the descriptor's count, then each name and
// text (null: not set), copied one at a time. They are this library's own
// extra; a descriptor of the original contract has none. Null when the
// reading may go on.
const char* readRuntimeValues(JNIEnv* env, jobject descriptor, jclass cls, ServiceSettings* settings) {
  // A descriptor that lacks any of the three has no launcher values to give.
  jmethodID count = findOptionalMethod(env, cls, "nativeSettingCount", "()I");
  if (count == nullptr) return optionalMethodFailure(env);
  jmethodID nameGetter = findOptionalMethod(env, cls, "nativeSettingName", "(I)Ljava/lang/String;");
  if (nameGetter == nullptr) return optionalMethodFailure(env);
  jmethodID textGetter = findOptionalMethod(env, cls, "nativeSettingValue", "(I)Ljava/lang/String;");
  if (textGetter == nullptr) return optionalMethodFailure(env);
  const jint values = env->CallIntMethod(descriptor, count);
  if (javaExceptionPending(env)) return kGetterFailed;
  if (values < 0 || values > kMostRuntimeValues) return kTooManyValues;
  for (jint i = 0; i < values; ++i) {
    jstring name = static_cast<jstring>(env->CallObjectMethod(descriptor, nameGetter, i));
    if (javaExceptionPending(env)) return kGetterFailed;
    jstring text = static_cast<jstring>(env->CallObjectMethod(descriptor, textGetter, i));
    if (javaExceptionPending(env)) return kGetterFailed;
    if (name == nullptr) return kRequiredSettingNull;
    JavaStrings strings(env);
    const wchar_t* wideName = strings.convert(name);
    const wchar_t* wideText = text == nullptr ? nullptr : strings.convert(text);
    RuntimeValue& value = settings->runtime[i];
    if (wideName == nullptr || (text != nullptr && wideText == nullptr) || !copyText(wideName, &value.name) ||
        (wideText != nullptr && !copyText(wideText, &value.text))) {
      return kNoMemoryForService;
    }
    settings->runtimeCount = i + 1;
    strings.releaseAll();
    env->DeleteLocalRef(name);
    if (text != nullptr) env->DeleteLocalRef(text);
  }
  return nullptr;
}

}  // namespace

ServiceSettings::~ServiceSettings() { releaseServiceSettings(this); }

bool SecretText::allocate(size_t length) {
  wipe();
  text_ = static_cast<wchar_t*>(calloc(length + 1, sizeof(wchar_t)));
  length_ = text_ == nullptr ? 0 : length;
  return text_ != nullptr;
}

void SecretText::wipe() {
  if (text_ == nullptr) return;
  SecureZeroMemory(text_, (length_ + 1) * sizeof(wchar_t));
  free(text_);
  text_ = nullptr;
  length_ = 0;
}

bool validServiceName(const wchar_t* name) {
  const size_t length = wcslen(name);
  if (length == 0 || length > kLongestServiceName) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c == L'/' || c == L'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

jstring findServiceLauncher(JNIEnv* env, jobject caller) {
  jclass cls = env->GetObjectClass(caller);
  jmethodID lookupForFile = env->GetStaticMethodID(cls, kLookupForFile, kLookupForFileSignature);
  if (lookupForFile == nullptr) {
    appendLogLine("can't find lookupForFile");
    return nullptr;
  }
  jstring fileName = newJavaStringOfBytes(env, kLauncherFileName);
  if (fileName == nullptr) return nullptr;  // out of memory; the VM's exception is pending
  jstring path = static_cast<jstring>(env->CallStaticObjectMethod(cls, lookupForFile, fileName, kLauncherLookupMode));
  if (javaExceptionPending(env)) return nullptr;
  return path;
}

namespace {

// Reads the descriptor, then, once its settings are known to be usable, the
// launcher path that `findLauncher()` gives.
template <class FindLauncher>
bool readSettings(JNIEnv* env, jobject descriptor, ServiceSettings* settings, FindLauncher findLauncher) {
  if (descriptor == nullptr) return endReading(settings, kNoDescriptor);

  // Every getter is called before anything is converted, whatever an earlier
  // one gave; one that is missing or throws ends the reading at once.
  jclass cls = env->GetObjectClass(descriptor);
  jstring serviceName = nullptr;
  jstring serviceClassName = nullptr;
  jstring description = nullptr;
  jstring classPath = nullptr;
  jstring userName = nullptr;
  jstring password = nullptr;  // getPassword's, from a descriptor without nativePassword
  jstring workingDirectory = nullptr;
  const char* failure = callDescriptorString(env, descriptor, cls, "getName", &serviceName);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getServiceClassName", &serviceClassName);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getDescription", &description);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getClasspath", &classPath);
  if (failure == nullptr) failure = callDescriptorBoolean(env, descriptor, cls, "getAutoStart", &settings->autoStart);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getUsername", &userName);
  if (failure == nullptr) failure = readPassword(env, descriptor, cls, &settings->password, &password);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getWorkingDirectory", &workingDirectory);
  if (failure == nullptr) failure = readRuntimeValues(env, descriptor, cls, settings);
  if (failure != nullptr) return endReading(settings, failure);

  if (serviceName == nullptr || serviceClassName == nullptr || description == nullptr || classPath == nullptr) {
    return endReading(settings, kRequiredSettingNull);
  }
  bool converted = convert(settings, serviceName, &settings->serviceName) &&
                   convert(settings, serviceClassName, &settings->serviceClassName) &&
                   convert(settings, description, &settings->description) &&
                   convert(settings, classPath, &settings->classPath) &&
                   convertOptional(settings, userName, &settings->userName) && convertPassword(settings, password);
  if (!converted) return endReading(settings, kNoMemoryForService);
  // Before anything is written: "a\b" would name a key below another
  // service's, and Windows refuses such a service only after its settings
  // were written.
  if (!validServiceName(settings->serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    setErrorDescription(kInvalidName, true);
    releaseServiceSettings(settings);
    return false;
  }

  jstring launcherPath = findLauncher();
  if (launcherPath == nullptr) return endReading(settings, "Can't find file vokel.exe.");
  converted = convert(settings, launcherPath, &settings->launcherPath) &&
              convertOptional(settings, workingDirectory, &settings->workingDirectory);
  if (!converted) return endReading(settings, kNoMemoryForService);
  return true;
}

}  // namespace

bool readServiceSettings(JNIEnv* env, jobject caller, jobject descriptor, ServiceSettings* settings) {
  return readSettings(env, descriptor, settings, [&] { return findServiceLauncher(env, caller); });
}

bool readServiceSettingsWithLauncher(JNIEnv* env, jstring launcher, jobject descriptor, ServiceSettings* settings) {
  return readSettings(env, descriptor, settings, [&] { return launcher; });
}

void releaseServiceSettings(ServiceSettings* settings) {
  settings->strings.releaseAll();
  settings->serviceName = nullptr;
  settings->serviceClassName = nullptr;
  settings->description = nullptr;
  settings->classPath = nullptr;
  settings->userName = nullptr;
  settings->password.wipe();
  settings->launcherPath = nullptr;
  settings->workingDirectory = nullptr;
}

int settingValues(const ServiceSettings& settings, SettingValue (&values)[kMostSettingValues]) {
  values[0] = {L"ServiceClassName", settings.serviceClassName, false};
  values[1] = {L"ClassPath", settings.classPath, false};
  values[2] = {L"WorkingDir", settings.workingDirectory, false};
  int count = 3;
  for (int i = 0; i < settings.runtimeCount; ++i) {
    values[count++] = {settings.runtime[i].name.get(), settings.runtime[i].text.get(), true};
  }
  return count;
}
