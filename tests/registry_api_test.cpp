// RegistryKey's natives under Wine: each value type written and read back
// as other programs see it, views, listings, key information, tree
// deletion, change notification, and failures of each Windows call they
// make, after which no handle may be left open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "interposer.h"
#include "regkey_double.h"
#include "registry_api_double.h"
#include "text_cases.h"

using namespace registry_api_test;
using regkey_test::createKey;
using regkey_test::keyExists;
using regkey_test::readValue;
using regkey_test::ScratchKey;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Every call through which the natives delete a key: a key deleted through
// its handle (NtDeleteKey, which the interposer hands out), by name, or a
// tree, which is listed before anything goes. A test that plans each of
// them to fail deletes no key, whatever the natives decide.
constexpr const char* kEveryKeyDeletion[] = {"NtDeleteKey", "RegDeleteKeyExW", "RegDeleteKeyW", "RegDeleteTreeW",
                                             "RegEnumKeyExW"};

void refuseEveryKeyDeletion(DWORD error) {
  for (const char* function : kEveryKeyDeletion) interposer::failCall(function, error, 0);
}

int keyDeletionsTried() {
  int count = 0;
  for (const char* function : kEveryKeyDeletion) count += interposer::callCount(function);
  return count;
}

std::string dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }
std::string qword(ULONGLONG value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// A scratch key below HKEY_CURRENT_USER, opened for writing through the
// natives; at the end, nothing may be open but what the test closed.
class RegistryApiTest : public ::testing::Test, public ApiCalls {
 protected:
  void SetUp() override {
    interposer::reset();
    ASSERT_TRUE(createKey(scratch.path())) << "could not create the scratch key " << scratch.path();
    Opened opened = open(kCurrentUser, scratch.path());
    ASSERT_EQ(opened.status, ERROR_SUCCESS) << "the scratch key did not open";
    key = opened.handle;
    char text[40];
    snprintf(text, sizeof text, "key 0x%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(keyOfHandle(key))));
    scratchHandle = text;
  }
  void TearDown() override {
    EXPECT_EQ(close(key), ERROR_SUCCESS) << "the scratch key did not close";
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "a native left a handle open";
  }


 public:
  ScratchKey scratch{"zavapi"};
  jlong key = 0;
  std::string scratchHandle;  // as the interposer names it
};

struct ValueCase {
  const char* what;
  DWORD type;
  std::string data;
  // Written as another program may write it, past RegSetValueExW, which
  // on Wine ends text data with a zero where it has none.
  bool otherProgram = false;
};

using NtSetValueKeyFunction = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, void*, ULONG);

// Stores the data unchanged through the native API under `path`.
bool setRawValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  auto ntSetValueKey = reinterpret_cast<NtSetValueKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
  HKEY key;
  if (ntSetValueKey == nullptr ||
      RegOpenKeyExW(HKEY_CURRENT_USER, zav_test::wide(path).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring wideName = zav_test::wide(name);
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = wideName.data();
  unicodeName.Length = static_cast<USHORT>(wideName.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  std::string copy = data;
  LONG status = ntSetValueKey(key, &unicodeName, 0, type, copy.data(), static_cast<ULONG>(copy.size()));
  RegCloseKey(key);
  return status == 0;
}

TEST_F(RegistryApiTest, EveryValueTypeIsStoredAsGivenAndReadBackExactly) {
  const std::wstring largest(1 << 19, L'\u6570');  // 1 MiB of text
  const std::vector<ValueCase> cases = {
      {"empty REG_SZ", REG_SZ, utf16Bytes(std::wstring(1, L'\0'))},
      {"REG_SZ in several scripts", REG_SZ, utf16Bytes(zav_test::textCases()[3].text + L'\0')},
      {"REG_SZ of 1 MiB", REG_SZ, utf16Bytes(largest + L'\0')},
      {"REG_SZ without its terminating zero", REG_SZ, utf16Bytes(L"no end"), true},
      {"REG_MULTI_SZ without its terminating zeros", REG_MULTI_SZ, utf16Bytes(std::wstring(L"a\0b", 3)), true},
      {"REG_SZ of an odd number of bytes", REG_SZ, utf16Bytes(L"ab").substr(0, 3)},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, utf16Bytes(std::wstring(L"%SystemRoot%\\x") + L'\0')},
      {"REG_MULTI_SZ with empty items", REG_MULTI_SZ, utf16Bytes(std::wstring(L"a\0\0b\0\0\0", 7))},
      {"empty REG_MULTI_SZ", REG_MULTI_SZ, utf16Bytes(std::wstring(1, L'\0'))},
      {"REG_DWORD", REG_DWORD, dword(0xFFFFFFFFu)},
      {"REG_QWORD", REG_QWORD, qword(0x8000000000000001ull)},
      {"empty REG_BINARY", REG_BINARY, ""},
      {"odd-length REG_BINARY with zeros", REG_BINARY, std::string("\x00\xFF\x00", 3)},
      {"REG_BINARY that just fits the stack buffer", REG_BINARY, std::string(512, '\x5A')},
      {"REG_BINARY one byte longer", REG_BINARY, std::string(513, '\x5B')},
      {"REG_BINARY of 1 MiB", REG_BINARY, std::string(1 << 20, '\x01')},
      {"empty REG_NONE", REG_NONE, ""},
      {"REG_NONE with data", REG_NONE, "\x01\x02"},
      {"a type of no name", 0x12345678, "raw"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("value ") + c.what;
    if (c.otherProgram) {
      ASSERT_TRUE(setRawValue(scratch.path(), name, c.type, c.data)) << "the other program's write failed";
    } else {
      ASSERT_EQ(set(key, name, c.type, c.data), ERROR_SUCCESS) << "the write failed";
    }
    Value read = query(key, name);
    EXPECT_EQ(read.status, ERROR_SUCCESS) << "the read failed";
    EXPECT_EQ(read.type, c.type) << "the type read back differs";
    EXPECT_TRUE(read.data == c.data) << "the data read back differs: " << read.data.size() << " bytes for "
                                     << c.data.size();
    // What any other program reads.
    HKEY direct;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, zav_test::wide(scratch.path()).c_str(), 0, KEY_READ, &direct), 0);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(direct, zav_test::wide(name).c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(direct);
    EXPECT_EQ(type, c.type) << "the registry holds another type than was written";
    EXPECT_EQ(size, c.data.size()) << "the registry holds another size than was written";
  }
}

TEST_F(RegistryApiTest, NamesInEveryScriptAndTheDefaultValue) {
  for (const zav_test::TextCase& c : zav_test::textCases()) {
    ASSERT_EQ(set(key, c.javaBytes, REG_DWORD, dword(7)), ERROR_SUCCESS) << c.what;
    EXPECT_EQ(readValue(scratch.path(), zav_test::utf8(c.text))->type, static_cast<DWORD>(REG_DWORD))
        << c.what << ": the value is not stored under the name's UTF-16 text";
  }
  ASSERT_EQ(set(key, "", REG_SZ, utf16Bytes(std::wstring(L"default") + L'\0')), ERROR_SUCCESS);
  EXPECT_EQ(query(key, "").data, utf16Bytes(std::wstring(L"default") + L'\0')) << "the unnamed value";
}

TEST_F(RegistryApiTest, MissingValuesAndKeysAreCodesNotFailures) {
  EXPECT_EQ(query(key, "absent").status, ERROR_FILE_NOT_FOUND) << "reading a missing value";
  EXPECT_EQ(deleteValue(key, "absent"), ERROR_FILE_NOT_FOUND) << "deleting a missing value";
  EXPECT_EQ(deleteKey(key, "absent"), ERROR_FILE_NOT_FOUND) << "deleting a missing key";
  EXPECT_EQ(deleteTree(key, "absent"), ERROR_FILE_NOT_FOUND) << "deleting a missing tree";
  EXPECT_EQ(open(kCurrentUser, scratch.path("absent"), 0, false).status, ERROR_FILE_NOT_FOUND) << "opening";
  ASSERT_EQ(set(key, "present", REG_DWORD, dword(1)), ERROR_SUCCESS);
  EXPECT_EQ(deleteValue(key, "present"), ERROR_SUCCESS);
  EXPECT_EQ(query(key, "present").status, ERROR_FILE_NOT_FOUND) << "a deleted value is still there";
}

TEST_F(RegistryApiTest, AKeyOpenedForReadingAsksForReadAccessOnly) {
  interposer::reset();
  Opened reading = open(kCurrentUser, scratch.path(), 0, false);
  ASSERT_EQ(reading.status, ERROR_SUCCESS);
  Opened writing = open(kCurrentUser, scratch.path(), 0, true);
  ASSERT_EQ(writing.status, ERROR_SUCCESS);
  Opened created = open(kCurrentUser, scratch.path("made\\below"), 0, true, true);
  ASSERT_EQ(created.status, ERROR_SUCCESS);
  const std::string path = scratch.path();
  EXPECT_THAT(interposer::calls(),
              ElementsAreArray({"RegOpenKeyExW(HKCU," + path + ",0x20019)", "RegOpenKeyExW(HKCU," + path + ",0x2001f)",
                                "RegCreateKeyExW(HKCU," + path + "\\made\\below,class=null,options=0,0x2001f)"}))
      << "KEY_READ (0x20019) to read, KEY_READ | KEY_WRITE (0x2001f) to write or create";
  EXPECT_TRUE(keyExists(scratch.path("made\\below"))) << "creation makes the keys above as well";
  EXPECT_NE(set(reading.handle, "x", REG_DWORD, dword(1)), ERROR_SUCCESS) << "a key opened for reading was written";
  for (jlong handle : {reading.handle, writing.handle, created.handle}) EXPECT_EQ(close(handle), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, ASubkeyOpensBelowAnOpenKey) {
  ASSERT_TRUE(createKey(scratch.path("child")));
  Opened child = open(key, "child", 0, true);
  ASSERT_EQ(child.status, ERROR_SUCCESS);
  ASSERT_EQ(set(child.handle, "v", REG_QWORD, qword(5)), ERROR_SUCCESS);
  EXPECT_EQ(readValue(scratch.path("child"), "v")->data, qword(5)) << "the value went elsewhere than to the subkey";
  EXPECT_EQ(close(child.handle), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, ViewsReachTheirOwnSideOfTheRegistry) {
  if (sizeof(void*) == 4) GTEST_SKIP() << "the 32-bit prefix has one view only";
  const std::string name = zav_test::uniqueName("zavview");
  Opened software32 = open(kLocalMachine, "Software", KEY_WOW64_32KEY, true);
  ASSERT_EQ(software32.status, ERROR_SUCCESS);
  Opened made = open(software32.handle, name, KEY_WOW64_32KEY, true, true);
  ASSERT_EQ(made.status, ERROR_SUCCESS);
  EXPECT_EQ(close(made.handle), ERROR_SUCCESS);

  auto existsIn = [&](const std::string& path, jint view) {
    Opened opened = open(kLocalMachine, path, view, false);
    if (opened.status == ERROR_SUCCESS) close(opened.handle);
    return opened.status == ERROR_SUCCESS;
  };
  EXPECT_TRUE(existsIn("Software\\Wow6432Node\\" + name, KEY_WOW64_64KEY)) << "the 32-bit view is not Wow6432Node";
  EXPECT_TRUE(existsIn("Software\\" + name, KEY_WOW64_32KEY)) << "the 32-bit view does not see its own key";
  EXPECT_FALSE(existsIn("Software\\" + name, KEY_WOW64_64KEY)) << "the 64-bit view sees a key of the 32-bit one";
  EXPECT_FALSE(existsIn("Software\\" + name, 0)) << "a 64-bit process's own view is the 64-bit one";

  EXPECT_EQ(deleteKey(software32.handle, name, KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_FALSE(existsIn("Software\\Wow6432Node\\" + name, KEY_WOW64_64KEY)) << "the key was not deleted";
  EXPECT_EQ(close(software32.handle), ERROR_SUCCESS);
  EXPECT_EQ(open(kCurrentUser, "Software", KEY_WOW64_32KEY | KEY_WOW64_64KEY, false).status,
            ERROR_INVALID_PARAMETER)
      << "both views at once";
}

// RegDeleteTreeW(handle, name) looks the name up in the process's view, not
// the handle's: a 32-bit process deleting below a 64-bit key would reach the
// 32-bit key of that name. Wine's 32-bit prefix has one view, and its
// 64-bit one looks names up below the handle's key: the calls show it.
TEST_F(RegistryApiTest, ATreeIsOpenedInItsViewAndDeletedThroughThatHandle) {
  const jint view = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const std::string name = zav_test::uniqueName("zavtreeview");
  Opened software = open(kLocalMachine, "Software", view, true);
  ASSERT_EQ(software.status, ERROR_SUCCESS);
  Opened made = open(software.handle, name + "\\inner", view, true, true);
  ASSERT_EQ(made.status, ERROR_SUCCESS);
  EXPECT_EQ(close(made.handle), ERROR_SUCCESS);
  interposer::reset();
  EXPECT_EQ(deleteTree(software.handle, name, view), ERROR_SUCCESS);
  std::vector<std::string> steps;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("RegDelete", 0) == 0 || call.rfind("RegOpenKeyExW(key", 0) == 0) {
      steps.push_back(call.substr(0, call.find('(')) + (call.find(name) == std::string::npos ? "" : " " + name) +
                      ((call.find(",0x") != std::string::npos &&
                        (std::stoul(call.substr(call.rfind(",0x") + 1), nullptr, 16) & static_cast<unsigned>(view)))
                           ? " in its view"
                           : ""));
    }
  }
  // No name is looked up again in the process's own view (RegDeleteTreeW or
  // RegDeleteKeyExW by name): each key is opened in Java's view and deleted
  // through its handle.
  EXPECT_THAT(steps, ::testing::ElementsAre("RegOpenKeyExW " + name + " in its view",  // the guard's look
                                            "RegOpenKeyExW " + name + " in its view", "RegOpenKeyExW in its view"))
      << "each key of the tree opened in Java's view and deleted through that handle";
  Opened gone = open(software.handle, name, view, false);
  EXPECT_EQ(gone.status, ERROR_FILE_NOT_FOUND) << "the tree is still there";
  if (gone.status == ERROR_SUCCESS) {
    close(gone.handle);
    HKEY left;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | static_cast<REGSAM>(view), &left) ==
        ERROR_SUCCESS) {
      RegDeleteTreeW(left, zav_test::wide(name).c_str());
      RegDeleteKeyExW(left, zav_test::wide(name).c_str(), static_cast<REGSAM>(view), 0);
      RegCloseKey(left);
    }
  }
  EXPECT_EQ(close(software.handle), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, ATreeGoesWholeAndAKeyWithSubkeysStays) {
  for (const char* path : {"tree\\a\\deep", "tree\\b"}) ASSERT_TRUE(createKey(scratch.path(path)));
  ASSERT_TRUE(regkey_test::setValue(scratch.path("tree\\a"), "v", REG_SZ, "x"));
  EXPECT_NE(deleteKey(key, "tree"), ERROR_SUCCESS) << "a key with subkeys was deleted on its own";
  EXPECT_TRUE(keyExists(scratch.path("tree\\a\\deep")));
  EXPECT_EQ(deleteTree(key, "tree"), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(scratch.path("tree"))) << "the tree's top key is left";
  EXPECT_EQ(deleteTree(key, ""), ERROR_INVALID_PARAMETER) << "an empty name would empty the open key itself";
  ASSERT_TRUE(createKey(scratch.path("leaf")));
  EXPECT_EQ(deleteKey(key, "leaf"), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(scratch.path("leaf")));
}

TEST_F(RegistryApiTest, ListingsGiveEveryNameWithItsType) {
  EXPECT_THAT(values(key).entries, IsEmpty()) << "an empty key";
  EXPECT_THAT(subkeys(key).entries, IsEmpty()) << "an empty key";
  std::vector<Entry> expectedValues;
  std::vector<Entry> expectedKeys;
  DWORD type = 0;
  for (const zav_test::TextCase& c : zav_test::textCases()) {
    const std::string name = zav_test::utf8(c.text);
    ASSERT_TRUE(regkey_test::setValue(scratch.path(), name, type, "1"));
    expectedValues.push_back({name, type++});
    ASSERT_TRUE(createKey(scratch.path(name)));
    expectedKeys.push_back({name, REG_NONE});
  }
  const std::string longValue(16383, 'v');  // the longest a value name may be
  const std::string longKey(255, 'k');
  ASSERT_TRUE(regkey_test::setValue(scratch.path(), longValue, 0x7FFF0001, ""));
  expectedValues.push_back({longValue, 0x7FFF0001});
  ASSERT_TRUE(createKey(scratch.path(longKey)));
  expectedKeys.push_back({longKey, REG_NONE});

  for (auto [listing, expected, what] : {std::tuple{values(key), expectedValues, "values"},
                                         std::tuple{subkeys(key), expectedKeys, "subkeys"}}) {
    EXPECT_EQ(listing.status, ERROR_SUCCESS) << what;
    std::sort(listing.entries.begin(), listing.entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(listing.entries, ElementsAreArray(expected)) << "the listing of " << what;
  }
}

TEST_F(RegistryApiTest, AListingReservesForTheNamesItReadsNotTheLongestTimesTheCount) {
  // A few hundred short names and one of the 16,383 characters a value
  // name may have: memory reserved from the longest name times the count
  // would be 6.6 MB here, and 655 MB for 20,000 values, which fails in a
  // 32-bit process.
  constexpr int kShortNames = 200;
  for (int i = 0; i < kShortNames; ++i) {
    ASSERT_TRUE(regkey_test::setValue(scratch.path(), "v" + std::to_string(i), REG_DWORD, dword(1)));
  }
  ASSERT_TRUE(regkey_test::setValue(scratch.path(), std::string(16383, 'n'), REG_DWORD, dword(1)));
  constexpr size_t kMiB = 1 << 20;
  interposer::reset();
  Listing listing = values(key);
  EXPECT_EQ(listing.status, ERROR_SUCCESS);
  EXPECT_EQ(listing.entries.size(), static_cast<size_t>(kShortNames + 1)) << "names missing from the listing";
  EXPECT_LT(interposer::largestAllocation(), kMiB)
      << "a listing of about 40,000 characters of names reserved a block of " << interposer::largestAllocation()
      << " bytes";
}

TEST_F(RegistryApiTest, KeyInformationCountsAndDates) {
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  ASSERT_TRUE(createKey(scratch.path("abc")));
  ASSERT_EQ(set(key, "name", REG_BINARY, std::string(40, 'x')), ERROR_SUCCESS);
  auto [status, fields] = info(key);
  ASSERT_EQ(status, ERROR_SUCCESS);
  EXPECT_EQ(fields[0], 1) << "subkeys";
  EXPECT_EQ(fields[1], 1) << "values";
  EXPECT_EQ(fields[2], 3) << "longest subkey name";
  EXPECT_EQ(fields[3], 4) << "longest value name";
  EXPECT_EQ(fields[4], 40) << "longest value data";
  const jlong start = static_cast<jlong>((static_cast<ULONGLONG>(before.dwHighDateTime) << 32) | before.dwLowDateTime);
  constexpr jlong kMinute = 60LL * 10000000;
  EXPECT_GT(fields[5], start - kMinute) << "the last write time is not of this test";
  EXPECT_LT(fields[5], start + kMinute) << "the last write time is not of this test";
}

TEST_F(RegistryApiTest, AWaitSeesAChangeAndOnlyAChange) {
  // The change comes from a thread of its own while the native waits.
  // Each change writes new data: Wine reports no change for a write of
  // the data a value already holds.
  int changes = 0;
  auto changeLater = [&changes](const std::string& path) {
    return std::thread([path, data = std::to_string(++changes)] {
      Sleep(100);
      regkey_test::setValue(path, "changed", REG_SZ, data);
    });
  };
  ASSERT_TRUE(createKey(scratch.path("sub")));
  struct WaitCase {
    const char* what;
    std::string changedKey;  // empty: no change
    bool subtree;
    jint expected;
  };
  const std::vector<WaitCase> cases = {
      {"a value set in the key", scratch.path(), false, ERROR_SUCCESS},
      {"no change", "", false, WAIT_TIMEOUT},
      {"a change in a subkey, key only", scratch.path("sub"), false, WAIT_TIMEOUT},
      {"a change in a subkey, with its subtree", scratch.path("sub"), true, ERROR_SUCCESS},
  };
  for (const WaitCase& c : cases) {
    const jint timeout = c.expected == ERROR_SUCCESS ? 10000 : 500;
    std::thread changer = c.changedKey.empty() ? std::thread() : changeLater(c.changedKey);
    const auto start = std::chrono::steady_clock::now();
    const jint result = waitForChange(key, c.subtree, timeout);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (changer.joinable()) changer.join();
    EXPECT_EQ(result, c.expected) << c.what << " (0: a change, 258: none within the timeout)";
    if (c.expected == WAIT_TIMEOUT) {
      EXPECT_GE(waited.count(), timeout - 20) << c.what << ": ended before its timeout";
    }
  }
}

TEST_F(RegistryApiTest, EndingAKeysWaitsEndsTheWaitInProgressAndEachLaterOneUntilTheKeyCloses) {
  // Java ends the waits of a key before it closes it: a close must not wait
  // for as long as a wait runs.
  constexpr jint kLongWait = 60000;  // far beyond the test; the result tells whether it ran out
  std::atomic<jint> ended{-1};
  std::thread waiter([&] {
    ApiCalls other;
    ended = other.waitForChange(key, false, kLongWait);
  });
  // Ended once the wait has registered for changes, so that it is in progress.
  while (interposer::callCount("RegNotifyChangeKeyValue") == 0 && ended == -1) Sleep(10);
  EXPECT_EQ(endWaits(key), ERROR_SUCCESS);
  waiter.join();
  EXPECT_EQ(ended, ERROR_OPERATION_ABORTED) << "the wait in progress did not end (258: it ran out)";
  EXPECT_EQ(waitForChange(key, false, kLongWait), ERROR_OPERATION_ABORTED) << "a wait that starts later";

  // Once the key is closed, its handle's value may name another key: the
  // waits of that one are not ended.
  EXPECT_EQ(close(key), ERROR_SUCCESS);
  Opened again = open(kCurrentUser, scratch.path());
  ASSERT_EQ(again.status, ERROR_SUCCESS);
  key = again.handle;
  EXPECT_EQ(waitForChange(key, false, 0), WAIT_TIMEOUT) << "a wait on a key opened after the close";
}

TEST_F(RegistryApiTest, KeysOfTheRegistrysOwnStructureAreNotDeleted) {
  // Every deletion call fails without Windows, so that a refusal missed
  // costs nothing: the test sees which calls were made.
  constexpr DWORD kInjected = ERROR_GEN_FAILURE;
  constexpr jint kAllowSystemKey = 0x1;
  Opened software = open(kLocalMachine, "Software", 0, false);
  Opened softwareBelowRoot = open(kLocalMachine, "", 0, false);
  Opened user = open(kCurrentUser, "", 0, false);
  Opened users = open(handleOfKey(HKEY_USERS), "", 0, false);
  Opened classes = open(handleOfKey(HKEY_CLASSES_ROOT), "", 0, false);
  for (const Opened& opened : {software, softwareBelowRoot, user, users, classes}) {
    ASSERT_EQ(opened.status, ERROR_SUCCESS) << "a key of the test did not open";
  }
  ASSERT_TRUE(regkey_test::createKey("Software\\Classes\\zavclass"));
  HKEY machineClass;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\zavclass", 0, nullptr, 0, KEY_READ, nullptr,
                            &machineClass, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(machineClass);
  // Wine keeps CurrentControlSet as a key of its own; Windows' numbered sets are made here.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet007\\Services", 0, nullptr, 0, KEY_READ, nullptr,
                            &machineClass, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(machineClass);
  struct Case {
    const char* what;
    jlong parent;
    std::string subkey;
    jint view;
  };
  std::vector<Case> cases = {
      {"HKLM\\Software", softwareBelowRoot.handle, "Software", 0},
      {"HKLM\\SOFTWARE in capitals, trailing backslash", softwareBelowRoot.handle, "SOFTWARE\\", 0},
      {"HKLM\\System", softwareBelowRoot.handle, "System", 0},
      {"HKLM\\Software\\Microsoft", software.handle, "Microsoft", 0},
      {"HKLM\\Software\\Microsoft from the root, doubled backslash", softwareBelowRoot.handle, "software\\\\MICROSOFT",
       0},
      {"HKLM\\Software\\Classes", software.handle, "Classes", 0},
      {"HKLM\\Software\\Policies", software.handle, "Policies", 0},
      {"HKLM\\Software\\Clients", software.handle, "Clients", 0},
      {"HKCU\\Software", user.handle, "Software", 0},
      {"HKCU\\Software\\Microsoft", user.handle, "Software\\Microsoft", 0},
      {"HKCU\\Software\\Classes\\zavclass, which HKCR shows", user.handle, "Software\\Classes\\zavclass", 0},
      {"HKCU\\Environment", user.handle, "Environment", 0},
      {"HKU\\.DEFAULT", users.handle, ".DEFAULT", 0},
      {"HKCR\\zavclass", classes.handle, "zavclass", 0},
      {"HKLM\\SYSTEM\\CurrentControlSet", softwareBelowRoot.handle, "SYSTEM\\CurrentControlSet", 0},
      {"HKLM\\SYSTEM\\ControlSet007", softwareBelowRoot.handle, "SYSTEM\\ControlSet007", 0},
      {"HKLM\\SYSTEM\\CurrentControlSet\\Services", softwareBelowRoot.handle, "SYSTEM\\CurrentControlSet\\Services", 0},
      {"...\\Services in other capitals, doubled and trailing backslashes", softwareBelowRoot.handle,
       "system\\\\currentcontrolset\\SERVICES\\", 0},
      {"HKLM\\SYSTEM\\ControlSet007\\Services", softwareBelowRoot.handle, "SYSTEM\\ControlSet007\\Services", 0},
      {"HKLM\\SYSTEM\\CurrentControlSet\\Control", softwareBelowRoot.handle, "SYSTEM\\CurrentControlSet\\Control", 0},
      {"HKLM\\SYSTEM\\CurrentControlSet\\Enum", softwareBelowRoot.handle, "SYSTEM\\CurrentControlSet\\Enum", 0},
      {"HKLM\\SYSTEM\\CurrentControlSet\\Services in the 32-bit view", softwareBelowRoot.handle,
       "SYSTEM\\CurrentControlSet\\Services", KEY_WOW64_32KEY},
      {"HKLM\\SYSTEM\\CurrentControlSet\\Control in the 64-bit view", softwareBelowRoot.handle,
       "SYSTEM\\CurrentControlSet\\Control", KEY_WOW64_64KEY},
  };
  // The 32-bit prefix has one view only, and no Wow6432Node.
  if (sizeof(void*) == 8) {
    cases.push_back({"HKLM\\Software\\Wow6432Node", software.handle, "Wow6432Node", 0});
    cases.push_back({"HKLM\\Software\\Microsoft in the 32-bit view", software.handle, "Microsoft", KEY_WOW64_32KEY});
    cases.push_back({"HKLM\\Software in the 32-bit view", softwareBelowRoot.handle, "Software", KEY_WOW64_32KEY});
  }
  for (const Case& c : cases) {
    for (bool tree : {false, true}) {
      if (tree && c.view != 0) continue;  // a tree goes in its parent's view
      interposer::reset();
      // A tree is deleted key by key after its subkeys are listed: the listing fails first.
      refuseEveryKeyDeletion(kInjected);
      const jint status = tree ? deleteTree(c.parent, c.subkey) : deleteKey(c.parent, c.subkey, c.view);
      EXPECT_EQ(status, ERROR_REQUEST_REFUSED) << c.what << (tree ? ", as a tree" : ", as a key") << " was not refused";
      EXPECT_EQ(keyDeletionsTried(), 0) << c.what << ": a deletion was attempted";
      // Asked for, the deletion goes ahead (and fails as injected).
      const jint allowed = tree ? deleteTree(c.parent, c.subkey, kAllowSystemKey)
                                : deleteKey(c.parent, c.subkey, c.view | kAllowSystemKey);
      EXPECT_EQ(allowed, static_cast<jint>(kInjected)) << c.what << ": the deletion asked for was not made";
    }
  }
  interposer::reset();
  // An ordinary key deep enough goes, however its path is spelled.
  for (const char* path : {"a\\b", "c\\d"}) ASSERT_TRUE(createKey(scratch.path(path)));
  EXPECT_EQ(deleteKey(key, "A\\B"), ERROR_SUCCESS);
  EXPECT_EQ(deleteTree(key, "c"), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(scratch.path("a\\b")));
  EXPECT_FALSE(keyExists(scratch.path("c")));
  EXPECT_EQ(deleteKey(key, "absent"), ERROR_FILE_NOT_FOUND);
  // A service's own key, below Services, is not part of the structure.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\zavguard", 0, nullptr, 0,
                            KEY_READ, nullptr, &machineClass, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(machineClass);
  EXPECT_EQ(deleteTree(softwareBelowRoot.handle, "SYSTEM\\CurrentControlSet\\Services\\zavguard"), ERROR_SUCCESS);
  EXPECT_FALSE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\zavguard", 0, KEY_READ,
                             &machineClass) == ERROR_SUCCESS);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\zavclass");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\zavclass");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet007");
  for (const Opened& opened : {software, softwareBelowRoot, user, users, classes}) close(opened.handle);
}

// A link below a key (REG_OPTION_CREATE_LINK), as a service's account can
// make below its settings key: \REGISTRY\MACHINE\<target>.
bool makeLink(const wchar_t* link, const std::wstring& target) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, link, 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring path = L"\\REGISTRY\\MACHINE\\" + target;
  // REG_LINK data has no terminating zero.
  const LONG set = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(path.data()),
                                  static_cast<DWORD>(path.size() * sizeof(wchar_t)));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

