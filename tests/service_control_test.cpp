// The ServiceManager natives on Wine's service control manager: services run
// by vokel.exe with the stand-in Java, settings applied after installation,
// the settings key read back, and the log-on right. What Wine keeps without
// reporting back is checked through the interposer's record of the calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include "control.h"
#include "interposer.h"
#include "jni_double.h"
#include "service_fixture.h"
#include "zav_module.h"

using namespace zav_test;
using jni_double::Args;
using jni_double::Vm;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr DWORD kServiceTimeoutMs = 60000;
constexpr DWORD kPollMs = 100;
constexpr char kPropertiesBase[] = "Software\\Tobrinel\\Ostrelvane\\";
constexpr wchar_t kJavaProductKey[] = L"Software\\JavaSoft\\Java Runtime Environment";
// NTSTATUS values, as the interposer returns them from the LSA functions.
constexpr DWORD kStatusAccessDenied = 0xC0000022;
constexpr DWORD kStatusNoRights = 0xC0000034;  // the account holds no rights at all

using MachineNameArrayNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jintArray);
using NameSinkNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jobject);
using MachineNameCodeNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jint);
// The natives that reach a service control manager take its machine first.
using MachineNameNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
using MachineNameSinkNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jobject);
using MachineSinkNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jobject);
using MachineLauncherDescriptorNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jobject);

std::wstring launcherPath() { return wide(programFolder()) + L"vokel.exe"; }

// Wine's service control manager was seen to fail calls with
// ERROR_INVALID_HANDLE under load; the test's own calls are retried.
template <class Call>
auto retried(Call call) {
  auto result = call();
  for (int attempt = 0; !result && GetLastError() == ERROR_INVALID_HANDLE && attempt < 5; ++attempt) {
    Sleep(kPollMs);
    result = call();
  }
  return result;
}

void setValue(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

void setText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  setValue(key, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// The stand-in Java (fakejdk\bin\java.exe beside the tests) registered as
// the current Java, which the launcher runs; the registration before it is
// put back at the end.
class JavaRegistration {
 public:
  JavaRegistration() : version_(wide(uniqueName("zav-control"))) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJavaProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &product_,
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the test could not register its Java";
      return;
    }
    wchar_t previous[256];
    DWORD size = sizeof previous;
    if (RegQueryValueExW(product_, L"CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(previous), &size) ==
        ERROR_SUCCESS) {
      previous_ = std::wstring(previous, size / sizeof(wchar_t) - 1);
    }
    HKEY release;
    RegCreateKeyExW(product_, version_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &release, nullptr);
    setText(release, L"JavaHome", wide(programFolder()) + L"fakejdk");
    RegCloseKey(release);
    setText(product_, L"CurrentVersion", version_);
  }
  ~JavaRegistration() {
    if (product_ == nullptr) return;
    if (previous_) {
      setText(product_, L"CurrentVersion", *previous_);
    } else {
      RegDeleteValueW(product_, L"CurrentVersion");
    }
    RegDeleteKeyW(product_, version_.c_str());
    RegCloseKey(product_);
  }
  JavaRegistration(const JavaRegistration&) = delete;
  JavaRegistration& operator=(const JavaRegistration&) = delete;

 private:
  std::wstring version_;
  std::optional<std::wstring> previous_;
  HKEY product_ = nullptr;
};

// A service of the test's own, created by hand and removed with its settings
// key at the end, whatever the test did. `executable` is the command line.
class Service {
 public:
  // `dependencies`: zero-terminated names, as CreateServiceW takes them.
  Service(const std::string& label, const std::wstring& executable, const std::wstring& dependencies = L"")
      : name_(uniqueName(label)) {
    manager_ = retried([] { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); });
    install(executable, dependencies);
  }
  ~Service() {
    SC_HANDLE service = retried([&] { return OpenServiceW(manager_, wide(name_).c_str(), SERVICE_ALL_ACCESS); });
    if (service != nullptr) {
      SERVICE_STATUS status;
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      for (DWORD waited = 0; waited < kServiceTimeoutMs && state(service) != SERVICE_STOPPED; waited += kPollMs) {
        Sleep(kPollMs);
      }
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager_);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(kPropertiesBase + name_).c_str());
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& name() const { return name_; }

  void install(const std::wstring& executable, const std::wstring& dependencies = L"") {
    const std::wstring list = dependencies + L'\0';
    SC_HANDLE service = retried([&] {
      return CreateServiceW(manager_, wide(name_).c_str(), wide(name_).c_str(), SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            executable.c_str(), nullptr, nullptr, dependencies.empty() ? nullptr : list.c_str(),
                            nullptr, nullptr);
    });
    if (service == nullptr) ADD_FAILURE() << "the test could not create service " << name_ << ": " << GetLastError();
    CloseServiceHandle(service);
  }

  // Writes the settings key as an installation does, with the class to run.
  void writeSettings(const std::string& className) {
    HKEY key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(kPropertiesBase + name_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    setText(key, L"ServiceClassName", wide(className));
    RegCloseKey(key);
  }

  bool exists() {
    SC_HANDLE service = OpenServiceW(manager_, wide(name_).c_str(), SERVICE_QUERY_STATUS);
    if (service == nullptr) return GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    CloseServiceHandle(service);
    return true;
  }

 private:
  static DWORD state(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : SERVICE_STOPPED;
  }

  std::string name_;
  SC_HANDLE manager_;
};

// Waits until the stand-in Java has started for `className` (it writes its
// record, then sets up its Ctrl+C handling) and removes the record.
bool waitForJava(const std::string& className) {
  const std::wstring record = wide(programFolder()) + L"fakejdk\\bin\\" + wide(className) + L".record";
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Sleep(500);  // for its Ctrl+C handler
      DeleteFileW(record.c_str());
      return true;
    }
    Sleep(kPollMs);
  }
  return false;
}

std::wstring quotedLauncher() { return L"\"" + launcherPath() + L"\""; }
std::wstring testServiceLine() { return L"\"" + wide(programFolder()) + L"test_service.exe\""; }

// The settings ServiceManager._applySettings reads from a descriptor.
struct Settings {
  std::optional<std::string> description;
  std::optional<std::string> dependencies;  // separated by '/'
  bool delayedAutoStart = false;
  int failureResetSeconds = -1;
  bool onNonCrashFailures = false;
  int preshutdownMillis = 0;
  std::vector<int> restartDelays;
};

Settings describing(const std::string& description) {
  Settings settings;
  settings.description = description;
  return settings;
}

