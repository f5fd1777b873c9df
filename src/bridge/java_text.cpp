// Strings between Java and the ANSI Windows functions.
#include <stdlib.h>

#include "bridge.h"

const char* JavaStrings::convert(jstring string) {
  if (string == nullptr || count_ == kCapacity) return nullptr;
  const char* chars = env_->GetStringUTFChars(string, nullptr);
  if (chars == nullptr) return nullptr;
  strings_[count_] = string;
  chars_[count_] = chars;
  ++count_;
  return chars;
}

void JavaStrings::releaseAll() {
  for (int i = 0; i < count_; ++i) env_->ReleaseStringUTFChars(strings_[i], chars_[i]);
  count_ = 0;
}

bool javaExceptionPending(JNIEnv* env) {
  // ExceptionOccurred, unlike ExceptionCheck, exists since the first JNI
  // version, which is all a library without JNI_OnLoad may rely on.
  return env->ExceptionOccurred() != nullptr;
}

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Modified UTF-8 as a Java VM reads it: U+0000 only as C0 80, no four-byte
// forms (supplementary characters come as two encoded surrogates).
int modifiedUtf8Length(const unsigned char* p) {
  unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead == 0xC0) return p[1] == 0x80 ? 2 : 0;
  if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    return 3;
  }
  return 0;
}

// Encodes UTF-16 code units as modified UTF-8 (each surrogate on its own).
int encodeModifiedUtf8(const wchar_t* units, int count, char* out) {
  int length = 0;
  for (int i = 0; i < count; ++i) {
    unsigned unit = static_cast<unsigned short>(units[i]);
    if (unit != 0 && unit < 0x80) {
      out[length++] = static_cast<char>(unit);
    } else if (unit < 0x800) {
      out[length++] = static_cast<char>(0xC0 | (unit >> 6));
      out[length++] = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out[length++] = static_cast<char>(0xE0 | (unit >> 12));
      out[length++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out[length++] = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  out[length] = '\0';
  return length;
}

struct HeapBuffer {
  void* data = nullptr;
  ~HeapBuffer() { free(data); }
};

}  // namespace

bool isModifiedUtf8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int length = modifiedUtf8Length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

jstring newJavaString(JNIEnv* env, const char* text) {
  if (isModifiedUtf8(text)) return env->NewStringUTF(text);

  // Any byte string converts from an ANSI code page (unmapped bytes become
  // the default character), so a failure here means no memory.
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  HeapBuffer wide;
  HeapBuffer utf;
  wide.data = malloc(sizeof(wchar_t) * static_cast<size_t>(units));
  utf.data = malloc(3 * static_cast<size_t>(units));
  if (wide.data == nullptr || utf.data == nullptr) return nullptr;
  wchar_t* wideText = static_cast<wchar_t*>(wide.data);
  MultiByteToWideChar(CP_ACP, 0, text, -1, wideText, units);
  encodeModifiedUtf8(wideText, units - 1, static_cast<char*>(utf.data));
  return env->NewStringUTF(static_cast<char*>(utf.data));
}
