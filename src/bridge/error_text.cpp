// Windows' text for an error code, for the exceptions of the Java API.
#include "bridge.h"
#include "zav_natives.h"

namespace {

constexpr DWORD kMessageFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

bool isLineEnd(wchar_t c) { return c == L'\r' || c == L'\n' || c == L' '; }

}  // namespace

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_WindowsError__1text(JNIEnv* env, jclass, jint code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(kMessageFlags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text),
                                0, nullptr);
  // An exception message ends without the line end of a system message.
  while (length > 0 && isLineEnd(text[length - 1])) --length;
  jstring result = length > 0 ? newJavaString(env, text, length) : nullptr;
  if (text != nullptr) LocalFree(text);
  return result;
}
