// Property tests: a rule checked over many generated inputs. The inputs come
// from one seed, printed with every run (ZAV_PROPERTY_SEED repeats a run);
// a failing input is shrunk (parts left out while it still fails) and
// printed whole, escaped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace property {

inline constexpr uint64_t kDefaultSeed = 20261218;
inline constexpr int kRuns = 2000;

inline uint64_t seed() {
  const char* given = std::getenv("ZAV_PROPERTY_SEED");
  return given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : kDefaultSeed;
}

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  bool oneIn(size_t n) { return below(n) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

 private:
  uint64_t state_;
};

// --- the generators, one per kind of input --------------------------------------------------

// Pieces that the parsers and the masking treat specially, so that random
// text meets them often.
inline const std::vector<std::wstring>& widePieces() {
  static const std::vector<std::wstring> pieces = {
      L" ",  L"\t", L"\n", L"\v", L"\r", L"\"", L"\\", L"\\\\", L"=", L":", L"&", L";", L"-", L"--", L"/", L"@",
      L"password", L"PWD=", L"pass", L"Token", L"api.key", L"secret", L"user", L"-D", L"x", L"42", L"0",
      L"\u00E9", L"\u6570", L"\u0130", L"\u212A", std::wstring(1, L'\0'), L"\xD83D\xDE00", L"\xD83D", L"\xDE00"};
  return pieces;
}

// UTF-16 text: the pieces above and single units of any value.
inline std::wstring wideText(Random& random, size_t most = 24) {
  std::wstring text;
  const size_t parts = random.below(most + 1);
  for (size_t i = 0; i < parts; ++i) {
    if (random.oneIn(4)) {
      text.push_back(static_cast<wchar_t>(random.below(0x10000)));
    } else {
      text += random.pick(widePieces());
    }
  }
  return text;
}

// A list of texts.
inline std::vector<std::wstring> wideItems(Random& random, size_t most = 6) {
  std::vector<std::wstring> items(random.below(most + 1));
  for (std::wstring& item : items) item = wideText(random);
  return items;
}

// Bytes: any byte, pieces of UTF-8 and modified UTF-8 (whole and cut), line ends.
inline std::string byteText(Random& random, size_t most = 40) {
  static const std::vector<std::string> pieces = {
      "\n", "\r\n", "\r", " ", "ready", "status ", "pong ", "more-time ", "ok", "unhealthy ", "123", "18446744073709551615",
      "\xC3\xA9", "\xC0\x80", "\xE6\x95\xB0", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD", "\xF0\x9F\x98\x80", "\xE6\x95",
      "\xC3", "\x80", "\xFF", "password=", "&"};
  std::string bytes;
  const size_t parts = random.below(most + 1);
  for (size_t i = 0; i < parts; ++i) {
    if (random.oneIn(3)) {
      bytes.push_back(static_cast<char>(random.below(256)));
    } else {
      bytes += random.pick(pieces);
    }
  }
  return bytes;
}

// --- shrinking and showing ------------------------------------------------------------------

// Smaller forms of `value`: halves and single units left out.
template <class C>
std::vector<std::basic_string<C>> smaller(const std::basic_string<C>& value) {
  std::vector<std::basic_string<C>> forms;
  for (size_t chunk = value.size() / 2; chunk >= 1; chunk /= 2) {
    for (size_t at = 0; at + chunk <= value.size(); at += chunk) {
      forms.push_back(value.substr(0, at) + value.substr(at + chunk));
    }
  }
  return forms;
}

template <class C>
std::vector<std::vector<std::basic_string<C>>> smaller(const std::vector<std::basic_string<C>>& value) {
  std::vector<std::vector<std::basic_string<C>>> forms;
  for (size_t i = 0; i < value.size(); ++i) {
    std::vector<std::basic_string<C>> without = value;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    forms.push_back(without);
  }
  for (size_t i = 0; i < value.size(); ++i) {
    for (const std::basic_string<C>& part : smaller(value[i])) {
      std::vector<std::basic_string<C>> changed = value;
      changed[i] = part;
      forms.push_back(changed);
    }
  }
  return forms;
}

inline std::string shown(const std::wstring& text) {
  std::ostringstream out;
  out << "L\"";
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != L'"' && c != L'\\') {
      out << static_cast<char>(c);
    } else {
      out << "\\x" << std::hex << static_cast<unsigned>(c) << std::dec << "\"L\"";
    }
  }
  out << "\"";
  return out.str();
}

inline std::string shown(const std::string& bytes) {
  std::ostringstream out;
  out << "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out << c;
    } else {
      out << "\\x" << std::hex << static_cast<unsigned>(b) << std::dec << "\"\"";
    }
  }
  out << "\"";
  return out.str();
}

template <class C>
std::string shown(const std::vector<std::basic_string<C>>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + shown(items[i]);
  return out + "}";
}

// Checks `rule` (empty: holds; else what went wrong) on kRuns inputs made by
// `generate`; on a failure, shrinks the input and fails the test with it.
template <class T>
void check(const char* what, const std::function<T(Random&)>& generate,
           const std::function<std::string(const T&)>& rule, int runs = kRuns) {
  const uint64_t start = seed();
  std::cout << "[ property ] " << what << ": seed " << start << " (ZAV_PROPERTY_SEED), " << runs << " inputs\n";
  Random random(start);
  for (int run = 0; run < runs; ++run) {
    T input = generate(random);
    std::string broken = rule(input);
    if (broken.empty()) continue;
    // Shrink: take the first smaller form that still breaks the rule, until none does.
    for (bool shrunk = true; shrunk;) {
      shrunk = false;
      for (const T& form : smaller(input)) {
        std::string why = rule(form);
        if (why.empty()) continue;
        input = form;
        broken = why;
        shrunk = true;
        break;
      }
    }
    ADD_FAILURE() << what << ": broken by input " << run << " of seed " << start << ", shrunk to " << shown(input)
                  << ": " << broken;
    return;
  }
}

}  // namespace property
