// Win32RegKey's natives on values and keys: _putString, _getString, _remove,
// _exists and _removeKey, with the addressing that all registry natives share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "regkey_double.h"
#include "text_cases.h"

using namespace regkey_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

// Renders an optional text for comparisons and failure messages: gtest prints a present text
// quoted, an absent one becomes the bare word null, so a null result never equals the text "null".
std::string show(const std::optional<std::string>& text) {
  return text ? ::testing::PrintToString(*text) : "null";
}

// The registry calls since the last reset, handles masked ("RegCloseKey(key)").
std::vector<std::string> registryCalls() {
  // Handle values differ from run to run; replacing each lowercase "key 0x…" with "key" lets the
  // expected call lists below be fixed strings.
  std::vector<std::string> calls;
  for (const std::string& call : interposer::calls()) {
    calls.push_back(std::regex_replace(call, std::regex("key 0x[0-9a-f]+"), "key"));
  }
  return calls;
}

// The data of a value as the test sees it, or "missing".
std::string storedData(const std::string& path, const std::string& name) {
  // A present value prints its data quoted, so even empty data can never equal the word "missing".
  std::optional<RawValue> value = readValue(path, name);
  return value ? ::testing::PrintToString(value->data) : "missing";
}

// Reads the class name stored with a key below HKEY_CURRENT_USER, giving "<no key>" when the key
// cannot be opened for reading.
std::string keyClass(const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  // cls starts empty, so the result stays empty unless the query writes a class into the 64-byte
  // buffer.
  char cls[64] = "";
  DWORD length = sizeof cls;
  RegQueryInfoKeyA(key, cls, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return cls;
}

// Adds nothing to RegistryTest; the tests below use its scratch key, its vm double and its helpers
// that call the natives.
class RegistryValues : public RegistryTest {};

// --- _putString ----------------------------------------------------------------------

TEST_F(RegistryValues, PutStringStoresTheTextAsRegSzWithItsZero) {
  // key(c.below) gives the object the natives run on, while scratch.path(c.below) names the same
  // key for the direct reads that check the result.
  struct Case {
    const char* what;
    std::string below;  // key below the scratch key
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"a new value in an existing key", "", "plain", "some text"},
      {"nested missing keys are created", "new\\deeper\\deepest", "v", "text"},
      {"an empty text is a single zero byte", "", "empty", ""},
      {"an empty name sets the default value", "", "", "the default"},
      {"a long text", "", "long", std::string(5000, 'L')},
  };
  for (const Case& c : cases) {
    // The expected data is the text plus one zero byte: the empty text becomes the single byte 0,
    // and 5000 'L' become 5001 bytes.
    put(key(c.below), c.name, c.value);
    EXPECT_EQ(readValue(scratch.path(c.below), c.name), (RawValue{REG_SZ, c.value + '\0'})) << c.what;
  }
}

// Key paths, names and values in every script, as other programs see them
// through the wide functions, and back.
TEST_F(RegistryValues, TextInEveryScriptCrossesAsUnicode) {
  // c.javaBytes is what the natives receive and return, and utf8(c.text) is the form readValue and
  // setValue use; each pass checks that the two meet through the registry in both directions.
  for (const zav_test::TextCase& c : zav_test::textCases()) {
    const std::string stored = utf8(c.text);  // as other programs see it
    put(key("put " + c.javaBytes), "name " + c.javaBytes, "value " + c.javaBytes);
    EXPECT_EQ(readValue(scratch.path("put " + stored), "name " + stored), (RawValue{REG_SZ, "value " + stored + '\0'}))
        << c.what << ": _putString must store the text itself, not its bytes";

    // The "get" key is written directly, not by _putString, so _getString is checked against data
    // it did not write itself.
    ASSERT_TRUE(setValue(scratch.path("get " + stored), "name " + stored, REG_SZ, "value " + stored + '\0'));
    EXPECT_EQ(show(get(key("get " + c.javaBytes), "name " + c.javaBytes)), show("value " + c.javaBytes))
        << c.what << ": _getString of a value another program wrote";

    // After _remove only the value is gone and the "get" key remains, which the closing _exists
    // check relies on; _removeKey then deletes the "put" key made above, which has no subkeys.
    remove(key("get " + c.javaBytes), "name " + c.javaBytes);
    EXPECT_FALSE(readValue(scratch.path("get " + stored), "name " + stored)) << c.what << ": _remove";
    removeKey(key(), scratch.path(), "put " + c.javaBytes);
    EXPECT_FALSE(keyExists(scratch.path("put " + stored))) << c.what << ": _removeKey";
    EXPECT_EQ(exists(key("get " + c.javaBytes)), JNI_TRUE) << c.what << ": _exists";
  }
}

