// The launcher's masking of secrets, as a filter for the comparison with
// the Java copy (tests/property/SecretMaskAgreement.java): each line of
// standard input is a list of items, each item its UTF-16 units in hex
// ("-" for an empty one), separated by blanks; each line of output is the
// masked list in the same form.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime.h"

namespace {

std::vector<std::wstring> itemsOf(const std::string& line) {
  std::vector<std::wstring> items;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::wstring item;
    for (size_t i = at; i + 4 <= end; i += 4) {
      item.push_back(static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16)));
    }
    items.push_back(item);
    at = end + 1;
  }
  return items;
}

std::string lineOf(const std::vector<std::wstring>& items) {
  std::string line;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) line += ' ';
    if (items[i].empty()) line += '-';
    for (wchar_t c : items[i]) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
      line += unit;
    }
  }
  return line;
}

}  // namespace

int main() {
  std::string line;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\r') continue;
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    std::printf("%s\n", lineOf(vokel::maskedSecrets(itemsOf(line))).c_str());
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}
