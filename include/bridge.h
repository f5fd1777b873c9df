// What every native shares: converted Java strings, strings made for Java,
// calls into Java, the error record and the diagnostic log.
#pragma once

#include <jni.h>
#include <windows.h>

#include "text.h"

// Java strings converted for the wide Windows functions: the characters
// that GetStringUTFChars gives (modified UTF-8) decoded to UTF-16. The UTF-8
// characters are given back with ReleaseStringUTFChars in the order in which
// they were obtained (a destructor alone would release them in reverse); a
// null Java string is never converted.
class JavaStrings {
 public:
  static constexpr int kCapacity = 8;

  explicit JavaStrings(JNIEnv* env) : env_(env) {}
  ~JavaStrings() { releaseAll(); }
  JavaStrings(const JavaStrings&) = delete;
  JavaStrings& operator=(const JavaStrings&) = delete;

  // The text of `string`, zero-terminated UTF-16 held until releaseAll, or
  // null when it is null or could not be converted: the VM ran out of
  // memory (an exception is then pending) or the library did (see
  // outOfMemory).
  // `length`, when given, receives the number of units, a Java U+0000
  // inside the text counted as one.
  const wchar_t* convert(jstring string, size_t* length = nullptr);
  // As convert, for a name: a key path, a value name, a service name,
  // which Windows reads only up to its first U+0000. A name that holds one
  // would reach another key, value or service than the one Java named
  // ("Setting\0.bak" the value "Setting"), so it is refused: null, with
  // refusedName() true.
  const wchar_t* convertName(jstring string);
  // True when the last convertName refused its name.
  bool refusedName() const { return refusedName_; }
  // True when `text`, which convert gave, holds no U+0000 before its end:
  // the check of convertName, for a name converted as plain text.
  bool isName(const wchar_t* text) const;
  // True when the last failed convert failed for want of the library's own
  // memory, with no Java exception pending.
  bool outOfMemory() const { return outOfMemory_; }
  // Overwrites with zeros, and frees, the text that convert gave for a
  // secret once it has been copied where it is needed; the Java characters
  // stay held, so that they are still given back in their place.
  void wipe(const wchar_t* text);
  void releaseAll();

 private:
  JNIEnv* env_;
  jstring strings_[kCapacity] = {};
  const char* chars_[kCapacity] = {};
  WideText texts_[kCapacity];
  int count_ = 0;
  bool outOfMemory_ = false;
  bool refusedName_ = false;
};

// True when a Java exception is pending: a Java method threw, a method was
// not found, or the VM ran out of memory. The native must then stop at once,
// making no JNI call but the releases of what it holds.
bool javaExceptionPending(JNIEnv* env);

// A new Java string of `length` UTF-16 units of Windows text. Null when the
// VM or the library is out of memory (an exception may then be pending).
jstring newJavaString(JNIEnv* env, const wchar_t* text, size_t length);
jstring newJavaString(JNIEnv* env, const wchar_t* text);

// A new Java string of text read back from the registry or the service
// control manager: text that an earlier version stored the old way (see
// decodeLegacyStoredText) is read as the text that was meant.
jstring newJavaStringOfStored(JNIEnv* env, const wchar_t* text, size_t length);

// A new Java string of bytes that are not Windows text: the library's own
// ASCII constants, or the raw data of a registry value that holds no text.
// Modified UTF-8 passes unchanged; anything else is read in the ANSI code
// page. Null when out of memory.
jstring newJavaStringOfBytes(JNIEnv* env, const char* bytes);

// The error record.
inline constexpr int kErrorDescriptionSize = 500;
void setErrorDescription(const char* message, bool withSystemText);
DWORD lastRecordedErrorCode();
// Windows' code in the description recorded last; 0 when that description
// carried no system text (the code of an earlier one does not belong to it).
DWORD lastDescriptionErrorCode();
// Records a name refused by convertName or isName for the natives that
// report through the error record: ERROR_INVALID_PARAMETER with Windows'
// text. Returns JNI_FALSE, the result such a native then gives.
jboolean recordRefusedName();
jstring getLastErrorDescription(JNIEnv* env);
jstring getPathVariable(JNIEnv* env);

// Adds one line to zavlog.txt in the current directory; best effort.
void appendLogLine(const char* text);