TEST_F(RegistryValues, PutStringReplacesAValueOfAnyType) {
  // The four bytes are the little-endian DWORD 7; the test expects _putString to replace it with
  // REG_SZ, not to refuse the other type.
  ASSERT_TRUE(setValue(scratch.path(), "v", REG_DWORD, std::string("\x07\0\0\0", 4)));
  put(key(), "v", "now text");
  EXPECT_EQ(readValue(scratch.path(), "v"), (RawValue{REG_SZ, std::string("now text") + '\0'}));
}

TEST_F(RegistryValues, KeysThatPutStringCreatesTakeTheClassRegSz) {
  // _putString creates "made", "by" and "put" here; only the class of the innermost key is read.
  put(key("made\\by\\put"), "v", "x");
  EXPECT_EQ(keyClass(scratch.path("made\\by\\put")), "REG_SZ");
}

// --- _getString ----------------------------------------------------------------------

TEST_F(RegistryValues, GetStringGivesTheTextAsItsTypeHoldsIt) {
  // Each row writes raw data of one type under "v" and compares what _getString gives back.
  struct Case {
    const char* what;
    DWORD type;
    std::string data;
    std::string expected;
  };
  // Two rows to trace: REG_DWORD 65 stores the bytes 0x41 0 0 0 and reads back as "A", and the
  // same data "one\0two\0\0" gives "one" as REG_MULTI_SZ but, as REG_SZ, keeps the inner zero as
  // C0 80 and drops only the two trailing zeros.
  const Case cases[] = {
      {"REG_SZ", REG_SZ, std::string("hello") + '\0', "hello"},
      {"REG_SZ without a terminating zero", REG_SZ, "abc", "abc"},
      {"REG_SZ of data size 0", REG_SZ, "", ""},
      {"empty REG_SZ", REG_SZ, std::string(1, '\0'), ""},
      {"REG_BINARY without a zero: the whole data, nothing beyond", REG_BINARY, "AB", "AB"},
      {"REG_DWORD 0", REG_DWORD, std::string(4, '\0'), ""},
      {"REG_DWORD 65", REG_DWORD, std::string("\x41\0\0\0", 4), "A"},
      {"REG_MULTI_SZ: its first string", REG_MULTI_SZ, std::string("one\0two\0\0", 9), "one"},
      {"REG_SZ with a zero inside: whole, less the zeros that end it", REG_SZ, std::string("one\0two\0\0", 9),
       "one\xC0\x80two"},
      {"REG_EXPAND_SZ: not expanded", REG_EXPAND_SZ, std::string("%PATH%;x") + '\0', "%PATH%;x"},
      {"long REG_SZ", REG_SZ, std::string(20000, 'q') + '\0', std::string(20000, 'q')},
      {"text another program wrote", REG_SZ, "\xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9" + std::string(1, '\0'),
       "\xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9"},
      // An earlier version stored the modified UTF-8 bytes of "café" through
      // the ANSI functions; code page 1252 made "cafÃ©" of them.
      {"text an earlier version stored the old way", REG_SZ, "caf\xC3\x83\xC2\xA9" + std::string(1, '\0'),
       "caf\xC3\xA9"},
      {"old-looking text in a value of another type stays raw", REG_BINARY, "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // The same name "v" is rewritten on every pass.
    ASSERT_TRUE(setValue(scratch.path(), "v", c.type, c.data)) << c.what;
    EXPECT_EQ(show(get(key(), "v")), show(c.expected)) << c.what;
  }
}

TEST_F(RegistryValues, WhatPutStringWroteGetStringReadsBack) {
  // Each text goes through the natives alone, so the encoding _putString uses must be undone
  // exactly by _getString; the one value name is overwritten on each pass.
  const std::string texts[] = {"",         "x", "caf\xC3\xA9", "\xE2\x82\xAC 100", std::string(3000, 'z'),
                               "nul\xC0\x80inside"};  // U+0000 inside, as Java encodes it
  for (const std::string& text : texts) {
    put(key(), "round trip", text);
    EXPECT_EQ(show(get(key(), "round trip")), show(text));
  }
  // The default value is addressed by the empty name, as in the _putString cases.
  put(key(), "", "default text");
  EXPECT_EQ(show(get(key(), "")), show("default text")) << "the default value, by the empty name";
}

TEST_F(RegistryValues, GetStringIsNullWhenNothingCanBeRead) {
  // All three give null, not an empty text; a default value never set thus differs from an empty
  // REG_SZ, which _getString reads as "".
  EXPECT_EQ(show(get(key(), "no such value")), "null") << "a missing value";
  EXPECT_EQ(show(get(key("no such key"), "v")), "null") << "a missing key";
  EXPECT_EQ(show(get(key(), "")), "null") << "a default value that was never set";
}

// --- _remove --------------------------------------------------------------------------

TEST_F(RegistryValues, RemoveDeletesOnlyTheNamedValue) {
  // remaining lists the value names left afterwards, the default value appearing as the empty
  // name.
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {"a named value", "a", {"", "b"}},
      {"the default value, by the empty name", "", {"a", "b"}},
      {"a value that does not exist changes nothing", "missing", {"", "a", "b"}},
  };
  for (const Case& c : cases) {
    // The three values are rewritten before every case, so each removal starts from the same
    // state.
    for (const char* name : {"", "a", "b"}) ASSERT_TRUE(setValue(scratch.path(), name, REG_SZ, std::string("x") + '\0'));
    remove(key(), c.name);
    EXPECT_THAT(platformStringValues(HKEY_CURRENT_USER, scratch.path()), UnorderedElementsAreArray(c.remaining))
        << c.what;
  }
}