// What ServiceManager._changeConfig reads from a change: -1 (-2 for the
// failure actions) and nothing leave a setting as it is.
struct Change {
  int startType = -1;
  std::optional<std::string> displayName;
  std::optional<std::string> account;
  std::optional<std::string> dependencies;  // separated by '/'; empty: none
  std::optional<std::string> description;   // empty: none
  int delayedAutoStart = -1;
  int failureResetSeconds = -2;
  std::vector<std::pair<int, int>> actions;  // type, delay in ms
  int onNonCrashFailures = -1;
  int preshutdownMillis = -1;
  bool secureSettingsKey = false;  // the settings key's access list follows the account
};

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override { interposer::reset(); }
  void TearDown() override {
    EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "a native left a handle open";
    interposer::reset();
  }

  // The machine the natives are given: null (this one) unless a test names one.
  std::optional<std::string> machine;
  jstring machineArgument() { return machine ? vm.str(*machine) : nullptr; }

  jint start(const std::string& name) {
    return vm.invoke([&] { return start_(vm.env(), cls, machineArgument(), vm.str(name)); });
  }
  jint stop(const std::string& name) {
    return vm.invoke([&] { return stop_(vm.env(), cls, machineArgument(), vm.str(name)); });
  }
  jint remove(const std::string& name) {
    return vm.invoke([&] { return remove_(vm.env(), cls, machineArgument(), vm.str(name)); });
  }
  jint control(const std::string& name, jint code) {
    return vm.invoke([&] { return control_(vm.env(), cls, machineArgument(), vm.str(name), code); });
  }
  // The code; `granted`, when given, tells whether this call gave the right.
  jint grant(const std::string& account, bool* granted = nullptr) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    const jint code = vm.invoke([&] { return grant_(vm.env(), cls, machineArgument(), vm.str(account), result); });
    if (granted != nullptr) *granted = vm.elements(result).at(0) != 0;
    return code;
  }
  jint revoke(const std::string& account) {
    return vm.invoke([&] { return revoke_(vm.env(), cls, machineArgument(), vm.str(account)); });
  }
  // The code; `type` receives the account's SID_NAME_USE.
  jint accountType(const std::string& account, jint* type) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    const jint code = vm.invoke([&] { return type_(vm.env(), cls, machineArgument(), vm.str(account), result); });
    *type = static_cast<jint>(vm.elements(result).at(0));
    return code;
  }

  // What the sink was handed, one "method(arguments)" per call.
  std::vector<std::string> delivered;
  // Makes each method of the sink throw IllegalStateException after recording its call.
  bool sinkThrows = false;
  jint status(const std::string& name) { return withSink(status_, name); }
  jint configuration(const std::string& name) { return withSink(configuration_, name); }
  jint list() {
    jobject sink = makeSink();
    return vm.invoke([&] { return list_(vm.env(), cls, machineArgument(), sink); });
  }
  jint applySettings(const std::string& name, const Settings& settings) {
    jobject descriptor = makeDescriptor(settings);
    return vm.invoke([&] { return apply_(vm.env(), cls, machineArgument(), vm.str(name), descriptor); });
  }

  // ServiceManager._create of the service `d` describes, run by the launcher at `launcher`.
  jint create(service_test::Descriptor d, const std::string& launcher) {
    d.className = "com/tobrinel/zav/win32/InstalledDescriptor";  // not the settings' class above
    jobject descriptor = service_test::makeDescriptor(vm, d);
    return vm.invoke([&] { return create_(vm.env(), cls, machineArgument(), vm.str(launcher), descriptor); });
  }

  jint secureService(const std::string& name) {
    return vm.invoke([&] { return secureService_(vm.env(), cls, machineArgument(), vm.str(name)); });
  }

  jint changeConfig(const std::string& name, const Change& change) {
    jobject record = makeChange(change);
    return vm.invoke([&] { return change_(vm.env(), cls, machineArgument(), vm.str(name), record); });
  }

  // The state the status native reports, 0 when it fails.
  int stateOf(const std::string& name) {
    delivered.clear();
    if (status(name) != 0 || delivered.empty()) return 0;
    return std::stoi(delivered.back().substr(std::string("status(").size()));
  }
  // Polls until the state is `state`; the last state seen.
  int waitForState(const std::string& name, int state) {
    int seen = 0;
    for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
      if ((seen = stateOf(name)) == state) break;
      Sleep(kPollMs);
    }
    return seen;
  }

  Vm vm;
  // Static natives get their class; the natives do not use it.
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));

 private:
  jint withSink(MachineNameSinkNative native, const std::string& name) {
    jobject sink = makeSink();
    return vm.invoke([&] { return native(vm.env(), cls, machineArgument(), vm.str(name), sink); });
  }

  // A class whose every method records its call.
  jobject makeSink() {
    jni_double::JavaClass& sink = vm.defineClass("com/tobrinel/zav/win32/TestSink");
    const std::pair<const char*, const char*> methods[] = {
        {"status", "(IIIIIII)V"},
        {"service", "(Ljava/lang/String;Ljava/lang/String;II)V"},
        {"configuration", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;)V"},
        {"dependency", "(Ljava/lang/String;)V"},
        {"description", "(Ljava/lang/String;)V"},
        {"delayedAutoStart", "(Z)V"},
        {"preshutdownTimeout", "(I)V"},
        {"failureActions", "(I)V"},
        {"failureAction", "(II)V"},
        {"failureActionsOnNonCrashFailures", "(Z)V"},
        {"setting", "(Ljava/lang/String;ILjava/lang/String;)V"},
    };
    for (const auto& [name, signature] : methods) {
      sink.method(name, signature, [this, name = std::string(name), signature = std::string(signature)](
                                       Vm& v, jobject, const Args& args) {
        std::string call = name + "(";
        size_t index = 0;
        for (size_t i = 1; signature[i] != ')'; ++i, ++index) {
          if (index > 0) call += ",";
          if (signature[i] == 'L') {
            call += args[index].l == nullptr ? "null" : v.text(args[index].l);
            i = signature.find(';', i);
          } else if (signature[i] == 'Z') {
            call += args[index].z ? "true" : "false";
          } else {
            call += std::to_string(static_cast<unsigned>(args[index].i));
          }
        }
        delivered.push_back(call + ")");
        if (sinkThrows) v.throwNew("java/lang/IllegalStateException");
        return jni_double::voidValue();
      });
    }
    return vm.newObject(sink);
  }

  jobject makeDescriptor(const Settings& s) {
    jni_double::JavaClass& descriptor = vm.defineClass("com/tobrinel/zav/win32/ServiceDescriptor");
    auto text = [](std::optional<std::string> value) {
      return [value](Vm& v, jobject, const Args&) { return jni_double::objectValue(v.str(value)); };
    };
    auto number = [](int value) { return [value](Vm&, jobject, const Args&) { return jni_double::intValue(value); }; };
    auto flag = [](bool value) {
      return [value](Vm&, jobject, const Args&) { return jni_double::booleanValue(value); };
    };
    descriptor.method("nativeDescription", "()Ljava/lang/String;", text(s.description))
        .method("nativeDependencies", "()Ljava/lang/String;", text(s.dependencies))
        .method("isDelayedAutoStart", "()Z", flag(s.delayedAutoStart))
        .method("nativeFailureResetSeconds", "()I", number(s.failureResetSeconds))
        .method("nativeFailureActionsOnNonCrash", "()Z", flag(s.onNonCrashFailures))
        .method("nativePreshutdownMillis", "()I", number(s.preshutdownMillis))
        .method("nativeRestartCount", "()I", number(static_cast<int>(s.restartDelays.size())))
        .method("nativeRestartDelayMillis", "(I)I", [delays = s.restartDelays](Vm&, jobject, const Args& args) {
          return jni_double::intValue(delays.at(static_cast<size_t>(args[0].i)));
        });
    return vm.newObject(descriptor);
  }

  jobject makeChange(const Change& c) {
    jni_double::JavaClass& record = vm.defineClass("com/tobrinel/zav/win32/ConfigChange");
    auto text = [](std::optional<std::string> value) {
      return [value](Vm& v, jobject, const Args&) { return jni_double::objectValue(v.str(value)); };
    };
    auto number = [](int value) { return [value](Vm&, jobject, const Args&) { return jni_double::intValue(value); }; };
    auto action = [actions = c.actions](bool type) {
      return [actions, type](Vm&, jobject, const Args& args) {
        const auto& each = actions.at(static_cast<size_t>(args[0].i));
        return jni_double::intValue(type ? each.first : each.second);
      };
    };
    record.method("nativeStartType", "()I", number(c.startType))
        .method("nativeDisplayName", "()Ljava/lang/String;", text(c.displayName))
        .method("nativeAccount", "()Ljava/lang/String;", text(c.account))
        .method("nativePassword", "()[B", [](Vm&, jobject, const Args&) { return jni_double::objectValue(nullptr); })
        .method("nativeDependencies", "()Ljava/lang/String;", text(c.dependencies))
        .method("nativeDescription", "()Ljava/lang/String;", text(c.description))
        .method("nativeDelayedAutoStart", "()I", number(c.delayedAutoStart))
        .method("nativeFailureResetSeconds", "()I", number(c.failureResetSeconds))
        .method("nativeActionCount", "()I", number(static_cast<int>(c.actions.size())))
        .method("nativeActionType", "(I)I", action(true))
        .method("nativeActionDelayMillis", "(I)I", action(false))
        .method("nativeOnNonCrashFailures", "()I", number(c.onNonCrashFailures))
        .method("nativePreshutdownMillis", "()I", number(c.preshutdownMillis))
        .method("nativeSecureSettingsKey", "()Z", [secure = c.secureSettingsKey](Vm&, jobject, const Args&) {
          return jni_double::booleanValue(secure);
        });
    return vm.newObject(record);
  }

  MachineNameNative start_ = native<MachineNameNative>("ServiceManager", "_start", 16);
  MachineNameNative stop_ = native<MachineNameNative>("ServiceManager", "_stop", 16);
  MachineNameNative remove_ = native<MachineNameNative>("ServiceManager", "_remove", 16);
  MachineNameSinkNative status_ = native<MachineNameSinkNative>("ServiceManager", "_status", 20);
  MachineNameSinkNative configuration_ = native<MachineNameSinkNative>("ServiceManager", "_configuration", 20);
  MachineSinkNative list_ = native<MachineSinkNative>("ServiceManager", "_list", 16);
  MachineNameSinkNative apply_ = native<MachineNameSinkNative>("ServiceManager", "_applySettings", 20);
  MachineNameArrayNative grant_ = native<MachineNameArrayNative>("ServiceManager", "_grantLogonRight", 20);
  MachineNameArrayNative type_ = native<MachineNameArrayNative>("ServiceManager", "_accountType", 20);
  MachineNameNative revoke_ = native<MachineNameNative>("ServiceManager", "_revokeLogonRight", 16);
  MachineNameCodeNative control_ = native<MachineNameCodeNative>("ServiceManager", "_control", 20);
  MachineNameSinkNative change_ = native<MachineNameSinkNative>("ServiceManager", "_changeConfig", 20);
  MachineNameNative secureService_ = native<MachineNameNative>("ServiceManager", "_secureService", 16);
  MachineLauncherDescriptorNative create_ =
      native<MachineLauncherDescriptorNative>("ServiceManager", "_create", 20);
};

// A class for the stand-in Java, which acts as its simple name says, in a
// package of its own so that each run's record is its own.
std::string fakeClass(const std::string& simpleName) {
  std::string package = uniqueName("t");
  for (char& c : package) {
    if (c == '-') c = '_';
  }
  return "zav." + package + "." + simpleName;
}

// The numbers of a recorded status(...) call.
std::vector<unsigned long> statusFields(const std::string& call) {
  std::vector<unsigned long> fields;
  for (size_t at = call.find('(') + 1; at < call.size(); at = call.find(',', at) + 1) {
    fields.push_back(std::stoul(call.substr(at)));
    if (call.find(',', at) == std::string::npos) break;
  }
  return fields;
}

// --- a service run by the launcher --------------------------------------------------------

