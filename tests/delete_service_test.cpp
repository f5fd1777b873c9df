// SCM._deleteService on Wine's service control manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "interposer.h"
#include "jni_double.h"
#include "zav_module.h"

using namespace zav_test;
using jni_double::Vm;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr DWORD kWaitMilliseconds = 30000;

// A service of the tests' own (test_service.exe), created and, whatever
// the test did, removed by the test itself. Its name is in UTF-8; `stored`
// turns it into the name under which the service is created.
class TestService {
 public:
  explicit TestService(const std::string& label = "zav-delete",
                       const std::function<std::wstring(const std::string&)>& stored = wide)
      : name_(uniqueName(label)), storedName_(stored(name_)), stopLog_(programFolder() + uniqueName("stops")) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    std::string path = "\"" + programFolder() + "test_service.exe\" \"" + stopLog_ + "\"";
    SC_HANDLE service = CreateServiceW(manager_, storedName_.c_str(), storedName_.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       wide(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) ADD_FAILURE() << "the test could not create service " << name_ << ": " << GetLastError();
    CloseServiceHandle(service);
  }

  ~TestService() {
    SC_HANDLE service = OpenServiceW(manager_, storedName_.c_str(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
      SERVICE_STATUS status;
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      waitFor(service, SERVICE_STOPPED);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager_);
    DeleteFileA(stopLog_.c_str());
  }

  const std::string& name() const { return name_; }
  std::string stopRequests() const { return readFile(stopLog_); }

  void start() {
    SC_HANDLE service = OpenServiceW(manager_, storedName_.c_str(), SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << "the test could not start its service: " << GetLastError();
    EXPECT_TRUE(waitFor(service, SERVICE_RUNNING)) << "the test service did not come up";
    CloseServiceHandle(service);
  }

  // True once the service control manager no longer knows the service.
  bool waitUntilGone() {
    for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 100) {
      SC_HANDLE service = OpenServiceW(manager_, storedName_.c_str(), SERVICE_QUERY_STATUS);
      if (service == nullptr) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
      CloseServiceHandle(service);
      Sleep(100);
    }
    return false;
  }

 private:
  static bool waitFor(SC_HANDLE service, DWORD state) {
    SERVICE_STATUS status;
    for (DWORD waited = 0; waited < kWaitMilliseconds; waited += 100) {
      if (!QueryServiceStatus(service, &status)) return false;
      if (status.dwCurrentState == state) return true;
      Sleep(100);
    }
    return false;
  }

  std::string name_;
  std::wstring storedName_;
  std::string stopLog_;
  SC_HANDLE manager_;
};

class DeleteService : public ::testing::Test {
 protected:
  void SetUp() override { interposer::reset(); }
  void TearDown() override { interposer::reset(); }

  jboolean deleteService(jstring name) {
    return vm.invoke([&] { return deleteNative(vm.env(), scm, name); });
  }
  std::string description() {
    return vm.text(vm.invoke([&] { return descriptionNative(vm.env(), scm); }));
  }

  BooleanStringNative deleteNative = native<BooleanStringNative>("SCM", "_deleteService", 12);
  StringNative descriptionNative = native<StringNative>("SCM", "_getLastErrorDescription", 8);
  IntNative codeNative = native<IntNative>("ServiceManager", "_lastErrorCode", 8);
  Vm vm;
  jobject scm = vm.newObject(vm.defineClass("com/tobrinel/zav/win32/SCM"));
};

TEST_F(DeleteService, StoppedServiceIsDeletedWithoutAStopRequest) {
  TestService service;
  ASSERT_EQ(deleteService(vm.str("no such service here")), JNI_FALSE);
  std::string earlierFailure = description();
  // The event source installation registers: the launcher's message file.
  const std::wstring source =
      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + wide(service.name());
  const wchar_t messages[] = L"C:\\zav\\vokel.exe";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"EventMessageFile", REG_EXPAND_SZ, messages,
                            sizeof messages),
            ERROR_SUCCESS);
  interposer::reset();

  EXPECT_EQ(deleteService(vm.str(service.name())), JNI_TRUE);
  HKEY left = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, source.c_str(), 0, KEY_READ, &left), ERROR_FILE_NOT_FOUND)
      << "the launcher's event source outlived the service";
  if (left != nullptr) RegCloseKey(left);

  // Then its source of the event log, the service's own key alone, once
  // its message file shows it is the launcher's.
  EXPECT_THAT(interposer::callNames(),
              ElementsAre("OpenSCManagerW", "OpenServiceW", "QueryServiceStatus", "DeleteService", "RegOpenKeyExW",
                          "RegOpenKeyExW", "RegQueryValueExW", "RegQueryValueExW", "RegDeleteKeyW", "RegCloseKey",
                          "RegCloseKey", "CloseServiceHandle", "CloseServiceHandle"));
  EXPECT_EQ(interposer::calls()[0], "OpenSCManagerW(null,null,0x2)");
  EXPECT_EQ(interposer::calls()[1], "OpenServiceW(" + service.name() + ",0xf01ff)");
  EXPECT_EQ(interposer::calls()[4],
            "RegOpenKeyExW(HKLM,SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application,0x20019)");
  EXPECT_EQ(interposer::calls()[8], "RegDeleteKeyW(" + service.name() + ")");
  EXPECT_THAT(vm.releases(), ElementsAre("release:" + service.name()));
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_TRUE(service.waitUntilGone()) << "the service is still known after its deletion";
  EXPECT_EQ(description(), earlierFailure) << "a successful removal must leave the error record as it was";
}

