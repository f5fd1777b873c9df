// The optional settings of a service, read strictly: a value that is there
// but cannot be used fails the start with its name, never a silent default.
#include <algorithm>
#include <cwctype>

#include "runtime.h"

namespace vokel {

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v'; }
// What separates the arguments of a command line: CommandLineToArgvW takes
// only these, a line end or vertical tab is part of an argument.
bool isSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring settingsKeyName(const std::wstring& serviceName) {
  return L"HKEY_LOCAL_MACHINE\\" + std::wstring(kPropertiesBase) + L"\\" + serviceName;
}

// Reads one value; `why` is set when it is malformed.
class Reader {
 public:
  Reader(const StoredValues& values, std::wstring* name, std::wstring* why) : values_(values), name_(name), why_(why) {}

  bool failed() const { return !why_->empty(); }

  void text(const wchar_t* name, std::wstring* out) {
    const StoredValue* value = find(name);
    if (value == nullptr) return;
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) return fail(name, L"it must be of type REG_SZ");
    *out = value->text;
  }

  void list(const wchar_t* name, std::vector<std::wstring>* out) {
    const StoredValue* value = find(name);
    if (value == nullptr) return;
    if (value->type == REG_MULTI_SZ) {
      *out = value->items;
    } else if (value->type == REG_SZ || value->type == REG_EXPAND_SZ) {
      *out = splitArguments(value->text);
    } else {
      fail(name, L"a list must be of type REG_MULTI_SZ or REG_SZ");
    }
  }

  void number(const wchar_t* name, ULONGLONG low, ULONGLONG high, ULONGLONG* out) {
    const StoredValue* value = find(name);
    if (value == nullptr) return;
    ULONGLONG number = 0;
    if (value->type == REG_DWORD) {
      if (!value->sizeOk) return fail(name, L"its REG_DWORD data is not four bytes long");
      number = value->number;
    } else if (value->type == REG_SZ || value->type == REG_EXPAND_SZ) {
      size_t start = 0;
      size_t end = value->text.size();
      while (start < end && isBlank(value->text[start])) ++start;
      while (end > start && isBlank(value->text[end - 1])) --end;
      if (start == end) return fail(name, L"it is empty, not a decimal number");
      for (size_t i = start; i < end; ++i) {
        const wchar_t c = value->text[i];
        if (c < L'0' || c > L'9') return fail(name, L"\"" + value->text + L"\" is not a decimal number");
        if (number > (high - static_cast<ULONGLONG>(c - L'0')) / 10) {
          return fail(name, L"\"" + value->text + L"\" is above " + std::to_wstring(high));
        }
        number = number * 10 + static_cast<ULONGLONG>(c - L'0');
      }
    } else {
      return fail(name, L"a number must be of type REG_DWORD or REG_SZ");
    }
    if (number < low || number > high) {
      return fail(name, std::to_wstring(number) + L" is outside " + std::to_wstring(low) + L" to " +
                            std::to_wstring(high));
    }
    *out = number;
  }

  void number(const wchar_t* name, ULONGLONG low, ULONGLONG high, DWORD* out) {
    ULONGLONG wide = *out;
    number(name, low, high, &wide);
    *out = static_cast<DWORD>(wide);
  }

  void fail(const wchar_t* name, const std::wstring& why) {
    if (failed()) return;  // the first one found is reported
    *name_ = name;
    *why_ = why;
  }

 private:
  const StoredValue* find(const wchar_t* name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
  }

  const StoredValues& values_;
  std::wstring* name_;
  std::wstring* why_;
};

}  // namespace

std::vector<std::wstring> splitArguments(const std::wstring& text) {
  std::vector<std::wstring> arguments;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    if (i == text.size()) return arguments;
    std::wstring argument;
    bool quoted = false;
    while (i < text.size() && (quoted || !isSeparator(text[i]))) {
      size_t backslashes = 0;
      while (i < text.size() && text[i] == L'\\') {
        ++i;
        ++backslashes;
      }
      if (i < text.size() && text[i] == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument.push_back(L'"');
        } else if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
          argument.push_back(L'"');  // "" inside quotes is a quote, as the C run-time reads it
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      argument.append(backslashes, L'\\');
      if (i < text.size() && (quoted || !isSeparator(text[i]))) argument.push_back(text[i++]);
    }
    arguments.push_back(std::move(argument));
  }
}

