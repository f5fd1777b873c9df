// Properties of what parses, quotes, masks and converts text from outside,
// each over generated inputs (tests/support/property.h): the launcher's
// settings values, Java's command line, the masking of secrets, the
// lifecycle channel's lines, the run record's items, and the modified
// UTF-8 conversions with the error record's cut.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge.h"
#include "channel.h"
#include "jni_double.h"
#include "property.h"
#include "runtime.h"
#include "text.h"

using property::Random;
using property::shown;

namespace {

using Items = std::vector<std::wstring>;

Items argvOf(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  if (arguments == nullptr) return {L"<CommandLineToArgvW failed>"};
  Items result(arguments, arguments + count);
  LocalFree(arguments);
  return result;
}

// A command line holds no U+0000.
std::wstring withoutZeros(std::wstring text) {
  std::replace(text.begin(), text.end(), L'\0', L'0');
  return text;
}

bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The first unpaired surrogate of `text`, npos when there is none.
size_t unpairedSurrogate(const std::wstring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
      ++i;
    } else if (isHigh(text[i]) || isLow(text[i])) {
      return i;
    }
  }
  return std::wstring::npos;
}

bool contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The settings values
// ---------------------------------------------------------------------------------------------

// Any stored values: read, or refused as the named malformed value, never
// anything else.
TEST(SettingsProperties, AnyValuesAreReadOrNamedMalformed) {
  const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY, REG_QWORD, REG_NONE};
  property::check<Items>(
      "settings values",
      [&](Random& random) {
        // name, then text; the items, type and number follow from the text.
        Items values;
        for (const wchar_t* name : vokel::kOptionalValueNames) {
          if (random.oneIn(3)) values.insert(values.end(), {name, property::wideText(random, 6)});
        }
        return values;
      },
      [&](const Items& values) {
        vokel::StoredValues stored;
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
          vokel::StoredValue value;
          const std::wstring& text = values[i + 1];
          value.type = types[text.size() % std::size(types)];
          value.text = text;
          value.items = vokel::splitArguments(text);
          value.number = static_cast<DWORD>(text.size() * 7);
          value.sizeOk = text.size() % 5 != 0;
          stored[values[i]] = value;
        }
        vokel::RuntimeSettings settings;
        const vokel::Failure failure = vokel::parseRuntimeSettings(L"svc", stored, &settings);
        if (!failure) return std::string();
        if (failure.code != ERROR_INVALID_DATA) return "failed with " + std::to_string(failure.code);
        for (const auto& value : stored) {
          if (contains(failure.message, L"the value " + value.first + L" of ")) return std::string();
        }
        return "the message names no value present: " + shown(failure.message);
      });
}

// A number stored as text (with blanks around) reads as the same number
// stored as REG_DWORD: both taken with that value, or both refused.
TEST(SettingsProperties, NumberAsTextAndAsDwordAgree) {
  const wchar_t* const names[] = {L"LogKeep", L"StopTimeoutSeconds", L"RestartDelaySeconds", L"RestartMaxPerHour",
                                  L"StartupTimeoutSeconds", L"PingTimeoutSeconds"};
  property::check<std::wstring>(
      "numbers as text",
      [&](Random& random) {
        const std::wstring blanks[] = {L"", L" ", L"\t", L"  "};
        const DWORD number = random.oneIn(2) ? static_cast<DWORD>(random.below(2000))
                                             : static_cast<DWORD>(random.next());
        std::wstring zeros(random.oneIn(4) ? random.below(25) : 0, L'0');
        return std::wstring(names[random.below(std::size(names))]) + L"=" + blanks[random.below(4)] + zeros +
               std::to_wstring(number) + blanks[random.below(4)];
      },
      [&](const std::wstring& setting) {
        const size_t equals = setting.find(L'=');
        if (equals == std::wstring::npos) return std::string();
        const std::wstring name = setting.substr(0, equals);
        const std::wstring text = setting.substr(equals + 1);
        ULONGLONG number = 0;
        bool digits = false;
        for (wchar_t c : text) {
          if (c == L' ' || c == L'\t') continue;
          if (c < L'0' || c > L'9') return std::string();  // shrunk into something else
          digits = true;
          number = number * 10 + static_cast<ULONGLONG>(c - L'0');
          if (number > 0xFFFFFFFFull) return std::string();
        }
        if (!digits) return std::string();
        vokel::StoredValue asText;
        asText.type = REG_SZ;
        asText.text = text;
        vokel::StoredValue asDword;
        asDword.type = REG_DWORD;
        asDword.number = static_cast<DWORD>(number);
        vokel::RuntimeSettings fromText;
        vokel::RuntimeSettings fromDword;
        const vokel::Failure textFailure = vokel::parseRuntimeSettings(L"svc", {{name, asText}}, &fromText);
        const vokel::Failure dwordFailure = vokel::parseRuntimeSettings(L"svc", {{name, asDword}}, &fromDword);
        if (static_cast<bool>(textFailure) != static_cast<bool>(dwordFailure)) {
          return "as text: " + shown(textFailure.message) + "; as REG_DWORD: " + shown(dwordFailure.message);
        }
        const auto fields = [](const vokel::RuntimeSettings& s) {
          return std::vector<ULONGLONG>{s.logKeep, s.stopTimeoutSeconds, s.restartDelaySeconds, s.restartMaxPerHour,
                                        s.startupTimeoutSeconds, s.pingTimeoutSeconds};
        };
        if (fields(fromText) != fields(fromDword)) return std::string("read as different numbers");
        return std::string();
      });
}

