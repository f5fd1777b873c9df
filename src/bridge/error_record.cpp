// The process-wide error record and the environment query.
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
DWORD descriptionErrorCode;

constexpr DWORD kSystemMessageFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kUserDefaultLanguage = 0x400;
constexpr DWORD kPathBufferSize = 300;

// The bytes of the character that starts at `p`: a supplementary character
// is two three-byte sequences, its surrogates, and is one character here.
size_t characterLength(const unsigned char* p) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead >= 0xF0) return 4;  // the four-byte form of plain UTF-8
  const bool highSurrogate = lead == 0xED && p[1] >= 0xA0 && p[1] <= 0xAF;
  const bool lowSurrogateFollows = highSurrogate && p[2] != 0 && p[3] == 0xED && p[4] >= 0xB0 && p[4] <= 0xBF;
  return lowSurrogateFollows ? 6 : 3;
}

// Appends `text` at `*length`, cutting it where the buffer ends, between
// two characters: the cut never splits a multi-byte sequence nor the two
// halves of a supplementary character.
void appendText(char* buffer, size_t* length, const char* text) {
  for (;;) {
    const unsigned char* next = reinterpret_cast<const unsigned char*>(text);
    if (*next == 0) break;
    const size_t character = characterLength(next);
    if (*length + character >= kErrorDescriptionSize) break;
    for (size_t i = 0; i < character && *text != '\0'; ++i) buffer[(*length)++] = *text++;
  }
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

// Windows' text for `code` in the user's language, as modified UTF-8, the
// form in which the record holds it. False when Windows has none.
bool systemText(DWORD code, ByteText* text) {
  wchar_t* wide = nullptr;
  const DWORD length = FormatMessageW(kSystemMessageFlags, nullptr, code, kUserDefaultLanguage,
                                      reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  const bool found = length != 0 && wide != nullptr && modifiedUtf8FromWide(wide, length, text);
  if (wide != nullptr) LocalFree(wide);
  return found;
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
    appendText(description, &length, " ");
    ByteText text;
    if (systemText(code, &text)) {
      appendText(description, &length, text.get());
    } else {
      // Windows has no text for this code: name the code, so the reason is
      // still there to be looked up.
      appendText(description, &length, "Windows error ");
      appendCode(description, &length, code);
      appendText(description, &length, ".");
    }
  }

  AcquireSRWLockExclusive(&recordLock);
  memcpy(errorDescription, description, length + 1);
  if (withSystemText) lastErrorCode = code;
  descriptionErrorCode = code;
  ReleaseSRWLockExclusive(&recordLock);
}

jboolean recordRefusedName() {
  SetLastError(ERROR_INVALID_PARAMETER);
  setErrorDescription("Can't use a name that holds a zero character.", true);
  return JNI_FALSE;
}

DWORD lastRecordedErrorCode() {
  AcquireSRWLockShared(&recordLock);
  DWORD code = lastErrorCode;
  ReleaseSRWLockShared(&recordLock);
  return code;
}

DWORD lastDescriptionErrorCode() {
  AcquireSRWLockShared(&recordLock);
  DWORD code = descriptionErrorCode;
  ReleaseSRWLockShared(&recordLock);
  return code;
}

jstring getLastErrorDescription(JNIEnv* env) {
  char description[kErrorDescriptionSize];
  AcquireSRWLockShared(&recordLock);
  memcpy(description, errorDescription, sizeof description);
  ReleaseSRWLockShared(&recordLock);
  return newJavaStringOfBytes(env, description);
}

jstring getPathVariable(JNIEnv* env) {
  WideText value;
  DWORD size = kPathBufferSize;
  // The variable may change between the size query and the read: retry
  // until it fits.
  for (;;) {
    if (!value.allocate(size)) return nullptr;
    const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), size + 1);
    if (length <= size) {
      value.truncate(length);  // 0: unset or empty
      break;
    }
    size = length;
  }
  return newJavaString(env, value.get(), value.length());
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getLastErrorDescription(JNIEnv* env, jobject) {
  return getLastErrorDescription(env);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1lastErrorCode(JNIEnv*, jclass) {
  return static_cast<jint>(lastDescriptionErrorCode());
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