Failure parseRuntimeSettings(const std::wstring& serviceName, const StoredValues& values, RuntimeSettings* settings) {
  std::wstring name;
  std::wstring why;
  Reader read(values, &name, &why);
  read.text(L"JavaHome", &settings->javaHome);
  read.list(L"JvmOptions", &settings->jvmOptions);
  read.list(L"Arguments", &settings->arguments);
  read.list(L"Environment", &settings->environment);
  // An item may hold a secret: the message gives its place, never its text.
  for (size_t i = 0; i < settings->environment.size(); ++i) {
    const size_t equals = settings->environment[i].find(L'=');
    if (equals == std::wstring::npos || equals == 0) {
      read.fail(L"Environment", L"its item " + std::to_wstring(i + 1) + L" is not NAME=value");
    }
  }
  read.text(L"LogDir", &settings->logDir);
  read.number(L"LogMaxBytes", 1, ~0ull >> 1, &settings->logMaxBytes);
  read.number(L"LogKeep", 0, kMaxLogKeep, &settings->logKeep);
  read.number(L"StopTimeoutSeconds", 0, 86400, &settings->stopTimeoutSeconds);
  std::wstring restart;
  read.text(L"Restart", &restart);
  if (values.count(L"Restart") != 0) {
    const std::wstring policy = lowered(restart);
    if (policy == L"never") {
      settings->restart = RestartPolicy::kNever;
    } else if (policy == L"on-failure") {
      settings->restart = RestartPolicy::kOnFailure;
    } else if (policy == L"always") {
      settings->restart = RestartPolicy::kAlways;
    } else {
      read.fail(L"Restart", L"\"" + restart + L"\" is none of never, on-failure, always");
    }
  }
  read.number(L"RestartDelaySeconds", 0, kMaxRestartDelaySeconds, &settings->restartDelaySeconds);
  read.number(L"RestartMaxPerHour", 0, 0xFFFFFFFFull, &settings->restartMaxPerHour);
  read.number(L"StartupSeconds", 0, kMaxStartupSeconds, &settings->startupSeconds);
  std::wstring ready;
  read.text(L"Ready", &ready);
  if (values.count(L"Ready") != 0) {
    const std::wstring mode = lowered(ready);
    if (mode == L"started") {
      settings->ready = ReadyMode::kStarted;
    } else if (mode == L"signal") {
      settings->ready = ReadyMode::kSignal;
    } else {
      read.fail(L"Ready", L"\"" + ready + L"\" is neither started nor signal");
    }
  }
  read.number(L"StartupTimeoutSeconds", 1, 86400, &settings->startupTimeoutSeconds);
  read.number(L"StopTimeoutMaxSeconds", 0, 86400, &settings->stopTimeoutMaxSeconds);
  read.number(L"PingSeconds", 0, 86400, &settings->pingSeconds);
  read.number(L"PingTimeoutSeconds", 1, 86400, &settings->pingTimeoutSeconds);
  if (!read.failed()) return {};
  return {ERROR_INVALID_DATA, L"vokel: service \"" + serviceName + L"\": the value " + name + L" of " +
                                  settingsKeyName(serviceName) + L" is malformed: " + why + L"."};
}

