// The error record, the PATH query, text handed to Java, names refused for
// holding U+0000, and the diagnostic log.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "interposer.h"
#include "jni_double.h"
#include "registry_api_double.h"
#include "regkey_double.h"
#include "service_fixture.h"
#include "text_cases.h"
#include "zav_module.h"
#include "zav_natives.h"

using namespace zav_test;
using jni_double::Vm;

namespace {

// The exports these tests call: the description and PATH natives of both classes, and SCM's
// _deleteService, whose failure writes the error record. The last number is the argument bytes of
// the 32-bit stdcall name.
struct Natives {
  StringNative scmDescription = native<StringNative>("SCM", "_getLastErrorDescription", 8);
  StringNative regDescription = native<StringNative>("Win32RegKey", "_getLastErrorDescription", 8);
  StringNative scmPath = native<StringNative>("SCM", "_getPathVariable", 8);
  StringNative regPath = native<StringNative>("Win32RegKey", "_getPathVariable", 8);
  BooleanStringNative deleteService = native<BooleanStringNative>("SCM", "_deleteService", 12);
};

// Gives each test a JNI double with an SCM and a Win32RegKey object, so both classes' natives can
// be called on the same record.
class BridgeTest : public ::testing::Test {
 protected:
  Natives natives;
  Vm vm;
  jobject scm = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/SCM"));
  jobject regKey = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/Win32RegKey"));

