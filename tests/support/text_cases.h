// Texts in several scripts, each as Windows holds it (UTF-16) and as Java
// hands it over (modified UTF-8): the table every native's text test runs.
#pragma once

#include <string>
#include <vector>

namespace zav_test {

struct TextCase {
  const char* what;
  std::wstring text;      // as the wide Windows functions take and give it
  std::string javaBytes;  // as GetStringUTFChars gives it and NewStringUTF takes it
};

inline const std::vector<TextCase>& textCases() {
  static const std::vector<TextCase> cases = {
      {"ASCII", L"plain text", "plain text"},
      {"Latin-1", L"caf\u00E9 J\u00F6rg", "caf\xC3\xA9 J\xC3\xB6rg"},
      {"euro sign", L"\u20AC 5", "\xE2\x82\xAC 5"},
      {"CJK", L"\u6570\u636E \u65E5\u672C", "\xE6\x95\xB0\xE6\x8D\xAE \xE6\x97\xA5\xE6\x9C\xAC"},
      {"supplementary character", L"smile \xD83D\xDE00", "smile \xED\xA0\xBD\xED\xB8\x80"},
  };
  return cases;
}

}  // namespace zav_test
