// SCM._createService on Wine's service control manager and registry, and
// the descriptor reading that both install natives share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sddl.h>

#include "interposer.h"
#include "text_cases.h"
#include "jni_double.h"
#include "service_fixture.h"
#include "zav_module.h"

using namespace service_test;
using zav_test::systemText;
using zav_test::TextCase;
using zav_test::textCases;
using zav_test::uniqueName;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

constexpr char kCantSave[] = "Can't save service properties in registry.";
constexpr char kCantRegisterEvents[] = "Can't register the service as a source of the event log.";
constexpr DWORD kWaitMilliseconds = 10000;
constexpr int kPlatformAttempts = 5;
// Wine's failures come in bursts when the machine is busy: a native call
// is given more room, with a growing pause.
constexpr int kNativeAttempts = 10;
constexpr DWORD kNativePauseMilliseconds = 50;

// A service as the service control manager has it.
struct ServiceConfig {
  DWORD serviceType;
  DWORD startType;
  DWORD errorControl;
  std::string binaryPath;
  std::string displayName;
  std::string startName;
};

// Wine's service control manager now and then fails a call with
// ERROR_INVALID_HANDLE when it is busy: the test's own queries are retried.
std::optional<ServiceConfig> queryService(const std::string& name, DWORD* error = nullptr) {
  DWORD lastError = 0;
  for (int attempt = 0; attempt < kPlatformAttempts; ++attempt, Sleep(50)) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
      lastError = GetLastError();
      continue;
    }
    SC_HANDLE service = OpenServiceW(manager, wide(name).c_str(), SERVICE_QUERY_CONFIG);
    lastError = GetLastError();
    std::optional<ServiceConfig> config;
    if (service != nullptr) {
      std::vector<BYTE> buffer(8192);
      DWORD needed = 0;
      auto* raw = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      if (QueryServiceConfigW(service, raw, static_cast<DWORD>(buffer.size()), &needed)) {
        auto text = [](const wchar_t* s) { return s == nullptr ? std::string("<null>") : utf8(s); };
        config = ServiceConfig{raw->dwServiceType, raw->dwStartType,        raw->dwErrorControl,
                               text(raw->lpBinaryPathName), text(raw->lpDisplayName), text(raw->lpServiceStartName)};
      }
      lastError = GetLastError();
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    if (config || lastError == ERROR_SERVICE_DOES_NOT_EXIST) {
      if (error != nullptr) *error = lastError;
      return config;
    }
  }
  if (error != nullptr) *error = lastError;
  return std::nullopt;
}

bool waitUntilGone(const std::string& name, DWORD milliseconds = kWaitMilliseconds) {
  for (DWORD waited = 0; waited < milliseconds; waited += 100, Sleep(100)) {
    DWORD error = 0;
    if (!queryService(name, &error) && error == ERROR_SERVICE_DOES_NOT_EXIST) return true;
  }
  return false;
}

// The test's own removal; the error of the deletion, 0 when it succeeded.
DWORD removeService(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, wide(name).c_str(), DELETE);
  DWORD error = GetLastError();
  if (service != nullptr) {
    error = DeleteService(service) ? 0 : GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return error;
}

// The account the tests run as, which Wine knows as a user: ".\\name".
std::string currentUser() {
  wchar_t name[256];
  DWORD size = 256;
  GetUserNameW(name, &size);
  return ".\\" + utf8(name);
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<no SID>";
  std::string result = utf8(text);
  LocalFree(text);
  return result;
}

// The access list of a key as Windows keeps it: "protected" when nothing is
// inherited, then one "SID:mask" for each entry; empty when unreadable.
std::vector<std::string> keyAccess(const std::string& key) {
  std::vector<std::string> entries;
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, READ_CONTROL, &handle) != ERROR_SUCCESS) return entries;
  std::vector<BYTE> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size());
  const LONG status = RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, buffer.data(), &size);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return entries;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(buffer.data(), &control, &revision);
  if (control & SE_DACL_PROTECTED) entries.push_back("protected");
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    entries.push_back("no access list");
    return entries;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    char mask[16];
    std::snprintf(mask, sizeof mask, "%lx", static_cast<unsigned long>(allowed->Mask));
    std::string type = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "type " + std::to_string(allowed->Header.AceType) + " ";
    entries.push_back(type + sidText(&allowed->SidStart) + ":" + mask);
  }
  return entries;
}

std::string userSid(const std::string& account) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  const std::string bare = account.rfind(".\\", 0) == 0 ? account.substr(2) : account;
  if (!LookupAccountNameW(nullptr, wide(bare).c_str(), sid, &sidSize, domain, &domainSize, &use)) return "<unknown>";
  return sidText(sid);
}

constexpr char kSystem[] = "S-1-5-18:f003f";
constexpr char kAdministrators[] = "S-1-5-32-544:f003f";

// "release:<text>" for each text, the form in which the double logs releases.
std::vector<std::string> released(const std::vector<std::string>& texts) {
  std::vector<std::string> result;
  for (const std::string& text : texts) result.push_back("release:" + text);
  return result;
}

std::vector<std::string> gettersAnd(std::vector<std::string> extra) {
  std::vector<std::string> calls = kGetters;
  calls.insert(calls.end(), extra.begin(), extra.end());
  return calls;
}

// The two kinds of descriptor class every installation must take: the
// library's own, and a caller's of the original contract.
constexpr bool kDescriptorKinds[] = {false, true};
const char* descriptorKind(bool original) { return original ? "original descriptor" : "library's descriptor"; }

// Service names used by a test: services and properties keys are removed
// whatever the test did.
class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override { interposer::reset(); }
  void TearDown() override {
    interposer::reset();
    for (const std::string& name : names_) {
      removeService(name);
      deletePropertiesKey(name);
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(eventSourceKey(name)).c_str());
    }
  }

  std::string serviceName(const std::string& prefix = "zav-install") {
    names_.push_back(uniqueName(prefix));
    return names_.back();
  }

  jboolean create(jobject caller, jobject descriptor) {
    return vm.invoke([&] { return natives.createService(vm.env(), caller, descriptor); });
  }
  jboolean remove(const std::string& name) {
    return vm.invoke([&] { return natives.deleteService(vm.env(), scm, vm.str(name)); });
  }
  // A failure of our own, so that a test can see whether the record changed.
  std::string earlierFailure() {
    vm.invoke([&] { return natives.deleteService(vm.env(), scm, nullptr); });
    return natives.lastDescription(vm, scm);
  }
  std::string description() { return natives.lastDescription(vm, scm); }

  ServiceNatives natives;
  Vm vm;
  jobject scm = makeScm(vm, Lookup::kFinds, "C:\\zav\\vokel.exe");

 private:
  std::vector<std::string> names_;
};

// --- a successful installation ---------------------------------------------------------

