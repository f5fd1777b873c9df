// What every native shares: converted Java strings, strings made for Java,
// calls into Java, the error record and the diagnostic log.
#pragma once

#include <jni.h>
#include <windows.h>

// Zero-terminated modified UTF-8 strings converted from Java strings with
// GetStringUTFChars, given back with ReleaseStringUTFChars in the order in
// which they were obtained (a destructor alone would release them in
// reverse). A null Java string is never converted.
class JavaStrings {
 public:
  static constexpr int kCapacity = 8;

  explicit JavaStrings(JNIEnv* env) : env_(env) {}
  ~JavaStrings() { releaseAll(); }
  JavaStrings(const JavaStrings&) = delete;
  JavaStrings& operator=(const JavaStrings&) = delete;

  // The characters of `string`, or null when it is null or the VM could not
  // convert it (an exception is then pending).
  const char* convert(jstring string);
  void releaseAll();

 private:
  JNIEnv* env_;
  jstring strings_[kCapacity] = {};
  const char* chars_[kCapacity] = {};
  int count_ = 0;
};

// True when a Java exception is pending: a Java method threw, a method was
// not found, or the VM ran out of memory. The native must then stop at once,
// making no JNI call but the releases of what it holds.
bool javaExceptionPending(JNIEnv* env);

// True when `text` is valid modified UTF-8, the only encoding that
// NewStringUTF accepts.
bool isModifiedUtf8(const char* text);

// A new Java string of `text`. Text that is not modified UTF-8 comes from
// Windows in the ANSI code page and is converted from it first; modified
// UTF-8 passes unchanged, so what the library wrote reads back as written.
// Null when the VM is out of memory (an exception is then pending).
jstring newJavaString(JNIEnv* env, const char* text);

// The error record.
inline constexpr int kErrorDescriptionSize = 500;
void setErrorDescription(const char* message, bool withSystemText);
DWORD lastRecordedErrorCode();
jstring getLastErrorDescription(JNIEnv* env);
jstring getPathVariable(JNIEnv* env);

// Adds one line to zavlog.txt in the current directory; best effort.
void appendLogLine(const char* text);