TEST_F(ServiceControl, LauncherServiceStartsIsListedStopsAndStartsAgain) {
  JavaRegistration java;
  Service service("zav-control", quotedLauncher());
  service.writeSettings(fakeClass("Wait"));
  Service other("zav-control-other", testServiceLine());

  ASSERT_EQ(start(service.name()), 0) << "the start request was refused";
  ASSERT_EQ(waitForState(service.name(), SERVICE_RUNNING), SERVICE_RUNNING) << "the service did not come up";
  const std::vector<unsigned long> running = statusFields(delivered.back());
  ASSERT_EQ(running.size(), 7u) << delivered.back();
  EXPECT_NE(running[1], 0u) << "a running service has a process: " << delivered.back();
  EXPECT_EQ(running[2] + running[3], 0u) << "no exit codes while it runs: " << delivered.back();
  EXPECT_EQ(running[4] & SERVICE_ACCEPT_STOP, static_cast<unsigned long>(SERVICE_ACCEPT_STOP))
      << "the launcher takes a stop: " << delivered.back();
  EXPECT_THAT(vm.releases(), Contains("release:" + service.name()));

  delivered.clear();
  ASSERT_EQ(list(), 0);
  std::vector<std::string> listed;
  for (const std::string& entry : delivered) {
    if (entry.find(service.name()) != std::string::npos || entry.find(other.name()) != std::string::npos) {
      listed.push_back(entry.substr(0, entry.rfind(',')));  // without the process id
    }
  }
  EXPECT_THAT(listed, ElementsAre("service(" + service.name() + "," + service.name() + ",4"))
      << "exactly the launcher's service is listed, running; the one of another program is not";

  EXPECT_EQ(start(service.name()), static_cast<jint>(ERROR_SERVICE_ALREADY_RUNNING));
  ASSERT_EQ(stop(service.name()), 0) << "the stop request was refused";
  EXPECT_EQ(interposer::callCount("ControlService"), 1) << "one stop request, not more";
  ASSERT_EQ(waitForState(service.name(), SERVICE_STOPPED), SERVICE_STOPPED) << "the service did not stop";
  EXPECT_THAT(delivered.back(), HasSubstr("status(1,0,0,0,")) << "a requested stop is no failure";
  EXPECT_EQ(stop(service.name()), static_cast<jint>(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_EQ(start(service.name()), 0) << "a stopped service does not start again";
  EXPECT_EQ(waitForState(service.name(), SERVICE_RUNNING), SERVICE_RUNNING) << "the restart did not come up";
}

// Windows hands out at most 256 KB per call with a resume handle; a machine
// with more services than that (per-user services) is listed in parts.
TEST_F(ServiceControl, AListingThatWindowsHandsOutInPartsIsFollowedToItsEnd) {
  Service first("zav-part-a", quotedLauncher());
  Service second("zav-part-b", quotedLauncher());
  delivered.clear();
  ASSERT_EQ(list(), 0);
  const std::vector<std::string> whole = delivered;

  interposer::reset();
  interposer::limitServiceListing(1024);  // a few entries per call
  delivered.clear();
  ASSERT_EQ(list(), 0) << "the listing did not finish";
  std::vector<std::string> parts;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("EnumServicesStatusExW(", 0) == 0) parts.push_back(call);
  }
  ASSERT_GT(parts.size(), 2u) << "the list came in one part: the limit did not bite";
  EXPECT_THAT(parts.front(), HasSubstr("resume=0"));
  for (size_t i = 1; i < parts.size(); ++i) {
    EXPECT_THAT(parts[i], Not(EndsWith("resume=0)"))) << "each call goes on where the one before ended";
  }
  EXPECT_EQ(delivered, whole) << "every service, each once, in Windows' order";
}

TEST_F(ServiceControl, ServiceThatIgnoresTheStopStaysStopPendingAfterTheOneRequest) {
  // The stand-in Java of a ...Deaf class ignores Ctrl+C; the launcher waits
  // out its grace period, reporting that it stops.
  JavaRegistration java;
  Service service("zav-control-deaf", quotedLauncher());
  const std::string className = fakeClass("Deaf");
  service.writeSettings(className);
  ASSERT_EQ(start(service.name()), 0);
  ASSERT_EQ(waitForState(service.name(), SERVICE_RUNNING), SERVICE_RUNNING);
  ASSERT_TRUE(waitForJava(className)) << "the stand-in Java was not started";

  ASSERT_EQ(stop(service.name()), 0);
  Sleep(1000);
  EXPECT_EQ(stateOf(service.name()), SERVICE_STOP_PENDING) << "a service whose Java ignores the stop is still stopping";
  EXPECT_EQ(stop(service.name()), static_cast<jint>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL))
      << "a second request is refused while it stops, which the Java side waits out";
}

TEST_F(ServiceControl, RemovedServiceIsGoneOnceStoppedAndItsNameCanBeInstalledAgain) {
  JavaRegistration java;
  Service service("zav-control-again", quotedLauncher());
  service.writeSettings(fakeClass("Wait"));
  ASSERT_EQ(start(service.name()), 0);
  ASSERT_EQ(waitForState(service.name(), SERVICE_RUNNING), SERVICE_RUNNING);

  auto remove = native<BooleanStringNative>("SCM", "_deleteService", 12);
  jobject scm = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/SCM"));
  ASSERT_EQ(vm.invoke([&] { return remove(vm.env(), scm, vm.str(service.name())); }), JNI_TRUE);
  jint code = 0;
  for (DWORD waited = 0; waited < kServiceTimeoutMs && (code = status(service.name())) == 0; waited += kPollMs) {
    Sleep(kPollMs);
  }
  EXPECT_EQ(code, static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST)) << "the removed service never went away";
  service.install(quotedLauncher());
  EXPECT_TRUE(service.exists()) << "the name could not be installed again right after the removal";
}

// --- answers without a service ------------------------------------------------------------

TEST_F(ServiceControl, EachNativeGivesWindowsCodeForAMissingServiceAndDeliversNothing) {
  const std::string missing = "zav no such service";
  const std::pair<const char*, std::function<jint()>> calls[] = {
      {"_start", [&] { return start(missing); }},
      {"_stop", [&] { return stop(missing); }},
      {"_status", [&] { return status(missing); }},
      {"_configuration", [&] { return configuration(missing); }},
      {"_applySettings", [&] { return applySettings(missing, describing("text")); }},
  };
  for (const auto& [native, call] : calls) {
    delivered.clear();
    EXPECT_EQ(call(), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST)) << native;
    EXPECT_THAT(delivered, IsEmpty()) << native << " handed something over for a missing service";
  }
  EXPECT_EQ(interposer::callCount("ChangeServiceConfig2W"), 0);
}

// --- another machine --------------------------------------------------------------------

// This computer's own name: the natives reach it through the remote calls
// (OpenSCManagerW and RegConnectRegistryW with the name), as another machine.
std::string computerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? zav_test::utf8(name) : std::string();
}

// Every service control manager the last calls opened was that of `machine`.
void expectEveryManagerOf(const std::string& machine, const std::string& operation) {
  int managers = 0;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("OpenSCManagerW(", 0) != 0) continue;
    ++managers;
    EXPECT_EQ(call.rfind("OpenSCManagerW(" + machine + ",", 0), 0u) << operation << " opened another machine: " << call;
  }
  EXPECT_EQ(managers, 1) << operation << " opens one service control manager";
}

TEST_F(ServiceControl, ThisComputerReachedByItsNameGoesThroughTheRemoteCallsEndToEnd) {
  const std::string name = computerName();
  ASSERT_FALSE(name.empty()) << "GetComputerNameW failed";
  Service service("zav-remote", quotedLauncher());
  service.writeSettings("zav.remote.Main");
  // A change of account whose settings key follows it, on the machine named.
  Change change;
  change.displayName = "Changed by name";
  change.account = "NT AUTHORITY\\LocalService";
  change.secureSettingsKey = true;
  for (const std::string& form : {name, "\\\\" + name}) {
    SCOPED_TRACE(form);
    machine = form;
    // Starting and stopping are made to fail at Windows (no Java runs here):
    // what counts is that each request went to the machine named.
    const std::pair<const char*, std::function<jint()>> operations[] = {
        {"_status", [&] { return status(service.name()); }},
        {"_configuration", [&] { return configuration(service.name()); }},
        {"_list", [&] { return list(); }},
        {"_applySettings", [&] { return applySettings(service.name(), describing("reached by name")); }},
        {"_start", [&] { return start(service.name()) == static_cast<jint>(ERROR_SERVICE_DISABLED) ? 0 : -1; }},
        {"_stop", [&] { return stop(service.name()) == static_cast<jint>(ERROR_SERVICE_NOT_ACTIVE) ? 0 : -1; }},
        {"_changeConfig", [&] { return changeConfig(service.name(), change); }},
        // Windows' answer for a service that does not run, from the machine named.
        {"_control",
         [&] { return control(service.name(), 200) == static_cast<jint>(ERROR_SERVICE_NOT_ACTIVE) ? 0 : -1; }},
    };
    for (const auto& [operation, call] : operations) {
      delivered.clear();
      interposer::reset();
      if (std::string(operation) == "_start") interposer::failCall("StartServiceW", ERROR_SERVICE_DISABLED);
      if (std::string(operation) == "_stop") interposer::failCall("ControlService", ERROR_SERVICE_NOT_ACTIVE);
      EXPECT_EQ(call(), 0) << operation << " on " << form;
      expectEveryManagerOf(form, operation);
      if (std::string(operation) == "_status") {
        EXPECT_THAT(delivered, ElementsAre(HasSubstr("status(1,"))) << "the stopped service's status";
      }
      if (std::string(operation) == "_configuration") {
        EXPECT_THAT(delivered, Contains("setting(ServiceClassName,1,zav.remote.Main)"))
            << "the settings key read through the machine's remote registry";
        EXPECT_THAT(interposer::calls(), Contains("RegConnectRegistryW(" + form + ",HKLM)"));
      }
      if (std::string(operation) == "_list") {
        EXPECT_THAT(delivered, Contains(HasSubstr("service(" + service.name() + ",")));
      }
      if (std::string(operation) == "_changeConfig") {
        EXPECT_THAT(interposer::calls(), Contains("RegConnectRegistryW(" + form + ",HKLM)"))
            << "the settings key's access list was set through the machine's remote registry";
      }
    }
  }
  machine.reset();
  delivered.clear();
  ASSERT_EQ(configuration(service.name()), 0);
  EXPECT_THAT(delivered, Contains("description(reached by name)")) << "the setting applied through the name";
  EXPECT_THAT(delivered, Contains(HasSubstr("LocalService,Changed by name)")))
      << "the account and display name changed through the name";
  EXPECT_EQ(interposer::callCount("RegConnectRegistryW"), 0) << "this machine's own root needs no connection";
}

TEST_F(ServiceControl, AServiceOfThisComputerIsRemovedThroughItsName) {
  Service service("zav-remote-remove", quotedLauncher());
  machine = "\\\\" + computerName();
  ASSERT_EQ(remove(service.name()), 0) << "the removal was refused";
  expectEveryManagerOf(*machine, "_remove");
  EXPECT_EQ(interposer::callCount("ControlService"), 1) << "one stop request, which a stopped service refuses";
  EXPECT_EQ(interposer::callCount("DeleteService"), 1);
  EXPECT_FALSE(service.exists()) << "a stopped service that no one holds is deleted at once";
  EXPECT_EQ(remove(service.name()), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST));
  machine.reset();
}