// A list stored as one text is split as the C run-time splits a command
// line (CommandLineToArgvW's rules), and the items of a REG_MULTI_SZ list,
// quoted and stored as one text, read back as the same items.
TEST(SettingsProperties, ListTextSplitsAsCommandLineToArgvW) {
  property::check<std::wstring>(
      "list as text", [](Random& random) { return withoutZeros(property::wideText(random)); },
      [](const std::wstring& text) {
        Items expected = argvOf(L"x " + text);
        expected.erase(expected.begin());
        const Items split = vokel::splitArguments(text);
        if (split == expected) return std::string();
        return "split as " + shown(split) + ", CommandLineToArgvW gives " + shown(expected);
      });
  property::check<Items>(
      "list items, quoted",
      [](Random& random) {
        Items items = property::wideItems(random);
        for (std::wstring& item : items) item = withoutZeros(item);
        return items;
      },
      [](const Items& items) {
        std::wstring text;
        for (const std::wstring& item : items) text += (text.empty() ? L"" : L" ") + vokel::quoteArgument(item);
        const Items split = vokel::splitArguments(text);
        return split == items ? std::string() : "read back as " + shown(split) + " from " + shown(text);
      });
}

// ---------------------------------------------------------------------------------------------
// Java's command line
// ---------------------------------------------------------------------------------------------

// The command line the launcher builds gives Java exactly its items, as
// CommandLineToArgvW reads it.
TEST(CommandLineProperties, ItemsComeBackFromCommandLineToArgvW) {
  property::check<Items>(
      "Java's command line",
      [](Random& random) {
        // java, class path, class name, then options and arguments, with the count of options first.
        Items parts = {L"C:\\Program Files\\Java\\bin\\java.exe", withoutZeros(property::wideText(random)),
                       withoutZeros(property::wideText(random, 4))};
        Items rest = property::wideItems(random, 8);
        for (std::wstring& item : rest) parts.push_back(withoutZeros(item));
        return parts;
      },
      [](const Items& parts) {
        if (parts.size() < 3) return std::string();
        const Items rest(parts.begin() + 3, parts.end());
        const Items options(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2));
        const Items arguments(rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2), rest.end());
        const std::wstring line = vokel::javaCommandLine(parts[0], parts[1], parts[2], options, arguments);
        Items expected = {parts[0]};
        expected.insert(expected.end(), options.begin(), options.end());
        if (!parts[1].empty()) expected.insert(expected.end(), {L"-cp", parts[1]});
        expected.push_back(parts[2]);
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        const Items read = argvOf(line);
        return read == expected ? std::string() : "read back as " + shown(read) + " from " + shown(line);
      });
}

// ---------------------------------------------------------------------------------------------
// Secrets
// ---------------------------------------------------------------------------------------------