struct InstallCase {
  const char* label;
  const char* launcherPath;
  bool autoStart;
  OptionalText userName;
  OptionalText password;
  OptionalText workingDirectory;
  DWORD startType;
  std::string startName;  // as the service control manager reports it
  // Through a caller's descriptor class of the original contract and an SCM
  // subclass with its own lookupForFile.
  bool original = false;
};

void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.label; }

class Install : public ServiceInstall, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(Install, RegistersTheQuotedLauncherAndWritesTheProperties) {
  const InstallCase& c = GetParam();
  Descriptor d;
  d.name = serviceName();
  d.description = "Zav test service " + *d.name;
  d.autoStart = c.autoStart;
  d.userName = c.userName;
  d.password = c.password;
  d.workingDirectory = c.workingDirectory;
  d.original = c.original;
  if (c.original) d.className = "org/example/LegacyServiceDescriptor";
  jobject scmWithPath =
      c.original ? makeScmSubclass(vm, c.launcherPath) : makeScm(vm, Lookup::kFinds, c.launcherPath);
  std::string before = earlierFailure();
  interposer::reset();

  ASSERT_EQ(create(scmWithPath, makeDescriptor(vm, d)), JNI_TRUE) << "failed: " << description();
  std::vector<std::string> expectedCalls = c.original ? kOriginalGetters : kGetters;
  expectedCalls.push_back(kLookupCall);
  EXPECT_THAT(vm.javaCalls(), ElementsAreArray(expectedCalls)) << "Java methods called, in order";
  EXPECT_EQ(vm.pendingExceptionClass(), "") << "nothing may stay pending for the caller after a success";

  std::optional<ServiceConfig> config = queryService(*d.name);
  ASSERT_TRUE(config) << "the service control manager does not know the new service";
  EXPECT_EQ(config->binaryPath, "\"" + std::string(c.launcherPath) + "\"") << "executable path: the quoted launcher alone";
  EXPECT_EQ(config->startType, c.startType) << "start type for auto-start " << c.autoStart;
  EXPECT_EQ(config->displayName, *d.description) << "display name";
  EXPECT_EQ(config->startName, c.startName) << "the account the service runs under";
  EXPECT_EQ(config->serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS)) << "service type";
  EXPECT_EQ(config->errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL)) << "error control";

  for (const auto& [name, text] : {std::pair<const char*, OptionalText>{"ServiceClassName", d.serviceClassName},
                                   {"ClassPath", d.classPath},
                                   {"WorkingDir", d.workingDirectory}}) {
    std::optional<StoredValue> value = readValue(propertiesKey(*d.name), name);
    if (!text) {
      EXPECT_FALSE(value) << name << " was written although the descriptor gave none";
      continue;
    }
    ASSERT_TRUE(value) << name << " is missing from the properties key";
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << name;
    EXPECT_EQ(value->data, *text + '\0') << name << " must hold the text and one terminating zero";
    EXPECT_EQ(value->size, (wide(*text).size() + 1) * sizeof(wchar_t)) << name << ": stored length";
  }

  std::string expectedCreate = "CreateServiceW(" + *d.name + "," + *d.description + ",0xf01ff,type=0x10,start=" +
                               std::to_string(c.startType) + ",error=1,\"" + c.launcherPath + "\",null,null,null," +
                               c.userName.value_or("null") + (c.password ? ",password" : ",null") + ")";
  ASSERT_FALSE(interposer::calls().empty());
  EXPECT_EQ(interposer::calls().front(), "OpenSCManagerW(null,null,0x2)");
  EXPECT_THAT(interposer::calls(), Contains(expectedCreate));
  EXPECT_EQ(interposer::lastServicePassword(), c.password.value_or("null")) << "the password CreateServiceW was given";
  // The steps, without the reading of what the properties key held before.
  std::vector<std::string> names;
  for (const std::string& name : interposer::callNames()) {
    if (name != "RegOpenKeyExW" && name != "RegQueryValueExW" && name != "RegCloseKey") names.push_back(name);
  }
  std::vector<std::string> expectedNames = {"OpenSCManagerW"};
  if (d.userName) expectedNames.push_back("LookupAccountNameW");
  for (const char* name :
       {"OpenServiceW", "RegCreateKeyExW", "RegCreateKeyExW", "RegSetKeySecurity", "RegSetValueExW", "RegSetValueExW"}) {
    expectedNames.push_back(name);
  }
  if (d.workingDirectory) expectedNames.push_back("RegSetValueExW");
  for (const char* name : {"CreateServiceW", "RegCreateKeyExW", "RegCreateKeyExW", "RegSetValueExW", "RegSetValueExW",
                           "CloseServiceHandle", "CloseServiceHandle"}) {
    expectedNames.push_back(name);
  }
  EXPECT_EQ(names, expectedNames) << "Windows calls in the wrong order";
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_EQ(description(), before) << "a successful installation must leave the error record as it was";
  std::vector<std::string> access = {"protected", kSystem, kAdministrators};
  if (d.userName) {
    access.push_back(userSid(*d.userName) + ":20019");
    access.push_back(userSid(*d.userName) + ":4");  // KEY_CREATE_SUB_KEY, for the launcher's run record
  }
  EXPECT_EQ(keyAccess(propertiesKey(*d.name)), access)
      << "the settings key: full access for SYSTEM and Administrators, read access for the service's account";
  const std::optional<StoredValue> messages = readValue(eventSourceKey(*d.name), "EventMessageFile");
  ASSERT_TRUE(messages) << "the service is no source of the event log";
  EXPECT_EQ(messages->type, static_cast<DWORD>(REG_EXPAND_SZ)) << "EventMessageFile";
  EXPECT_EQ(messages->data, std::string(c.launcherPath) + '\0') << "the event messages are not the launcher's";
  const std::optional<StoredValue> types = readValue(eventSourceKey(*d.name), "TypesSupported");
  ASSERT_TRUE(types) << "the event source names no types";
  EXPECT_EQ(types->type, static_cast<DWORD>(REG_DWORD)) << "TypesSupported";
  EXPECT_EQ(types->data, std::string("\x07\0\0\0", 4)) << "TypesSupported: error, warning and information";

  ASSERT_EQ(remove(*d.name), JNI_TRUE) << "_deleteService failed: " << description();
  EXPECT_TRUE(waitUntilGone(*d.name)) << "the service is still known after _deleteService";
  EXPECT_TRUE(readValue(propertiesKey(*d.name), "ServiceClassName"))
      << "the properties key must outlive the service";
  EXPECT_FALSE(keyExists(eventSourceKey(*d.name))) << "the event source outlived the service";
}

