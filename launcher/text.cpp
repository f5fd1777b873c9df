// Text as zav.dll stores it, and as the launcher writes it out.
#include "launcher.h"

namespace vokel {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Modified UTF-8 holds exactly one UTF-16 unit per one-, two- or three-byte
// sequence (surrogates are encoded one by one, and U+0000 as C0 80), so it
// decodes unit by unit. False for anything else.
bool decodeModifiedUtf8(const std::string& bytes, std::wstring* text) {
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead == 0) return false;
    if (lead < 0x80) {
      text->push_back(static_cast<wchar_t>(lead));
      i += 1;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      if (i + 1 >= size || !isContinuation(static_cast<unsigned char>(bytes[i + 1]))) return false;
      const unsigned unit = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu);
      if (unit < 0x80 && unit != 0) return false;  // overlong
      text->push_back(static_cast<wchar_t>(unit));
      i += 2;
      continue;
    }
    if ((lead & 0xF0) == 0xE0) {
      if (i + 2 >= size || !isContinuation(static_cast<unsigned char>(bytes[i + 1])) ||
          !isContinuation(static_cast<unsigned char>(bytes[i + 2])))
        return false;
      const unsigned unit = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu) << 6 |
                            (static_cast<unsigned char>(bytes[i + 2]) & 0x3Fu);
      if (unit < 0x800) return false;  // overlong
      text->push_back(static_cast<wchar_t>(unit));
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::wstring wideFromStored(const std::string& bytes) {
  std::wstring text;
  if (decodeModifiedUtf8(bytes, &text)) return text;
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  text.assign(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), length);
  return text;
}

std::string utf8FromWide(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace vokel