TEST_F(ServiceControl, AServiceIsCreatedOnTheMachineNamedWithItsSettingsKeyAndEventSource) {
  const std::string form = "\\\\" + computerName();
  service_test::Descriptor d;
  d.name = uniqueName("zav-remote-create");
  d.serviceClassName = "zav.remote.Created";
  d.runtime = {{"JvmOptions", std::string("-Xmx64m")}};
  const std::string launcher = "C:\\zav\\remote\\vokel.exe";  // as that machine sees it
  machine = form;
  ASSERT_EQ(create(d, launcher), 0) << "the creation through the machine's name failed";
  expectEveryManagerOf(form, "_create");
  EXPECT_THAT(interposer::calls(), Contains("RegConnectRegistryW(" + form + ",HKLM)"))
      << "the settings key and the event source are written through the machine's remote registry";

  machine.reset();
  delivered.clear();
  ASSERT_EQ(configuration(*d.name), 0) << "the service is not there";
  EXPECT_THAT(delivered, Contains(HasSubstr("configuration(\"" + launcher + "\",3,LocalSystem,Example service)")))
      << "created with the launcher given, as that machine sees it";
  EXPECT_THAT(delivered, Contains("setting(ServiceClassName,1,zav.remote.Created)"));
  EXPECT_THAT(delivered, Contains("setting(JvmOptions,1,-Xmx64m)"));
  const auto source = service_test::readValue(service_test::eventSourceKey(*d.name), "EventMessageFile");
  ASSERT_TRUE(source.has_value()) << "no event source was registered";
  EXPECT_EQ(source->data, launcher + '\0') << "the event messages are not the launcher's";

  machine = form;
  EXPECT_EQ(create(d, launcher), static_cast<jint>(ERROR_SERVICE_EXISTS)) << "a second creation of the name";
  EXPECT_EQ(remove(*d.name), 0);
  machine.reset();
  EXPECT_FALSE(service_test::keyExists(service_test::eventSourceKey(*d.name)))
      << "removal through the machine's name left the launcher's event source there";
  service_test::deletePropertiesKey(*d.name);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(service_test::eventSourceKey(*d.name)).c_str());
}

TEST_F(ServiceControl, AMachineThatCannotBeReachedFailsEachNativeWithWindowsCode) {
  // Wine's OpenSCManagerW takes any machine name for this machine's own
  // service control manager, so each failure of another machine is injected.
  struct Case {
    const char* what;
    std::string machine;
    DWORD injected;
    jint expected;
  };
  const Case cases[] = {
      {"a host that does not answer", "\\\\zav-silent", RPC_S_SERVER_UNAVAILABLE, RPC_S_SERVER_UNAVAILABLE},
      {"a host whose name does not resolve", "\\\\zav-unknown", ERROR_BAD_NETPATH, ERROR_BAD_NETPATH},
      {"a host that refuses the caller", "\\\\zav-closed", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine = c.machine;
    const std::pair<const char*, std::function<jint()>> operations[] = {
        {"_start", [&] { return start("svc"); }},
        {"_stop", [&] { return stop("svc"); }},
        {"_status", [&] { return status("svc"); }},
        {"_configuration", [&] { return configuration("svc"); }},
        {"_list", [&] { return list(); }},
        {"_applySettings", [&] { return applySettings("svc", describing("never")); }},
        {"_remove", [&] { return remove("svc"); }},
        {"_changeConfig", [&] { return changeConfig("svc", Change{}); }},
        {"_control", [&] { return control("svc", 200); }},
        {"_create", [&] {
           service_test::Descriptor d;
           d.name = "zav-never-created";
           return create(d, "C:\\zav\\vokel.exe");
         }},
    };
    for (const auto& [operation, call] : operations) {
      interposer::reset();
      delivered.clear();
      interposer::failCall("OpenSCManagerW", c.injected);
      EXPECT_EQ(call(), c.expected) << operation;
      std::vector<std::string> names = interposer::callNames();
      // _create describes its failure in the error record, as SCM's installation does.
      names.erase(std::remove(names.begin(), names.end(), "FormatMessageW"), names.end());
      EXPECT_THAT(names, ElementsAre("OpenSCManagerW")) << operation << " went on after the failure";
      expectEveryManagerOf(c.machine, operation);
      EXPECT_THAT(delivered, IsEmpty()) << operation;
    }
  }
  machine.reset();
}

// --- settings applied after installation, and read back --------------------------------

struct SettingCase {
  const char* what;
  std::function<void(Settings&)> set;
  std::vector<std::string> calls;  // the ChangeServiceConfig calls, as recorded
  DWORD wineAnswer;                // Wine's answer to the last of them
};

TEST_F(ServiceControl, EachSettingGoesToWindowsExactlyAndARefusalRemovesTheService) {
  // Wine refuses the levels it does not know with ERROR_INVALID_LEVEL, as an
  // older Windows would: the installation then fails and leaves no service.
  const SettingCase cases[] = {
      {"description", [](Settings& s) { s.description = "Feeds orders \xE2\x82\xAC \xE6\x95\xB0"; },
       {"ChangeServiceConfig2W(description,Feeds orders \xE2\x82\xAC \xE6\x95\xB0)"}, ERROR_SUCCESS},
      {"dependencies", [](Settings& s) { s.dependencies = "Tcpip/+zav group"; },
       {"ChangeServiceConfigW(0xffffffff,0xffffffff,0xffffffff,null,null,null,dependencies=Tcpip|+zav group,null,"
        "null,null)"},
       ERROR_SUCCESS},
      {"delayed start", [](Settings& s) { s.delayedAutoStart = true; }, {"ChangeServiceConfig2W(delayed start,1)"},
       ERROR_INVALID_LEVEL},
      {"restarts",
       [](Settings& s) {
         s.failureResetSeconds = 86400;
         s.restartDelays = {1000, 60000};
       },
       {"ChangeServiceConfig2W(failure actions,reset=86400,reboot message=null,command=null,1/1000,1/60000)"},
       ERROR_SUCCESS},
      {"restarts on non-crash failures too",
       [](Settings& s) {
         s.failureResetSeconds = 0;
         s.restartDelays = {5000};
         s.onNonCrashFailures = true;
       },
       {"ChangeServiceConfig2W(failure actions,reset=0,reboot message=null,command=null,1/5000)",
        "ChangeServiceConfig2W(failure actions flag,1)"},
       ERROR_INVALID_LEVEL},
      {"pre-shutdown timeout", [](Settings& s) { s.preshutdownMillis = 45000; },
       {"ChangeServiceConfig2W(preshutdown,45000)"}, ERROR_SUCCESS},
  };
  for (const SettingCase& c : cases) {
    Service service("zav-control-setting", quotedLauncher());
    // As installation registers it.
    service_test::setValue(service_test::eventSourceKey(service.name()), "EventMessageFile", "C:\\zav\\vokel.exe");
    Settings settings;
    c.set(settings);
    interposer::reset();
    EXPECT_EQ(applySettings(service.name(), settings), static_cast<jint>(c.wineAnswer)) << c.what;

    std::vector<std::string> changes;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind("ChangeServiceConfig", 0) == 0) changes.push_back(call);
    }
    EXPECT_EQ(changes, c.calls) << c.what << " did not reach Windows as given";
    const bool refused = c.wineAnswer != ERROR_SUCCESS;
    EXPECT_EQ(interposer::callCount("DeleteService"), refused ? 1 : 0) << c.what;
    EXPECT_EQ(service.exists(), !refused) << c.what << (refused ? ": refused, but the service stayed" : "");
    EXPECT_EQ(service_test::keyExists(service_test::eventSourceKey(service.name())), !refused)
        << c.what << (refused ? ": refused, but the service's event source stayed" : ": the event source was removed");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(service_test::eventSourceKey(service.name())).c_str());
  }
}

TEST_F(ServiceControl, ConfigurationReportsTheServiceItsDependenciesDescriptionAndEverySettingsValue) {
  // Wine reports no dependencies, neither those a service is created with
  // nor a change of them (whose arguments the test above checks).
  Service dependency("zav-control-dep", testServiceLine());
  Service service("zav-control-config", quotedLauncher(), wide(dependency.name()) + L'\0' + L"+zav group");
  Settings settings;
  settings.description = "Feeds orders \xE2\x82\xAC \xE6\x95\xB0";
  settings.preshutdownMillis = 45000;
  settings.failureResetSeconds = 86400;
  settings.restartDelays = {1000, 60000};
  ASSERT_EQ(applySettings(service.name(), settings), 0);

  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(kPropertiesBase + service.name()).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  setText(key, L"ServiceClassName", L"org.example.Feed");
  setText(key, L"JvmOptions", std::wstring(L"-Xmx64m\0-Dx=\u00e9\0", 15), REG_MULTI_SZ);
  setText(key, L"LogDir", L"%TEMP%\\logs", REG_EXPAND_SZ);
  const DWORD number = 4000000000u;
  setValue(key, L"StopTimeout", REG_DWORD, &number, sizeof number);
  const BYTE bytes[] = {0x00, 0xAB, 0x10};
  setValue(key, L"Blob", REG_BINARY, bytes, sizeof bytes);
  RegCloseKey(key);

  delivered.clear();
  ASSERT_EQ(configuration(service.name()), 0);
  const std::string launcher = utf8(quotedLauncher());
  EXPECT_THAT(delivered, ::testing::IsSupersetOf({
                             "configuration(" + launcher + ",3,LocalSystem," + service.name() + ")",
                             "description(" + *settings.description + ")",
                             std::string("setting(ServiceClassName,1,org.example.Feed)"),
                             // U+0000 in Java's modified UTF-8.
                             std::string("setting(JvmOptions,7,-Xmx64m\xC0\x80-Dx=\xC3\xA9)"),
                             std::string("setting(LogDir,2,%TEMP%\\logs)"),
                             std::string("setting(StopTimeout,4,4000000000)"),
                             std::string("setting(Blob,3,00ab10)"),
                         }));
  // What Wine keeps without reporting it back (Windows reports it) gives no
  // call; what is reported must be what was applied.
  const std::pair<const char*, std::vector<std::string>> reportable[] = {
      {"dependency(", {"dependency(" + dependency.name() + ")", "dependency(+zav group)"}},
      {"preshutdownTimeout(", {"preshutdownTimeout(45000)"}},
      {"delayedAutoStart(", {"delayedAutoStart(false)"}},
      {"failureAction", {"failureActions(86400)", "failureAction(1,1000)", "failureAction(1,60000)",
                         "failureActionsOnNonCrashFailures(false)"}},
  };
  for (const auto& [prefix, expected] : reportable) {
    std::vector<std::string> reported;
    for (const std::string& call : delivered) {
      if (call.rfind(prefix, 0) == 0) reported.push_back(call);
    }
    if (!reported.empty()) {
      EXPECT_EQ(reported, expected) << "reported otherwise than applied";
    }
  }
}

