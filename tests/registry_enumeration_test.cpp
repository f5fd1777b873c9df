// Win32RegKey's listings: _keys hands every subkey name to
// addValueToEnumBuff, _properties every name of a REG_SZ value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "regkey_double.h"
#include "text_cases.h"

using namespace regkey_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Names in ANSI as the registry holds them and as Java must receive them.
// A name as the registry holds it (in UTF-8 here) and as Java gets it.
struct Name {
  // The bytes written to the registry when the fixture is made; inPlatformOrder looks each
  // platform listing entry up by these to find what Java must get.
  std::string stored;
  // The bytes the listing must hand to Java for this entry, compared with what keys() or
  // properties() return.
  std::string java;
};

// Used for names whose bytes reach Java unchanged, which is every name in these tests except
// kLegacyName.
Name same(const std::string& name) { return {name, name}; }

// "kéy" as the library once stored it: its modified UTF-8 bytes, each read
// as a character of code page 1252, which the prefixes of the tests use.
const Name kLegacyName = {"k\xC3\x83\xC2\xA9y", "k\xC3\xA9y"};

// Names in every script, as other programs write them with the wide
// functions, read as they are.
TEST(RegistryNames, EveryScriptReachesJavaIntact) {
  NativeCalls calls;
  RegKeyClass regKey(calls.vm);
  ScratchKey scratch;
  ASSERT_TRUE(createKey(scratch.path()));
  // Each case adds one subkey and one REG_SZ value named by its text, checks both listings, then
  // deletes them both, so each listing should hold exactly that one name.
  for (const zav_test::TextCase& c : zav_test::textCases()) {
    const std::string name = utf8(c.text);
    ASSERT_TRUE(createSubkey(scratch.path(), name)) << c.what;
    // The data is "x" with its terminating null, so the value is a REG_SZ and the _properties
    // listing reports its name.
    ASSERT_TRUE(setValue(scratch.path(), name, REG_SZ, std::string("x") + '\0')) << c.what;
    // ElementsAre with a single element also fails if a name left over from an earlier case is
    // still listed.
    EXPECT_THAT(calls.keys(regKey.object(2, scratch.path())), ::testing::ElementsAre(c.javaBytes))
        << c.what << ": subkey name";
    EXPECT_THAT(calls.properties(regKey.object(2, scratch.path())), ::testing::ElementsAre(c.javaBytes))
        << c.what << ": value name";
    // Cleanup uses the wide functions with c.text as it is, so it does not depend on the name
    // conversion under test; without it the next case would list two names.
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(scratch.path(name)).c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(scratch.path()).c_str(), c.text.c_str());
  }
}

// The enumeration calls since the last reset: (index, buffer length).
std::vector<std::pair<unsigned, unsigned>> enumerationCalls(const std::string& function) {
  std::vector<std::pair<unsigned, unsigned>> result;
  for (const std::string& call : interposer::calls()) {
    unsigned index = 0;
    unsigned length = 0;
    // Skips records of other functions; matching the name together with "(" keeps a function from
    // matching another whose name merely starts with it.
    if (call.compare(0, function.size() + 1, function + "(") != 0) continue;
    // Parsing starts at the "(" and both numbers must be read: "RegEnumKeyExW(3,length=100)" gives
    // (3, 100), and a record in another shape is left out rather than counted as zeros.
    if (std::sscanf(call.c_str() + function.size(), "(%u,length=%u)", &index, &length) == 2) {
      result.emplace_back(index, length);
    }
  }
  return result;
}

// The tests below use the scratch key, regKey, vm and the key, keys and properties helpers that
// RegistryTest supplies.
class RegistryEnumeration : public RegistryTest {
 protected:
  // What Java must receive, in the platform's index order.
  static std::vector<std::string> inPlatformOrder(const std::vector<std::string>& platformNames,
                                                  const std::vector<Name>& names) {
    // Maps each stored name to its Java bytes, then walks the platform's listing, so the
    // expectation follows the platform's index order rather than the order the fixture created.
    std::map<std::string, std::string> javaOf;
    for (const Name& n : names) javaOf[n.stored] = n.java;
    std::vector<std::string> expected;
    for (const std::string& stored : platformNames) {
      // A name the fixture did not create becomes a marker that cannot match any delivered name,
      // so the failure message shows it.
      expected.push_back(javaOf.count(stored) ? javaOf[stored] : "<unexpected name " + stored + ">");
    }
    return expected;
  }

