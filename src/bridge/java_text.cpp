// Strings between Java and the wide Windows functions.
#include <wchar.h>

#include "bridge.h"

const wchar_t* JavaStrings::convert(jstring string, size_t* length) {
  outOfMemory_ = false;
  refusedName_ = false;
  if (string == nullptr || count_ == kCapacity) return nullptr;
  const char* chars = env_->GetStringUTFChars(string, nullptr);
  if (chars == nullptr) return nullptr;
  // Held before decoding, so that the characters are given back whatever
  // happens next.
  strings_[count_] = string;
  chars_[count_] = chars;
  WideText& text = texts_[count_];
  ++count_;
  if (!wideFromModifiedUtf8(chars, &text)) {
    outOfMemory_ = true;
    return nullptr;
  }
  if (length != nullptr) *length = text.length();
  return text.get();
}

const wchar_t* JavaStrings::convertName(jstring string) {
  size_t length = 0;
  const wchar_t* text = convert(string, &length);
  if (text == nullptr) return nullptr;
  refusedName_ = wcslen(text) != length;
  return refusedName_ ? nullptr : text;
}

bool JavaStrings::isName(const wchar_t* text) const {
  for (int i = 0; i < count_; ++i) {
    if (texts_[i].get() == text) return wcslen(text) == texts_[i].length();
  }
  return false;
}

void JavaStrings::wipe(const wchar_t* text) {
  for (int i = 0; i < count_; ++i) {
    if (texts_[i].get() != text) continue;
    SecureZeroMemory(texts_[i].data(), texts_[i].length() * sizeof(wchar_t));
    texts_[i] = WideText();
    return;
  }
}

void JavaStrings::releaseAll() {
  for (int i = 0; i < count_; ++i) {
    env_->ReleaseStringUTFChars(strings_[i], chars_[i]);
    texts_[i] = WideText();
  }
  count_ = 0;
}

bool javaExceptionPending(JNIEnv* env) {
  // ExceptionOccurred, unlike ExceptionCheck, exists since the first JNI
  // version, which is all a library without JNI_OnLoad may rely on.
  return env->ExceptionOccurred() != nullptr;
}

jstring newJavaString(JNIEnv* env, const wchar_t* text, size_t length) {
  ByteText bytes;
  if (!modifiedUtf8FromWide(text, length, &bytes)) return nullptr;
  return env->NewStringUTF(bytes.get());
}

jstring newJavaString(JNIEnv* env, const wchar_t* text) { return newJavaString(env, text, wcslen(text)); }

jstring newJavaStringOfStored(JNIEnv* env, const wchar_t* text, size_t length) {
  WideText meant;
  if (decodeLegacyStoredText(text, length, &meant)) return newJavaString(env, meant.get(), meant.length());
  return newJavaString(env, text, length);
}

jstring newJavaStringOfBytes(JNIEnv* env, const char* bytes) {
  if (isModifiedUtf8(bytes)) return env->NewStringUTF(bytes);

  // Any byte string converts from an ANSI code page (unmapped bytes become
  // the default character), so a failure here means no memory.
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  WideText wide;
  if (!wide.allocate(static_cast<size_t>(units - 1))) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide.data(), units);
  return newJavaString(env, wide.get(), wide.length());
}