TEST_F(ServiceControl, NothingIsChangedThatTheDescriptorDoesNotAskFor) {
  Service service("zav-control-plain", quotedLauncher());
  ASSERT_EQ(applySettings(service.name(), Settings{}), 0);
  EXPECT_EQ(interposer::callCount("ChangeServiceConfigW") + interposer::callCount("ChangeServiceConfig2W"), 0)
      << "changes were made that nothing asked for";
  EXPECT_TRUE(service.exists());
}

// --- changes in place -------------------------------------------------------------------------

TEST_F(ServiceControl, ChangedSettingsReadBackThroughTheServiceControlManager) {
  Service service("zav-control-change", quotedLauncher());
  Change change;
  change.displayName = "Shop \xE2\x82\xAC";
  change.description = "Sells";
  change.startType = SERVICE_AUTO_START;
  change.preshutdownMillis = 45000;
  ASSERT_EQ(changeConfig(service.name(), change), 0);
  EXPECT_EQ(interposer::callCount("ChangeServiceConfigW"), 1) << "one call for the start type and the display name";

  delivered.clear();
  ASSERT_EQ(configuration(service.name()), 0);
  const std::string launcher = utf8(quotedLauncher());
  EXPECT_THAT(delivered, ::testing::IsSupersetOf({"configuration(" + launcher + ",2,LocalSystem," + *change.displayName + ")",
                                                  std::string("description(Sells)")}));

  Change back;
  back.description = "";
  back.startType = SERVICE_DISABLED;
  back.displayName = service.name();
  ASSERT_EQ(changeConfig(service.name(), back), 0);
  delivered.clear();
  ASSERT_EQ(configuration(service.name()), 0);
  EXPECT_THAT(delivered, ::testing::Contains("configuration(" + launcher + ",4,LocalSystem," + service.name() + ")"));
  EXPECT_THAT(delivered, ::testing::Not(::testing::Contains(std::string("description(Sells)"))))
      << "an empty description removes it";
}

// The launcher's run record (the volatile key Run) is created by the
// service's account and open to it alone: one left by another account in
// the same boot would keep the new account from publishing its own. A
// change of account takes it away; the account's own record stays.
TEST_F(ServiceControl, AChangeOfAccountTakesAwayTheRunRecordOfTheAccountBefore) {
  Service service("zav-control-record", quotedLauncher());
  service.writeSettings("zav.record.Main");
  const std::wstring run = wide(kPropertiesBase + service.name()) + L"\\Run";
  // What a link in the record leads to: it must outlive the record.
  const std::wstring target = L"Software\\" + wide(zav_test::uniqueName("zav-record-target"));
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (target + L"\\kept").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &made, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(made);
  struct Case {
    const char* what;
    const wchar_t* recordOf;  // the account's SDDL alias
    const char* account;
    bool kept;
    bool decoy = false;     // a plain key in the record with a value SymbolicLinkValue of type REG_LINK
    DWORD refused = 0;      // the deletion's error, injected
  };
  const Case cases[] = {
      {"LocalService's record, the account changed to NetworkService", L"LS", "NT AUTHORITY\\NetworkService", false},
      {"NetworkService's own record, its account given again", L"NS", "NT AUTHORITY\\NetworkService", true},
      {"LocalService's record, the account changed to LocalSystem", L"LS", "LocalSystem", false},
      {"a record with a plain key that looks like a link", L"LS", "NT AUTHORITY\\NetworkService", false, true},
      {"a record that cannot be deleted", L"LS", "NT AUTHORITY\\NetworkService", true, false, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // As the launcher leaves it: volatile, for SYSTEM, Administrators and its account alone.
    const std::wstring sddl = std::wstring(L"D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KA;;;") + c.recordOf + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, run.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              &attributes, &key, nullptr),
              ERROR_SUCCESS);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
    setText(key, L"State", L"Version=1");
    // The account may leave a link in its record, to a key of the machine's.
    HKEY link = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, L"link", 0, nullptr, REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr),
              ERROR_SUCCESS);
    const std::wstring linked = L"\\REGISTRY\\MACHINE\\" + target;
    RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(linked.data()),
                   static_cast<DWORD>(linked.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    if (c.decoy) {
      HKEY decoy = nullptr;
      ASSERT_EQ(RegCreateKeyExW(key, L"decoy\\below", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &decoy,
                                nullptr),
                ERROR_SUCCESS);
      RegCloseKey(decoy);
      ASSERT_EQ(RegSetKeyValueW(key, L"decoy", L"SymbolicLinkValue", REG_LINK, linked.data(),
                                static_cast<DWORD>(linked.size() * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
    LocalFree(descriptor);

    Change change;
    change.account = c.account;
    change.secureSettingsKey = true;
    if (c.refused != 0) interposer::failCall("NtDeleteKey", c.refused, 1);
    EXPECT_EQ(changeConfig(service.name(), change), static_cast<jint>(c.refused)) << c.what;
    interposer::reset();
    HKEY left = nullptr;
    const bool kept = RegOpenKeyExW(HKEY_LOCAL_MACHINE, run.c_str(), 0, KEY_READ, &left) == ERROR_SUCCESS;
    if (left != nullptr) RegCloseKey(left);
    EXPECT_EQ(kept, c.kept) << c.what;
    HKEY survivor = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (target + L"\\kept").c_str(), 0, KEY_READ, &survivor), ERROR_SUCCESS)
        << c.what << ": taking the record away followed its link and deleted what it names";
    if (survivor != nullptr) RegCloseKey(survivor);
    HKEY record = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, run.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &record) == ERROR_SUCCESS) {
      HKEY linkKey = nullptr;
      if (RegOpenKeyExW(record, L"link", REG_OPTION_OPEN_LINK, DELETE, &linkKey) == ERROR_SUCCESS) {
        using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
        const auto erase = reinterpret_cast<NtDeleteKeyFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
        erase(linkKey);
        RegCloseKey(linkKey);
      }
      RegCloseKey(record);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, run.c_str());
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (target + L"\\kept").c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, target.c_str());
}

