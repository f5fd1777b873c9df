// Command lines: the one the launcher builds for Java, and the one the
// RunServices form gives it.
#include "launcher.h"

namespace vokel {

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

// The C run-time reads 2n backslashes before a quote as n backslashes and a
// quote that opens or closes, 2n+1 as n backslashes and a literal quote, and
// backslashes anywhere else literally. So only backslashes that end up
// before a quote (an escaped one, or the closing one) are doubled.
std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

// The program name is read by other rules: it ends at the first blank outside
// quotes and knows no escapes. A path holds no quote, so quoting it whole is
// always right.
std::wstring javaCommandLine(const std::wstring& java, const std::wstring& classPath, const std::wstring& className) {
  return javaCommandLine(java, classPath, className, {}, {});
}

std::wstring javaCommandLine(const std::wstring& java, const std::wstring& classPath, const std::wstring& className,
                             const std::vector<std::wstring>& jvmOptions, const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"" + java + L"\"";
  for (const std::wstring& option : jvmOptions) line += L" " + quoteArgument(option);
  if (!classPath.empty()) line += L" -cp " + quoteArgument(classPath);
  line += L" " + quoteArgument(className);
  for (const std::wstring& argument : arguments) line += L" " + quoteArgument(argument);
  return line;
}

std::wstring serviceNameFromCommandLine(const wchar_t* commandLine) {
  const wchar_t* c = commandLine;
  bool quoted = false;
  for (; *c != L'\0' && (quoted || !isBlank(*c)); ++c) {
    if (*c == L'"') quoted = !quoted;
  }
  if (*c != L'\0') ++c;  // the one blank between the program and the name
  return c;
}

bool isUnsafeClassName(const std::wstring& className) {
  return !className.empty() && (className.front() == L'-' || className.front() == L'@');
}

}  // namespace vokel