// A registration left from earlier (a service deleted by other means) is
// brought up to date; removal deletes the service's own source alone, and a
// source that is gone already is no failure.
TEST_F(ServiceInstall, EventSourceIsUpdatedOverAnOldOneAndRemovalDeletesOnlyItsOwn) {
  Descriptor d;
  d.name = serviceName();
  const std::string neighbour = *d.name + " neighbour";
  setValue(eventSourceKey(*d.name), "EventMessageFile", "C:\\old\\vokel.exe");
  setValue(eventSourceKey(*d.name), "TypesSupported", "1");
  setValue(eventSourceKey(neighbour), "EventMessageFile", "C:\\other\\app.exe");

  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE) << "failed: " << description();
  EXPECT_THAT(allValues(eventSourceKey(*d.name)),
              UnorderedElementsAre("EventMessageFile=C:\\zav\\vokel.exe", std::string("TypesSupported=\x07\0\0", 18)))
      << "the old registration was not brought up to date";

  ASSERT_EQ(remove(*d.name), JNI_TRUE) << "_deleteService failed: " << description();
  EXPECT_FALSE(keyExists(eventSourceKey(*d.name))) << "the service's event source outlived it";
  EXPECT_TRUE(keyExists(eventSourceKey(neighbour))) << "removal deleted another source of the event log";
  EXPECT_TRUE(keyExists(kApplicationLog)) << "removal deleted the Application log's key";
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(eventSourceKey(neighbour)).c_str());

  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE) << "failed: " << description();
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(eventSourceKey(*d.name)).c_str());
  EXPECT_EQ(remove(*d.name), JNI_TRUE) << "a service whose event source is gone was not removed: " << description();
}

// A name that is already another program's event source (MsiInstaller, an
// application's own) is not taken over: installing under it fails and
// leaves that source as it was, and removal never deletes one.
TEST_F(ServiceInstall, AnotherProgramsEventSourceIsNeitherTakenOverNorDeleted) {
  Descriptor d;
  d.name = serviceName();
  const std::string source = eventSourceKey(*d.name);
  setValue(source, "EventMessageFile", "%SystemRoot%\\system32\\msimsg.dll");
  setValue(source, "CategoryMessageFile", "C:\\app\\messages.dll");
  const std::vector<std::string> theirs = allValues(source);

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << "installed over another program's event source";
  EXPECT_THAT(description(), HasSubstr("another program's source has that name"));
  EXPECT_TRUE(waitUntilGone(*d.name)) << "the service was left";
  EXPECT_THAT(allValues(source), UnorderedElementsAreArray(theirs)) << "the other program's source was changed";
  EXPECT_FALSE(keyExists(propertiesKey(*d.name))) << "the settings key the installation made was left";

  // Registered by the launcher, then taken by another program meanwhile: removal leaves it.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(source).c_str());
  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE) << "failed: " << description();
  setValue(source, "EventMessageFile", "C:\\app\\messages.dll");
  ASSERT_EQ(remove(*d.name), JNI_TRUE) << "_deleteService failed: " << description();
  EXPECT_THAT(allValues(source), Contains("EventMessageFile=C:\\app\\messages.dll"))
      << "removal deleted another program's source";
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(source).c_str());
}

// REG_EXPAND_SZ would read a launcher in C:\a%PATH%b as a path with this
// machine's PATH in it: such a path is stored as plain text.
TEST_F(ServiceInstall, ALauncherPathWithAPercentSignIsStoredAsItIs) {
  Descriptor d;
  d.name = serviceName();
  const char* launcher = "C:\\a%PATH%b\\vokel.exe";
  ASSERT_EQ(create(makeScm(vm, Lookup::kFinds, launcher), makeDescriptor(vm, d)), JNI_TRUE)
      << "failed: " << description();
  const std::optional<StoredValue> messages = readValue(eventSourceKey(*d.name), "EventMessageFile");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->type, static_cast<DWORD>(REG_SZ)) << "a % in the path would be expanded";
  EXPECT_EQ(messages->data, std::string(launcher) + '\0');
  ASSERT_EQ(remove(*d.name), JNI_TRUE) << "_deleteService failed: " << description();
  EXPECT_FALSE(keyExists(eventSourceKey(*d.name))) << "the launcher's own source, stored as text, outlived it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Install,
    ::testing::Values(
        InstallCase{"DemandStartAsLocalSystem", "C:\\zav\\vokel.exe", false, std::nullopt, std::nullopt,
                    "C:\\zav\\work", SERVICE_DEMAND_START, "LocalSystem"},
        InstallCase{"AutoStartFromAPathWithBlanks", "C:\\Program Files\\Zav Test\\vokel.exe", true, std::nullopt,
                    std::nullopt, std::nullopt, SERVICE_AUTO_START, "LocalSystem"},
        InstallCase{"UnderAnAccount", "C:\\zav\\vokel.exe", false, currentUser(), "s3cret", "C:\\zav\\work",
                    SERVICE_DEMAND_START, currentUser()},
        InstallCase{"OriginalClassesUnderAnAccount", "C:\\zav\\vokel.exe", true, currentUser(), "s3cret",
                    "C:\\zav\\work", SERVICE_AUTO_START, currentUser(), true},
        InstallCase{"OriginalClassesAsLocalSystem", "C:\\Program Files\\Zav Test\\vokel.exe", false, std::nullopt,
                    std::nullopt, std::nullopt, SERVICE_DEMAND_START, "LocalSystem", true}),
    [](const auto& each) { return std::string(each.param.label); });

TEST_F(ServiceInstall, AnExistingNameFailsAndKeepsTheServicesSettings) {
  Descriptor first;
  first.name = serviceName();
  first.workingDirectory = "C:\\first";
  ASSERT_EQ(create(scm, makeDescriptor(vm, first)), JNI_TRUE) << "failed: " << description();
  const std::vector<std::string> settings = allValues(propertiesKey(*first.name));

  Descriptor second = first;
  second.serviceClassName = "org.example.Second";
  second.classPath = "C:\\second.jar";
  second.workingDirectory = std::nullopt;
  const auto installSecond = [&](const char* state, DWORD reason) {
    for (bool original : kDescriptorKinds) {
      const std::string what = std::string(state) + ", " + descriptorKind(original);
      second.original = original;
      interposer::reset();
      EXPECT_EQ(create(scm, makeDescriptor(vm, second)), JNI_FALSE) << what;
      EXPECT_EQ(description(), "Can't create service. " + systemText(reason)) << what << ": error record";
      EXPECT_EQ(natives.lastErrorCode(vm, scm), reason) << what << ": the code SCM's exception carries";
      EXPECT_THAT(allValues(propertiesKey(*first.name)), UnorderedElementsAreArray(settings))
          << what << ": the settings that the existing service runs with were changed";
      EXPECT_EQ(interposer::callCount("RegSetValueExW"), 0) << what << ": the properties key was written";
      EXPECT_THAT(interposer::openHandles(), IsEmpty()) << what;
    }
  };
  installSecond("installed", ERROR_SERVICE_EXISTS);

  // Removed while a handle to it is open: it is marked for deletion.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE held = OpenServiceW(manager, wide(*first.name).c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(DeleteService(held));
  installSecond("marked for deletion", ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(held);
  CloseServiceHandle(manager);
}

TEST_F(ServiceInstall, AFailedCreationPutsTheEarlierSettingsBack) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // none: no key
  };
  const Case cases[] = {
      {"no key before: none after", {}},
      {"values before: the same after, none added",
       {{"ServiceClassName", "org.example.Old"}, {"ClassPath", "C:\\old.jar"}}},
  };
  for (const Case& c : cases) {
    Descriptor d;
    d.name = serviceName();
    d.workingDirectory = "C:\\work";
    for (const auto& [name, text] : c.before) setValue(propertiesKey(*d.name), name, text);
    const std::vector<std::string> before = allValues(propertiesKey(*d.name));
    interposer::failCall("CreateServiceW", ERROR_INVALID_SERVICE_ACCOUNT);

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << c.what;
    EXPECT_EQ(description(), "Can't create service. " + systemText(ERROR_INVALID_SERVICE_ACCOUNT)) << c.what;
    EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(before)) << c.what;
    EXPECT_EQ(keyExists(propertiesKey(*d.name)), !c.before.empty()) << c.what;
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << c.what;
  }
}