  // Checks that each index was read once with the fixed buffer, and read a
  // second time, with room for the registry's longest name, only when its
  // name did not fit.
  static void expectOneReadPerFittingName(const std::string& function, const std::vector<std::string>& platformNames,
                                          unsigned longestName, const std::string& what) {
    std::vector<std::pair<unsigned, unsigned>> expected;
    // The loop runs one past the last name because the read that ends the listing also uses the
    // fixed buffer: for names of 7 and 100 bytes the calls must be (0,100), (1,100), (1,0),
    // (2,100).
    for (unsigned index = 0; index <= platformNames.size(); ++index) {
      expected.emplace_back(index, 100);
      // A name of 100 bytes or more needs a second read, since a length of 100 leaves no room for
      // the terminating null; the 0 only marks that second read.
      if (index < platformNames.size() && platformNames[index].size() >= 100) expected.emplace_back(index, 0);  // 0: larger
    }
    std::vector<std::pair<unsigned, unsigned>> actual = enumerationCalls(function);
    ASSERT_EQ(actual.size(), expected.size()) << what << ": " << function << " calls "
                                              << ::testing::PrintToString(actual);
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i].first, expected[i].first)
          << what << ": call " << i << " of " << function << " asked for the wrong index";
      // Fixed reads must ask for exactly 100; a second read passes whenever it offers more than
      // the longest name the caller gives, 255 for subkeys and 16,383 for values.
      if (expected[i].second == 100) {
        EXPECT_EQ(actual[i].second, 100u) << what << ": call " << i << " of " << function;
      } else {
        EXPECT_GT(actual[i].second, longestName)
            << what << ": the second read of index " << actual[i].first << " has no room for the longest name";
      }
    }
  }
};

