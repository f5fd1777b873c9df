// Reading a service descriptor and finding the service launcher: the first
// step of both install natives.
#include "service.h"

namespace {

constexpr char kStringGetter[] = "()Ljava/lang/String;";
constexpr char kBooleanGetter[] = "()Z";
constexpr char kLookupForFile[] = "lookupForFile";
constexpr char kLookupForFileSignature[] = "(Ljava/lang/String;I)Ljava/lang/String;";
constexpr char kLauncherFileName[] = "vokel.exe";
// Passed through to lookupForFile; what it selects is the Java side's business.
constexpr jint kLauncherLookupMode = 3;

// Early ends of our own. Each replaces the description of an older failure,
// which Java would otherwise read as the reason for this one.
constexpr char kNoDescriptor[] = "Can't create service without a descriptor.";
constexpr char kGetterMissing[] = "Can't create service: the descriptor lacks a method.";
constexpr char kGetterFailed[] = "Can't create service: a descriptor method threw an exception.";
constexpr char kRequiredSettingNull[] = "Can't create service without name, class, description and class path.";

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

}  // namespace

ServiceSettings::~ServiceSettings() { releaseServiceSettings(this); }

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

bool readServiceSettings(JNIEnv* env, jobject caller, jobject descriptor, ServiceSettings* settings) {
  if (descriptor == nullptr) return endReading(settings, kNoDescriptor);

  // Every getter is called before anything is converted, whatever an earlier
  // one gave; one that is missing or throws ends the reading at once.
  jclass cls = env->GetObjectClass(descriptor);
  jstring serviceName = nullptr;
  jstring serviceClassName = nullptr;
  jstring description = nullptr;
  jstring classPath = nullptr;
  jstring userName = nullptr;
  jstring password = nullptr;
  jstring workingDirectory = nullptr;
  const char* failure = callDescriptorString(env, descriptor, cls, "getName", &serviceName);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getServiceClassName", &serviceClassName);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getDescription", &description);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getClasspath", &classPath);
  if (failure == nullptr) failure = callDescriptorBoolean(env, descriptor, cls, "getAutoStart", &settings->autoStart);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getUsername", &userName);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getPassword", &password);
  if (failure == nullptr) failure = callDescriptorString(env, descriptor, cls, "getWorkingDirectory", &workingDirectory);
  if (failure != nullptr) return endReading(settings, failure);

  if (serviceName == nullptr || serviceClassName == nullptr || description == nullptr || classPath == nullptr) {
    return endReading(settings, kRequiredSettingNull);
  }
  bool converted = convert(settings, serviceName, &settings->serviceName) &&
                   convert(settings, serviceClassName, &settings->serviceClassName) &&
                   convert(settings, description, &settings->description) &&
                   convert(settings, classPath, &settings->classPath) &&
                   convertOptional(settings, userName, &settings->userName) &&
                   convertOptional(settings, password, &settings->password);
  if (!converted) return endReading(settings, kNoMemoryForService);

  jstring launcherPath = findServiceLauncher(env, caller);
  if (launcherPath == nullptr) return endReading(settings, "Can't find file vokel.exe.");
  converted = convert(settings, launcherPath, &settings->launcherPath) &&
              convertOptional(settings, workingDirectory, &settings->workingDirectory);
  if (!converted) return endReading(settings, kNoMemoryForService);
  return true;
}

void releaseServiceSettings(ServiceSettings* settings) {
  settings->strings.releaseAll();
  settings->serviceName = nullptr;
  settings->serviceClassName = nullptr;
  settings->description = nullptr;
  settings->classPath = nullptr;
  settings->userName = nullptr;
  settings->password = nullptr;
  settings->launcherPath = nullptr;
  settings->workingDirectory = nullptr;
}