TEST_F(ServiceInstall, SettingsThatCannotBeReadBeforehandAreLeftAlone) {
  Descriptor d;
  d.name = serviceName();
  setValue(propertiesKey(*d.name), "ServiceClassName", "org.example.Old");
  setValue(propertiesKey(*d.name), "ClassPath", "C:\\old.jar");
  setValue(propertiesKey(*d.name), "WorkingDir", "C:\\old");
  const std::vector<std::string> before = allValues(propertiesKey(*d.name));
  // The size query of the second value, while the earlier settings are read.
  interposer::failCall("RegQueryValueExW", ERROR_ACCESS_DENIED, 3);

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE);
  EXPECT_EQ(description(), kCantSave);
  EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(before))
      << "settings that could not be read whole must not be written, nor put back in part";
  EXPECT_EQ(interposer::callCount("CreateServiceW"), 0);
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
}

std::vector<std::pair<TextCase, bool>> textAndDescriptorKinds() {
  std::vector<std::pair<TextCase, bool>> cases;
  for (const TextCase& c : textCases()) {
    for (bool original : kDescriptorKinds) cases.emplace_back(c, original);
  }
  return cases;
}

// Every text of an installation in every script, read back as Windows
// shows it to every other program.
TEST_F(ServiceInstall, TextInEveryScriptReachesWindowsAsUnicode) {
  for (const auto& [c, original] : textAndDescriptorKinds()) {
    SCOPED_TRACE(descriptorKind(original));
    Descriptor d;
    d.original = original;
    const std::string prefix = "zav-install " + c.javaBytes;
    d.name = serviceName(prefix);
    d.description = "Service " + c.javaBytes;
    d.serviceClassName = "org.example." + c.javaBytes;
    d.classPath = "C:\\lib " + c.javaBytes + "\\app.jar";
    d.workingDirectory = "C:\\data " + c.javaBytes;
    d.userName = "NT SERVICE\\user " + c.javaBytes;
    d.password = "pw " + c.javaBytes;
    const std::string launcher = "C:\\zav " + c.javaBytes + "\\vokel.exe";
    const std::string stored = utf8(c.text);
    interposer::reset();

    ASSERT_EQ(create(makeScm(vm, Lookup::kFinds, launcher), makeDescriptor(vm, d)), JNI_TRUE)
        << c.what << ": " << description();
    const std::string serviceNameStored = "zav-install " + stored + d.name->substr(prefix.size());
    std::optional<ServiceConfig> config = queryService(serviceNameStored);
    ASSERT_TRUE(config) << c.what << ": no service of that name in Unicode";
    EXPECT_EQ(config->binaryPath, "\"C:\\zav " + stored + "\\vokel.exe\"") << c.what;
    EXPECT_EQ(config->displayName, "Service " + stored) << c.what;
    EXPECT_EQ(config->startName, "NT SERVICE\\user " + stored) << c.what;
    EXPECT_THAT(allValues(propertiesKey(serviceNameStored)),
                UnorderedElementsAre("ServiceClassName=org.example." + stored, "ClassPath=C:\\lib " + stored + "\\app.jar",
                                     "WorkingDir=C:\\data " + stored))
        << c.what;
    EXPECT_EQ(interposer::lastServicePassword(), "pw " + stored)
        << c.what << ": the password must reach the service control manager whole";

    EXPECT_EQ(remove(*d.name), JNI_TRUE) << c.what << ": " << description();
    deletePropertiesKey(serviceNameStored);
  }
}

// --- failures of Windows calls ------------------------------------------------------------

struct InjectedFailure {
  const char* function;
  int nth;
  const char* message;
  bool withSystemText;
  int keyCreations;                  // RegCreateKeyExW calls made
  bool serviceCreationTried;         // CreateServiceW called
  std::vector<std::string> stored;   // values of the properties key afterwards
};

void PrintTo(const InjectedFailure& f, std::ostream* out) { *out << f.function << " #" << f.nth; }

class InstallFailure : public ServiceInstall, public ::testing::WithParamInterface<InjectedFailure> {};

TEST_P(InstallFailure, IsRecordedAndLeavesNothingOpen) {
  const InjectedFailure& f = GetParam();
  for (bool original : kDescriptorKinds) {
    SCOPED_TRACE(descriptorKind(original));
    Descriptor d;
    d.name = serviceName();
    d.workingDirectory = "C:\\work";
    d.userName = currentUser();
    d.password = "s3cret";
    d.original = original;
    interposer::reset();
    interposer::failCall(f.function, ERROR_ACCESS_DENIED, f.nth);

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE);

    // The original contract's password is a String, given back in its place.
    std::vector<std::string> releases = released({*d.name, "org.example.Service", "Example service",
                                                  "C:\\app\\service.jar", currentUser()});
    if (original) releases.push_back("release:s3cret");
    for (const char* text : {"release:C:\\zav\\vokel.exe", "release:C:\\work"}) releases.push_back(text);
    EXPECT_THAT(vm.releases(), ElementsAreArray(releases));
    EXPECT_EQ(vm.pendingExceptionClass(), "") << "a failure of Windows leaves no exception for the caller";
    std::string expected = f.message;
    if (f.withSystemText) expected += " " + systemText(ERROR_ACCESS_DENIED);
    EXPECT_EQ(description(), expected) << "error record";
    EXPECT_EQ(interposer::callCount("RegCreateKeyExW"), f.keyCreations) << "registry keys the call tried to create";
    EXPECT_EQ(interposer::callCount("CreateServiceW"), f.serviceCreationTried ? 1 : 0) << "CreateServiceW calls";
    EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(f.stored))
        << "the properties key afterwards";
    EXPECT_FALSE(queryService(*d.name)) << "no service may be left after a failed " << f.function;
    EXPECT_FALSE(keyExists(eventSourceKey(*d.name))) << "no event source may be left after a failed " << f.function;
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "after a failed " << f.function;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, InstallFailure,
    ::testing::Values(
        InjectedFailure{"OpenSCManagerW", 1, "Can't open SCM.", true, 0, false, {}},
        InjectedFailure{"RegCreateKeyExW", 1, kCantSave, false, 1, false, {}},
        InjectedFailure{"RegCreateKeyExW", 2, kCantSave, false, 2, false, {}},
        // A partly written key is taken back whole.
        InjectedFailure{"RegSetValueExW", 2, kCantSave, false, 2, false, {}},
        InjectedFailure{"CreateServiceW", 1, "Can't create service.", true, 2, true, {}},
        // The service is removed again, with its settings and its registration.
        InjectedFailure{"RegCreateKeyExW", 3, kCantRegisterEvents, true, 3, true, {}},
        InjectedFailure{"RegSetValueExW", 4, kCantRegisterEvents, true, 4, true, {}}),
    [](const auto& each) { return std::string(each.param.function) + std::to_string(each.param.nth); });