// Deletes the link at `path` below HKLM as itself, past the natives.
bool deleteLink(const wchar_t* path) {
  HKEY link;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, REG_OPTION_OPEN_LINK, DELETE, &link) != ERROR_SUCCESS) return false;
  using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
  const auto erase = reinterpret_cast<NtDeleteKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  const bool deleted = erase(link) >= 0;
  RegCloseKey(link);
  return deleted;
}

bool machineKeyExists(const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(RegistryApiTest, ATreeIsDeletedWithoutFollowingItsLinks) {
  // A name of its own: what a failed run left behind is not in the way.
  const std::string name = zav_test::uniqueName("zavlinks");
  const std::wstring base = L"Software\\" + zav_test::wide(name);
  for (const wchar_t* path : {L"\\victim\\kept\\deeper", L"\\tree\\plain\\x", L"\\tree\\decoy\\x"}) {
    HKEY made;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + path).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &made,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(made);
  }
  ASSERT_TRUE(makeLink((base + L"\\tree\\plain\\link").c_str(), base + L"\\victim"));
  ASSERT_TRUE(makeLink((base + L"\\tree\\link").c_str(), base + L"\\victim"));
  ASSERT_TRUE(makeLink((base + L"\\rootlink").c_str(), base + L"\\victim"));
  ASSERT_TRUE(machineKeyExists((base + L"\\tree\\link\\kept").c_str())) << "the link does not lead to its target";
  // A plain key with subkeys that holds the value a link holds, as a service's account can make one.
  const std::wstring linked = L"\\REGISTRY\\MACHINE\\" + base + L"\\victim";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, (base + L"\\tree\\decoy").c_str(), L"SymbolicLinkValue", REG_LINK,
                            linked.data(), static_cast<DWORD>(linked.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  Opened software = open(kLocalMachine, "Software", 0, false);
  ASSERT_EQ(software.status, ERROR_SUCCESS);

  // A tree with links at two depths and a key that only looks like one, and a tree that is a link itself.
  EXPECT_EQ(deleteTree(software.handle, name + "\\tree"), ERROR_SUCCESS);
  EXPECT_FALSE(machineKeyExists((base + L"\\tree").c_str())) << "the tree is left";
  EXPECT_EQ(deleteTree(software.handle, name + "\\rootlink"), ERROR_SUCCESS);
  EXPECT_FALSE(machineKeyExists((base + L"\\rootlink").c_str())) << "the link is left";
  EXPECT_TRUE(machineKeyExists((base + L"\\victim\\kept\\deeper").c_str()))
      << "a deletion followed a link and deleted what it names";

  close(software.handle);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
}

// A key that is itself a link, as a service's account can make one below
// its settings key: deleting it by name would delete what it names, when
// that has no subkeys.
TEST_F(RegistryApiTest, AKeyThatIsALinkIsDeletedAsALink) {
  const std::string name = zav_test::uniqueName("zavkeylink");
  const std::wstring base = L"Software\\" + zav_test::wide(name);
  HKEY made;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\victim").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &made, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(made, L"kept", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"yes"), sizeof L"yes");
  RegCloseKey(made);
  ASSERT_TRUE(makeLink((base + L"\\link").c_str(), base + L"\\victim"));
  Opened software = open(kLocalMachine, "Software", 0, false);
  ASSERT_EQ(software.status, ERROR_SUCCESS);

  EXPECT_EQ(deleteKey(software.handle, name + "\\link"), ERROR_SUCCESS);
  EXPECT_TRUE(machineKeyExists((base + L"\\victim").c_str())) << "the deletion followed the link";
  HKEY link;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\link").c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &link),
            ERROR_SUCCESS)
      << "the link is left";
  EXPECT_EQ(interposer::callCount("RegDeleteKeyExW"), 0) << "a name looked up again may lead through a link";
  EXPECT_EQ(deleteKey(software.handle, name + "\\victim"), ERROR_SUCCESS) << "an ordinary key";
  EXPECT_FALSE(machineKeyExists((base + L"\\victim").c_str()));

  close(software.handle);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, base.c_str());
}