  // Calls a description native through the double; a null result becomes "<null>", which no
  // expected text equals, so the failure shows.
  std::string description(StringNative function, jobject self) {
    jstring result = vm.invoke([&] { return function(vm.env(), self); });
    return result == nullptr ? "<null>" : vm.text(result);
  }
};

// Runs first in this program: nothing has failed yet.
TEST_F(BridgeTest, DescriptionIsEmptyBeforeAnyFailure) {
  EXPECT_EQ(description(natives.scmDescription, scm), "");
  EXPECT_EQ(description(natives.regDescription, regKey), "");
}

TEST_F(BridgeTest, BothClassesReadTheSameRecord) {
  // Deleting a service that does not exist fails, and the record gets the message with Windows'
  // text for ERROR_SERVICE_DOES_NOT_EXIST.
  jboolean result = vm.invoke([&] { return natives.deleteService(vm.env(), scm, vm.str("no such service here")); });
  ASSERT_EQ(result, JNI_FALSE);
  std::string expected = "Can't open service. " + systemText(ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(description(natives.scmDescription, scm), expected);
  // The Win32RegKey native reads back the text SCM's failure wrote, so one record serves both
  // classes.
  EXPECT_EQ(description(natives.regDescription, regKey), expected);
}

TEST(ErrorRecord, DescriptionsWithAndWithoutSystemText) {
  Vm vm;
  jobject scm = vm.newObject(vm.defineClass("SCM"));
  // Reads the record through getLastErrorDescription directly; scm is captured but unused.
  auto read = [&] { return vm.text(vm.invoke([&] { (void)scm; return getLastErrorDescription(vm.env()); })); };

  SetLastError(ERROR_ACCESS_DENIED);
  // With true, Windows' text for the last error, here ERROR_ACCESS_DENIED, follows the message
  // after a space, and that code is recorded.
  setErrorDescription("Can't open SCM.", true);
  EXPECT_EQ(read(), "Can't open SCM. " + systemText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(lastRecordedErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(vm.invoke([&] { return Java_com_tobrinel_zav_win32_ServiceManager__1lastErrorCode(vm.env(), nullptr); }),
            static_cast<jint>(ERROR_ACCESS_DENIED))
      << "SCM's code native gives the description's code";

  SetLastError(ERROR_FILE_NOT_FOUND);
  // With false the message stands alone: the recorded code stays ERROR_ACCESS_DENIED, while the
  // description's own code is 0.
  setErrorDescription("Can't find file vokel.exe.", false);
  EXPECT_EQ(read(), "Can't find file vokel.exe.") << "a description without system text is the message alone";
  EXPECT_EQ(lastRecordedErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "a description without system text must keep the earlier error code";
  EXPECT_EQ(lastDescriptionErrorCode(), 0u) << "the code of a description without system text is none";

  // With no system text for the code, the description names it in decimal: 0x2000FFFF is
  // 536936447.
  SetLastError(0x2000FFFF);  // a code Windows has no text for
  setErrorDescription("Can't stop service.", true);
  EXPECT_EQ(read(), "Can't stop service. Windows error 536936447.");

  // 700 bytes of x come back as 499: a longer message is cut, not refused.
  std::string longMessage(700, 'x');
  setErrorDescription(longMessage.c_str(), false);
  EXPECT_EQ(read(), std::string(499, 'x')) << "a description is cut at 499 bytes";
}

// The record holds 499 bytes of modified UTF-8: a longer description is cut
// between two characters, and a supplementary character (two three-byte
// surrogates) is kept whole or left out whole.
TEST(ErrorRecord, IsCutBetweenCharacters) {
  // The bytes left for text once the record's terminator is counted.
  constexpr size_t kRoom = kErrorDescriptionSize - 1;
  Vm vm;
  auto recorded = [&](const std::string& message) {
    setErrorDescription(message.c_str(), false);
    return vm.text(vm.invoke([&] { return getLastErrorDescription(vm.env()); }));
  };

  struct Character {
    const char* what;
    std::string bytes;
  };
  // One character of each length in modified UTF-8: two bytes, three bytes, and six for a
  // supplementary character written as two surrogates.
  const Character characters[] = {
      {"two-byte \u00E9", "\xC3\xA9"},
      {"three-byte \u6570", "\xE6\x95\xB0"},
      {"six-byte U+1F600", "\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const Character& c : characters) {
    // `fits` bytes of the character would still fit before the cut.
    for (size_t fits = 1; fits <= c.bytes.size(); ++fits) {
      // before leaves exactly fits bytes of room. For the three-byte character with fits 2, 497
      // x's stay and the character is dropped, 497 bytes in all; with fits 3, 496 x's and the
      // whole character make 499 and the tail is cut.
      const std::string before(kRoom - fits, 'x');
      const std::string text = recorded(before + c.bytes + "tail");
      // Compared from the last two bytes before the character, so a failure shows the cut.
      const std::string expectedEnd = "xx" + (fits == c.bytes.size() ? c.bytes : "");
      // The kept size is before's plus expectedEnd's, less the two x's expectedEnd repeats.
      EXPECT_EQ(text.size(), before.size() + expectedEnd.size() - 2)
          << c.what << " with room for " << fits << " of its " << c.bytes.size() << " bytes";
      EXPECT_EQ(text.substr(before.size() - 2), expectedEnd)
          << c.what << " with room for " << fits << " of its " << c.bytes.size() << " bytes";
    }
  }

  // Whole descriptions in several scripts, each repeated beyond the record's size.
  for (const TextCase& c : textCases()) {
    // Repeats the text until the message passes twice the record's size, so every case is cut.
    std::string message;
    while (message.size() <= 2 * kErrorDescriptionSize) message += c.javaBytes + " ";
    const std::string text = recorded(message);
    EXPECT_LE(text.size(), kRoom) << c.what;
    // The cut may give up at most 5 bytes, one fewer than the longest character's six.
    EXPECT_GT(text.size() + 6, kRoom) << c.what << ": cut short of the record's end";
    EXPECT_EQ(message.compare(0, text.size(), text), 0) << c.what << ": not the beginning of the message";
    WideText wide;
    // The kept bytes must decode, so no character was split at the cut.
    ASSERT_TRUE(wideFromModifiedUtf8(text.c_str(), &wide));
    ASSERT_GT(wide.length(), 0u);
    const wchar_t last = wide.get()[wide.length() - 1];
    // A high surrogate at the end would be a pair split between its two three-byte halves.
    EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << c.what << ": ends in half of a supplementary character";
    WideText whole;
    ASSERT_TRUE(wideFromModifiedUtf8(message.c_str(), &whole));
    // The decoded cut must be a prefix of the decoded message.
    EXPECT_TRUE(std::wstring(whole.get(), whole.length()).compare(0, wide.length(), wide.get()) == 0)
        << c.what << ": a character was changed at the cut";
  }
}

TEST(ErrorRecord, ReadersNeverSeeHalfOfADescription) {
  // Two long descriptions that differ in every byte: a torn read shows.
  const std::string first(450, 'a');
  const std::string second(300, 'b');
  // Set before the threads start, so the first reads find a whole description too.
  setErrorDescription(first.c_str(), false);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::string tornExample;

  // Writers go on until every reader has made its reads, so the two overlap
  // however the threads are scheduled.
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      while (!stop) setErrorDescription((writer == 0 ? first : second).c_str(), false);
    });
  }
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      // Each reader thread has its own double.
      Vm vm;
      for (int i = 0; i < 20000; ++i) {
        std::string text = vm.text(vm.invoke([&] { return getLastErrorDescription(vm.env()); }));
        // Only the first torn text is kept as the example; later ones are only counted.
        if (text != first && text != second && torn++ == 0) tornExample = text;
      }
    });
  }
  // Readers are joined before stop is set, so the writers keep writing through every read.
  for (std::thread& reader : readers) reader.join();
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(torn, 0) << "a reader saw a description that no writer made, e.g. \"" << tornExample << "\"";
}