// Windows' default list lets interactive, service and authenticated users
// send user-defined controls (CR, SERVICE_USER_DEFINED_CONTROL): each thread
// dump pauses Java and fills its log. The list is read, that right taken
// from all but SYSTEM and Administrators (also out of a generic right that
// holds it), and written back only when that changed it; the SID type is
// made unrestricted when the service has none, so that NT SERVICE\<name> is
// in the service's token; a restricted one, an administrator's choice, stays.
// Wine neither keeps a service's list nor checks the handle's rights, and
// refuses the SID type's level: the interposer answers the list, refuses it
// without READ_CONTROL or WRITE_DAC as Windows does, answers the SID type and
// takes the level.
// A system that does not know the level (Wine) is left without the SID.
TEST_F(ServiceControl, TheServiceGetsItsOwnSidAndUserControlsForAdministratorsAlone) {
  Service service("zav-control-secure", quotedLauncher());
  const std::string system = "(A;;CCLCSWRPWPDTLOCRRC;;;SY)";
  const std::string administrators = "(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)";
  struct Case {
    const char* what;
    std::string given;
    std::string written;  // empty: nothing written
  };
  const Case cases[] = {
      {"Windows' default list", "D:" + system + administrators +
           "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)(A;;CCLCSWLOCRRC;;;AU)",
       "D:" + system + administrators + "(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)(A;;CCLCSWLORC;;;AU)"},
      {"a generic right that holds it, a denial kept", "D:(D;;RP;;;BG)" + system + administrators + "(A;;GX;;;WD)",
       "D:(D;;RP;;;BG)" + system + administrators + "(A;;RPWPDTRC;;;WD)"},
      {"a list secured before", "D:" + system + administrators + "(A;;CCLCSWLORC;;;AU)", ""},
  };
  for (const Case& c : cases) {
    interposer::reset();
    interposer::pretendServiceSecurity(c.given);
    // Wine refuses the SID type's level (124), which Windows takes.
    interposer::pretendServiceSidType(SERVICE_SID_TYPE_NONE);
    interposer::failCall("ChangeServiceConfig2W", NO_ERROR);
    ASSERT_EQ(secureService(service.name()), 0) << c.what;
    std::vector<std::string> sidType;
    std::vector<std::string> written;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind("ChangeServiceConfig2W(sid type", 0) == 0) sidType.push_back(call);
      if (call.rfind("SetServiceObjectSecurity(", 0) == 0) written.push_back(call);
    }
    EXPECT_THAT(sidType, ElementsAre("ChangeServiceConfig2W(sid type,1)")) << c.what;
    if (c.written.empty()) {
      EXPECT_THAT(written, ElementsAre()) << c.what << ": a list that needs no change was written";
    } else {
      EXPECT_THAT(written, ElementsAre("SetServiceObjectSecurity(0x4," + c.written + ")")) << c.what;
    }
  }
  interposer::reset();
  interposer::pretendServiceSecurity(cases[0].given);
  EXPECT_EQ(secureService(service.name()), 0) << "Wine's refusal of the level must not fail the call";
  interposer::reset();
  EXPECT_EQ(secureService(service.name()), 0) << "Wine's own list, as Wine answers it";
  // A SID an administrator chose stays: a restricted one carries the service's SID too.
  for (DWORD chosen : {static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED), static_cast<DWORD>(SERVICE_SID_TYPE_RESTRICTED)}) {
    interposer::reset();
    interposer::pretendServiceSidType(chosen);
    interposer::failCall("ChangeServiceConfig2W", NO_ERROR);
    EXPECT_EQ(secureService(service.name()), 0) << chosen;
    EXPECT_EQ(interposer::callCount("ChangeServiceConfig2W"), 0) << "the SID type " << chosen << " was changed";
  }
  interposer::reset();
  interposer::pretendServiceSidType(SERVICE_SID_TYPE_NONE);
  interposer::failCall("ChangeServiceConfig2W", ERROR_ACCESS_DENIED);
  EXPECT_EQ(secureService(service.name()), static_cast<jint>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(interposer::callCount("SetServiceObjectSecurity"), 0);
  EXPECT_EQ(secureService("zav-no-such-service"), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceControl, AChangeThatAsksForNothingChangesNothing) {
  Service service("zav-control-nochange", quotedLauncher());
  ASSERT_EQ(changeConfig(service.name(), Change{}), 0);
  EXPECT_EQ(interposer::callCount("ChangeServiceConfigW") + interposer::callCount("ChangeServiceConfig2W"), 0)
      << "a change was made that nothing asked for";
}

TEST_F(ServiceControl, ARefusedChangeIsWindowsCodeAndKeepsTheService) {
  Service service("zav-control-refused", quotedLauncher());
  Change change;
  change.description = "Sells";
  change.failureResetSeconds = 60;
  change.actions = {{SC_ACTION_RESTART, 5000}};
  interposer::failCall("ChangeServiceConfig2W", ERROR_ACCESS_DENIED, 2);
  EXPECT_EQ(changeConfig(service.name(), change), static_cast<jint>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(interposer::callCount("DeleteService"), 0) << "a change in place never deletes the service";
  EXPECT_EQ(changeConfig("zav-no-such-service", Change{}), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// SE_SHUTDOWN_NAME in this process's token, or in this thread's while it
// impersonates: whether it is enabled, and setting it so; false when it
// cannot be told or set.
bool shutdownPrivilege(bool* enabled, const bool* set = nullptr, bool thread = false) {
  LUID luid;
  HANDLE token = nullptr;
  constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES;
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &luid) ||
      !(thread ? OpenThreadToken(GetCurrentThread(), kAccess, TRUE, &token)
               : OpenProcessToken(GetCurrentProcess(), kAccess, &token))) {
    return false;
  }
  bool done = true;
  if (set != nullptr) {
    TOKEN_PRIVILEGES wanted = {1, {{luid, *set ? static_cast<DWORD>(SE_PRIVILEGE_ENABLED) : 0u}}};
    done = AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
  }
  std::vector<BYTE> buffer(4096);
  DWORD size = 0;
  done = done && GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  if (!done) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    if (privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
        privileges->Privileges[i].Luid.HighPart == luid.HighPart) {
      *enabled = (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
      return true;
    }
  }
  return false;
}

// Windows refuses failure actions that restart the computer unless the
// caller's token has SE_SHUTDOWN_NAME enabled; Wine does not check it, the
// interposer does, in the process's token (the one the service control
// manager sees of a handle opened before any impersonation).
TEST_F(ServiceControl, ARebootActionHasTheShutdownPrivilegeEnabledForItsOwnCallAlone) {
  Service service("zav-control-reboot", quotedLauncher());
  bool original = false;
  ASSERT_TRUE(shutdownPrivilege(&original)) << "this process's token has no shutdown privilege";
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "enabled before" : "disabled before");
    bool state = !before;
    ASSERT_TRUE(shutdownPrivilege(&state, &before));
    interposer::reset();
    Change change;
    change.failureResetSeconds = 60;
    change.actions = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_REBOOT, 60000}};
    change.preshutdownMillis = 30000;
    ASSERT_EQ(changeConfig(service.name(), change), 0) << "refused as Windows refuses it without the privilege";
    std::vector<std::string> steps;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind("ChangeServiceConfig2W", 0) == 0 || call.rfind("ImpersonateSelf", 0) == 0) {
        steps.push_back(call.substr(0, call.find(',')));
      }
    }
    EXPECT_THAT(steps, ElementsAre("ChangeServiceConfig2W(failure actions", "ChangeServiceConfig2W(preshutdown"));
    ASSERT_TRUE(shutdownPrivilege(&state));
    EXPECT_EQ(state, before) << "the privilege is left as the call found it";
    EXPECT_THAT(interposer::openHandles(), Not(Contains(HasSubstr("token")))) << "the token is closed";
  }

  interposer::reset();
  Change change;
  change.failureResetSeconds = 60;
  change.actions = {{SC_ACTION_RESTART, 5000}};
  ASSERT_EQ(changeConfig(service.name(), change), 0);
  EXPECT_EQ(interposer::callCount("AdjustTokenPrivileges") + interposer::callCount("ImpersonateSelf"), 0)
      << "actions that do not restart the computer need no privilege";
  bool restored = false;
  shutdownPrivilege(&restored, &original);
}

// A thread that impersonates is seen by the service control manager through
// its own token, which the interposer checks then, as Windows does: the
// privilege is enabled there for the call and put back as found; the
// process's token is left as found too.
TEST_F(ServiceControl, ARebootActionOfAnImpersonatingThreadHasThePrivilegeInTheThreadsToken) {
  Service service("zav-control-reboot-thread", quotedLauncher());
  bool processBefore = false;
  ASSERT_TRUE(shutdownPrivilege(&processBefore)) << "this process's token has no shutdown privilege";
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "enabled before in the thread's token" : "disabled before in the thread's token");
    bool state = !before;
    ASSERT_TRUE(shutdownPrivilege(&state, &before, true));
    interposer::reset();
    Change change;
    change.failureResetSeconds = 60;
    change.actions = {{SC_ACTION_REBOOT, 60000}};
    EXPECT_EQ(changeConfig(service.name(), change), 0) << "refused as Windows refuses it without the privilege";
    ASSERT_TRUE(shutdownPrivilege(&state, nullptr, true));
    EXPECT_EQ(state, before) << "the thread's token is left as the call found it";
    EXPECT_THAT(interposer::openHandles(), Not(Contains(HasSubstr("token")))) << "the tokens are closed";
  }
  RevertToSelf();
  bool processAfter = !processBefore;
  ASSERT_TRUE(shutdownPrivilege(&processAfter));
  EXPECT_EQ(processAfter, processBefore) << "the process's token is left as the call found it";
}

struct ApplyFailure {
  const char* function;
  int nth;
  bool deletes;  // the service was opened, so the failed installation removes it
};

void PrintTo(const ApplyFailure& failure, std::ostream* out) { *out << failure.function << " #" << failure.nth; }

class ApplySettingsFailure : public ServiceControl, public ::testing::WithParamInterface<ApplyFailure> {};