TEST_F(DeleteService, RunningServiceGetsExactlyOneStopRequest) {
  TestService service;
  service.start();

  EXPECT_EQ(deleteService(vm.str(service.name())), JNI_TRUE) << description();

  EXPECT_EQ(interposer::callCount("ControlService"), 1);
  EXPECT_THAT(interposer::calls(), ::testing::Contains("ControlService(1)"));
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
  EXPECT_TRUE(service.waitUntilGone()) << "a stopped, deleted service should disappear";
  EXPECT_EQ(service.stopRequests(), "stop\n") << "the service must receive one stop request";
}

TEST_F(DeleteService, AServiceThatCannotTakeAStopYetIsStillMarkedForDeletion) {
  // Starting (not yet taking controls) or already stopping.
  for (DWORD refusal : {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_SERVICE_NOT_ACTIVE}) {
    TestService service;
    service.start();
    interposer::reset();
    interposer::failCall("ControlService", refusal);

    EXPECT_EQ(deleteService(vm.str(service.name())), JNI_TRUE)
        << "a stop refused with " << refusal << " must not keep the service: " << description();
    EXPECT_EQ(interposer::callCount("DeleteService"), 1) << "after a stop refused with " << refusal;
    EXPECT_THAT(interposer::openHandles(), IsEmpty());
  }
}

TEST_F(DeleteService, NamesInEveryScriptAndAsEarlierVersionsStoredThem) {
  // An earlier version created services through the ANSI functions: a
  // non-ASCII name was stored as its modified UTF-8 bytes read in code
  // page 1252 ("é" as "Ã©"). Such a service is still removed by its name.
  const auto oldWay = [](const std::string& name) {
    std::wstring stored(name.size(), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), stored.data(),
                                           static_cast<int>(stored.size()));
    stored.resize(static_cast<size_t>(length));
    return stored;
  };
  struct Case {
    const char* what;
    std::string label;
    std::function<std::wstring(const std::string&)> stored;
  };
  const Case cases[] = {
      {"Latin-1, stored as meant", "zav-delete caf\xC3\xA9", wide},
      {"CJK, stored as meant", "zav-delete \xE6\x95\xB0", wide},
      {"Latin-1, stored the old way", "zav-delete caf\xC3\xA9", oldWay},
      {"euro sign, stored the old way", "zav-delete \xE2\x82\xAC", oldWay},
  };
  for (const Case& c : cases) {
    TestService service(c.label, c.stored);
    EXPECT_EQ(deleteService(vm.str(service.name())), JNI_TRUE) << c.what << ": " << description();
    EXPECT_TRUE(service.waitUntilGone()) << c.what << ": the service is still there";
  }
}

TEST_F(DeleteService, UnknownNameIsReportedWithTheSystemText) {
  EXPECT_EQ(deleteService(vm.str("no such service here")), JNI_FALSE);
  EXPECT_EQ(description(), "Can't open service. " + systemText(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(vm.invoke([&] { return codeNative(vm.env(), scm); }), static_cast<jint>(ERROR_SERVICE_DOES_NOT_EXIST))
      << "the code SCM's exception carries";
  EXPECT_THAT(interposer::openHandles(), IsEmpty());
}

TEST_F(DeleteService, NullNameEndsBeforeTheServiceIsOpened) {
  EXPECT_EQ(deleteService(nullptr), JNI_FALSE);
  EXPECT_EQ(vm.stringsConverted(), 0);
  EXPECT_EQ(description(), "Can't delete service without a name.");
  EXPECT_THAT(interposer::callNames(), ElementsAre("OpenSCManagerW", "CloseServiceHandle"));
}

struct InjectedFailure {
  const char* function;
  bool running;
  const char* message;
  int converted;  // strings converted before the failure
};

void PrintTo(const InjectedFailure& failure, std::ostream* out) { *out << "failing " << failure.function; }

class DeleteServiceFailure : public DeleteService, public ::testing::WithParamInterface<InjectedFailure> {};

TEST_P(DeleteServiceFailure, IsRecordedAndLeavesNothingOpen) {
  const InjectedFailure& failure = GetParam();
  TestService service;
  if (failure.running) service.start();
  interposer::reset();
  interposer::failCall(failure.function, ERROR_ACCESS_DENIED);

  EXPECT_EQ(deleteService(vm.str(service.name())), JNI_FALSE);
  EXPECT_EQ(vm.stringsConverted(), failure.converted) << "the service name converted before the failure";

  EXPECT_EQ(description(), std::string(failure.message) + " " + systemText(ERROR_ACCESS_DENIED));
  EXPECT_THAT(interposer::openHandles(), IsEmpty()) << "after a failed " << failure.function;
  EXPECT_EQ(interposer::callCount("DeleteService"), failure.function == std::string("DeleteService") ? 1 : 0)
      << "nothing may be deleted after a failed " << failure.function;
  EXPECT_EQ(interposer::callCount("RegDeleteKeyW"), 0)
      << "the event source was deleted although the service stayed, after a failed " << failure.function;
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, DeleteServiceFailure,
    ::testing::Values(InjectedFailure{"OpenSCManagerW", false, "Can't open SCM.", 0},
                      InjectedFailure{"OpenServiceW", false, "Can't open service.", 1},
                      InjectedFailure{"QueryServiceStatus", false, "Can't query service status.", 1},
                      InjectedFailure{"ControlService", true, "Can't stop service.", 1},
                      InjectedFailure{"DeleteService", false, "Can't delete service.", 1}),
    [](const auto& each) { return std::string(each.param.function); });

}  // namespace