// --- names that hold U+0000 ---------------------------------------------------------

// Every native that takes a name (a key path, a value or subkey name, a
// service name) refuses one that holds U+0000 before it touches anything:
// Windows would read the name only up to that character and reach another
// key, value or service ("Setting\0.bak" is the value "Setting" to it).
class NamesWithZero : public ::testing::Test {
 protected:
  using NameObjectNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jobject);
  using MachineNameArrayNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jintArray);
  using MachineNameNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
  using MachineNameObjectNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jobject);
  using MachineRootNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jlong, jlongArray);

  // Sets up what a refused name must not reach: the value Setting, which "Setting" with U+0000 and
  // ".bak" would name once cut, and the key victim; scratchKey is the open key the RegistryKey
  // natives are handed.
  void SetUp() override {
    ASSERT_TRUE(regkey_test::setValue(scratch.path(), "Setting", REG_SZ, "kept"));
    ASSERT_TRUE(regkey_test::createKey(scratch.path("victim")));
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wide(scratch.path()).c_str(), 0, KEY_ALL_ACCESS, &scratchKey), 0);
  }
  // Closes the handle the RegistryKey cases used.
  void TearDown() override { RegCloseKey(scratchKey); }

  // The error record of the older natives after a refusal.
  std::string refusedDescription() const {
    return "Can't use a name that holds a zero character. " + systemText(ERROR_INVALID_PARAMETER);
  }
  // Every case reads the record through SCM's description native, since the record is shared by
  // both classes.
  std::string description() {
    jstring text = vm.invoke([&] { return natives.scmDescription(vm.env(), scm); });
    return text == nullptr ? "<null>" : vm.text(text);
  }

  regkey_test::ScratchKey scratch{"zavnul"};
  HKEY scratchKey = nullptr;
  Natives natives;
  regkey_test::Natives regKeyNatives;
  registry_api_test::ApiNatives apiNatives;
  service_test::ServiceNatives serviceNatives;
  Vm vm;
  regkey_test::RegKeyClass regKeyClass{vm};
  jobject scm = service_test::makeScm(vm, service_test::Lookup::kFinds, "C:\\zav\\vokel.exe");
  jclass apiClass = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/RegistryKey")));
  jclass managerClass = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  // The sink or descriptor of the natives that take one: never reached.
  jobject other = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/Other"));
};

