// SCM._createService95 and SCM._deleteService95: the RunServices entry
// that starts the launcher on Windows 95, on Wine's registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "service_fixture.h"
#include "text_cases.h"
#include "zav_module.h"

using namespace service_test;
using zav_test::uniqueName;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

constexpr char kLauncher[] = "C:\\zav\\vokel.exe";
constexpr char kSaveFailed[] = "Failed to save service parameters.\r\n";
const std::vector<std::string> kPropertyNames = {"ServiceClassName", "ClassPath", "WorkingDir"};

std::string commandLine(const std::string& launcherPath, const std::string& serviceName) {
  return "\"" + launcherPath + "\" " + serviceName;
}

// Takes the RunServices key away for the length of a test and puts it back,
// values and all.
class RunServicesAway {
 public:
  RunServicesAway() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(kRunServicesKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];
      DWORD nameLength = 16384;
      std::vector<BYTE> data(64 * 1024);
      DWORD type;
      DWORD size = static_cast<DWORD>(data.size());
      if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
      data.resize(size);
      saved_.push_back({std::wstring(name, nameLength), type, data});
    }
    RegCloseKey(key);
    existed_ = true;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(kRunServicesKey).c_str()) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the test could not take the RunServices key away";
    }
  }
  ~RunServicesAway() {
    if (!existed_) return;
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(kRunServicesKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    for (const Saved& value : saved_) {
      RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }
    RegCloseKey(key);
  }

 private:
  struct Saved {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  bool existed_ = false;
  std::vector<Saved> saved_;
};

class Service95 : public ::testing::Test {
 protected:
  void SetUp() override { interposer::reset(); }
  void TearDown() override {
    interposer::reset();
    for (const std::string& name : names_) {
      deleteValue(kRunServicesKey, name);
      deletePropertiesKey(name);
    }
  }

  std::string serviceName(const std::string& prefix = "zav-95") {
    names_.push_back(uniqueName(prefix));
    return names_.back();
  }

  jboolean create(jobject caller, jobject descriptor) {
    return vm.invoke([&] { return natives.createService95(vm.env(), caller, descriptor); });
  }
  jboolean remove(jstring name) {
    return vm.invoke([&] { return natives.deleteService95(vm.env(), scm, name); });
  }
  // A failure of our own, so that a test can see whether the record changed.
  std::string earlierFailure() {
    vm.invoke([&] { return natives.deleteService(vm.env(), scm, nullptr); });
    return natives.lastDescription(vm, scm);
  }
  std::string description() { return natives.lastDescription(vm, scm); }

  ServiceNatives natives;
  Vm vm;
  jobject scm = makeScm(vm, Lookup::kFinds, kLauncher);

 protected:
  std::vector<std::string> names_;
};

// --- registration ---------------------------------------------------------------------------

struct RegistrationCase {
  const char* label;
  std::string launcherPath;  // "" for one that makes the command line `length` long
  const char* namePrefix;
  size_t length;             // of the command line, when it matters
  // Through a caller's descriptor class of the original contract and an SCM
  // subclass with its own lookupForFile.
  bool original = false;
};

void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.label; }

class Registration : public Service95, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, WritesTheQuotedLauncherAndTheNameWhole) {
  const RegistrationCase& c = GetParam();
  ScratchDirectory directory;
  Descriptor d;
  d.name = serviceName(c.namePrefix);
  d.workingDirectory = "C:\\work";
  // Read and given back, but without effect on what is written.
  d.autoStart = true;
  d.userName = ".\\zavuser";
  d.password = "s3cret";
  d.original = c.original;
  std::string launcherPath = c.launcherPath;
  if (launcherPath.empty()) {
    // The quotes, the blank and the name take the rest.
    size_t pathLength = c.length - 3 - d.name->size();
    launcherPath = "C:\\" + std::string(pathLength - 13, 'p') + "\\vokel.exe";
  }
  jobject caller = c.original ? makeScmSubclass(vm, launcherPath) : makeScm(vm, Lookup::kFinds, launcherPath);
  std::string before = earlierFailure();
  interposer::reset();