// --- reading the descriptor -------------------------------------------------------------------
// The installation is stopped at the service control manager, so that only
// the reading is seen.

struct DescriptorCase {
  const char* label;
  std::optional<Descriptor> descriptor;  // none: a null descriptor
  Lookup lookup;
  std::vector<std::string> javaCalls;
  std::vector<std::string> releases;
  std::string description;  // "" for the reading to succeed
  std::string exception;    // pending when the native returns
  std::string log;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) { *out << c.label; }

Descriptor descriptorWith(std::function<void(Descriptor&)> change) {
  Descriptor d;
  d.name = "zav-reading";
  change(d);
  return d;
}

Descriptor complete() {
  return descriptorWith([](Descriptor& d) {
    d.userName = "user";
    d.password = "pw";
    d.workingDirectory = "C:\\work";
  });
}

const std::vector<std::string> kRequired = {"zav-reading", "org.example.Service", "Example service",
                                            "C:\\app\\service.jar"};
std::vector<std::string> requiredAnd(std::vector<std::string> extra) {
  std::vector<std::string> texts = kRequired;
  texts.insert(texts.end(), extra.begin(), extra.end());
  return released(texts);
}
std::vector<std::string> gettersUpTo(const std::string& last) {
  std::vector<std::string> calls;
  for (const std::string& getter : kGetters) {
    calls.push_back(getter);
    if (getter == last) break;
  }
  return calls;
}

std::vector<std::string> originalGettersUpTo(const std::string& last) {
  std::vector<std::string> calls;
  for (const std::string& getter : kOriginalGetters) {
    calls.push_back(getter);
    if (getter == last) break;
  }
  return calls;
}
std::vector<std::string> originalGettersAnd(std::vector<std::string> extra) {
  std::vector<std::string> calls = kOriginalGetters;
  calls.insert(calls.end(), extra.begin(), extra.end());
  return calls;
}
Descriptor original(std::function<void(Descriptor&)> change) {
  return descriptorWith([&](Descriptor& d) {
    d.original = true;
    d.className = "org/example/LegacyServiceDescriptor";
    change(d);
  });
}
Descriptor originalComplete() {
  return original([](Descriptor& d) {
    d.userName = "user";
    d.password = "pw";
    d.workingDirectory = "C:\\work";
  });
}

constexpr char kGetterMissing[] = "Can't create service: the descriptor lacks a method.";
constexpr char kGetterFailed[] = "Can't create service: a descriptor method threw an exception.";
constexpr char kRequiredNull[] = "Can't create service without name, class, description and class path.";
constexpr char kNotFound[] = "Can't find file vokel.exe.";

class DescriptorReading : public ServiceInstall, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorReading, CallsGettersAndReleasesInOrder) {
  const DescriptorCase& c = GetParam();
  ScratchDirectory directory;
  jobject caller = makeScm(vm, c.lookup, "C:\\zav\\vokel.exe");
  jobject descriptor = c.descriptor ? makeDescriptor(vm, *c.descriptor) : nullptr;
  earlierFailure();
  interposer::reset();
  interposer::failCall("OpenSCManagerW", ERROR_ACCESS_DENIED);

  EXPECT_EQ(create(caller, descriptor), JNI_FALSE);