TEST_F(NamesWithZero, AreRefusedByEveryNativeBeforeAnythingIsTouched) {
  const std::string zero = "\xC0\x80";  // U+0000 as Java hands it over
  const std::string path = scratch.path();
  // Cut at its U+0000, this path would name the scratch key itself.
  const std::string pathWithZero = path + zero + "\\x";
  // A service name unique to this run, also holding U+0000.
  const std::string service = uniqueName("zav-nul") + zero + "x";
  // scratchKey as the jlong that RegistryKey natives take.
  const jlong key = handleOfKey(scratchKey);
  const std::string refused = refusedDescription();
  const std::string code87 = std::to_string(ERROR_INVALID_PARAMETER);
  struct Case {
    const char* what;
    std::function<std::string()> call;  // the error record's text, or the code returned
    std::string expected;
  };
  const auto inKey = [&](const std::string& keyPath) { return regKeyClass.object(2, keyPath); };
  // Wraps a call of the older natives, whose refusal shows only in the error record: the call's
  // result is dropped and the record's text is returned instead.
  const auto record = [&](auto call) {
    return [&, call] {
      call();
      return description();
    };
  };
  // Wraps a call of the newer natives, which return Windows' code; the code becomes text to
  // compare with code87, ERROR_INVALID_PARAMETER's number.
  const auto code = [](auto call) { return [call] { return std::to_string(call()); }; };
  // The natives that take a machine first; an empty machine is null, this one.
  const auto machineOrNull = [&](const std::string& machine) { return machine.empty() ? nullptr : vm.str(machine); };
  const auto apiMachineName = [&](MachineNameNative native, const std::string& machine, const std::string& name) {
    return code([&, native, machine, name] {
      return vm.invoke([&] { return native(vm.env(), managerClass, machineOrNull(machine), vm.str(name)); });
    });
  };
  const auto apiMachineNameObject = [&](MachineNameObjectNative native, const std::string& machine,
                                        const std::string& name) {
    return code([&, native, machine, name] {
      return vm.invoke([&] { return native(vm.env(), managerClass, machineOrNull(machine), vm.str(name), other); });
    });
  };
  // A machine name in UNC form with U+0000 inside.
  const std::string machineWithZero = "\\\\host" + zero + "x";
  // A service descriptor whose only set field is its name.
  const auto descriptorNamed = [&](const std::string& name) {
    service_test::Descriptor d;
    d.name = name;
    return service_test::makeDescriptor(vm, d);
  };
  const std::vector<Case> cases = {
      // Win32RegKey: the key path its object gives, and each name argument.
      {"Win32RegKey._putString, path", record([&] {
         vm.invoke([&] { regKeyNatives.putString(vm.env(), inKey(pathWithZero), vm.str("v"), vm.str("x")); });
       }),
       refused},
      {"Win32RegKey._putString, value name", record([&] {
         vm.invoke(
             [&] { regKeyNatives.putString(vm.env(), inKey(path), vm.str("Setting" + zero + ".bak"), vm.str("x")); });
       }),
       refused},
      {"Win32RegKey._getString", record([&] {
         vm.invoke([&] { regKeyNatives.getString(vm.env(), inKey(path), vm.str("Setting" + zero + ".bak")); });
       }),
       refused},
      {"Win32RegKey._remove", record([&] {
         vm.invoke([&] { regKeyNatives.remove(vm.env(), inKey(path), vm.str("Setting" + zero + ".bak")); });
       }),
       refused},
      {"Win32RegKey._exists", record([&] { vm.invoke([&] { regKeyNatives.exists(vm.env(), inKey(pathWithZero)); }); }),
       refused},
      {"Win32RegKey._removeKey, parent", record([&] {
         // Cut at its U+0000, the parent path would be the scratch path itself.
         vm.invoke(
             [&] { regKeyNatives.removeKey(vm.env(), inKey(path), vm.str(path + zero + "\\.."), vm.str("victim")); });
       }),
       refused},
      {"Win32RegKey._removeKey, subkey", record([&] {
         vm.invoke([&] {
           regKeyNatives.removeKey(vm.env(), inKey(path), vm.str(path), vm.str("victim" + zero + "/../other"));
         });
       }),
       refused},
      {"Win32RegKey._keys", record([&] { vm.invoke([&] { regKeyNatives.keys(vm.env(), inKey(pathWithZero)); }); }),
       refused},
      {"Win32RegKey._properties",
       record([&] { vm.invoke([&] { regKeyNatives.properties(vm.env(), inKey(pathWithZero)); }); }), refused},
      // RegistryKey: each name, returned as Windows' code.
      {"RegistryKey._open", code([&] {
         jlongArray handle = static_cast<jlongArray>(vm.array('J', {0}));
         return vm.invoke([&] {
           return apiNatives.open(vm.env(), apiClass, key, vm.str("victim" + zero + "x"), 0, JNI_TRUE, JNI_TRUE,
                                  handle);
         });
       }),
       code87},
      {"RegistryKey._deleteKey", code([&] {
         return vm.invoke(
             [&] { return apiNatives.deleteKey(vm.env(), apiClass, key, vm.str("victim" + zero + "/../other"), 0); });
       }),
       code87},
      {"RegistryKey._deleteTree", code([&] {
         return vm.invoke(
             [&] { return apiNatives.deleteTree(vm.env(), apiClass, key, vm.str("victim" + zero + "/../other"), 0); });
       }),
       code87},
      {"RegistryKey._queryValue", code([&] {
         // Status starts at -1, so an array the native never writes cannot pass as the expected
         // code; element 0 carries the code.
         jintArray status = static_cast<jintArray>(vm.array('I', {-1, -1}));
         vm.invoke(
             [&] { return apiNatives.queryValue(vm.env(), apiClass, key, vm.str("Setting" + zero + ".bak"), status); });
         return static_cast<jint>(vm.elements(status)[0]);
       }),
       code87},
      {"RegistryKey._setValue", code([&] {
         return vm.invoke([&] {
           return apiNatives.setValue(vm.env(), apiClass, key, vm.str("Setting" + zero + ".bak"), REG_SZ,
                                      vm.byteArray(""));
         });
       }),
       code87},
      {"RegistryKey._deleteValue", code([&] {
         return vm.invoke(
             [&] { return apiNatives.deleteValue(vm.env(), apiClass, key, vm.str("Setting" + zero + ".bak")); });
       }),
       code87},
      // SCM: the service name, in the error record.
      {"SCM._createService", record([&] {
         vm.invoke([&] { return serviceNatives.createService(vm.env(), scm, descriptorNamed(service)); });
       }),
       refused},
      {"SCM._deleteService",
       record([&] { vm.invoke([&] { return serviceNatives.deleteService(vm.env(), scm, vm.str(service)); }); }),
       refused},
      {"SCM._createService95", record([&] {
         vm.invoke([&] { return serviceNatives.createService95(vm.env(), scm, descriptorNamed(service)); });
       }),
       refused},
      {"SCM._deleteService95",
       record([&] { vm.invoke([&] { return serviceNatives.deleteService95(vm.env(), scm, vm.str(service)); }); }),
       refused},
      // ServiceManager: the service or account name, returned as Windows' code.
      {"ServiceManager._start",
       apiMachineName(native<MachineNameNative>("ServiceManager", "_start", 16), "", service), code87},
      {"ServiceManager._stop", apiMachineName(native<MachineNameNative>("ServiceManager", "_stop", 16), "", service),
       code87},
      {"ServiceManager._status",
       apiMachineNameObject(native<MachineNameObjectNative>("ServiceManager", "_status", 20), "", service), code87},
      {"ServiceManager._configuration",
       apiMachineNameObject(native<MachineNameObjectNative>("ServiceManager", "_configuration", 20), "", service),
       code87},
      {"ServiceManager._applySettings",
       apiMachineNameObject(native<MachineNameObjectNative>("ServiceManager", "_applySettings", 20), "", service),
       code87},
      // The machine name of the natives that reach another machine.
      {"ServiceManager._start, machine",
       apiMachineName(native<MachineNameNative>("ServiceManager", "_start", 16), machineWithZero, "svc"), code87},
      {"ServiceManager._status, machine",
       apiMachineNameObject(native<MachineNameObjectNative>("ServiceManager", "_status", 20), machineWithZero, "svc"),
       code87},
      {"ServiceManager._list, machine", code([&] {
         auto list = native<NameObjectNative>("ServiceManager", "_list", 16);
         return vm.invoke([&] { return list(vm.env(), managerClass, vm.str(machineWithZero), other); });
       }),
       code87},
      {"RegistryKey._connect, machine", code([&] {
         auto connect = native<MachineRootNative>("RegistryKey", "_connect", 24);
         jlongArray handle = static_cast<jlongArray>(vm.array('J', {0}));
         return vm.invoke([&] {
           // HKEY_LOCAL_MACHINE as the root, passed as a jlong.
           return connect(vm.env(), apiClass, vm.str(machineWithZero), handleOfKey(HKEY_LOCAL_MACHINE), handle);
         });
       }),
       code87},
      {"ServiceManager._grantLogonRight", code([&] {
         auto grant = native<MachineNameArrayNative>("ServiceManager", "_grantLogonRight", 20);
         jintArray granted = static_cast<jintArray>(vm.array('I', {0}));
         // A null machine and an account name holding U+0000.
         return vm.invoke(
             [&] { return grant(vm.env(), managerClass, nullptr, vm.str(".\\svc" + zero + "x"), granted); });
       }),
       code87},
  };
  for (const Case& c : cases) {
    // Another description first, so that each refusal is seen to write its own.
    vm.invoke([&] { return serviceNatives.deleteService(vm.env(), scm, nullptr); });
    // Cleared after the description above is written, so only the case's own Windows calls are
    // checked.
    interposer::reset();
    EXPECT_EQ(c.call(), c.expected) << c.what << " did not refuse the name with ERROR_INVALID_PARAMETER";
    // Only the service control manager may have been opened (and closed),
    // by _deleteService, which opens it before it reads the name; and
    // Windows' text looked up for the error record.
    for (const std::string& name : interposer::callNames()) {
      EXPECT_TRUE(name == "OpenSCManagerW" || name == "CloseServiceHandle" || name == "FormatMessageW")
          << c.what << " called " << name;
    }
    // Any handle a refusing native opened must also be closed.
    EXPECT_TRUE(interposer::openHandles().empty()) << c.what << " left a handle open";
  }
  // After all cases, the value and the key that a cut name would reach must both still exist.
  EXPECT_TRUE(regkey_test::readValue(path, "Setting").has_value()) << "the value Setting was deleted";
  EXPECT_TRUE(regkey_test::keyExists(scratch.path("victim"))) << "the key victim was deleted";
}