TEST_F(RegistryValues, RemoveOnAMissingKeyCreatesNothing) {
  // Unlike _putString, _remove must not create the key it is given.
  remove(key("missing"), "v");
  EXPECT_FALSE(keyExists(scratch.path("missing")));
}

// --- _exists ---------------------------------------------------------------------------

TEST_F(RegistryValues, ExistsTellsWhetherTheKeyCanBeOpenedForReading) {
  // The code column selects the root key: 1, 2, 3 and 4 stand for HKEY_LOCAL_MACHINE,
  // HKEY_CURRENT_USER, HKEY_USERS and HKEY_CLASSES_ROOT, as the row names give them.
  struct Case {
    const char* what;
    jint code;
    std::string path;
    jboolean expected;
  };
  // The child must exist before the table is built, since two rows expect it.
  ASSERT_TRUE(createKey(scratch.path("child")));
  const Case cases[] = {
      {"an existing key", 2, scratch.path(), JNI_TRUE},
      {"an existing nested key", 2, scratch.path("child"), JNI_TRUE},
      {"a missing key", 2, scratch.path("missing"), JNI_FALSE},
      {"a key below a missing key", 2, scratch.path("missing\\child"), JNI_FALSE},
      {"the empty path: HKEY_CURRENT_USER itself", 2, "", JNI_TRUE},
      {"the empty path: HKEY_LOCAL_MACHINE itself", 1, "", JNI_TRUE},
      {"the empty path: HKEY_USERS itself", 3, "", JNI_TRUE},
      {"the empty path: HKEY_CLASSES_ROOT itself", 4, "", JNI_TRUE},
      {"HKEY_LOCAL_MACHINE\\Software", 1, "Software", JNI_TRUE},
      {"the scratch path below another root", 1, scratch.path(), JNI_FALSE},
  };
  for (const Case& c : cases) {
    // The last row gives the scratch path under code 1; it exists only under code 2, so _exists is
    // false, showing that the code, not the path alone, picks the key.
    EXPECT_EQ(exists(regKey.object(c.code, c.path)), c.expected) << c.what;
  }
}