std::wstring editedEnvironment(const wchar_t* base, const std::vector<std::wstring>& edits) {
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = base; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
  for (const std::wstring& edit : edits) {
    const size_t equals = edit.find(L'=');
    const std::wstring name = lowered(edit.substr(0, equals + 1));
    std::vector<std::wstring> kept;
    for (std::wstring& entry : entries) {
      // Entries such as "=C:=C:\" (the current folder of each drive) start
      // with '=': their name runs to the second one.
      const size_t entryEquals = entry.find(L'=', 1);
      if (lowered(entry.substr(0, entryEquals + 1)) != name) kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
    if (equals + 1 < edit.size()) entries.push_back(edit);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

namespace {

// Parts of a name that speak of a secret, compared without case. The Java
// side (zav config) masks by the same list.
constexpr const wchar_t* kSecretWords[] = {L"password", L"passwd",     L"pwd",        L"pass",
                                           L"secret",   L"token",      L"credential", L"apikey",
                                           L"api.key",  L"api_key",    L"key-pass",   L"private.key"};
// Keys of pairs inside a value (a JDBC URL's "...&password=x"), masked up
// to the next '&' or ';'.
constexpr const wchar_t* kSecretPairs[] = {L"password=", L"pwd="};
constexpr const wchar_t* kMask = L"***";

bool speaksOfSecret(const std::wstring& name) {
  const std::wstring low = lowered(name);
  return std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                     [&](const wchar_t* word) { return low.find(word) != std::wstring::npos; });
}

// `text` with the value of every secret pair masked.
std::wstring maskedPairs(const std::wstring& text) {
  const std::wstring low = lowered(text);
  std::wstring shown;
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    size_t found = std::wstring::npos;
    size_t keyLength = 0;
    for (const wchar_t* pair : kSecretPairs) {
      const size_t f = low.find(pair, at);
      if (f < found) {
        found = f;
        keyLength = wcslen(pair);
      }
    }
    if (found == std::wstring::npos) break;
    const size_t value = found + keyLength;
    size_t end = text.find_first_of(L"&;", value);
    if (end == std::wstring::npos) end = text.size();
    shown.append(text, copied, value - copied).append(kMask);
    copied = end;
    at = end;
  }
  return shown.append(text, copied, std::wstring::npos);
}

}  // namespace

std::wstring maskedSecret(const std::wstring& item) {
  // NAME=value, or an option's --name:value (-x or /x); the name ends at the first of them.
  const bool option = !item.empty() && (item[0] == L'-' || item[0] == L'/');
  const size_t separator = option ? item.find_first_of(L"=:") : item.find(L'=');
  if (separator != std::wstring::npos && speaksOfSecret(item.substr(0, separator))) {
    return item.substr(0, separator + 1) + kMask;
  }
  return maskedPairs(item);
}

bool isSecretFlag(const std::wstring& item) {
  // -x and /x, as Windows programs take flags too.
  return !item.empty() && (item[0] == L'-' || item[0] == L'/') && item.find_first_of(L"=:") == std::wstring::npos && speaksOfSecret(item);
}

std::vector<std::wstring> maskedSecrets(const std::vector<std::wstring>& items) {
  std::vector<std::wstring> shown;
  bool afterSecretFlag = false;
  for (const std::wstring& item : items) {
    shown.push_back(afterSecretFlag ? std::wstring(kMask) : maskedSecret(item));
    // A hidden item that is a flag itself (--token --password x) hides the next too.
    afterSecretFlag = isSecretFlag(item);
  }
  return shown;
}

bool ignoresCtrlC(const std::vector<std::wstring>& jvmOptions) {
  return std::find(jvmOptions.begin(), jvmOptions.end(), L"-Xrs") != jvmOptions.end();
}

bool restartsAfter(RestartPolicy policy, DWORD exitCode) {
  switch (policy) {
    case RestartPolicy::kAlways:
      return true;
    case RestartPolicy::kOnFailure:
      return exitCode != 0;
    default:
      return false;
  }
}

size_t RestartPlan::restartsWithin(ULONGLONG nowMs) const {
  return static_cast<size_t>(std::count_if(restarts_.begin(), restarts_.end(),
                                           [nowMs](ULONGLONG at) { return nowMs - at < kRestartWindowMs; }));
}

bool RestartPlan::next(ULONGLONG runMs, ULONGLONG nowMs, DWORD* delayMs) {
  restarts_.erase(std::remove_if(restarts_.begin(), restarts_.end(),
                                 [nowMs](ULONGLONG at) { return nowMs - at >= kRestartWindowMs; }),
                  restarts_.end());
  if (restarts_.size() >= maxPerHour_) return false;
  quickFailures_ = runMs < kQuickFailureMs ? quickFailures_ + 1 : 0;
  // A first delay of 0 restarts at once only the first time: a Java that
  // fails again at once is given at least a second, then twice that.
  ULONGLONG delay = first_;
  for (DWORD i = 1; i < quickFailures_ && delay < kMaxRestartDelaySeconds; ++i) {
    delay = std::max<ULONGLONG>(delay * 2, 1);
  }
  if (delay > kMaxRestartDelaySeconds) delay = kMaxRestartDelaySeconds;
  *delayMs = static_cast<DWORD>(delay * 1000);
  restarts_.push_back(nowMs);
  return true;
}

}  // namespace vokel