// One PATH value and the modified UTF-8 bytes both natives must return for it.
struct PathCase {
  const char* what;
  std::optional<std::wstring> value;  // null: unset
  std::string expected;               // as Java gets it
};

// gtest prints a parameter through PrintTo, so a failure names the case by what.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.what; }

class PathVariable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathVariable, ComesBackWholeAsJavaText) {
  Natives natives;
  Vm vm;
  jobject scm = vm.newObject(vm.defineClass("SCM"));
  jobject regKey = vm.newObject(vm.defineClass("Win32RegKey"));
  // 32767 characters is the most an environment variable holds; static keeps the 64 KB off the
  // stack. PATH is restored at the end, and unset again when it was unset.
  static wchar_t saved[32767];
  DWORD savedLength = GetEnvironmentVariableW(L"PATH", saved, 32767);

  const PathCase& c = GetParam();
  // A null value removes PATH; both natives must then return empty text, not null.
  SetEnvironmentVariableW(L"PATH", c.value ? c.value->c_str() : nullptr);
  jstring fromScm = vm.invoke([&] { return natives.scmPath(vm.env(), scm); });
  ASSERT_NE(fromScm, nullptr);
  EXPECT_EQ(vm.text(fromScm), c.expected) << c.what;
  jstring fromRegKey = vm.invoke([&] { return natives.regPath(vm.env(), regKey); });
  ASSERT_NE(fromRegKey, nullptr);
  EXPECT_EQ(vm.text(fromRegKey), c.expected) << c.what;

