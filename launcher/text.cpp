// Text as the launcher reads it from the registry and writes it out, through
// the conversion layer that zav.dll uses too.
#include "launcher.h"
#include "text.h"

namespace vokel {

std::wstring storedText(const std::wstring& stored) {
  WideText meant;
  if (!decodeLegacyStoredText(stored.c_str(), stored.size(), &meant)) return stored;
  return std::wstring(meant.get(), meant.length());
}

std::string utf8FromWide(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::wstring wideFromUtf8(const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
  return text;
}

bool isControlCharacter(wchar_t c) {
  // The embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069)
  // reorder what follows them on the reader's screen: "gpj.exe" shown as "exe.jpg".
  const bool reorders = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return (c < L' ' && c != L'\t') || (c >= 0x7F && c <= 0x9F) || reorders;
}

std::wstring withoutControls(std::wstring text, bool keepLineBreaks) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (keepLineBreaks && text.compare(i, 2, L"\r\n") == 0) {
      ++i;
      continue;
    }
    if (isControlCharacter(text[i])) text[i] = L' ';
  }
  return text;
}

}  // namespace vokel