TEST_F(RegistryApiTest, ExpansionUsesTheProcessEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZAV_EXPAND", L"caf\u00E9"));
  const std::string longValue(30000, 'e');  // near the 32,767 characters a variable may hold
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZAV_LONG", zav_test::wide(longValue).c_str()));
  struct ExpandCase {
    std::string text;
    std::string expected;
  };
  for (const ExpandCase& c : std::vector<ExpandCase>{{"%ZAV_EXPAND%\\x", "caf\xC3\xA9\\x"},
                                                     {"%ZAV_UNSET_VARIABLE%", "%ZAV_UNSET_VARIABLE%"},
                                                     {"", ""},
                                                     {"<%ZAV_LONG%>", "<" + longValue + ">"}}) {
    auto [status, text] = expand(c.text);
    EXPECT_EQ(status, ERROR_SUCCESS) << c.text;
    EXPECT_TRUE(text == c.expected) << "\"" << c.text.substr(0, 40) << "\" expanded to \"" << text.substr(0, 40)
                                    << "\"";
  }
}

// --- failures of the Windows calls ----------------------------------------------------

struct FailureCase {
  const char* what;
  const char* function;
  int nth;
  std::function<jint(RegistryApiTest&)> call;
};

TEST_F(RegistryApiTest, EachFailingWindowsCallGivesItsCodeAndLeavesNothingOpen) {
  ASSERT_EQ(set(key, "big", REG_BINARY, std::string(2000, 'b')), ERROR_SUCCESS);
  ASSERT_TRUE(createKey(scratch.path("sub\\deeper")));
  const std::vector<FailureCase> cases = {
      {"open", "RegOpenKeyExW", 1, [](RegistryApiTest& t) { return t.open(t.key, "sub").status; }},
      {"create", "RegCreateKeyExW", 1, [](RegistryApiTest& t) { return t.open(t.key, "new", 0, true, true).status; }},
      {"close", "RegCloseKey", 1,
       [](RegistryApiTest& t) {
         Opened opened = t.open(t.key, "sub");
         jint status = t.close(opened.handle);
         t.close(opened.handle);  // the real close, now that the planned failure is spent
         return status;
       }},
      {"read", "RegQueryValueExW", 1, [](RegistryApiTest& t) { return t.query(t.key, "big").status; }},
      {"read of long data, second call", "RegQueryValueExW", 2,
       [](RegistryApiTest& t) { return t.query(t.key, "big").status; }},
      {"write", "RegSetValueExW", 1, [](RegistryApiTest& t) { return t.set(t.key, "w", REG_DWORD, dword(1)); }},
      {"value deletion", "RegDeleteValueW", 1, [](RegistryApiTest& t) { return t.deleteValue(t.key, "big"); }},
      {"key deletion", "NtDeleteKey", 1, [](RegistryApiTest& t) { return t.deleteKey(t.key, "sub\\deeper"); }},
      {"tree deletion, its listing", "RegEnumKeyExW", 1, [](RegistryApiTest& t) { return t.deleteTree(t.key, "sub"); }},
      {"key information", "RegQueryInfoKeyW", 1, [](RegistryApiTest& t) { return t.info(t.key).first; }},
      {"subkey listing, counts", "RegQueryInfoKeyW", 1, [](RegistryApiTest& t) { return t.subkeys(t.key).status; }},
      {"subkey listing, a name", "RegEnumKeyExW", 1, [](RegistryApiTest& t) { return t.subkeys(t.key).status; }},
      {"value listing, counts", "RegQueryInfoKeyW", 1, [](RegistryApiTest& t) { return t.values(t.key).status; }},
      {"value listing, a name", "RegEnumValueW", 1, [](RegistryApiTest& t) { return t.values(t.key).status; }},
      {"wait, its own handle", "RegOpenKeyExW", 1, [](RegistryApiTest& t) { return t.waitForChange(t.key, false, 0); }},
      {"wait, its end's event", "CreateEventW", 1, [](RegistryApiTest& t) { return t.waitForChange(t.key, false, 0); }},
      {"wait, the change's event", "CreateEventW", 2,
       [](RegistryApiTest& t) { return t.waitForChange(t.key, false, 0); }},
      {"wait, notification", "RegNotifyChangeKeyValue", 1,
       [](RegistryApiTest& t) { return t.waitForChange(t.key, false, 0); }},
      {"wait, the wait", "WaitForMultipleObjects", 1,
       [](RegistryApiTest& t) { return t.waitForChange(t.key, false, 0); }},
      {"expansion, size", "ExpandEnvironmentStringsW", 1, [](RegistryApiTest& t) { return t.expand("%PATH%").first; }},
      {"expansion, text", "ExpandEnvironmentStringsW", 2, [](RegistryApiTest& t) { return t.expand("%PATH%").first; }},
  };
  constexpr DWORD kInjected = ERROR_ACCESS_DENIED;
  for (const FailureCase& c : cases) {
    interposer::reset();
    interposer::failCall(c.function, kInjected, c.nth);
    const jint status = c.call(*this);
    EXPECT_EQ(status, static_cast<jint>(kInjected)) << c.what << ": the failure of " << c.function << " (call "
                                                    << c.nth << ") was not reported with its code";
    EXPECT_THAT(interposer::calls(), ::testing::Contains(::testing::StartsWith(std::string(c.function) + "(")))
        << c.what << ": " << c.function << " was never called";
    // The scratch key is the test's own; anything else is a leak.
    EXPECT_THAT(interposer::openHandles(), ::testing::ElementsAre(scratchHandle)) << c.what << ": a handle was left open after " << c.function << " failed";
  }
}