  SetEnvironmentVariableW(L"PATH", savedLength ? saved : nullptr);
}

std::vector<PathCase> pathCases() {
  // Lengths of 299 and 300 characters and one of 5,000, each to come back whole.
  std::vector<PathCase> cases = {
      {"short", L"C:\\windows", "C:\\windows"},
      {"299 characters", std::wstring(299, L'p'), std::string(299, 'p')},
      {"300 characters", std::wstring(300, L'p'), std::string(300, 'p')},
      {"5000 characters", std::wstring(5000, L'p'), std::string(5000, 'p')},
      {"unset", std::nullopt, ""},
  };
  // Each text case behind "C:\", to be returned as Java's modified UTF-8.
  for (const TextCase& text : textCases()) cases.push_back({text.what, L"C:\\" + text.text, "C:\\" + text.javaBytes});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Values, PathVariable, ::testing::ValuesIn(pathCases()));

TEST(JavaText, ModifiedUtf8AndUtf16RoundTrip) {
  std::vector<TextCase> cases = textCases();
  // U+0000 is encoded as C0 80 rather than a zero byte, as Java does, and a lone surrogate as its
  // own three bytes; both must come back unchanged.
  cases.push_back({"U+0000 inside", std::wstring(L"a\0b", 3), std::string("a\xC0\x80" "b")});
  cases.push_back({"lone surrogate", L"x\xD800y", "x\xED\xA0\x80y"});
  for (const TextCase& c : cases) {
    ByteText bytes;
    ASSERT_TRUE(modifiedUtf8FromWide(c.text.data(), c.text.size(), &bytes));
    EXPECT_EQ(std::string(bytes.get(), bytes.length()), c.javaBytes) << c.what << ": encoded wrongly";
    WideText text;
    ASSERT_TRUE(wideFromModifiedUtf8(c.javaBytes.c_str(), &text));
    EXPECT_TRUE(std::wstring(text.get(), text.length()) == c.text) << c.what << ": decoded wrongly";
  }
}