TEST_P(ApplySettingsFailure, GivesWindowsCodeAndRemovesTheServiceItOpened) {
  const ApplyFailure& failure = GetParam();
  Service service("zav-control-fail", quotedLauncher());
  Settings settings;
  settings.description = "description";
  settings.dependencies = "Tcpip";
  settings.failureResetSeconds = 60;
  settings.restartDelays = {5000};
  settings.preshutdownMillis = 1000;
  interposer::failCall(failure.function, ERROR_ACCESS_DENIED, failure.nth);

  EXPECT_EQ(applySettings(service.name(), settings), static_cast<jint>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(interposer::callCount("DeleteService"), failure.deletes ? 1 : 0);
  EXPECT_EQ(service.exists(), !failure.deletes) << "after a failed " << failure.function;
}

INSTANTIATE_TEST_SUITE_P(EachCall, ApplySettingsFailure,
                         ::testing::Values(ApplyFailure{"OpenSCManagerW", 1, false},
                                           ApplyFailure{"OpenServiceW", 1, false},
                                           ApplyFailure{"ChangeServiceConfigW", 1, true},
                                           ApplyFailure{"ChangeServiceConfig2W", 1, true},
                                           ApplyFailure{"ChangeServiceConfig2W", 2, true},
                                           ApplyFailure{"ChangeServiceConfig2W", 3, true}),
                         [](const auto& each) {
                           return std::string(each.param.function) + "_" + std::to_string(each.param.nth);
                         });

// --- failures of the queries ------------------------------------------------------------------

struct QueryFailure {
  const char* native;
  const char* function;
  int nth;
};

void PrintTo(const QueryFailure& failure, std::ostream* out) {
  *out << failure.native << " failing " << failure.function << " #" << failure.nth;
}

class ServiceQueryFailure : public ServiceControl, public ::testing::WithParamInterface<QueryFailure> {};

TEST_P(ServiceQueryFailure, GivesWindowsCodeAndLeavesNothingOpen) {
  const QueryFailure& failure = GetParam();
  JavaRegistration java;
  Service service("zav-control-query", quotedLauncher());
  service.writeSettings(fakeClass("Wait"));
  interposer::failCall(failure.function, ERROR_ACCESS_DENIED, failure.nth);

  const std::string which = failure.native;
  const jint code = which == "_start"           ? start(service.name())
                    : which == "_status"        ? status(service.name())
                    : which == "_configuration" ? configuration(service.name())
                                                : list();
  EXPECT_EQ(code, static_cast<jint>(ERROR_ACCESS_DENIED)) << "the failure of " << failure.function << " was lost";
  EXPECT_EQ(vm.stringsConverted(), static_cast<int>(vm.releases().size())) << "a name was not given back";
}

INSTANTIATE_TEST_SUITE_P(EachCall, ServiceQueryFailure,
                         ::testing::Values(QueryFailure{"_start", "OpenSCManagerW", 1},
                                           QueryFailure{"_start", "StartServiceW", 1},
                                           QueryFailure{"_status", "OpenServiceW", 1},
                                           QueryFailure{"_status", "QueryServiceStatusEx", 1},
                                           QueryFailure{"_configuration", "QueryServiceConfigW", 1},
                                           QueryFailure{"_configuration", "QueryServiceConfig2W", 1},
                                           QueryFailure{"_configuration", "RegOpenKeyExW", 1},
                                           QueryFailure{"_list", "OpenSCManagerW", 1},
                                           QueryFailure{"_list", "EnumServicesStatusExW", 1}),
                         [](const auto& each) {
                           return std::string(each.param.native).substr(1) + "_" + each.param.function;
                         });

TEST_F(ServiceControl, ASinkThatThrowsEndsTheCallAtOnceWithItsException) {
  Service service("zav-control-throw", quotedLauncher());
  service.writeSettings("org.example.Feed");
  const std::pair<const char*, std::function<jint()>> calls[] = {
      {"_status", [&] { return status(service.name()); }},
      {"_configuration", [&] { return configuration(service.name()); }},
      {"_list", [&] { return list(); }},
  };
  sinkThrows = true;
  for (const auto& [native, call] : calls) {
    delivered.clear();
    call();
    EXPECT_TRUE(vm.exceptionPending()) << native << " lost the exception of its sink";
    EXPECT_EQ(delivered.size(), 1u) << native << " called on after the sink threw";
    vm.clearException();
  }
}

TEST_F(ServiceControl, UserControlAsksOnlyForItsOwnRightAndPassesWindowsAnswerOn) {
  Service service("zav-control-user", testServiceLine());
  EXPECT_EQ(control(service.name(), 200), static_cast<jint>(ERROR_SERVICE_NOT_ACTIVE))
      << "Windows' answer for a service that does not run";
  EXPECT_THAT(interposer::calls(), Contains("OpenServiceW(" + service.name() + ",0x100)"))
      << "the service is opened for SERVICE_USER_DEFINED_CONTROL alone";
  EXPECT_THAT(interposer::calls(), Contains("ControlService(200)"));

  interposer::reset();
  interposer::failCall("ControlService", ERROR_ACCESS_DENIED);
  EXPECT_EQ(control(service.name(), 200), static_cast<jint>(ERROR_ACCESS_DENIED)) << "Windows' refusal is the code";

  interposer::reset();
  for (const jint code : {0, 1, 127, 256, -1}) {
    EXPECT_EQ(control(service.name(), code), static_cast<jint>(ERROR_INVALID_PARAMETER))
        << code << " is one of Windows' own controls or none, not a user control";
  }
  EXPECT_EQ(interposer::callCount("ControlService"), 0) << "a refused code reaches no service";
  EXPECT_EQ(control("zav no such service", 200), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceControl, StopFailureIsItsCodeAfterOneRequest) {
  Service service("zav-control-stopfail", testServiceLine());
  interposer::failCall("ControlService", ERROR_ACCESS_DENIED);
  EXPECT_EQ(stop(service.name()), static_cast<jint>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(interposer::callCount("ControlService"), 1);
}

// --- the right to log on as a service ---------------------------------------------------

std::string currentUser() {
  wchar_t name[256];
  DWORD size = 256;
  GetUserNameW(name, &size);
  return utf8(name);
}

TEST_F(ServiceControl, LogOnRightIsAddedOnlyWhenTheAccountLacksIt) {
  // Wine's LSA keeps no rights: what the account holds is injected, and so
  // is the success of adding one.
  struct Case {
    const char* what;
    DWORD opened;  // LsaOpenPolicy's answer when not 0
    DWORD enumerated;
    DWORD added;
    jint expected;
    bool adds;
    bool granted;  // reported as given by this call
  };
  const Case cases[] = {
      {"no rights yet, added", 0, kStatusNoRights, 0, 0, true, true},
      {"adding refused", 0, kStatusNoRights, kStatusAccessDenied, ERROR_ACCESS_DENIED, true, false},
      {"listing refused", 0, kStatusAccessDenied, 0, ERROR_ACCESS_DENIED, false, false},
      {"policy refused", kStatusAccessDenied, 0, 0, ERROR_ACCESS_DENIED, false, false},
  };
  for (const Case& c : cases) {
    interposer::reset();
    if (c.opened != 0) interposer::failCall("LsaOpenPolicy", c.opened);
    interposer::failCall("LsaEnumerateAccountRights", c.enumerated);
    interposer::failCall("LsaAddAccountRights", c.added);
    bool granted = true;
    EXPECT_EQ(grant(".\\" + currentUser(), &granted), c.expected) << c.what;
    EXPECT_EQ(granted, c.granted) << c.what << ": whether the right was given by this call";
    EXPECT_THAT(interposer::calls(), Contains("LookupAccountNameW(null," + currentUser() + ")"))
        << c.what << ": \".\\\" names this computer, which LookupAccountNameW takes as the bare name";
    if (c.adds) {
      EXPECT_THAT(interposer::calls(), Contains("LsaAddAccountRights(SeServiceLogonRight)")) << c.what;
    } else {
      EXPECT_EQ(interposer::callCount("LsaAddAccountRights"), 0) << c.what;
    }
    EXPECT_EQ(interposer::callCount("LsaClose"), c.opened == 0 ? 1 : 0) << c.what << ": the policy was not closed";
  }
}

TEST_F(ServiceControl, LogOnRightIsNeverGivenToAGroup) {
  // Everyone is a well-known group, Users an alias: each member would hold the right.
  for (const char* group : {"Everyone", "Users", "BUILTIN\\Users", "Administrators"}) {
    interposer::reset();
    // Should the check be missed, the account would seem to lack the right.
    interposer::failCall("LsaEnumerateAccountRights", kStatusNoRights);
    interposer::failCall("LsaAddAccountRights", 0);
    bool granted = true;
    EXPECT_EQ(grant(group, &granted), static_cast<jint>(ERROR_INVALID_SERVICE_ACCOUNT)) << group;
    EXPECT_FALSE(granted) << group;
    EXPECT_EQ(interposer::callCount("LsaOpenPolicy"), 0) << group;
    EXPECT_EQ(interposer::callCount("LsaAddAccountRights"), 0) << group << " was given the right";
    EXPECT_EQ(revoke(group), static_cast<jint>(ERROR_INVALID_SERVICE_ACCOUNT)) << group;
    EXPECT_EQ(interposer::callCount("LsaRemoveAccountRights"), 0) << group;
  }
}

TEST_F(ServiceControl, AccountTypeTellsAUserFromGroups) {
  // SID_NAME_USE: 1 a user, 4 an alias, 5 a well-known group.
  const std::pair<std::string, jint> cases[] = {
      {".\\" + currentUser(), SidTypeUser}, {"Everyone", SidTypeWellKnownGroup}, {"Users", SidTypeAlias}};
  for (const auto& [account, expected] : cases) {
    jint type = 0;
    EXPECT_EQ(accountType(account, &type), 0) << account;
    EXPECT_EQ(type, expected) << account;
  }
  jint type = 0;
  EXPECT_EQ(accountType("zav-nobody-" + uniqueName("x"), &type), static_cast<jint>(ERROR_NONE_MAPPED));
}

TEST_F(ServiceControl, LogOnRightIsTakenBackFromTheUser) {
  for (DWORD answer : {DWORD{0}, kStatusAccessDenied}) {
    interposer::reset();
    interposer::failCall("LsaRemoveAccountRights", answer);
    EXPECT_EQ(revoke(".\\" + currentUser()), answer == 0 ? 0 : static_cast<jint>(ERROR_ACCESS_DENIED));
    EXPECT_THAT(interposer::calls(), Contains("LsaRemoveAccountRights(SeServiceLogonRight)"));
    EXPECT_EQ(interposer::callCount("LsaClose"), 1) << "the policy was not closed";
  }
}

TEST_F(ServiceControl, LogOnRightOfAnUnknownAccountIsWindowsCode) {
  EXPECT_EQ(grant("zav-nobody-" + uniqueName("x")), static_cast<jint>(ERROR_NONE_MAPPED));
  EXPECT_EQ(interposer::callCount("LsaOpenPolicy"), 0);
}

TEST_F(ServiceControl, TheAccountIsLookedUpAndGivenItsRightOnTheMachineNamed) {
  // Wine serves its own computer's name: ".\\user" is an account of the machine named.
  for (const std::string& form : {computerName(), "\\\\" + computerName()}) {
    SCOPED_TRACE(form);
    machine = form;
    const std::string lookup = "LookupAccountNameW(" + form + "," + currentUser() + ")";
    jint type = 0;
    interposer::reset();
    EXPECT_EQ(accountType(".\\" + currentUser(), &type), 0);
    EXPECT_EQ(type, SidTypeUser) << "the user of this computer, looked up by name";
    EXPECT_THAT(interposer::calls(), Contains(lookup)) << "_accountType looked up elsewhere";

    interposer::reset();
    interposer::failCall("LsaEnumerateAccountRights", kStatusNoRights);
    interposer::failCall("LsaAddAccountRights", 0);
    bool granted = false;
    EXPECT_EQ(grant(".\\" + currentUser(), &granted), 0);
    EXPECT_TRUE(granted) << "the right was given by this call";
    EXPECT_THAT(interposer::calls(), Contains(lookup)) << "_grantLogonRight looked up elsewhere";
    EXPECT_THAT(interposer::calls(), Contains(HasSubstr("LsaOpenPolicy(" + form + ",")))
        << "the policy of the machine named holds the right";

    interposer::reset();
    interposer::failCall("LsaRemoveAccountRights", 0);
    EXPECT_EQ(revoke(".\\" + currentUser()), 0);
    EXPECT_THAT(interposer::calls(), Contains(HasSubstr("LsaOpenPolicy(" + form + ",")))
        << "the right is taken back on the machine named";
  }
  // A machine that does not answer fails the lookup, and nothing is asked of its policy.
  machine = "\\\\zav-silent";
  interposer::reset();
  interposer::failCall("LookupAccountNameW", RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(grant(".\\" + currentUser()), static_cast<jint>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(revoke(".\\" + currentUser()), static_cast<jint>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(interposer::callCount("LsaOpenPolicy"), 0) << "went on after the lookup failed";
  machine.reset();
}

}  // namespace

// --- who may change the launcher -------------------------------------------------------------

namespace launcher_security {

using zav_test::wide;

// The check of a security descriptor written in SDDL: "" when it passes,
// else the principal named and the words after it.
std::string problemOf(const std::string& sddl) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl).c_str(), SDDL_REVISION_1, &security,
                                                             nullptr)) {
    return "<no descriptor: " + std::to_string(GetLastError()) + ">";
  }
  WideText principal;
  const wchar_t* how = launcherSecurityProblem(security, nullptr, &principal);
  LocalFree(security);
  if (how == nullptr) return "";
  return (principal ? utf8(principal.get()) : std::string("?")) + utf8(how);
}

constexpr char kTrusted[] = "O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";
constexpr char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

TEST(LauncherSecurity, OnlySystemAdministratorsTrustedInstallerAndATrustedOwnerMayChangeIt) {
  struct Case {
    const char* what;
    std::string sddl;
    std::string principal;  // "" when the launcher passes
  };
  const std::string trusted = kTrusted;
  const Case cases[] = {
      {"read and run for Users", trusted + "(A;;0x1200a9;;;BU)", ""},
      {"TrustedInstaller may change it", trusted + "(A;;FA;;;" + kTrustedInstaller + ")", ""},
      {"the trusted owner's own entry", trusted + "(A;;FA;;;OW)", ""},
      {"an entry for subfolders only", trusted + "(A;OICIIO;FA;;;BU)", ""},
      {"a denial", trusted + "(D;;FA;;;BU)", ""},
      {"write data (add a file)", trusted + "(A;;0x2;;;BU)", "Users"},
      {"append data (add a folder)", trusted + "(A;;0x4;;;BU)", "Users"},
      {"delete a child", trusted + "(A;;0x40;;;BU)", "Users"},
      {"delete", trusted + "(A;;SD;;;BU)", "Users"},
      {"change the access list", trusted + "(A;;WD;;;BU)", "Users"},
      {"take ownership", trusted + "(A;;WO;;;BU)", "Users"},
      {"generic write", trusted + "(A;;GW;;;WD)", "Everyone"},
      {"generic all", trusted + "(A;;GA;;;AU)", "Authenticated Users"},
      {"modify", trusted + "(A;;0x1301bf;;;BU)", "Users"},
      {"owned by Users", "O:BUG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", "Users"},
  };
  for (const Case& c : cases) {
    const std::string problem = problemOf(c.sddl);
    if (c.principal.empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_THAT(problem, HasSubstr(c.principal)) << c.what;
    }
  }
  EXPECT_THAT(problemOf("O:BUG:SYD:P(A;;FA;;;SY)"), HasSubstr("owns")) << "an owner may change its access list";

  // The administrator who installs may change what is theirs.
  PSECURITY_DESCRIPTOR own = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:S-1-5-21-1-2-3-1001G:SYD:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;0x1200a9;;;WD)", SDDL_REVISION_1,
      &own, nullptr));
  PSID installer = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &installer));
  WideText someone;
  EXPECT_EQ(launcherSecurityProblem(own, installer, &someone), nullptr) << "the installing administrator was refused";
  EXPECT_NE(launcherSecurityProblem(own, nullptr, &someone), nullptr) << "another user's file was taken";
  LocalFree(installer);
  LocalFree(own);

  // No access list at all lets everyone do anything (built by hand: Wine reads
  // NO_ACCESS_CONTROL as an empty list).
  SECURITY_DESCRIPTOR open;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open, administrators, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  WideText principal;
  const wchar_t* how = launcherSecurityProblem(&open, nullptr, &principal);
  ASSERT_NE(how, nullptr) << "a file without an access list was taken";
  EXPECT_EQ(utf8(principal.get()), "Everyone");
}