TEST_F(RegistryValues, ExistsIsFalseForAKeyThatRefusesReading) {
  // Wine grants every access; the refusal is injected.
  interposer::failCall("RegOpenKeyExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(exists(key()), JNI_FALSE);
}

// --- _removeKey ------------------------------------------------------------------------

TEST_F(RegistryValues, RemoveKeyDeletesOneSubkeyOfTheGivenParent) {
  // Every case rebuilds the same tree: "parent" with "child", "other" and "withsub", the last
  // holding "inner".
  struct Case {
    const char* what;
    std::string parent;  // below the scratch key
    std::string subkey;
    std::vector<std::string> left;  // subkeys of "parent" afterwards
  };
  const Case cases[] = {
      {"a subkey without subkeys", "parent", "child", {"other", "withsub"}},
      {"a subkey with subkeys of its own stays (the platform's rule)", "parent", "withsub", {"child", "other", "withsub"}},
      {"a missing subkey changes nothing", "parent", "missing", {"child", "other", "withsub"}},
      {"a missing parent changes nothing", "no parent", "child", {"child", "other", "withsub"}},
  };
  for (const Case& c : cases) {
    for (const char* below : {"parent\\child", "parent\\other", "parent\\withsub\\inner"}) {
      ASSERT_TRUE(createKey(scratch.path(below)));
    }
    // The object designates a key elsewhere: only its root key counts.
    removeKey(key("unrelated"), scratch.path(c.parent), c.subkey);
    // The "withsub" row shows the deletion is not recursive: its "inner" subkey blocks it, and the
    // tree stays whole.
    EXPECT_THAT(platformSubkeys(HKEY_CURRENT_USER, scratch.path("parent")), ElementsAreArray(c.left)) << c.what;
    EXPECT_FALSE(keyExists(scratch.path("no parent"))) << c.what << ": a parent must never be created";
    EXPECT_THAT(vm.javaCalls(), ElementsAre("getTopLevelKeyType"))
        << c.what << ": _removeKey must ask the object for its root key only, never for its own path";
  }
}

// Rows pair a root code with parent and subkey; the second row shows the check ignores case and a
// trailing backslash on the parent.
TEST_F(RegistryValues, RemoveKeySparesTheRegistrysOwnStructure) {
  // Each deletion fails without Windows, so that a key not spared costs
  // nothing: the test sees whether one was attempted.
  struct Case {
    const char* what;
    jint code;
    std::string parent;
    std::string subkey;
  };
  const Case cases[] = {
      {"HKCU\\Software", 2, "", "Software"},
      {"HKCU\\Software\\Microsoft, spelled otherwise", 2, "SOFTWARE\\", "microsoft"},
      {"HKLM\\Software\\Classes", 1, "Software", "Classes"},
      {"HKU\\.DEFAULT", 3, "", ".DEFAULT"},
  };
  for (const Case& c : cases) {
    // The recorded calls are cleared per case, so the count below belongs to that case alone.
    interposer::reset();
    interposer::failCall("RegDeleteKeyW", ERROR_GEN_FAILURE, 0);
    removeKey(regKey.object(c.code, ""), c.parent, c.subkey);
    EXPECT_EQ(interposer::callCount("RegDeleteKeyW"), 0) << c.what << ": a deletion was attempted";
  }
}

TEST_F(RegistryValues, RemoveKeyWorksForAClassWithoutGetFullKeyPath) {
  // These flags are the ones the "getFullKeyPath is missing" case uses below; with a null path as
  // well, _removeKey must still work, since it never asks the object for its path.
  RegKeyClass bare(vm, Methods{false, true, true}, "BareRegKey");
  ASSERT_TRUE(createKey(scratch.path("parent\\child")));
  jobject self = bare.object(2, std::nullopt);
  // The native is called directly inside vm.invoke, the parent and subkey passed as Java strings.
  vm.invoke([&] { natives.removeKey(vm.env(), self, vm.str(scratch.path("parent")), vm.str("child")); });
  EXPECT_FALSE(keyExists(scratch.path("parent\\child")));
  EXPECT_FALSE(vm.exceptionPending()) << vm.pendingExceptionClass();
}

// --- what all registry natives share -----------------------------------------------------------

// One native run on `self` with its string arguments (all but the first two
// ignored as the native has fewer), giving its result as text: "void" for the
// void natives, the delivered names for the enumerations.
struct NativeRun {
  // The native's name, matched against failureResult and isEnumeration.
  const char* name;
  // How many string arguments the native takes; the null-argument test nulls each of these
  // positions in turn.
  int arguments;
  std::function<std::string(RegistryValues&, jobject self, const std::optional<std::string>& first,
                            const std::optional<std::string>& second)>
      run;
};

using Arg = const std::optional<std::string>&;

// Each entry turns its native's outcome into text, so one comparison with failureResult covers
// natives of every return type.
const NativeRun kNatives[] = {
    {"_putString", 2, [](RegistryValues& t, jobject self, Arg a, Arg b) { t.put(self, a, b); return std::string("void"); }},
    {"_getString", 1, [](RegistryValues& t, jobject self, Arg a, Arg) { return show(t.get(self, a)); }},
    {"_remove", 1, [](RegistryValues& t, jobject self, Arg a, Arg) { t.remove(self, a); return std::string("void"); }},
    {"_exists", 0,
     [](RegistryValues& t, jobject self, Arg, Arg) { return std::string(t.exists(self) ? "true" : "false"); }},
    {"_removeKey", 2,
     [](RegistryValues& t, jobject self, Arg a, Arg b) { t.removeKey(self, a, b); return std::string("void"); }},
    {"_keys", 0, [](RegistryValues& t, jobject self, Arg, Arg) { return ::testing::PrintToString(t.keys(self)); }},
    {"_properties", 0,
     [](RegistryValues& t, jobject self, Arg, Arg) { return ::testing::PrintToString(t.properties(self)); }},
};

// What a native gives when it stops before the registry: null for _getString, false for _exists,
// an empty printed collection "{}" for the enumerations, and "void" for the rest.
std::string failureResult(const std::string& native) {
  if (native == "_getString") return "null";
  if (native == "_exists") return "false";
  if (native == "_keys" || native == "_properties") return "{}";
  return "void";
}

bool isEnumeration(const std::string& native) { return native == "_keys" || native == "_properties"; }

using RegistryNatives = RegistryValues;

// Codes 0, 5 and -1 lie outside 1 to 4; every native must give its failure result without any
// registry call, and the value and subkey set up first must survive.
TEST_F(RegistryNatives, ACodeOutsideOneToFourDesignatesNoKey) {
  ASSERT_TRUE(setValue(scratch.path(), "v", REG_SZ, std::string("kept") + '\0'));
  ASSERT_TRUE(createKey(scratch.path("s")));
  for (jint code : {0, 5, -1}) {
    for (const NativeRun& n : kNatives) {
      interposer::reset();
      // _removeKey is given the scratch key as parent and its subkey "s".
      std::string result = n.run(*this, regKey.object(code, scratch.path()),
                                 n.name == std::string("_removeKey") ? scratch.path() : "v",
                                 n.name == std::string("_removeKey") ? "s" : "changed");
      EXPECT_EQ(result, failureResult(n.name)) << n.name << " with code " << code;
      EXPECT_THAT(interposer::calls(), IsEmpty()) << n.name << " with code " << code << " called the registry";
    }
  }
  EXPECT_EQ(storedData(scratch.path(), "v"), ::testing::PrintToString(std::string("kept") + '\0'))
      << "a native with no key for its code changed a value";
  EXPECT_TRUE(keyExists(scratch.path("s"))) << "a native with no key for its code deleted a key";
}

// Each case fixes the Java methods a native calls, the strings it releases in order, and its exact
// registry calls; _removeKey alone skips getFullKeyPath and releases the parent argument first.
TEST_F(RegistryNatives, EachOpensItsKeyOnceWithTheAccessItNeedsAndClosesIt) {
  const std::string p = scratch.path();
  struct Case {
    const char* native;
    std::function<void(jobject)> run;
    std::vector<std::string> javaCalls;
    std::vector<std::string> releases;
    std::vector<std::string> registryCalls;
  };
  // The path string the object returns, released by every native.
  const std::string rp = "release:" + p;
  // size=4 is "t" as two UTF-16 units, the letter and its zero; _getString asks for the size
  // before the data, and the enumerations query index 0 for the single subkey or value, then index
  // 1.
  const Case cases[] = {
      {"_putString", [&](jobject s) { put(s, "v", "t"); }, {"getFullKeyPath", "getTopLevelKeyType"},
       {rp, "release:v", "release:t"},
       {"RegCreateKeyExW(HKCU," + p + ",class=REG_SZ,options=0,0xf003f)", "RegSetValueExW(v,type=1,size=4)",
        "RegCloseKey(key)"}},
      {"_getString", [&](jobject s) { get(s, "v"); }, {"getFullKeyPath", "getTopLevelKeyType"}, {rp, "release:v"},
       {"RegOpenKeyExW(HKCU," + p + ",0x20019)", "RegQueryValueExW(v,size only)", "RegQueryValueExW(v,data)",
        "RegCloseKey(key)"}},
      {"_remove", [&](jobject s) { remove(s, "v"); }, {"getFullKeyPath", "getTopLevelKeyType"}, {rp, "release:v"},
       {"RegOpenKeyExW(HKCU," + p + ",0x2)", "RegDeleteValueW(v)", "RegCloseKey(key)"}},
      {"_exists", [&](jobject s) { exists(s); }, {"getFullKeyPath", "getTopLevelKeyType"}, {rp},
       {"RegOpenKeyExW(HKCU," + p + ",0x20019)", "RegCloseKey(key)"}},
      // The subkey is opened as well, to be named as the kernel names it
      // before it is deleted.
      {"_removeKey", [&](jobject s) { removeKey(s, p, "s"); }, {"getTopLevelKeyType"}, {rp, "release:s"},
       {"RegOpenKeyExW(HKCU," + p + ",0x2)", "RegOpenKeyExW(key,s,0x1)", "RegCloseKey(key)", "RegDeleteKeyW(s)",
        "RegCloseKey(key)"}},
      {"_keys", [&](jobject s) { keys(s); }, {"getFullKeyPath", "getTopLevelKeyType", "addValueToEnumBuff(s)"}, {rp},
       {"RegOpenKeyExW(HKCU," + p + ",0x8)", "RegEnumKeyExW(0,length=100)", "RegEnumKeyExW(1,length=100)",
        "RegCloseKey(key)"}},
      {"_properties", [&](jobject s) { properties(s); },
       {"getFullKeyPath", "getTopLevelKeyType", "addValueToEnumBuff(v)"}, {rp},
       {"RegOpenKeyExW(HKCU," + p + ",0x1)", "RegEnumValueW(0,length=100)", "RegEnumValueW(1,length=100)",
        "RegCloseKey(key)"}},
  };
  for (const Case& c : cases) {
    // The scratch key holds one value "v" and one subkey "s".
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(p).c_str());
    ASSERT_TRUE(setValue(p, "v", REG_SZ, std::string("x") + '\0'));
    ASSERT_TRUE(createKey(scratch.path("s")));
    // Cleared after setup, so only the native's own registry calls are compared.
    interposer::reset();
    c.run(key());
    EXPECT_THAT(vm.javaCalls(), ElementsAreArray(c.javaCalls)) << c.native << ": Java calls";
    EXPECT_THAT(vm.releases(), ElementsAreArray(c.releases)) << c.native << ": strings released, in this order";
    EXPECT_THAT(registryCalls(), ElementsAreArray(c.registryCalls)) << c.native << ": registry calls";
  }
}