  ASSERT_EQ(create(caller, makeDescriptor(vm, d)), JNI_TRUE);

  std::vector<std::string> calls = c.original ? kOriginalGetters : kGetters;
  calls.push_back(kLookupCall);
  EXPECT_THAT(vm.javaCalls(), ElementsAreArray(calls));
  EXPECT_EQ(vm.pendingExceptionClass(), "");
  // The library's descriptor hands the password over as bytes, nothing to
  // release; the original contract's is a String, given back in its place.
  std::vector<std::string> releases = {"release:" + *d.name, "release:org.example.Service", "release:Example service",
                                       "release:C:\\app\\service.jar", "release:.\\zavuser"};
  if (c.original) releases.push_back("release:s3cret");
  releases.push_back("release:" + launcherPath);
  releases.push_back("release:C:\\work");
  EXPECT_THAT(vm.releases(), ElementsAreArray(releases));
  std::string expected = commandLine(launcherPath, *d.name);
  if (c.length != 0) {
    ASSERT_EQ(expected.size(), c.length) << "the test built its command line wrongly";
  }
  std::optional<StoredValue> value = readValue(kRunServicesKey, *d.name);
  ASSERT_TRUE(value) << "no RunServices value named \"" << *d.name << "\"";
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << "value type";
  EXPECT_EQ(value->data, expected + '\0') << "the command line, whole, with one terminating zero";
  EXPECT_EQ(value->size, (expected.size() + 1) * sizeof(wchar_t)) << "stored length";
  EXPECT_THAT(allValues(propertiesKey(*d.name)),
              UnorderedElementsAre("ServiceClassName=org.example.Service", "ClassPath=C:\\app\\service.jar",
                                   "WorkingDir=C:\\work"));
  EXPECT_THAT(interposer::calls(),
              Contains("RegCreateKeyExW(HKLM," + std::string(kRunServicesKey) + ",class=REG_SZ,options=0,0xf003f)"));
  EXPECT_THAT(interposer::calls(),
              Contains("RegSetValueExW(" + *d.name + ",type=1,size=" + std::to_string((expected.size() + 1) * sizeof(wchar_t)) + ")"));
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_EQ(directory.log(), "") << "a registration that went well logs nothing";
  EXPECT_EQ(description(), before) << "the registration must leave the error record as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(RegistrationCase{"Plain", kLauncher, "zav-95", 0},
                      RegistrationCase{"PathWithBlanks", "C:\\Program Files\\Zav Test\\vokel.exe", "zav-95", 0},
                      RegistrationCase{"NameWithBlanks", kLauncher, "zav 95 with blanks", 0},
                      RegistrationCase{"CommandLineOf299", "", "zav-95", 299},
                      RegistrationCase{"CommandLineOf300", "", "zav-95", 300},
                      RegistrationCase{"CommandLineOf900", "", "zav 95 long", 900},
                      RegistrationCase{"OriginalClasses", kLauncher, "zav-95", 0, true}),
    [](const auto& each) { return std::string(each.param.label); });

TEST_F(Service95, RegisteringAgainReplacesTheCommandLine) {
  Descriptor d;
  d.name = serviceName();
  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE);
  ASSERT_EQ(create(makeScm(vm, Lookup::kFinds, "D:\\other\\vokel.exe"), makeDescriptor(vm, d)), JNI_TRUE);

  std::vector<std::string> entries;
  for (const std::string& entry : allValues(kRunServicesKey)) {
    if (entry.rfind(*d.name + "=", 0) == 0) entries.push_back(entry);
  }
  EXPECT_THAT(entries, ElementsAre(*d.name + "=" + commandLine("D:\\other\\vokel.exe", *d.name)));
}