  EXPECT_THAT(vm.javaCalls(), ElementsAreArray(c.javaCalls)) << "Java methods called";
  EXPECT_THAT(vm.releases(), ElementsAreArray(c.releases)) << "strings given back";
  EXPECT_EQ(vm.pendingExceptionClass(), c.exception) << "the Java caller must receive the exception that was raised";
  EXPECT_EQ(directory.log(), c.log);
  if (c.description.empty()) {
    EXPECT_THAT(interposer::callNames(), Contains("OpenSCManagerW")) << "the reading should have succeeded";
    EXPECT_THAT(interposer::callNames(), Not(Contains(HasSubstr("Reg"))));
    EXPECT_EQ(description(), "Can't open SCM. " + systemText(ERROR_ACCESS_DENIED));
  } else {
    EXPECT_THAT(interposer::callNames(), Not(Contains("OpenSCManagerW"))) << "Windows work after a failed reading";
    EXPECT_THAT(interposer::callNames(), Not(Contains(HasSubstr("Reg"))));
    EXPECT_EQ(description(), c.description);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorReading,
    ::testing::Values(
        DescriptorCase{"OptionalValuesNull", descriptorWith([](Descriptor&) {}), Lookup::kFinds,
                       gettersAnd({kLookupCall}), requiredAnd({"C:\\zav\\vokel.exe"}), "", "", ""},
        DescriptorCase{"OptionalValuesGiven", complete(), Lookup::kFinds, gettersAnd({kLookupCall}),
                       requiredAnd({"user", "C:\\zav\\vokel.exe", "C:\\work"}), "", "", ""},
        DescriptorCase{"UnrelatedClassWithTheGetters",
                       descriptorWith([](Descriptor& d) {
                         d.className = "org/example/SomethingElse";
                         d.workingDirectory = "C:\\work";
                       }),
                       Lookup::kFinds, gettersAnd({kLookupCall}),
                       requiredAnd({"C:\\zav\\vokel.exe", "C:\\work"}), "", "", ""},
        DescriptorCase{"MissingFirstGetter", descriptorWith([](Descriptor& d) { d.missingGetter = "getName"; }),
                       Lookup::kFinds, {}, {}, kGetterMissing, "java/lang/NoSuchMethodError", ""},
        DescriptorCase{"MissingAutoStart", descriptorWith([](Descriptor& d) { d.missingGetter = "getAutoStart"; }),
                       Lookup::kFinds, gettersUpTo("getClasspath"), {}, kGetterMissing, "java/lang/NoSuchMethodError",
                       ""},
        DescriptorCase{"MissingLastGetter",
                       descriptorWith([](Descriptor& d) { d.missingGetter = "getWorkingDirectory"; }), Lookup::kFinds,
                       gettersUpTo("nativePassword"), {}, kGetterMissing, "java/lang/NoSuchMethodError", ""},
        DescriptorCase{"NameNull", descriptorWith([](Descriptor& d) { d.name = std::nullopt; }), Lookup::kFinds,
                       kGetters, {}, kRequiredNull, "", ""},
        DescriptorCase{"ClassPathNullAfterOthersGiven",
                       descriptorWith([](Descriptor& d) {
                         d.classPath = std::nullopt;
                         d.userName = "user";
                         d.password = "pw";
                       }),
                       Lookup::kFinds, kGetters, {}, kRequiredNull, "", ""},
        DescriptorCase{"GetterThrows", descriptorWith([](Descriptor& d) { d.throwingGetter = "getUsername"; }),
                       Lookup::kFinds, gettersUpTo("getUsername"), {}, kGetterFailed,
                       "java/lang/IllegalStateException", ""},
        DescriptorCase{"AutoStartThrows", descriptorWith([](Descriptor& d) { d.throwingGetter = "getAutoStart"; }),
                       Lookup::kFinds, gettersUpTo("getAutoStart"), {}, kGetterFailed,
                       "java/lang/IllegalStateException", ""},
        DescriptorCase{"LauncherNotFound", complete(), Lookup::kGivesNull, gettersAnd({kLookupCall}),
                       requiredAnd({"user"}), kNotFound, "", ""},
        DescriptorCase{"LookupForFileMissing", descriptorWith([](Descriptor&) {}), Lookup::kIsMissing, kGetters,
                       requiredAnd({}), kNotFound, "java/lang/NoSuchMethodError", "can't find lookupForFile\r\n"},
        DescriptorCase{"LookupForFileThrows", descriptorWith([](Descriptor&) {}), Lookup::kThrows,
                       gettersAnd({kLookupCall}), requiredAnd({}), kNotFound, "java/lang/SecurityException", ""},
        DescriptorCase{"NullDescriptor", std::nullopt, Lookup::kFinds, {}, {},
                       "Can't create service without a descriptor.", "", ""},
        // A caller's class of the original contract: the eight getters, the
        // password a String converted and given back in its place.
        DescriptorCase{"OriginalContract", originalComplete(), Lookup::kFinds, originalGettersAnd({kLookupCall}),
                       requiredAnd({"user", "pw", "C:\\zav\\vokel.exe", "C:\\work"}), "", "", ""},
        DescriptorCase{"OriginalContractValuesNull", original([](Descriptor&) {}), Lookup::kFinds,
                       originalGettersAnd({kLookupCall}), requiredAnd({"C:\\zav\\vokel.exe"}), "", "", ""},
        DescriptorCase{"OriginalMissingGetPassword", original([](Descriptor& d) { d.missingGetter = "getPassword"; }),
                       Lookup::kFinds, originalGettersUpTo("getUsername"), {}, kGetterMissing,
                       "java/lang/NoSuchMethodError", ""},
        DescriptorCase{"OriginalMissingLastGetter",
                       original([](Descriptor& d) { d.missingGetter = "getWorkingDirectory"; }), Lookup::kFinds,
                       originalGettersUpTo("getPassword"), {}, kGetterMissing, "java/lang/NoSuchMethodError", ""},
        DescriptorCase{"OriginalGetPasswordThrows", original([](Descriptor& d) { d.throwingGetter = "getPassword"; }),
                       Lookup::kFinds, originalGettersUpTo("getPassword"), {}, kGetterFailed,
                       "java/lang/IllegalStateException", ""},
        DescriptorCase{"OriginalLauncherNotFound", originalComplete(), Lookup::kGivesNull,
                       originalGettersAnd({kLookupCall}), requiredAnd({"user", "pw"}), kNotFound, "", ""},
        DescriptorCase{"OriginalLookupForFileMissing", original([](Descriptor&) {}), Lookup::kIsMissing,
                       kOriginalGetters, requiredAnd({}), kNotFound, "java/lang/NoSuchMethodError",
                       "can't find lookupForFile\r\n"},
        DescriptorCase{"OriginalLookupForFileThrows", original([](Descriptor&) {}), Lookup::kThrows,
                       originalGettersAnd({kLookupCall}), requiredAnd({}), kNotFound, "java/lang/SecurityException",
                       ""}),
    [](const auto& each) { return std::string(each.param.label); });

TEST_F(ServiceInstall, OutOfMemoryForTheLauncherNameEndsTheCall) {
  Descriptor d;
  d.name = serviceName();
  earlierFailure();
  interposer::reset();
  vm.failNewStringUtf(1);  // "vokel.exe", the only string the reading makes

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE);

  EXPECT_EQ(vm.pendingExceptionClass(), "java/lang/OutOfMemoryError");
  EXPECT_THAT(vm.javaCalls(), ElementsAreArray(kGetters)) << "lookupForFile called without its argument";
  EXPECT_THAT(interposer::callNames(), IsEmpty());
  EXPECT_EQ(description(), kNotFound) << "the record must not keep the reason of an older failure";
}

// --- the password ---------------------------------------------------------------------------