TEST_F(RegistryNatives, StopBeforeTheRegistryWhenTheObjectCannotTellItsKey) {
  // Which natives a case bears on: all of them, those that ask for the full path (every one but
  // _removeKey), or only the two enumerations.
  enum Applies { kAll, kThoseAskingForThePath, kEnumerations };
  struct Case {
    const char* what;
    Methods methods;
    std::function<void(KeyState&)> setUp;
    Applies applies;
    const char* exception;  // pending when the native returns; "" for none
  };
  // Makes a getter raise IllegalStateException in the VM, which the native must leave pending.
  auto throwing = [](Vm& v) { v.throwNew("java/lang/IllegalStateException", "thrown by the getter"); };
  const Case cases[] = {
      {"getFullKeyPath is missing", {false, true, true}, nullptr, kThoseAskingForThePath,
       "java/lang/NoSuchMethodError"},
      {"getTopLevelKeyType is missing", {true, false, true}, nullptr, kAll, "java/lang/NoSuchMethodError"},
      {"addValueToEnumBuff is missing", {true, true, false}, nullptr, kEnumerations, "java/lang/NoSuchMethodError"},
      {"getFullKeyPath throws", {}, [&](KeyState& s) { s.onPath = throwing; }, kThoseAskingForThePath,
       "java/lang/IllegalStateException"},
      {"getTopLevelKeyType throws", {}, [&](KeyState& s) { s.onCode = throwing; }, kAll,
       "java/lang/IllegalStateException"},
      {"getFullKeyPath returns null", {}, [](KeyState& s) { s.path = std::nullopt; }, kThoseAskingForThePath, ""},
  };
  ASSERT_TRUE(setValue(scratch.path(), "v", REG_SZ, std::string("x") + '\0'));
  ASSERT_TRUE(createKey(scratch.path("s")));
  // Numbers each case's class, so no two cases share a class name.
  int variant = 0;
  for (const Case& c : cases) {
    RegKeyClass cls(vm, c.methods, "RegKeyVariant" + std::to_string(++variant));
    for (const NativeRun& n : kNatives) {
      if (c.applies == kThoseAskingForThePath && n.name == std::string("_removeKey")) continue;
      if (c.applies == kEnumerations && !isEnumeration(n.name)) continue;
      interposer::reset();
      // A fresh object per native, so what setUp changes affects one run only.
      jobject self = cls.object(2, scratch.path());
      if (c.setUp) c.setUp(cls.state(self));
      std::string result = n.run(*this, self, n.name == std::string("_removeKey") ? scratch.path() : "v", "s");
      EXPECT_EQ(result, failureResult(n.name)) << n.name << " when " << c.what;
      EXPECT_THAT(interposer::calls(), IsEmpty()) << n.name << " called the registry when " << c.what;
      // pendingExceptionClass gives "" when none is pending, matching the null-path case.
      EXPECT_EQ(vm.pendingExceptionClass(), c.exception)
          << n.name << " when " << c.what << ": the Java caller must get exactly the VM's own exception";
    }
  }
  // After every case and native, the value and subkey are untouched.
  EXPECT_EQ(storedData(scratch.path(), "v"), ::testing::PrintToString(std::string("x") + '\0'));
  EXPECT_TRUE(keyExists(scratch.path("s")));
}