TEST_F(Service95, EmptyNameIsRefusedBeforeAnythingIsWritten) {
  // An empty name would register the launcher as the RunServices key's
  // default value and put its settings on the base key of all services.
  Descriptor d;
  d.name = "";
  interposer::reset();

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE);
  // Only Windows' text for the code is asked for.
  EXPECT_THAT(interposer::callNames(), ::testing::Each(std::string("FormatMessageW"))) << "Windows was called";
  EXPECT_THAT(description(), HasSubstr("its name must be 1 to 256 characters"));
}

// --- leniency -------------------------------------------------------------------------------

struct LenientCase {
  const char* label;
  const char* function;
  int nth;
  std::string log;
  bool commandLineWritten;
  std::vector<std::string> properties;
};

void PrintTo(const LenientCase& c, std::ostream* out) { *out << c.label; }

class Leniency : public Service95, public ::testing::WithParamInterface<LenientCase> {};

TEST_P(Leniency, AFailureAfterTheLookupStillGivesTrue) {
  const LenientCase& c = GetParam();
  ScratchDirectory directory;
  Descriptor d;
  d.name = serviceName();
  d.workingDirectory = "C:\\work";
  std::string before = earlierFailure();
  interposer::reset();
  interposer::failCall(c.function, ERROR_ACCESS_DENIED, c.nth);

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE);

  EXPECT_EQ(directory.log(), c.log);
  std::optional<StoredValue> value = readValue(kRunServicesKey, *d.name);
  EXPECT_EQ(value.has_value(), c.commandLineWritten) << "whether the RunServices value was written";
  if (value) {
    EXPECT_EQ(value->data, commandLine(kLauncher, *d.name) + '\0');
  }
  EXPECT_THAT(allValues(propertiesKey(*d.name)), ::testing::UnorderedElementsAreArray(c.properties))
      << "the properties key afterwards";
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_EQ(description(), before) << "the failure must not reach the error record";
}

const std::vector<std::string> kAllProperties = {"ServiceClassName=org.example.Service",
                                                 "ClassPath=C:\\app\\service.jar", "WorkingDir=C:\\work"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Leniency,
    ::testing::Values(LenientCase{"PropertiesKeyFails", "RegCreateKeyExW", 1, kSaveFailed, true, {}},
                      LenientCase{"PropertyValueFails", "RegSetValueExW", 1, kSaveFailed, true,
                                  {"ClassPath=C:\\app\\service.jar", "WorkingDir=C:\\work"}},
                      LenientCase{"RunServicesKeyFails", "RegCreateKeyExW", 3, "", false, kAllProperties},
                      LenientCase{"CommandLineFails", "RegSetValueExW", 4, "", false, kAllProperties}),
    [](const auto& each) { return std::string(each.param.label); });

TEST_F(Service95, LauncherNotFoundIsTheOnlyFalse) {
  ScratchDirectory directory;
  Descriptor d;
  d.name = serviceName();
  earlierFailure();
  interposer::reset();

  EXPECT_EQ(create(makeScm(vm, Lookup::kGivesNull), makeDescriptor(vm, d)), JNI_FALSE);

  EXPECT_EQ(vm.releases().size(), 4u) << "the four required strings converted before the lookup";
  EXPECT_THAT(interposer::callNames(), Not(Contains(HasSubstr("Reg"))));
  EXPECT_EQ(directory.log(), "");
  EXPECT_EQ(description(), "Can't find file vokel.exe.") << "error record";
}

// --- removal --------------------------------------------------------------------------------

