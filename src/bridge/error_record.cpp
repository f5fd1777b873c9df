// The process-wide error record and the environment query.
#include <stdlib.h>
#include <string.h>

#include "bridge.h"
#include "zav_natives.h"

namespace {

// Constant-initialised, so loading the library runs no code. The lock keeps
// a reader on one thread from seeing half of a description that another
// thread is writing.
SRWLOCK recordLock = SRWLOCK_INIT;
char errorDescription[kErrorDescriptionSize];
DWORD lastErrorCode;

constexpr DWORD kSystemMessageFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kUserDefaultLanguage = 0x400;
constexpr DWORD kPathBufferSize = 300;

// Appends `text` at `*length`, cutting it where the buffer ends.
void appendText(char* buffer, size_t* length, const char* text) {
  while (*text != '\0' && *length + 1 < kErrorDescriptionSize) buffer[(*length)++] = *text++;
  buffer[*length] = '\0';
}

void appendCode(char* buffer, size_t* length, DWORD code) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code != 0);
  char text[16];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  appendText(buffer, length, text);
}

}  // namespace

void setErrorDescription(const char* message, bool withSystemText) {
  // Read first: anything called before it could change the thread's value.
  DWORD code = withSystemText ? GetLastError() : 0;

  char description[kErrorDescriptionSize];
  size_t length = 0;
  description[0] = '\0';
  appendText(description, &length, message);
  if (withSystemText) {
    char* systemText = nullptr;
    DWORD systemLength = FormatMessageA(kSystemMessageFlags, nullptr, code, kUserDefaultLanguage,
                                        reinterpret_cast<char*>(&systemText), 0, nullptr);
    appendText(description, &length, " ");
    if (systemLength != 0 && systemText != nullptr) {
      appendText(description, &length, systemText);
    } else {
      // Windows has no text for this code: name the code, so the reason is
      // still there to be looked up.
      appendText(description, &length, "Windows error ");
      appendCode(description, &length, code);
      appendText(description, &length, ".");
    }
    if (systemText != nullptr) LocalFree(systemText);
  }

  AcquireSRWLockExclusive(&recordLock);
  memcpy(errorDescription, description, length + 1);
  if (withSystemText) lastErrorCode = code;
  ReleaseSRWLockExclusive(&recordLock);
}

DWORD lastRecordedErrorCode() {
  AcquireSRWLockShared(&recordLock);
  DWORD code = lastErrorCode;
  ReleaseSRWLockShared(&recordLock);
  return code;
}

jstring getLastErrorDescription(JNIEnv* env) {
  char description[kErrorDescriptionSize];
  AcquireSRWLockShared(&recordLock);
  memcpy(description, errorDescription, sizeof description);
  ReleaseSRWLockShared(&recordLock);
  return newJavaString(env, description);
}

jstring getPathVariable(JNIEnv* env) {
  char small[kPathBufferSize];
  char* buffer = small;
  DWORD size = kPathBufferSize;
  // The variable may change between the size query and the read: retry
  // until it fits.
  for (;;) {
    DWORD length = GetEnvironmentVariableA("PATH", buffer, size);
    if (length == 0) buffer[0] = '\0';  // unset or empty
    if (length < size) break;
    if (buffer != small) free(buffer);
    size = length;
    buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) return nullptr;
  }
  jstring result = newJavaString(env, buffer);
  if (buffer != small) free(buffer);
  return result;
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getLastErrorDescription(JNIEnv* env, jobject) {
  return getLastErrorDescription(env);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getLastErrorDescription(JNIEnv* env, jobject) {
  return getLastErrorDescription(env);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getPathVariable(JNIEnv* env, jobject) {
  return getPathVariable(env);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getPathVariable(JNIEnv* env, jobject) {
  return getPathVariable(env);
}