TEST_F(ServiceInstall, PasswordReachesOnlyTheServiceControlManager) {
  ScratchDirectory directory;
  const std::string password = "pw-" + uniqueName("secret");
  Descriptor d;
  d.name = serviceName();
  d.userName = currentUser();
  d.password = password;
  d.workingDirectory = "C:\\work";
  std::vector<jobject> copies;
  jobject descriptor = makeDescriptor(vm, d, &copies);

  ASSERT_EQ(create(scm, descriptor), JNI_TRUE) << "failed: " << description();
  EXPECT_THAT(interposer::calls(), Contains(HasSubstr("," + currentUser() + ",password)")))
      << "the password must be handed to CreateServiceW";
  std::vector<std::string> seen = {description()};
  // Failing again (the name now exists) writes the properties and a description.
  EXPECT_EQ(create(scm, descriptor), JNI_FALSE);
  seen.push_back(description());
  // The Windows 95 registration writes RunServices, and logs a failed save.
  interposer::failCall("RegCreateKeyExW", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(vm.invoke([&] { return natives.createService95(vm.env(), scm, descriptor); }), JNI_TRUE);
  std::optional<StoredValue> runServices = readValue(kRunServicesKey, *d.name);
  deleteValue(kRunServicesKey, *d.name);
  ASSERT_TRUE(runServices) << "the Windows 95 registration wrote no RunServices value";
  seen.push_back(runServices->data);
  for (const std::string& value : allValues(propertiesKey(*d.name))) seen.push_back(value);
  seen.push_back(directory.log());
  ASSERT_THAT(directory.log(), HasSubstr("Failed to save service parameters."));

  for (const std::string& text : seen) {
    EXPECT_THAT(text, Not(HasSubstr(password))) << "the password leaked into the registry, the log or the error record";
  }
  ASSERT_EQ(copies.size(), 3u) << "each call reads the password once";
  for (jobject copy : copies) {
    EXPECT_EQ(vm.bytes(copy), std::string(passwordBytes(password).size(), '\0'))
        << "the library must overwrite the Java copy of the password it was handed";
  }
}

// --- the settings key's access control --------------------------------------------------
// Wine keeps a key's security descriptor without enforcing it: the list the
// library set is read back.

TEST_F(ServiceInstall, SettingsKeyIsReadableByTheServicesAccountOnly) {
  struct Case {
    const char* what;
    OptionalText account;
    std::string readerSid;  // "" for none beside SYSTEM and Administrators
  };
  const Case cases[] = {
      {"local system", std::nullopt, ""},
      {"a user", currentUser(), userSid(currentUser())},
      {"LocalService", "NT AUTHORITY\\LocalService", "S-1-5-19"},
      {"NetworkService", "NT AUTHORITY\\NetworkService", "S-1-5-20"},
      // Windows derives a virtual account's SID from its name.
      {"a virtual account", "NT SERVICE\\TrustedInstaller",
       "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
  };
  for (const Case& c : cases) {
    Descriptor d;
    d.name = serviceName();
    d.description = "Zav test service " + *d.name;
    d.userName = c.account;
    // Left by an earlier installation with the access its parent gives.
    setValue(propertiesKey(*d.name), "JvmOptions", "-Dpassword=old");
    interposer::reset();

    ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE) << c.what << ": " << description();

    std::vector<std::string> expected = {"protected", kSystem, kAdministrators};
    if (!c.readerSid.empty()) {
      expected.push_back(c.readerSid + ":20019");
      // KEY_CREATE_SUB_KEY on the key alone: its launcher creates the run record below it.
      expected.push_back(c.readerSid + ":4");
    }
    EXPECT_EQ(keyAccess(propertiesKey(*d.name)), expected) << c.what;
    EXPECT_EQ(interposer::callCount("RegSetKeySecurity"), 1) << c.what << ": the existing key keeps its old access";
    EXPECT_THAT(allValues(propertiesKey(*d.name)), Contains("JvmOptions=-Dpassword=old"))
        << c.what << ": a value the descriptor does not name was touched";
  }
}

TEST_F(ServiceInstall, GroupAccountIsRefusedBeforeAnythingIsWritten) {
  for (const char* group : {"Everyone", "Users", "BUILTIN\\Administrators"}) {
    Descriptor d;
    d.name = serviceName();
    d.userName = group;
    d.password = "pw";
    interposer::reset();

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << group;
    EXPECT_EQ(description(), "Can't create service: its account is no user or service account of this system. " +
                                 systemText(ERROR_INVALID_SERVICE_ACCOUNT))
        << group;
    EXPECT_FALSE(keyExists(propertiesKey(*d.name))) << group << ": a settings key was written";
    EXPECT_EQ(interposer::callCount("CreateServiceW"), 0) << group;
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << group;
  }
}

TEST_F(ServiceInstall, SecuringAnExistingKeyThatFailsPutsItsValuesBack) {
  Descriptor d;
  d.name = serviceName();
  setValue(propertiesKey(*d.name), "ServiceClassName", "org.example.Old");
  const std::vector<std::string> before = allValues(propertiesKey(*d.name));
  interposer::failCall("RegSetKeySecurity", ERROR_ACCESS_DENIED);

  EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE);
  EXPECT_EQ(description(), kCantSave);
  EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(before));
  EXPECT_EQ(interposer::callCount("CreateServiceW"), 0);
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
}

// Sets the access list of the key at `key` below HKLM from `sddl`.
bool setKeyAccess(const std::string& key, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  HKEY handle;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, WRITE_DAC, &handle);
  if (status == ERROR_SUCCESS) {
    status = RegSetKeySecurity(handle,
                               DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                : UNPROTECTED_DACL_SECURITY_INFORMATION),
                               descriptor);
    RegCloseKey(handle);
  }
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

// Installation gives the service's account its access to a kept settings
// key; one that fails after that puts the key's access list back as it
// found it, with its values.
TEST_F(ServiceInstall, AFailedInstallationPutsTheKeptKeysAccessListBack) {
  struct Case {
    const char* what;
    const char* function;
    int nth;
    const wchar_t* sddl;
  };
  const Case cases[] = {
      {"the service not created", "CreateServiceW", 1, L"D:(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)"},
      {"a value not written", "RegSetValueExW", 2, L"D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)(A;;KA;;;S-1-5-19)"},
      // The settings key's parent, the key itself, then the event source's.
      {"the event source not registered", "RegCreateKeyExW", 3, L"D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;S-1-5-20)"},
  };
  for (const Case& c : cases) {
    Descriptor d;
    d.name = serviceName();
    d.userName = "NT AUTHORITY\\LocalService";
    setValue(propertiesKey(*d.name), "ServiceClassName", "org.example.Old");
    ASSERT_TRUE(setKeyAccess(propertiesKey(*d.name), c.sddl)) << c.what;
    const std::vector<std::string> access = keyAccess(propertiesKey(*d.name));
    const std::vector<std::string> values = allValues(propertiesKey(*d.name));
    interposer::reset();
    interposer::failCall(c.function, ERROR_ACCESS_DENIED, c.nth);

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << c.what;
    EXPECT_EQ(keyAccess(propertiesKey(*d.name)), access) << c.what << ": the access list was not put back";
    EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(values)) << c.what;
    EXPECT_FALSE(queryService(*d.name)) << c.what << ": the service was left";
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << c.what;
  }
}

// --- service names ---------------------------------------------------------------------------

TEST_F(ServiceInstall, NameThatIsNoServiceNameIsRefusedBeforeAnythingIsWritten) {
  const std::string base = serviceName();
  for (const std::string& name : {base + "\\b", base + "/b", std::string(), base + "\tb", base + "\x7f",
                                  std::string(257, 'n')}) {
    Descriptor d;
    d.name = name;
    earlierFailure();
    interposer::reset();
    vm.clearLogs();

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << "\"" << name << "\"";
    EXPECT_EQ(description(),
              "Can't create service: its name must be 1 to 256 characters, without '/', '\\' or control "
              "characters. " + systemText(ERROR_INVALID_NAME))
        << "\"" << name << "\"";
    // Only Windows' text for the code is asked for.
    EXPECT_THAT(interposer::callNames(), ::testing::Each(std::string("FormatMessageW")))
        << "\"" << name << "\": Windows was called";
    EXPECT_THAT(vm.javaCalls(), Not(Contains(kLookupCall))) << "\"" << name << "\"";
  }
  EXPECT_FALSE(keyExists(propertiesKey(base))) << "a settings key was made for the part before the backslash";
}

