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

}  // namespace vokel