// isModifiedUtf8 must accept just the valid cases, and newJavaStringOfBytes must return a string
// for every input and pass valid bytes through unchanged; what it makes of invalid bytes is not
// compared here.
TEST(JavaText, NewStringUtfIsNeverGivenAnythingButModifiedUtf8) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9", true},                      // U+00E9
      {"\xE2\x82\xAC", true},                  // U+20AC
      {"\xED\xA0\xBD\xED\xB8\x80", true},      // U+1F600 as two surrogates
      {"\xC0\x80", true},                      // U+0000, the modified form
      {"\xE9", false},                         // an ANSI byte
      {"\xC3", false},                         // cut short
      {"\xC1\xA9", false},                     // overlong
      {"\xE0\x82\xA9", false},                 // overlong
      {"\xF0\x9F\x98\x80", false},             // four-byte form
      {"\x80", false},                         // stray continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isModifiedUtf8(c.bytes), c.valid) << "bytes: " << ::testing::PrintToString(std::string(c.bytes));
    // A new double for each case.
    Vm vm;
    jobject object = vm.newObject(vm.defineClass("X"));
    vm.invoke([&] {
      (void)object;
      jstring s = newJavaStringOfBytes(vm.env(), c.bytes);
      EXPECT_NE(s, nullptr);
      if (c.valid && s != nullptr) {
        EXPECT_EQ(vm.text(s), c.bytes) << "valid text must pass unchanged";
      }
    });
  }
}

// --- the diagnostic log -------------------------------------------------------------------

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode, so CR LF and unfinished lines are written exactly as given.
  std::ofstream(path, std::ios::binary) << content;
}

class DiagnosticLog : public ::testing::Test {
 protected:
  // Each test runs in a new folder in the temp directory, made current, since the log is
  // zavlog.txt in the current directory.
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetCurrentDirectoryA(MAX_PATH, saved_);
    folder_ = std::string(temp) + uniqueName("zavlog");
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  }
  // The old directory is made current again first, so the folder can be removed. zavlog.txt is
  // removed in both shapes it can take, a folder from AFolderInTheWayIsNoFailure or a file, each
  // call failing harmlessly on the other shape.
  void TearDown() override {
    SetCurrentDirectoryA(saved_);
    RemoveDirectoryA((folder_ + "\\zavlog.txt").c_str());
    DeleteFileA((folder_ + "\\zavlog.txt").c_str());
    DeleteFileA((folder_ + "\\sub\\zavlog.txt").c_str());
    RemoveDirectoryA((folder_ + "\\sub").c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  std::string folder_;
  char saved_[MAX_PATH];
};

TEST_F(DiagnosticLog, LinesAreAddedAtTheEnd) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    std::vector<std::string> lines;
    std::string after;
  };
  // Appending never rewrites what is there, an unfinished last line is continued, equal lines are
  // both kept, and a lone LF is stored as CR LF.
  const Case cases[] = {
      {"creates a missing file", nullptr, {"can't find lookupForFile"}, "can't find lookupForFile\r\n"},
      {"keeps what is there", "old line\r\n", {"new"}, "old line\r\nnew\r\n"},
      {"continues an unfinished last line", "unfinished", {"more"}, "unfinishedmore\r\n"},
      {"adds the same text twice", nullptr, {"same", "same"}, "same\r\nsame\r\n"},
      {"stores a line feed as CR LF", nullptr, {"one\ntwo"}, "one\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    // Each case starts with no file, or with its own content.
    DeleteFileA("zavlog.txt");
    if (c.before != nullptr) writeFile("zavlog.txt", c.before);
    for (const std::string& line : c.lines) appendLogLine(line.c_str());
    EXPECT_EQ(readFile("zavlog.txt"), c.after) << c.name;
  }
}

TEST_F(DiagnosticLog, FollowsTheCurrentDirectory) {
  appendLogLine("first");
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("sub"));
  appendLogLine("second");
  // The log is found through the current directory at each call, so the new directory gets a file
  // of its own.
  EXPECT_EQ(readFile("zavlog.txt"), "second\r\n");
  EXPECT_EQ(readFile("..\\zavlog.txt"), "first\r\n") << "the file of the old directory must stay untouched";
}