// A secret put where the rule hides it never shows in the log's form, and
// the items stay as many as they were.
TEST(SecretProperties, SecretsInTheirPlacesNeverShow) {
  const std::wstring secret = L"Zq7Hx9Kw";
  // The places the rule names, with the secret's name and value.
  const std::vector<Items> places = {
      {L"DB_PASSWORD=" + secret},         {L"-Ddb.pass=" + secret},       {L"--db-password:" + secret},
      {L"--password", secret},            {L"-token", secret},            {L"/password", secret},
      {L"x?user=a&password=" + secret},   {L"a;PWD=" + secret + L";b=c"}, {L"--api_key=" + secret},
      {L"-Dprivate.key:" + secret}};
  property::check<Items>(
      "secrets in their places",
      [&](Random& random) {
        Items items = property::wideItems(random, 3);
        for (std::wstring& item : items) std::replace(item.begin(), item.end(), L'Z', L'z');
        const Items& place = places[random.below(places.size())];
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(random.below(items.size() + 1)), place.begin(),
                     place.end());
        return items;
      },
      [&](const Items& items) {
        // Shrinking may break the place apart: only inputs that still hold one whole count.
        bool whole = false;
        for (const Items& place : places) {
          whole = whole || std::search(items.begin(), items.end(), place.begin(), place.end()) != items.end();
        }
        if (!whole) return std::string();
        const Items masked = vokel::maskedSecrets(items);
        if (masked.size() != items.size()) return std::string("the items are not as many as they were");
        for (const std::wstring& item : masked) {
          if (contains(item, secret)) return "shown: " + shown(masked);
        }
        return std::string();
      });
}

// ---------------------------------------------------------------------------------------------
// The lifecycle channel
// ---------------------------------------------------------------------------------------------

// However the bytes arrive, the same lines come out, none longer than the
// limit; and no line parses into a text with control characters, longer
// than the limit, or with half a character.
TEST(ChannelProperties, LinesAndTheirTexts) {
  property::check<std::string>(
      "channel lines", [](Random& random) { return property::byteText(random, 300); },
      [](const std::string& bytes) {
        vokel::LineSplitter whole;
        Items unused;
        std::vector<std::string> once;
        const size_t droppedOnce = whole.feed(bytes.data(), bytes.size(), &once);
        vokel::LineSplitter pieces;
        std::vector<std::string> byPieces;
        size_t droppedByPieces = 0;
        for (size_t at = 0; at < bytes.size(); at += 1 + at % 7) {
          droppedByPieces += pieces.feed(bytes.data() + at, std::min<size_t>(1 + at % 7, bytes.size() - at), &byPieces);
        }
        if (once != byPieces || droppedOnce != droppedByPieces) return std::string("the lines depend on the pieces");
        for (const std::string& line : once) {
          if (line.size() >= vokel::kChannelLineBytes) return "a line of " + std::to_string(line.size()) + " bytes";
          const vokel::ChannelLine parsed = vokel::parseChannelLine(line);
          if (parsed.text.size() > vokel::kStatusChars) return "a text of " + std::to_string(parsed.text.size());
          for (wchar_t c : parsed.text) {
            if (c < L' ' || c == 0x7F) return "a control character in " + shown(parsed.text);
          }
          if (unpairedSurrogate(parsed.text) != std::wstring::npos) return "half a character in " + shown(parsed.text);
        }
        return std::string();
      });
}

// ---------------------------------------------------------------------------------------------
// The run record
// ---------------------------------------------------------------------------------------------

// Whatever Java says and writes, each item of the record is one Name=value
// item of the REG_MULTI_SZ (no zero, no line end in the status) and holds
// whole characters.
TEST(RunRecordProperties, ItemsStayWholeItems) {
  property::check<std::wstring>(
      "run record items",
      [](Random& random) {
        std::wstring text = property::wideText(random, 8);
        // Long statuses too, to meet the cut.
        while (random.oneIn(2)) text += std::wstring(random.below(300), L'a') + L"\xD83D\xDE00";
        return text;
      },
      [](const std::wstring& status) {
        vokel::RunRecord record;
        record.setStatus(status);
        const std::string output = vokel::utf8FromWide(status) + "\nx\0y\r\n";
        record.javaEnded(1, 10, vokel::JavaEnd::kExited, L"out.log", vokel::lastLinesOf(output, false));
        for (const std::wstring& item : record.items()) {
          const size_t equals = item.find(L'=');
          if (equals == std::wstring::npos || equals == 0) return "not Name=value: " + shown(item);
          if (contains(item, std::wstring(1, L'\0'))) return "a zero in " + shown(item);
          if (item.rfind(L"Status=", 0) == 0 && item.find_first_of(L"\r\n") != std::wstring::npos) {
            return "a line end in " + shown(item);
          }
          // What was whole characters stays so.
          if (unpairedSurrogate(status) == std::wstring::npos && unpairedSurrogate(item) != std::wstring::npos) {
            return "half a character in " + shown(item);
          }
        }
        return std::string();
      });
}