TEST_F(RegistryNatives, ANullStringArgumentStopsTheNativeWithEveryStringReleased) {
  ASSERT_TRUE(setValue(scratch.path(), "v", REG_SZ, std::string("x") + '\0'));
  ASSERT_TRUE(createKey(scratch.path("s")));
  for (const NativeRun& n : kNatives) {
    bool removeKeyNative = n.name == std::string("_removeKey");
    std::optional<std::string> first = removeKeyNative ? scratch.path() : "v";
    std::optional<std::string> second = removeKeyNative ? "s" : "t";
    // Nulls one argument at a time; natives with no string argument never enter this loop.
    for (int nullAt = 1; nullAt <= n.arguments; ++nullAt) {
      interposer::reset();
      std::string result = n.run(*this, key(), nullAt == 1 ? std::nullopt : first, nullAt == 2 ? std::nullopt : second);
      std::string what = std::string(n.name) + " with argument " + std::to_string(nullAt) + " null";
      EXPECT_EQ(result, failureResult(n.name)) << what;
      EXPECT_THAT(interposer::calls(), IsEmpty()) << what << " called the registry";
      // A null argument must end the native quietly, with its failure result and no exception
      // pending.
      EXPECT_FALSE(vm.exceptionPending()) << what << " left " << vm.pendingExceptionClass() << " pending";
      // The double checks on return that every converted string was released.
    }
  }
  EXPECT_EQ(storedData(scratch.path(), "v"), ::testing::PrintToString(std::string("x") + '\0'));
  EXPECT_TRUE(keyExists(scratch.path("s")));
}