TEST_F(RegistryApiTest, AStatusArrayTooShortEndsTheCallWithTheVmsExceptionAndNoLeak) {
  jlongArray empty = static_cast<jlongArray>(vm.array('J', {}));
  vm.invoke([&] { natives.open(vm.env(), cls, key, vm.str(""), 0, JNI_FALSE, JNI_FALSE, empty); });
  EXPECT_EQ(vm.pendingExceptionClass(), "java/lang/ArrayIndexOutOfBoundsException");
  jintArray shortStatus = static_cast<jintArray>(vm.array('I', {0}));
  ASSERT_EQ(set(key, "v", REG_DWORD, dword(1)), ERROR_SUCCESS);
  jbyteArray data = vm.invoke([&] { return natives.queryValue(vm.env(), cls, key, vm.str("v"), shortStatus); });
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(vm.pendingExceptionClass(), "java/lang/ArrayIndexOutOfBoundsException")
      << "the type has no room, which the VM reports";
  vm.clearException();
}

// --- another machine ------------------------------------------------------------------

// This computer's own name, which Windows (and Wine) reach through the remote
// registry's code path.
std::string computerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? zav_test::utf8(name) : std::string();
}

std::string machineKeyPath(const std::string& subkey) { return "Software\\" + subkey; }

TEST_F(RegistryApiTest, AKeyOfThisComputerReachedByItsNameIsWrittenAndReadThroughItsConnectedRoot) {
  const std::string name = computerName();
  ASSERT_FALSE(name.empty()) << "GetComputerNameW failed";
  for (const std::string& machine : {name, "\\\\" + name}) {
    SCOPED_TRACE(machine);
    interposer::reset();
    const std::string path = machineKeyPath(zav_test::uniqueName("zav-remote"));
    Opened root = connect(machine.c_str(), kLocalMachine);
    ASSERT_EQ(root.status, ERROR_SUCCESS) << "the connection to " << machine << " failed";
    Opened created = open(root.handle, path, 0, true, true);
    ASSERT_EQ(created.status, ERROR_SUCCESS) << "no key created below the connected root";
    EXPECT_EQ(close(root.handle), ERROR_SUCCESS) << "the connected root did not close";
    EXPECT_EQ(set(created.handle, "Port", REG_DWORD, dword(8080)), ERROR_SUCCESS)
        << "the key stays usable once its connected root is closed";
    Value read = query(created.handle, "Port");
    EXPECT_EQ(read.status, ERROR_SUCCESS);
    EXPECT_EQ(read.data, dword(8080)) << "read back through the connected root";
    EXPECT_EQ(close(created.handle), ERROR_SUCCESS);

    DWORD port = 0;
    DWORD size = sizeof port;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, zav_test::wide(path).c_str(), L"Port", RRF_RT_REG_DWORD, nullptr,
                           &port, &size),
              ERROR_SUCCESS)
        << "the value is not in this machine's HKLM";
    EXPECT_EQ(port, 8080u);
    EXPECT_EQ(interposer::callCount("RegConnectRegistryW"), 1);
    EXPECT_THAT(interposer::calls(), ::testing::Contains("RegConnectRegistryW(" + machine + ",HKLM)"))
        << "the machine name reaches RegConnectRegistryW as given";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, zav_test::wide(path).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, zav_test::wide(path).c_str());
  }
}