TEST_F(Service95, RemovalDeletesOnlyItsValueAndKeepsTheProperties) {
  Descriptor d;
  d.name = serviceName();
  std::string sibling = serviceName("zav-95-sibling");
  setValue(kRunServicesKey, sibling, "sibling.exe");
  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE);
  std::vector<std::string> properties = allValues(propertiesKey(*d.name));
  std::string before = earlierFailure();
  interposer::reset();

  EXPECT_EQ(remove(vm.str(*d.name)), JNI_TRUE);

  EXPECT_THAT(vm.releases(), ElementsAre("release:" + *d.name));
  EXPECT_THAT(interposer::calls(), ElementsAre("RegOpenKeyExW(HKLM," + std::string(kRunServicesKey) + ",0x2)",
                                               "RegDeleteValueW(" + *d.name + ")", ::testing::StartsWith("RegCloseKey")));
  EXPECT_FALSE(readValue(kRunServicesKey, *d.name)) << "the value is still there";
  EXPECT_TRUE(readValue(kRunServicesKey, sibling)) << "another program's value was touched";
  EXPECT_EQ(allValues(propertiesKey(*d.name)), properties) << "the properties key must stay as it was";
  EXPECT_EQ(description(), before);
}

// Names and paths in every script reach the RunServices entry as text; an
// entry that an earlier version registered under a non-ASCII name (its
// modified UTF-8 bytes read in code page 1252) is removed by that name.
TEST_F(Service95, NamesInEveryScriptAndAsEarlierVersionsStoredThem) {
  for (const zav_test::TextCase& c : zav_test::textCases()) {
    Descriptor d;
    const std::string prefix = "zav-95 " + c.javaBytes;
    d.name = serviceName(prefix);
    const std::string stored = "zav-95 " + utf8(c.text) + d.name->substr(prefix.size());
    names_.push_back(stored);
    const std::string launcher = "C:\\zav " + c.javaBytes + "\\vokel.exe";
    ASSERT_EQ(create(makeScm(vm, Lookup::kFinds, launcher), makeDescriptor(vm, d)), JNI_TRUE) << c.what;
    std::optional<StoredValue> value = readValue(kRunServicesKey, stored);
    ASSERT_TRUE(value) << c.what << ": no RunServices value of that name in Unicode";
    EXPECT_EQ(value->data, commandLine("C:\\zav " + utf8(c.text) + "\\vokel.exe", stored) + '\0') << c.what;
    EXPECT_EQ(remove(vm.str(*d.name)), JNI_TRUE) << c.what;
    EXPECT_FALSE(readValue(kRunServicesKey, stored)) << c.what << ": the value is still there";
  }

  const std::string name = serviceName("zav-95 caf\xC3\xA9");
  const std::string oldWay = "zav-95 caf\xC3\x83\xC2\xA9" + name.substr(std::string("zav-95 caf\xC3\xA9").size());
  names_.push_back(oldWay);
  setValue(kRunServicesKey, oldWay, commandLine(kLauncher, name));
  EXPECT_EQ(remove(vm.str(name)), JNI_TRUE);
  EXPECT_FALSE(readValue(kRunServicesKey, oldWay)) << "the entry an earlier version made is still there";
}

TEST_F(Service95, RemovalOfAnAbsentValueSucceeds) {
  EXPECT_EQ(remove(vm.str(serviceName())), JNI_TRUE);
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
}

TEST_F(Service95, NullNameIsRefusedWithoutAnything) {
  std::string before = earlierFailure();
  interposer::reset();

  EXPECT_EQ(remove(nullptr), JNI_FALSE);

  EXPECT_THAT(interposer::calls(), IsEmpty()) << "Windows calls for a null name";
  EXPECT_EQ(vm.stringsConverted(), 0) << "strings converted for a null name";
  EXPECT_EQ(description(), before) << "removal never writes the error record";
}

TEST_F(Service95, RemovalWithoutTheKeyFailsAndCreatesNothing) {
  std::string name = serviceName();
  std::string before = earlierFailure();
  bool stillAway;
  {
    RunServicesAway away;
    interposer::reset();
    EXPECT_EQ(remove(vm.str(name)), JNI_FALSE);
    stillAway = !keyExists(kRunServicesKey);
  }
  EXPECT_TRUE(stillAway) << "removal created the RunServices key";
  EXPECT_THAT(vm.releases(), ElementsAre("release:" + name));
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_EQ(description(), before) << "removal never writes the error record";
}

}  // namespace