TEST_F(RegistryNatives, ASubclassOfWin32RegKeyWorksLikeTheClass) {
  // The subclass takes regKey.cls() as its superclass, so the natives must find the methods
  // through it.
  jni_double::JavaClass& subclass = vm.defineClass("SubRegKey", &regKey.cls());
  jobject self = regKey.object(2, scratch.path(), &subclass);
  put(self, "v", "through the subclass");
  EXPECT_EQ(show(get(self, "v")), show("through the subclass"));
  EXPECT_EQ(exists(self), JNI_TRUE);
  // Only "v" is listed, so the scratch key holds no other value here.
  EXPECT_THAT(properties(self), ElementsAre("v"));
}

TEST_F(RegistryNatives, FailedRegistryCallsLeaveNoKeyOpen) {
  ASSERT_TRUE(setValue(scratch.path(), "v", REG_SZ, std::string("before") + '\0'));
  ASSERT_TRUE(createKey(scratch.path("sub")));
  struct Case {
    const char* failing;
    int nth;
    DWORD error;
    std::function<std::string()> run;  // the native's observable outcome
    std::string outcome;
    std::vector<std::string> callNames;
  };
  // Reads the value after a native runs; before is what a failed write or delete must leave.
  auto value = [&] { return storedData(scratch.path(), "v"); };
  const std::string before = ::testing::PrintToString(std::string("before") + '\0');
  // nth picks which call of the function fails; in each list the close follows every successful
  // open, and for _removeKey a failure on the second open closes only the parent.
  const Case cases[] = {
      {"RegCreateKeyExW", 1, ERROR_ACCESS_DENIED, [&] { put(key(), "v", "after"); return value(); }, before,
       {"RegCreateKeyExW"}},
      {"RegSetValueExW", 1, ERROR_ACCESS_DENIED, [&] { put(key(), "v", "after"); return value(); }, before,
       {"RegCreateKeyExW", "RegSetValueExW", "RegCloseKey"}},
      {"RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, [&] { return show(get(key(), "v")); }, "null", {"RegOpenKeyExW"}},
      {"RegQueryValueExW", 1, ERROR_ACCESS_DENIED, [&] { return show(get(key(), "v")); }, "null",
       {"RegOpenKeyExW", "RegQueryValueExW", "RegCloseKey"}},
      // The value grew between the size query and the read.
      {"RegQueryValueExW", 2, ERROR_MORE_DATA, [&] { return show(get(key(), "v")); }, "null",
       {"RegOpenKeyExW", "RegQueryValueExW", "RegQueryValueExW", "RegCloseKey"}},
      {"RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, [&] { remove(key(), "v"); return value(); }, before,
       {"RegOpenKeyExW"}},
      {"RegDeleteValueW", 1, ERROR_ACCESS_DENIED, [&] { remove(key(), "v"); return value(); }, before,
       {"RegOpenKeyExW", "RegDeleteValueW", "RegCloseKey"}},
      {"RegOpenKeyExW", 1, ERROR_FILE_NOT_FOUND, [&] { return std::string(exists(key()) ? "true" : "false"); },
       "false", {"RegOpenKeyExW"}},
      {"RegOpenKeyExW", 1, ERROR_ACCESS_DENIED,
       [&] { removeKey(key(), scratch.path(), "sub"); return std::string(keyExists(scratch.path("sub")) ? "kept" : "deleted"); },
       "kept", {"RegOpenKeyExW"}},
      {"RegOpenKeyExW", 2, ERROR_ACCESS_DENIED,
       [&] { removeKey(key(), scratch.path(), "sub"); return std::string(keyExists(scratch.path("sub")) ? "kept" : "deleted"); },
       "kept", {"RegOpenKeyExW", "RegOpenKeyExW", "RegCloseKey"}},
      {"RegDeleteKeyW", 1, ERROR_ACCESS_DENIED,
       [&] { removeKey(key(), scratch.path(), "sub"); return std::string(keyExists(scratch.path("sub")) ? "kept" : "deleted"); },
       "kept", {"RegOpenKeyExW", "RegOpenKeyExW", "RegCloseKey", "RegDeleteKeyW", "RegCloseKey"}},
  };
  for (const Case& c : cases) {
    interposer::reset();
    interposer::failCall(c.failing, c.error, c.nth);
    std::string what = std::string(c.failing) + " failing (call " + std::to_string(c.nth) + ")";
    EXPECT_EQ(c.run(), c.outcome) << what;
    // callNames lists the registry functions actually entered, so a native that goes on after a
    // failed call is caught.
    EXPECT_THAT(interposer::callNames(), ElementsAreArray(c.callNames)) << what;
    // openHandles lists keys opened and not yet closed; it must be empty after every failure.
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << what << " left a key open";
  }
}

}  // namespace