TEST_F(DiagnosticLog, AFolderInTheWayIsNoFailure) {
  ASSERT_TRUE(CreateDirectoryA("zavlog.txt", nullptr));
  appendLogLine("lost");  // must simply return
  DWORD attributes = GetFileAttributesA("zavlog.txt");
  // The folder is left as it was.
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(DiagnosticLog, ConcurrentWritersNeitherLoseNorMixLines) {
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each line names its writer and number and ends in 40 copies of a letter of its own writer,
    // so a line mixed from two writers shows.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'a' + t);
        appendLogLine(line.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::string content = readFile("zavlog.txt");
  std::vector<int> seen(kThreads, 0);
  size_t start = 0;
  int lines = 0;
  // Splits the log at CR LF; a last line without one fails.
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
    std::string line = content.substr(start, end - start);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &t, &i), 2) << "mixed line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << "mixed line: " << line;
    // The whole line must be exactly what its writer wrote.
    EXPECT_EQ(line, "writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'a' + t))
        << "mixed line";
    ++seen[t];
    ++lines;
    start = end + 2;
  }
  // 6 × 150 = 900 lines in all.
  EXPECT_EQ(lines, kThreads * kLines) << "lines were lost or added";
}

}  // namespace

namespace {

TEST(WindowsErrorText, IsWindowsOwnTextWithoutItsLineEnd) {
  using TextNative = jstring(JNICALL*)(JNIEnv*, jclass, jint);
  // 12 argument bytes on 32-bit: env, class and the jint code.
  auto text = native<TextNative>("WindowsError", "_text", 12);
  Vm vm;
  jobject cls = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/WindowsError"));
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED}) {
    jstring result = vm.invoke([&] { return text(vm.env(), static_cast<jclass>(cls), static_cast<jint>(code)); });
    ASSERT_NE(result, nullptr) << "no text for " << code;
    std::string expected = systemText(code);
    // Windows' text ends in a line break and may end in spaces; the native must return it without
    // them.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' ')) {
      expected.pop_back();
    }
    EXPECT_EQ(vm.text(result), expected) << "code " << code;
  }
  jstring none = vm.invoke([&] { return text(vm.env(), static_cast<jclass>(cls), 0x2000FFFF); });
  // A code without system text gives null.
  EXPECT_EQ(none, nullptr) << "a code Windows has no text for gives null, for Java to name the code";
}

}  // namespace

namespace {

// Text that an earlier version stored through the ANSI functions is read as
// meant only where the ANSI code page is a single-byte one; a double-byte
// run of this program (ZAV_EXPECT_ACP=936) checks that it is left alone.
TEST(LegacyText, IsReadAsMeantOnlyInSingleByteCodePages) {
  char expectedAcp[16] = "";
  // A run with ZAV_EXPECT_ACP first checks that the process really has that code page.
  if (GetEnvironmentVariableA("ZAV_EXPECT_ACP", expectedAcp, sizeof expectedAcp) > 0) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(atoi(expectedAcp))) << "this run was meant for another ANSI code page";
  }
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  // A MaxCharSize of 1 marks a single-byte ANSI code page.
  const bool singleByte = info.MaxCharSize == 1;
  struct Case {
    const wchar_t* stored;
    const wchar_t* meant;  // null: read as stored
  };
  // Meant for code page 1252, the prefixes' default.
  const Case cases[] = {
      {L"caf\u00C3\u00A9", L"caf\u00E9"},
      {L"\u00E2\u201A\u00AC 5", L"\u20AC 5"},
      {L"\u00E6\u2022\u00B0", L"\u6570"},
      {L"caf\u00E9", nullptr},            // the text itself
      {L"plain", nullptr},                // ASCII is the same either way
      {L"\u00C3", nullptr},               // not UTF-8 when read as bytes
      {L"\u6570\u636E", nullptr},         // no ANSI characters of a single-byte page
  };
  for (const Case& c : cases) {
    WideText decoded;
    const bool read = decodeLegacyStoredText(c.stored, wcslen(c.stored), &decoded);
    // Decoding succeeds only in a single-byte page that is 1252, and only for a case with a meant
    // text; everywhere else the stored text is left as it is.
    const bool expected = singleByte && GetACP() == 1252 && c.meant != nullptr;
    EXPECT_EQ(read, expected) << utf8(c.stored) << " in code page " << GetACP();
    if (read && c.meant != nullptr) {
      // The decoded text must be the meant one.
      EXPECT_EQ(utf8(decoded.get()), utf8(c.meant));
    }
  }
}

}  // namespace