// --- the launcher's runtime values ------------------------------------------------------------

TEST_F(ServiceInstall, RuntimeValuesAreWrittenAndThoseNotSetRemoved) {
  Descriptor d;
  d.name = serviceName();
  d.runtime = {{"JvmOptions", "-Xmx64m"}, {"Arguments", std::nullopt}, {"LogDir", "C:\\logs"}};
  setValue(propertiesKey(*d.name), "Arguments", "--old");
  setValue(propertiesKey(*d.name), "Other", "kept");

  ASSERT_EQ(create(scm, makeDescriptor(vm, d)), JNI_TRUE) << description();
  EXPECT_THAT(allValues(propertiesKey(*d.name)),
              UnorderedElementsAre("ServiceClassName=org.example.Service", "ClassPath=C:\\app\\service.jar",
                                   "JvmOptions=-Xmx64m", "LogDir=C:\\logs", "Other=kept"));
}

TEST_F(ServiceInstall, FailedRuntimeValueUndoesTheInstallation) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // none: no key
  };
  const Case cases[] = {
      {"no key before: none after", {}},
      {"values before: the same after",
       {{"ServiceClassName", "org.example.Old"}, {"JvmOptions", "-Xmx1g"}, {"Arguments", "--old"}}},
  };
  for (const Case& c : cases) {
    Descriptor d;
    d.name = serviceName();
    d.runtime = {{"JvmOptions", "-Xmx64m"}, {"Arguments", std::nullopt}, {"Environment", "A=1"}};
    for (const auto& [name, text] : c.before) setValue(propertiesKey(*d.name), name, text);
    const std::vector<std::string> before = allValues(propertiesKey(*d.name));
    interposer::reset();
    // ServiceClassName, ClassPath, JvmOptions, then Environment: the last runtime value.
    interposer::failCall("RegSetValueExW", ERROR_ACCESS_DENIED, 4);

    EXPECT_EQ(create(scm, makeDescriptor(vm, d)), JNI_FALSE) << c.what;
    EXPECT_EQ(description(), kCantSave) << c.what;
    EXPECT_THAT(allValues(propertiesKey(*d.name)), UnorderedElementsAreArray(before)) << c.what;
    EXPECT_EQ(keyExists(propertiesKey(*d.name)), !c.before.empty()) << c.what;
    EXPECT_FALSE(queryService(*d.name)) << c.what << ": the service was left";
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << c.what;
  }
}

// --- several threads -------------------------------------------------------------------------

TEST(ServiceInstallThreads, DistinctServicesInstallAndRemoveAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  ServiceNatives natives;
  std::mutex mutex;
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, std::string>> installed;  // service name, its class name
  std::set<std::string> platformFailures;
  int repeated = 0;
  auto problem = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    problems.push_back(text);
  };
  // Wine's service control manager fails some calls with ERROR_INVALID_HANDLE
  // when it is busy; such a call is repeated. The record is the whole
  // process's, so the text read may be another thread's failure: any text
  // but such a platform failure is a fault of the library.
  const std::string busy = systemText(ERROR_INVALID_HANDLE);
  auto repeatAfter = [&](const std::string& name, const char* native, const std::string& text, int attempt) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bool platform = text.size() > busy.size() && text.compare(text.size() - busy.size(), busy.size(), busy) == 0;
      if (!platform) {
        problems.push_back(name + ": " + native + " gave false: " + text);
        return false;
      }
      platformFailures.insert(text);
      ++repeated;
    }
    Sleep(kNativePauseMilliseconds * static_cast<DWORD>(attempt + 1));
    return true;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Vm vm;
      jobject scm = makeScm(vm, Lookup::kFinds, "C:\\zav\\vokel.exe");
      for (int round = 0; round < kRounds; ++round) {
        Descriptor d;
        d.name = uniqueName("zav-parallel");
        d.serviceClassName = "org.example.Service" + std::to_string(t) + "x" + std::to_string(round);
        d.description = "Parallel " + *d.name;  // display names must be unique too
        d.workingDirectory = "C:\\work\\" + std::to_string(t);
        {
          std::lock_guard<std::mutex> lock(mutex);
          installed.emplace_back(*d.name, *d.serviceClassName);
        }
        jobject descriptor = makeDescriptor(vm, d);
        bool created = false;
        for (int attempt = 0; attempt < kNativeAttempts && !created; ++attempt) {
          created = vm.invoke([&] { return natives.createService(vm.env(), scm, descriptor); }) == JNI_TRUE;
          if (!created && !repeatAfter(*d.name, "_createService", natives.lastDescription(vm, scm), attempt)) break;
        }
        if (!created) {
          problem(*d.name + ": not created in " + std::to_string(kNativeAttempts) + " attempts");
          continue;
        }
        std::optional<ServiceConfig> config = queryService(*d.name);
        if (!config || config->binaryPath != "\"C:\\zav\\vokel.exe\"") {
          problem(*d.name + ": _createService gave true, but the service is missing or wrong");
        }
        bool removed = false;
        for (int attempt = 0; attempt < kNativeAttempts && !removed; ++attempt) {
          removed = vm.invoke([&] { return natives.deleteService(vm.env(), scm, vm.str(*d.name)); }) == JNI_TRUE;
          if (!removed && !repeatAfter(*d.name, "_deleteService", natives.lastDescription(vm, scm), attempt)) break;
        }
        if (!removed) problem(*d.name + ": not removed in " + std::to_string(kNativeAttempts) + " attempts");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  constexpr DWORD kLingerMilliseconds = 3000;
  int lingering = 0;
  for (const auto& [name, className] : installed) {
    std::optional<StoredValue> stored = readValue(propertiesKey(name), "ServiceClassName");
    if (!stored || stored->data != className + '\0') problem(name + ": its ServiceClassName property was lost");
    // A deleted service that Wine still lists must at least be marked for
    // deletion; one that can be deleted again was never deleted.
    if (!waitUntilGone(name, kLingerMilliseconds)) {
      ++lingering;
      DWORD error = removeService(name);
      if (error != ERROR_SERVICE_MARKED_FOR_DELETE) {
        problem(name + ": still there after _deleteService gave true (deleting it again: error " +
                std::to_string(error) + ")");
      }
    }
    deletePropertiesKey(name);
  }
  EXPECT_THAT(problems, IsEmpty());
  EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "handles of zav.dll left open by the threads";
  std::printf("[ measured ] %d of %d install and remove calls repeated after a failure of Wine's service manager;"
              " %d deleted services still listed after %lu ms\n",
              repeated, 2 * kThreads * kRounds, lingering, kLingerMilliseconds);
  for (const std::string& text : platformFailures) std::printf("[ measured ]   %s", text.c_str());
}

}  // namespace