// Wine derives a file's access list from its Unix mode bits, and sets the
// mode bits from an access list it is given: a folder that Everyone may
// change is world-writable, as "chmod o+w" makes it.
bool letEveryoneChange(const std::wstring& path, bool folder) {
  const wchar_t* sddl = folder ? L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301ff;;;WD)"
                               : L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;WD)";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &security, nullptr)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted);
  const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  LocalFree(security);
  return error == ERROR_SUCCESS;
}

using ProblemNative = jstring(JNICALL*)(JNIEnv*, jclass, jstring, jintArray);

TEST(LauncherSecurity, LauncherWhoseFileOrFolderEveryoneMayChangeIsRefused) {
  Vm vm;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  ProblemNative problemOf = native<ProblemNative>("ServiceManager", "_launcherProblem", 16);
  auto check = [&](const std::wstring& path, jint* status) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    jstring text = vm.invoke([&] { return problemOf(vm.env(), cls, vm.str(utf8(path)), result); });
    *status = static_cast<jint>(vm.elements(result).at(0));
    return text == nullptr ? std::string() : vm.text(text);
  };
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + wide(uniqueName("zav-launcher"));
  const std::wstring launcher = folder + L"\\vokel.exe";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  HANDLE file = CreateFileW(launcher.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  jint status = -1;
  EXPECT_EQ(check(launcher, &status), "") << "a launcher only its administrator may change was refused";
  EXPECT_EQ(status, 0);

  ASSERT_TRUE(letEveryoneChange(folder, true));
  std::string problem = check(launcher, &status);
  EXPECT_THAT(problem, HasSubstr(utf8(launcher))) << "the refusal names the launcher";
  EXPECT_THAT(problem, HasSubstr("Everyone may change the folder " + utf8(folder)));
  EXPECT_EQ(status, 0);

  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(letEveryoneChange(launcher, false));
  problem = check(launcher, &status);
  EXPECT_THAT(problem, HasSubstr("Everyone may change the file " + utf8(launcher))) << problem;

  EXPECT_EQ(check(folder + L"\\missing\\vokel.exe", &status), "");
  EXPECT_EQ(status, static_cast<jint>(ERROR_PATH_NOT_FOUND)) << "a launcher that is not there is no launcher";

  DeleteFileW(launcher.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The folder the carried launcher is placed in. Wine keeps no descriptors on
// files: the one each folder is given is read back from the recorded
// CreateDirectoryW and SetSecurityInfo calls, and the owner of a folder that
// is there is injected.
class LauncherFolder : public ::testing::Test {
 protected:
  void SetUp() override { interposer::reset(); }
  void TearDown() override { interposer::reset(); }

  // The refusal, "" when the folder may be used; `status` gets Windows' code.
  std::string secure(const std::wstring& folder, jint* status) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    jstring text = vm.invoke([&] { return secure_(vm.env(), cls, vm.str(utf8(folder)), result); });
    *status = static_cast<jint>(vm.elements(result).at(0));
    return text == nullptr ? std::string() : vm.text(text);
  }

  static std::vector<std::string> callsOf(const std::string& function) {
    std::vector<std::string> found;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind(function + "(", 0) == 0) found.push_back(call);
    }
    return found;
  }

  static std::wstring newFolderName() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + wide(uniqueName("zav-carried"));
  }

  Vm vm;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  ProblemNative secure_ = native<ProblemNative>("ServiceManager", "_secureLauncherFolder", 16);
  // Full control for SYSTEM and Administrators, read and execute for Users
  // (so for every service's account), inherited below, nothing from above.
  const std::string administratorsAlone = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
};

TEST_F(LauncherFolder, FolderIsMadeAndKeptTheAdministratorsAlone) {
  const std::wstring folder = newFolderName();
  for (const char* round : {"made", "there"}) {
    interposer::reset();
    jint status = -1;
    EXPECT_EQ(secure(folder, &status), "") << round;
    EXPECT_EQ(status, 0) << round;
    const std::vector<std::string> made = callsOf("CreateDirectoryW");
    ASSERT_EQ(made.size(), 1u) << round;
    EXPECT_THAT(made[0], HasSubstr(utf8(folder) + ",sd=" + administratorsAlone))
        << round << ": the folder must be created for SYSTEM and Administrators to change and Users to run";
    const std::vector<std::string> set = callsOf("SetSecurityInfo");
    ASSERT_EQ(set.size(), 1u) << round << ": the folder's list is set each time, in case it was there before";
    EXPECT_THAT(set[0], HasSubstr(administratorsAlone)) << round << ": not protected, or not the administrators': "
                                                       << set[0];
  }
  EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the folder was not made";
  RemoveDirectoryW(folder.c_str());
}

TEST_F(LauncherFolder, FolderThatIsThereIsRefusedByItsOwner) {
  struct Case {
    const char* owner;
    const char* named;  // "" when the folder is used
  };
  const Case cases[] = {
      {"O:SY", ""},
      {"O:BA", ""},
      {"O:BU", "Users"},
      {"O:WD", "Everyone"},
      {"O:S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-5-21-1004336348-1177238915-682003330-1001"},
  };
  const std::wstring folder = newFolderName();
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const Case& c : cases) {
    interposer::reset();
    interposer::pretendSecurity(c.owner);
    jint status = -1;
    const std::string problem = secure(folder, &status);
    EXPECT_EQ(status, 0) << c.owner;
    if (std::string(c.named).empty()) {
      EXPECT_EQ(problem, "") << c.owner << ": a folder of a trusted owner was refused";
      EXPECT_EQ(callsOf("SetSecurityInfo").size(), 1u) << c.owner << ": the folder was not tightened";
      continue;
    }
    EXPECT_THAT(problem, HasSubstr("The launcher's folder " + utf8(folder) + " is owned by ")) << c.owner;
    EXPECT_THAT(problem, HasSubstr(c.named)) << "the refusal must name the owner";
    EXPECT_THAT(problem, HasSubstr("takeown /a /r /f \"" + utf8(folder) + "\"")) << "the refusal must tell the mend";
    EXPECT_THAT(problem, HasSubstr("-Dzav.launcher")) << "the refusal must tell the way out";
    EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << c.owner << ": another's folder was changed";
  }
  RemoveDirectoryW(folder.c_str());
}

TEST_F(LauncherFolder, FolderThatCannotBeMadeIsWindowsCode) {
  jint status = -1;
  EXPECT_EQ(secure(newFolderName() + L"\\missing\\level", &status), "");
  EXPECT_EQ(status, static_cast<jint>(ERROR_PATH_NOT_FOUND)) << "each level is made on its own, from the top";
  EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre());
}

}  // namespace launcher_security