TEST_F(RegistryApiTest, ConnectionsThatWindowsRefusesGiveItsCodeAndLeaveNothingOpen) {
  struct Case {
    const char* what;
    const char* machine;
    jlong root;
    const char* injected;  // null: Windows (Wine) answers
    DWORD injectedCode;
    jint expected;
    int connectCalls;
  };
  const Case cases[] = {
      {"this machine, HKU", nullptr, handleOfKey(HKEY_USERS), nullptr, 0, ERROR_SUCCESS, 1},
      {"HKCU, which Windows does not connect to", "\\\\zav-no-such-host", kCurrentUser, nullptr, 0,
       ERROR_INVALID_PARAMETER, 0},
      {"HKCR", nullptr, handleOfKey(HKEY_CLASSES_ROOT), nullptr, 0, ERROR_INVALID_PARAMETER, 0},
      {"a host whose name does not resolve", "\\\\zav-no-such-host", kLocalMachine, nullptr, 0, ERROR_BAD_NETPATH, 1},
      {"a host that does not answer", "\\\\zav-silent", kLocalMachine, "RegConnectRegistryW", RPC_S_SERVER_UNAVAILABLE,
       RPC_S_SERVER_UNAVAILABLE, 1},
      {"a host that refuses the caller", "\\\\zav-closed", kLocalMachine, "RegConnectRegistryW", ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    interposer::reset();
    if (c.injected != nullptr) interposer::failCall(c.injected, c.injectedCode);
    Opened root = connect(c.machine, c.root);
    EXPECT_EQ(root.status, c.expected);
    EXPECT_EQ(interposer::callCount("RegConnectRegistryW"), c.connectCalls);
    if (root.status == ERROR_SUCCESS) {
      EXPECT_EQ(close(root.handle), ERROR_SUCCESS);
    } else {
      EXPECT_EQ(root.handle, 0) << "a failed connection hands Java no handle";
    }
    EXPECT_EQ(interposer::openHandles().size(), 1u) << "only the scratch key is open";
  }
}

// Windows' handles of a connected registry are RPC handles: NtQueryKey and
// RegNotifyChangeKeyValue refuse them (the interposer makes this computer's
// own, which Wine gives as local ones, behave so).
TEST_F(RegistryApiTest, KeysOfAConnectedRegistryAreJudgedByThePathTheyWereOpenedByAndNotWatched) {
  const std::string machine = "\\\\" + computerName();
  Opened root = connect(machine.c_str(), kLocalMachine);
  ASSERT_EQ(root.status, ERROR_SUCCESS);
  const std::string path = machineKeyPath(zav_test::uniqueName("zav-remote-delete"));
  Opened parent = open(root.handle, path, 0, true, true);
  ASSERT_EQ(parent.status, ERROR_SUCCESS);
  for (const char* made : {"leaf", "tree\\a\\deep"}) {
    Opened child = open(parent.handle, made, 0, true, true);
    ASSERT_EQ(child.status, ERROR_SUCCESS);
    close(child.handle);
  }
  const std::wstring base = zav_test::wide(path);
  HKEY victim;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\victim").c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &victim, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(victim);
  ASSERT_TRUE(makeLink((base + L"\\link").c_str(), base + L"\\victim"));
  ASSERT_TRUE(makeLink((base + L"\\tree\\a\\link").c_str(), base + L"\\victim"));
  interposer::reset();
  EXPECT_EQ(deleteKey(parent.handle, "leaf"), ERROR_SUCCESS) << "a key below a connected root";
  // A key there can be deleted by its name alone, which follows a link: a link is refused.
  for (bool tree : {false, true}) {
    EXPECT_EQ(tree ? deleteTree(parent.handle, "link") : deleteKey(parent.handle, "link"), ERROR_NOT_SUPPORTED)
        << (tree ? "a tree that is a link" : "a key that is a link");
  }
  EXPECT_EQ(deleteTree(parent.handle, "tree"), ERROR_NOT_SUPPORTED) << "a tree with a link";
  EXPECT_TRUE(machineKeyExists((base + L"\\victim").c_str())) << "a deletion followed a link";
  ASSERT_TRUE(deleteLink((base + L"\\tree\\a\\link").c_str()));
  EXPECT_EQ(deleteTree(parent.handle, "tree"), ERROR_SUCCESS) << "a tree below a connected root";
  EXPECT_EQ(deleteKey(parent.handle, "absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(interposer::calls(), ::testing::Not(::testing::Contains(::testing::HasSubstr("remote key"))))
      << "an Nt* function was called on a connected registry's key, which Windows refuses";

  Opened software = open(root.handle, "software\\\\", 0, true);
  ASSERT_EQ(software.status, ERROR_SUCCESS);
  struct Case {
    const char* what;
    jlong parent;
    const char* subkey;
    jint view;
  };
  const Case cases[] = {
      {"HKLM\\SOFTWARE", root.handle, "SOFTWARE\\", 0},
      {"HKLM\\Software\\Microsoft, spelled oddly", software.handle, "MICROSOFT\\\\", 0},
      {"HKLM\\Software\\Classes\\txtfile", root.handle, "Software\\\\Classes\\txtfile", 0},
      {"HKLM\\Software\\Clients in the 32-bit view", software.handle, "Clients", KEY_WOW64_32KEY},
  };
  for (const Case& c : cases) {
    for (bool tree : {false, true}) {
      interposer::reset();
      refuseEveryKeyDeletion(ERROR_GEN_FAILURE);
      const jint status = tree ? deleteTree(c.parent, c.subkey, c.view) : deleteKey(c.parent, c.subkey, c.view);
      EXPECT_EQ(status, ERROR_REQUEST_REFUSED) << c.what << (tree ? ", as a tree" : ", as a key");
      EXPECT_EQ(keyDeletionsTried(), 0) << c.what;
    }
  }
  interposer::reset();
  EXPECT_EQ(waitForChange(parent.handle, false, 0), ERROR_INVALID_HANDLE) << "Windows watches no remote key";
  EXPECT_EQ(interposer::callCount("RegNotifyChangeKeyValue"), 0) << "refused before Windows is asked";
  for (jlong handle : {software.handle, parent.handle, root.handle}) EXPECT_EQ(close(handle), ERROR_SUCCESS);
  deleteLink((base + L"\\link").c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, zav_test::wide(path).c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, zav_test::wide(path).c_str());
}

}  // namespace
