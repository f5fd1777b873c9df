// Modified UTF-8 to and from UTF-16, and the reading of text stored the old
// way. Built into zav.dll and vokel.exe alike.
#include "text.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid modified UTF-8 sequence at `p`, 0 when none
// starts there: U+0000 only as C0 80, no overlong forms, no four-byte forms.
size_t sequenceLength(const unsigned char* p) {
  const unsigned char lead = p[0];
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

wchar_t decodeSequence(const unsigned char* p, size_t length) {
  switch (length) {
    case 1: return static_cast<wchar_t>(p[0]);
    case 2: return static_cast<wchar_t>((p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu));
    case 3: return static_cast<wchar_t>((p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu));
    default: return kReplacementCharacter;
  }
}

size_t encodedLength(unsigned unit) {
  if (unit != 0 && unit < 0x80) return 1;
  return unit < 0x800 ? 2 : 3;
}

bool hasSingleByteAnsiCodePage() {
  CPINFO info;
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
}

bool isAscii(const wchar_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 0x80) return false;
  }
  return true;
}

}  // namespace

WideText::~WideText() { free(text_); }

WideText::WideText(WideText&& other) noexcept : text_(other.text_), length_(other.length_) {
  other.text_ = nullptr;
  other.length_ = 0;
}

WideText& WideText::operator=(WideText&& other) noexcept {
  if (this != &other) {
    free(text_);
    text_ = other.text_;
    length_ = other.length_;
    other.text_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

bool WideText::allocate(size_t length) {
  free(text_);
  length_ = 0;
  text_ = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (length + 1)));
  if (text_ == nullptr) return false;
  text_[length] = L'\0';
  length_ = length;
  return true;
}

void WideText::truncate(size_t length) {
  if (text_ == nullptr || length >= length_) return;
  text_[length] = L'\0';
  length_ = length;
}

ByteText::~ByteText() { free(text_); }

bool ByteText::allocate(size_t length) {
  free(text_);
  length_ = 0;
  text_ = static_cast<char*>(malloc(length + 1));
  if (text_ == nullptr) return false;
  text_[length] = '\0';
  length_ = length;
  return true;
}

bool wideFromModifiedUtf8(const char* bytes, WideText* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  // Every sequence, and every stray byte, gives one unit.
  size_t units = 0;
  for (size_t i = 0; p[i] != 0; ++units) {
    const size_t length = sequenceLength(p + i);
    i += length == 0 ? 1 : length;
  }
  if (!text->allocate(units)) return false;
  wchar_t* out = text->data();
  for (size_t i = 0; p[i] != 0;) {
    const size_t length = sequenceLength(p + i);
    *out++ = decodeSequence(p + i, length);
    i += length == 0 ? 1 : length;
  }
  return true;
}

bool modifiedUtf8FromWide(const wchar_t* units, size_t count, ByteText* text) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length += encodedLength(static_cast<unsigned short>(units[i]));
  if (!text->allocate(length)) return false;
  char* out = text->data();
  for (size_t i = 0; i < count; ++i) {
    const unsigned unit = static_cast<unsigned short>(units[i]);
    switch (encodedLength(unit)) {
      case 1:
        *out++ = static_cast<char>(unit);
        break;
      case 2:
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        break;
      default:
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        break;
    }
  }
  return true;
}

bool isModifiedUtf8(const char* bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  while (*p != 0) {
    const size_t length = sequenceLength(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

bool decodeLegacyStoredText(const wchar_t* stored, size_t length, WideText* decoded) {
  if (length == 0 || length > INT_MAX || isAscii(stored, length) || !hasSingleByteAnsiCodePage()) return false;
  // One ANSI byte for each character, each mapped back exactly (no best-fit
  // substitutes, no default character), or this is not text of the old way.
  ByteText bytes;
  if (!bytes.allocate(length)) return false;
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, stored, static_cast<int>(length), bytes.data(),
                                          static_cast<int>(length), nullptr, &usedDefault);
  if (written != static_cast<int>(length) || usedDefault) return false;
  if (memchr(bytes.get(), 0, length) != nullptr || !isModifiedUtf8(bytes.get())) return false;
  // Not ASCII, and valid: at least one multi-byte sequence is there.
  return wideFromModifiedUtf8(bytes.get(), decoded);
}

bool legacyStoredForm(const wchar_t* text, WideText* stored) {
  const size_t length = wcslen(text);
  if (isAscii(text, length) || !hasSingleByteAnsiCodePage()) return false;
  ByteText bytes;
  if (!modifiedUtf8FromWide(text, length, &bytes) || bytes.length() > INT_MAX) return false;
  // A single-byte code page gives one character for each byte.
  if (!stored->allocate(bytes.length())) return false;
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.get(), static_cast<int>(bytes.length()), stored->data(),
                                        static_cast<int>(bytes.length()));
  stored->truncate(units > 0 ? static_cast<size_t>(units) : 0);
  return units > 0;
}
