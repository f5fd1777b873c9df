// The one conversion layer for text, shared by zav.dll and vokel.exe.
//
// Java hands the library modified UTF-8 (GetStringUTFChars) and takes it back
// (NewStringUTF); Windows is always called through its wide (...W) functions
// with UTF-16. Modified UTF-8 holds exactly one UTF-16 unit in each one-,
// two- or three-byte sequence: U+0000 is written C0 80, and a supplementary
// character as its two surrogates, each in three bytes. A plain UTF-8
// decoder rejects both, so the library decodes and encodes it itself.
//
// Nothing here calls into Java or throws; allocation failures are results.
#pragma once

#include <stddef.h>
#include <windows.h>

// A zero-terminated UTF-16 text on the heap, freed when it goes out of scope.
class WideText {
 public:
  WideText() = default;
  ~WideText();
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  WideText(WideText&& other) noexcept;
  WideText& operator=(WideText&& other) noexcept;

  // Null until a text is held.
  const wchar_t* get() const { return text_; }
  wchar_t* data() { return text_; }
  size_t length() const { return length_; }
  explicit operator bool() const { return text_ != nullptr; }

  // Room for `length` units and the terminating zero, which is set; the
  // units before it are left for the caller to fill. False when there is no
  // memory (the text held before is gone either way).
  bool allocate(size_t length);
  // Shortens the text to `length` units (a no-op when it is not shorter).
  void truncate(size_t length);

 private:
  wchar_t* text_ = nullptr;
  size_t length_ = 0;
};

// A zero-terminated byte text on the heap (modified UTF-8 for Java), freed
// when it goes out of scope.
class ByteText {
 public:
  ByteText() = default;
  ~ByteText();
  ByteText(const ByteText&) = delete;
  ByteText& operator=(const ByteText&) = delete;

  const char* get() const { return text_; }
  char* data() { return text_; }
  size_t length() const { return length_; }
  explicit operator bool() const { return text_ != nullptr; }

  bool allocate(size_t length);

 private:
  char* text_ = nullptr;
  size_t length_ = 0;
};

// Decodes the zero-terminated modified UTF-8 `bytes` into `text`. A byte
// that starts no valid sequence (a VM never gives one) decodes as U+FFFD, so
// decoding fails only for want of memory.
bool wideFromModifiedUtf8(const char* bytes, WideText* text);

// Encodes `count` UTF-16 units as zero-terminated modified UTF-8; surrogates,
// paired or not, are encoded one by one, as a VM does. False for want of
// memory.
bool modifiedUtf8FromWide(const wchar_t* units, size_t count, ByteText* text);

// True when the zero-terminated `bytes` are valid modified UTF-8, the only
// encoding that NewStringUTF accepts.
bool isModifiedUtf8(const char* bytes);

// Text that an earlier version of the library stored through the ANSI
// functions: a Java string's modified UTF-8 bytes, which Windows took as
// ANSI and stored as one character per byte ("é" became "Ã©"). Where the
// ANSI code page is a single-byte one (where that round-tripped), `stored`
// is such text when each of its characters is one byte of that code page
// and those bytes form valid modified UTF-8 with at least one multi-byte
// sequence; `decoded` then holds the text that was meant. False when it is
// not such text (or there was no memory): the stored text is what it says.
// Never in a double-byte code page, where the old way had lost the data and
// real text could be misread.
bool decodeLegacyStoredText(const wchar_t* stored, size_t length, WideText* decoded);

// The reverse, for names the old way created (a service, a key): the text
// that Windows made of `text`'s modified UTF-8 bytes read as ANSI. False
// when the old way would have stored `text` unchanged (all ASCII) or cannot
// be told apart (a double-byte code page), or for want of memory.
bool legacyStoredForm(const wchar_t* text, WideText* stored);