// ---------------------------------------------------------------------------------------------
// Modified UTF-8
// ---------------------------------------------------------------------------------------------

// Any UTF-16 text (U+0000 and unpaired surrogates too) encodes as valid
// modified UTF-8 without a zero byte, and decodes back unchanged.
TEST(ModifiedUtf8Properties, TextRoundTrips) {
  property::check<std::wstring>(
      "text to modified UTF-8 and back", [](Random& random) { return property::wideText(random, 40); },
      [](const std::wstring& text) {
        ByteText bytes;
        if (!modifiedUtf8FromWide(text.data(), text.size(), &bytes)) return std::string("encoding failed");
        if (strlen(bytes.get()) != bytes.length()) return "a zero byte inside " + shown(std::string(bytes.get()));
        if (!isModifiedUtf8(bytes.get())) return "not modified UTF-8: " + shown(std::string(bytes.get()));
        WideText back;
        if (!wideFromModifiedUtf8(bytes.get(), &back)) return std::string("decoding failed");
        const std::wstring read(back.get(), back.length());
        return read == text ? std::string() : "read back as " + shown(read);
      });
}

// Any bytes decode; those that are modified UTF-8 encode back to the same bytes.
TEST(ModifiedUtf8Properties, AnyBytesDecode) {
  property::check<std::string>(
      "any bytes as modified UTF-8",
      [](Random& random) {
        std::string bytes = property::byteText(random);
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
        return bytes;
      },
      [](const std::string& bytes) {
        if (bytes.find('\0') != std::string::npos) return std::string();
        WideText text;
        if (!wideFromModifiedUtf8(bytes.c_str(), &text)) return std::string("decoding failed");
        if (!isModifiedUtf8(bytes.c_str())) return std::string();
        ByteText again;
        if (!modifiedUtf8FromWide(text.get(), text.length(), &again)) return std::string("encoding failed");
        return again.get() == bytes ? std::string() : "encoded back as " + shown(std::string(again.get()));
      });
}

// The error record cuts a long description at its size between two
// characters: a prefix of the text, valid modified UTF-8, as long as fits.
TEST(ModifiedUtf8Properties, ErrorRecordCutsBetweenCharacters) {
  jni_double::Vm vm;
  property::check<std::wstring>(
      "the error record's cut",
      [](Random& random) {
        std::wstring text;
        while (text.size() < 200) text += property::wideText(random, 40);
        return text;
      },
      [&](const std::wstring& text) {
        ByteText message;
        if (!modifiedUtf8FromWide(text.data(), text.size(), &message)) return std::string("encoding failed");
        setErrorDescription(message.get(), false);
        const std::string held = vm.text(vm.invoke([&] { return getLastErrorDescription(vm.env()); }));
        const std::string whole = message.get();
        if (whole.compare(0, held.size(), held) != 0) return "not a prefix: " + shown(held);
        if (held.size() >= static_cast<size_t>(kErrorDescriptionSize)) return "too long: " + std::to_string(held.size());
        if (!isModifiedUtf8(held.c_str())) return "not modified UTF-8: " + shown(held);
        WideText kept;
        if (!wideFromModifiedUtf8(held.c_str(), &kept)) return std::string("decoding failed");
        const size_t units = kept.length();
        if (units > 0 && units < text.size() && isHigh(text[units - 1]) && isLow(text[units])) {
          return "a supplementary character cut in half after " + std::to_string(units) + " units";
        }
        // As long as fits: the next character would not.
        if (units < text.size()) {
          const wchar_t c = text[units];
          size_t nextBytes = c == 0 || c >= 0x80 ? 2 : 1;
          if (c >= 0x800) nextBytes = isHigh(c) && units + 1 < text.size() && isLow(text[units + 1]) ? 6 : 3;
          if (held.size() + nextBytes < static_cast<size_t>(kErrorDescriptionSize)) {
            return "cut early, at " + std::to_string(held.size()) + " bytes";
          }
        }
        return std::string();
      },
      500);
}