TEST_F(RegistryEnumeration, KeysDeliversEverySubkeyNameWhateverItsLength) {
  struct Case {
    const char* what;
    std::vector<Name> subkeys;
  };
  const Case cases[] = {
      {"a key without subkeys", {}},
      {"one subkey", {same("only")}},
      {"names of 99, 100 and 255 bytes, and the names after them",
       {same("a short"), same(std::string(99, 'b')), same(std::string(100, 'c')), same(std::string(255, 'd')),
        same("e after")}},
      {"a name that an earlier version stored the old way", {kLegacyName, same("plain")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case works in a fresh key case1, case2, ... below the scratch key, so no case lists
    // another's subkeys.
    std::string below = "case" + std::to_string(++n);
    ASSERT_TRUE(createKey(scratch.path(below)));
    for (const Name& subkey : c.subkeys) ASSERT_TRUE(createSubkey(scratch.path(below), subkey.stored)) << c.what;
    std::vector<std::string> platformNames = platformSubkeys(HKEY_CURRENT_USER, scratch.path(below));
    // Guards against a fixture that failed without an error, such as a name the platform did not
    // take.
    ASSERT_EQ(platformNames.size(), c.subkeys.size()) << c.what << ": the fixture was not created";

    // Clears the interposer's record so that expectOneReadPerFittingName sees only the calls of
    // this one listing.
    interposer::reset();
    EXPECT_THAT(keys(key(below)), ElementsAreArray(inPlatformOrder(platformNames, c.subkeys))) << c.what;
    expectOneReadPerFittingName("RegEnumKeyExW", platformNames, 255, c.what);
  }
}

TEST_F(RegistryEnumeration, PropertiesDeliversTheNamesOfStringValuesOnly) {
  struct Value {
    Name name;
    DWORD type;
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::vector<std::string> delivered;  // in any order; checked against the platform's order below
  };
  // REG_SZ data with its terminating null.
  const std::string sz = std::string("text") + '\0';
  const Case cases[] = {
      {"a key without values", {}, {}},
      {"a key without REG_SZ values",
       {{same("expand"), REG_EXPAND_SZ}, {same("multi"), REG_MULTI_SZ}, {same("dword"), REG_DWORD},
        {same("binary"), REG_BINARY}},
       {}},
      {"REG_SZ among other types",
       {{same("a string"), REG_SZ}, {same("expand"), REG_EXPAND_SZ}, {same("multi"), REG_MULTI_SZ},
        {same("dword"), REG_DWORD}, {same("z string"), REG_SZ}},
       {"a string", "z string"}},
      {"the default value as an empty name", {{same(""), REG_SZ}, {same("named"), REG_SZ}}, {"", "named"}},
      {"a default value of another type is passed over", {{same(""), REG_DWORD}, {same("named"), REG_SZ}}, {"named"}},
      {"names of 99, 100, 255 and 16,383 bytes, and the names after them",
       {{same("a short"), REG_SZ},
        {same(std::string(99, 'b')), REG_SZ},
        {same(std::string(100, 'c')), REG_SZ},
        {same(std::string(255, 'd')), REG_SZ},
        {same(std::string(16383, 'e')), REG_SZ},
        {same(std::string(300, 'f')), REG_DWORD},
        {same("g after"), REG_SZ}},
       {"a short", std::string(99, 'b'), std::string(100, 'c'), std::string(255, 'd'), std::string(16383, 'e'),
        "g after"}},
      {"a name that an earlier version stored the old way", {{kLegacyName, REG_SZ}}, {kLegacyName.java}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string below = "case" + std::to_string(++n);
    ASSERT_TRUE(createKey(scratch.path(below)));
    std::vector<Name> names;
    for (const Value& v : c.values) {
      // REG_DWORD data is four bytes, REG_MULTI_SZ gets a second null to end its list, and every
      // other type gets the same terminated text.
      std::string data = v.type == REG_DWORD ? std::string(4, '\x01') : v.type == REG_MULTI_SZ ? sz + '\0' : sz;
      ASSERT_TRUE(setValue(scratch.path(below), v.name.stored, v.type, data)) << c.what;
      names.push_back(v.name);
    }
    // platformStringValues lists only REG_SZ values, so its count must equal the number of names
    // the case expects delivered.
    std::vector<std::string> stringValues = platformStringValues(HKEY_CURRENT_USER, scratch.path(below));
    ASSERT_EQ(stringValues.size(), c.delivered.size()) << c.what << ": the fixture was not created";

    interposer::reset();
    std::vector<std::string> delivered = properties(key(below));
    // Two checks: which names arrive, in any order, and then their order against the platform's
    // listing.
    EXPECT_THAT(delivered, ::testing::UnorderedElementsAreArray(c.delivered)) << c.what;
    // names holds every value of the case, REG_SZ or not, but only the REG_SZ names are in
    // stringValues, so the others are never looked up.
    EXPECT_THAT(delivered, ElementsAreArray(inPlatformOrder(stringValues, names))) << c.what << ": order";
  }
}

TEST_F(RegistryEnumeration, PropertiesReadsAgainOnlyTheNamesThatDoNotFit) {
  // All of the same type, so the platform's value order is the order of
  // the names that the fixed buffer test needs.
  const std::vector<std::string> names = {"a", std::string(99, 'b'), std::string(100, 'c'), std::string(16383, 'd'),
                                          "e"};
  // One null byte of data makes each value an empty REG_SZ.
  for (const std::string& name : names) ASSERT_TRUE(setValue(scratch.path(), name, REG_SZ, std::string(1, '\0')));
  std::vector<std::string> platformNames = platformStringValues(HKEY_CURRENT_USER, scratch.path());
  ASSERT_EQ(platformNames.size(), names.size());
  interposer::reset();
  EXPECT_THAT(properties(key()), ElementsAreArray(platformNames));
  // 16,383 is the longest value name the caller gives, so the second read of the 16,383-byte name
  // must offer more than that.
  expectOneReadPerFittingName("RegEnumValueW", platformNames, 16383, "values");
}

TEST_F(RegistryEnumeration, TheEmptyPathListsTheRootKeyItself) {
  // Each code is paired with the root key it must open; with an empty path the listing must be
  // that root's own subkeys.
  const std::pair<jint, HKEY> roots[] = {
      {1, HKEY_LOCAL_MACHINE}, {2, HKEY_CURRENT_USER}, {3, HKEY_USERS}, {4, HKEY_CLASSES_ROOT}};
  for (const auto& [code, root] : roots) {
    std::vector<std::string> expected;
    for (const std::string& name : platformSubkeys(root, "")) {
      expected.push_back(name);
    }
    // An empty root would let an empty listing pass without testing anything.
    ASSERT_FALSE(expected.empty()) << "the root key of code " << code << " has no subkeys to list";
    EXPECT_THAT(keys(regKey.object(code, "")), ElementsAreArray(expected)) << "code " << code;
  }
}

TEST_F(RegistryEnumeration, ALongListingHoldsAFewLocalReferencesOnly) {
  // JNI guarantees 16 local references; a listing must not need one per name.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(createKey(scratch.path("small\\k" + std::to_string(i))));
  keys(key("small"));
  // The peak while listing three names is the baseline; listing 2000 may reach no higher, which
  // holds only if each name's reference is freed before the next is made.
  const int smallPeak = vm.peakLocalRefs();

  constexpr int kManySubkeys = 2000;
  ASSERT_TRUE(createKey(scratch.path("many")));
  for (int i = 0; i < kManySubkeys; ++i) ASSERT_TRUE(createSubkey(scratch.path("many"), "k" + std::to_string(i)));
  std::vector<std::string> listed = keys(key("many"));
  ASSERT_EQ(listed.size(), static_cast<size_t>(kManySubkeys));
  EXPECT_EQ(vm.peakLocalRefs(), smallPeak) << "listing " << listed.size()
                                            << " names took more local references than listing 3";
  EXPECT_LE(smallPeak, 16) << "more local references than JNI guarantees";

  // Each name's reference goes right after it is handed over.
  std::vector<std::string> jni = vm.jniCalls();
  for (size_t i = 0; i < jni.size(); ++i) {
    // Each CallVoidMethod in the record is taken as one call of addValueToEnumBuff.
    if (jni[i].rfind("CallVoidMethod", 0) != 0) continue;
    ASSERT_LT(i + 1, jni.size());
    // javaExceptionPending may come first; DeleteLocalRef must follow before the next name is made.
    size_t next = i + 1;
    while (next < jni.size() && jni[next] == "ExceptionOccurred") ++next;
    ASSERT_LT(next, jni.size()) << "the last name's reference was never deleted";
    EXPECT_EQ(jni[next], "DeleteLocalRef") << "after addValueToEnumBuff, JNI call " << next;
  }
}

TEST_F(RegistryEnumeration, AJavaExceptionEndsTheListingAtOnce) {
  // Each of the four names is both a subkey of "keys" and a REG_SZ value of "values", so either
  // listing has four names to deliver.
  for (const char* name : {"k0", "k1", "k2", "k3"}) {
    ASSERT_TRUE(createKey(scratch.path(std::string("keys\\") + name)));
    ASSERT_TRUE(setValue(scratch.path("values"), name, REG_SZ, std::string(1, '\0')));
  }
  struct Case {
    const char* what;
    bool subkeys;
    std::function<void(jobject)> arrange;
    size_t delivered;
    const char* exception;
  };
  auto throwOnSecond = [&](jobject self) {
    // onName's index counts names from 0, so index 1 throws while the second name is handed over.
    regKey.state(self).onName = [](Vm& v, size_t index) {
      if (index == 1) v.throwNew("java/lang/IllegalStateException", "buffer full");
    };
  };
  // Makes the second NewStringUTF fail, so the second name is never handed to Java.
  auto failSecondString = [&](jobject) { vm.failNewStringUtf(2); };
  const Case cases[] = {
      {"_keys: addValueToEnumBuff throws on the second name", true, throwOnSecond, 2, "java/lang/IllegalStateException"},
      {"_properties: addValueToEnumBuff throws on the second name", false, throwOnSecond, 2,
       "java/lang/IllegalStateException"},
      {"_keys: no memory for the second name", true, failSecondString, 1, "java/lang/OutOfMemoryError"},
      {"_properties: no memory for the second name", false, failSecondString, 1, "java/lang/OutOfMemoryError"},
  };
  for (const Case& c : cases) {
    jobject self = key(c.subkeys ? "keys" : "values");
    c.arrange(self);
    interposer::reset();
    std::vector<std::string> delivered = c.subkeys ? keys(self) : properties(self);
    // Two names arrive when the throw happens inside the hand-over of the second name; one when
    // the string for the second name cannot be made.
    EXPECT_EQ(delivered.size(), c.delivered) << c.what << ": names handed to Java " << ::testing::PrintToString(delivered);
    EXPECT_EQ(vm.pendingExceptionClass(), c.exception) << c.what;
    const char* enumerate = c.subkeys ? "RegEnumKeyExW" : "RegEnumValueW";
    // Exactly two enumeration calls, for the first and second names; a third would mean the loop
    // read on after the exception.
    EXPECT_EQ(interposer::callCount(enumerate), 2) << c.what << ": the registry was read on after the exception";
    // The key must be closed exactly once on this early exit too.
    EXPECT_EQ(interposer::callCount("RegCloseKey"), 1) << c.what << ": the key was not closed";
  }
}

TEST_F(RegistryEnumeration, FailedRegistryCallsEndTheListingAndCloseTheKey) {
  for (const char* name : {"k0", "k1", "k2"}) {
    ASSERT_TRUE(createKey(scratch.path(std::string("keys\\") + name)));
    ASSERT_TRUE(setValue(scratch.path("values"), name, REG_SZ, std::string(1, '\0')));
  }
  struct Failure {
    const char* function;
    DWORD error;
  };
  struct Case {
    const char* what;
    std::vector<Failure> failures;  // each on the first call of its function after the one before
    size_t callsToSkip;             // successful enumeration calls before the first failure
    std::vector<std::string> delivered;
    int enumerationCalls;
  };
  // Traced for "a name that does not fit is read again": the second read gives ERROR_MORE_DATA,
  // index 1 is read again, so three names take 3 + 1 reread + 1 final read = 5 calls.
  const Case cases[] = {
      {"the key cannot be opened", {{"RegOpenKeyExW", ERROR_ACCESS_DENIED}}, 0, {}, 0},
      {"the second read fails", {{"*", ERROR_ACCESS_DENIED}}, 1, {"k0"}, 2},
      {"the key is gone meanwhile", {{"*", ERROR_KEY_DELETED}}, 2, {"k0", "k1"}, 3},
      {"a name that does not fit is read again", {{"*", ERROR_MORE_DATA}}, 1, {"k0", "k1", "k2"}, 5},
      {"a failed second read ends the listing", {{"*", ERROR_MORE_DATA}, {"*", ERROR_ACCESS_DENIED}}, 0, {}, 2},
  };
  for (bool subkeys : {true, false}) {
    const char* enumerate = subkeys ? "RegEnumKeyExW" : "RegEnumValueW";
    for (const Case& c : cases) {
      interposer::reset();
      for (size_t i = 0; i < c.failures.size(); ++i) {
        // "*" stands for the enumeration function of the listing under test.
        std::string function = c.failures[i].function == std::string("*") ? enumerate : c.failures[i].function;
        // Only the first failure waits past callsToSkip; each later one hits the very next call of
        // its function, which is how the reread after ERROR_MORE_DATA is made to fail.
        interposer::failCall(function, c.failures[i].error, i == 0 ? static_cast<int>(c.callsToSkip) + 1 : 1);
      }
      std::vector<std::string> delivered = subkeys ? keys(key("keys")) : properties(key("values"));
      std::string what = std::string(subkeys ? "_keys: " : "_properties: ") + c.what;
      EXPECT_THAT(delivered, ElementsAreArray(c.delivered)) << what;
      EXPECT_EQ(interposer::callCount(enumerate), c.enumerationCalls) << what;
      EXPECT_THAT(interposer::openHandles(), IsEmpty()) << what << ": the key was left open";
      // A failed registry call ends the listing without raising a Java exception.
      EXPECT_FALSE(vm.exceptionPending()) << what << ": " << vm.pendingExceptionClass();
    }
  }
}

TEST_F(RegistryEnumeration, AKeyDeletedDuringTheListingEndsItWithTheNamesSoFar) {
  for (const char* name : {"k0", "k1", "k2"}) ASSERT_TRUE(createKey(scratch.path(std::string("doomed\\") + name)));
  jobject self = key("doomed");
  const std::string doomed = scratch.path("doomed");
  // While the first name is handed to Java, the key's subkeys and then the key itself are deleted,
  // so the next enumeration finds the key gone.
  regKey.state(self).onName = [&](Vm&, size_t index) {
    if (index != 0) return;
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(doomed).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(doomed).c_str());
  };
  // Only k0 was read before the deletion; the listing keeps it and stops.
  EXPECT_THAT(keys(self), ElementsAre("k0"));
  // The key handle is closed once even though its key no longer exists.
  EXPECT_EQ(interposer::callCount("RegCloseKey"), 1);
}

}  // namespace
