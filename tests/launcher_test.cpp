// The service launcher vokel.exe: its command-line and Java-search rules,
// called directly, and the launcher itself end to end, on Wine's service
// control manager and in the RunServices form. The Java it runs is the
// tests' own java.exe (support/fake_java.cpp), which records how it was
// started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <aclapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jni_double.h"
#include "interposer.h"
#include "event_log.h"
#include "events.h"
#include "channel.h"
#include "launcher.h"
#include "runtime.h"
#include "registry_key.h"
#include "service_fixture.h"
#include "zav_module.h"
#include "zav_version.h"

using namespace zav_test;
using jni_double::Args;
using jni_double::Vm;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Bounds only: the x86 rig emulates, and is slow.
constexpr DWORD kServiceTimeoutMs = 60000;
constexpr DWORD kStopTimeoutMs = vokel::kStopGracePeriodMs + 60000;
constexpr DWORD kPollMs = 50;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A Java-looking name unique to the run: package of its own, simple name last.
std::string uniqueClass(const std::string& simpleName) {
  std::string package = uniqueName("t");
  for (char& c : package) {
    if (c == '-') c = '_';
  }
  return "zav." + package + "." + simpleName;
}

std::wstring launcherPath() { return wide(programFolder()) + L"vokel.exe"; }

std::wstring launcherFolder() {
  std::wstring folder = wide(programFolder());
  folder.pop_back();
  return folder;
}

// --- files --------------------------------------------------------------------------------

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// A folder of the test's own in the temporary folder, with blanks in its
// name, removed with all it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"zav launcher " + wide(uniqueName("scratch"));
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { removeTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }

  // Creates the folder `relative` (and those above it); gives its full path.
  std::wstring folder(const std::wstring& relative) const {
    std::wstring full = path_;
    size_t start = 0;
    while (start < relative.size()) {
      size_t end = relative.find(L'\\', start);
      if (end == std::wstring::npos) end = relative.size();
      full += L"\\" + relative.substr(start, end - start);
      CreateDirectoryW(full.c_str(), nullptr);
      start = end + 1;
    }
    return full;
  }

  // Creates the empty file `relative`; gives its full path.
  std::wstring file(const std::wstring& relative) const {
    const size_t slash = relative.find_last_of(L'\\');
    if (slash != std::wstring::npos) folder(relative.substr(0, slash));
    const std::wstring full = path_ + L"\\" + relative;
    HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ADD_FAILURE() << "the test could not create " << utf8(full);
    CloseHandle(file);
    return full;
  }

 private:
  std::wstring path_;
};

// --- links planted from Linux ---------------------------------------------------------------

// Wine shows a Unix symbolic link to a file as a plain file (only its final
// path gives it away) and one to a folder as a reparse point; Windows'
// CreateSymbolicLinkW makes none there. These are made with ln -s, as
// anyone with a shell on the machine would.
std::string unixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
  const std::string result = name != nullptr ? name : "";
  if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Makes `link` a Unix symbolic link to `target`; true once it is there.
bool plantLink(const std::wstring& link, const std::wstring& target) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  const auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (toDos == nullptr) return false;
  WCHAR* ln = toDos("/bin/ln");
  if (ln == nullptr) return false;
  std::wstring commandLine = L"ln -s \"" + wide(unixPath(target)) + L"\" \"" + wide(unixPath(link)) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  const BOOL started = CreateProcessW(ln, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                      &info);
  HeapFree(GetProcessHeap(), 0, ln);
  if (!started) return false;
  // Wine gives no handle of a Unix process: the link is waited for.
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(link.c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      return true;
    }
    Sleep(kPollMs);
  }
  return false;
}

void writeFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
    ADD_FAILURE() << "the test could not write " << utf8(path);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// --- the tests' java.exe ------------------------------------------------------------------

// A copy of the tests' java.exe in a JDK-like folder `name` of `scratch`.
struct FakeJdk {
  FakeJdk(const ScratchFolder& scratch, const std::wstring& name)
      : home(scratch.folder(name)), java(scratch.folder(name + L"\\bin") + L"\\java.exe") {
    const std::wstring built = wide(programFolder()) + L"fakejdk\\bin\\java.exe";
    if (!CopyFileW(built.c_str(), java.c_str(), FALSE)) {
      ADD_FAILURE() << "the tests' java.exe could not be copied from " << utf8(built) << ": " << GetLastError();
    }
  }
  std::wstring home;
  std::wstring java;
};

// What the tests' java.exe recorded about its start.
struct Record {
  std::wstring program;
  std::wstring cwd;
  DWORD pid = 0;
  std::wstring line;
  std::vector<std::wstring> args;
  std::vector<std::wstring> env;  // the variables whose names start with ZAV_
  bool interrupted = false;       // got Ctrl+C
  std::string content;            // all of it, for the notes of a later line
  bool noted(const std::string& note) const { return content.find("\n" + note + "\n") != std::string::npos; }
};

std::wstring recordPath(const FakeJdk& jdk, const std::string& className) {
  return jdk.home + L"\\bin\\" + wide(className) + L".record";
}

std::optional<Record> readRecord(const FakeJdk& jdk, const std::string& className) {
  HANDLE file = CreateFileW(recordPath(jdk, className).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);

  Record record;
  record.content = "\n" + content;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::wstring value = equals == std::string::npos ? L"" : wide(line.substr(equals + 1));
    if (key == "program") record.program = value;
    if (key == "cwd") record.cwd = value;
    if (key == "pid") record.pid = static_cast<DWORD>(std::stoul(utf8(value)));
    if (key == "line") record.line = value;
    if (key == "arg") record.args.push_back(value);
    if (key == "env") record.env.push_back(value);
    if (key == "ctrl-c") record.interrupted = true;
  }
  return record;
}

std::optional<Record> waitForRecord(const FakeJdk& jdk, const std::string& className) {
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    if (auto record = readRecord(jdk, className)) return record;
    Sleep(kPollMs);
  }
  return std::nullopt;
}

// A process watched from the moment it is known, so that its end can be
// seen whatever happens to its id.
class ProcessWatch {
 public:
  explicit ProcessWatch(DWORD pid) : handle_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
  ~ProcessWatch() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool opened() const { return handle_ != nullptr; }
  bool endsWithin(DWORD ms) const { return handle_ == nullptr || WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }
  bool running() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  void kill() const {
    if (running()) TerminateProcess(handle_, 1);
  }

 private:
  HANDLE handle_;
};

std::set<DWORD> processesNamed(const wchar_t* exeName) {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, exeName) == 0) ids.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

// True once no process of that name runs that did not run before.
bool noNewProcessesNamed(const wchar_t* exeName, const std::set<DWORD>& before) {
  for (DWORD waited = 0;; waited += kPollMs) {
    bool anyNew = false;
    for (DWORD id : processesNamed(exeName)) anyNew = anyNew || before.count(id) == 0;
    if (!anyNew) return true;
    if (waited >= kServiceTimeoutMs) return false;
    Sleep(kPollMs);
  }
}

// --- the registry -------------------------------------------------------------------------


void setString(HKEY key, const std::wstring& name, const std::wstring& value) {
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The service properties key as an installation writes it; a value that is
// not given is not written.
struct Properties {
  std::optional<std::string> className;
  std::optional<std::string> classPath;
  std::optional<std::string> workingDir;
  vokel::StoredValues optional = {};  // the optional values, as stored
};

// Writes `value` as its type is stored; a REG_DWORD that is not `sizeOk`
// gets two bytes.
void writeStored(HKEY key, const std::wstring& name, const vokel::StoredValue& value) {
  std::wstring data = value.text;
  if (value.type == REG_MULTI_SZ) {
    data.clear();
    for (const std::wstring& item : value.items) data.append(item).push_back(L'\0');
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(data.c_str());
  DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  if (value.type == REG_DWORD) {
    bytes = reinterpret_cast<const BYTE*>(&value.number);
    size = value.sizeOk ? sizeof(DWORD) : 2;
  }
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, value.type, bytes, size), ERROR_SUCCESS)
      << "the test could not write the value " << utf8(name);
}

std::wstring propertiesPath(const std::string& serviceName) {
  return std::wstring(vokel::kPropertiesBase) + L"\\" + wide(serviceName);
}

// `view` picks the registry view (KEY_WOW64_32KEY or _64KEY); 0 for the
// test program's own.
void writeProperties(const std::string& serviceName, const Properties& properties, REGSAM view = 0) {
  RegistryKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, propertiesPath(serviceName).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr),
            ERROR_SUCCESS)
      << "the test could not write the service properties key of " << serviceName;
  const std::pair<const wchar_t*, const std::optional<std::string>&> values[] = {
      {L"ServiceClassName", properties.className},
      {L"ClassPath", properties.classPath},
      {L"WorkingDir", properties.workingDir}};
  for (const auto& [name, value] : values) {
    if (value) setString(key.get(), name, wide(*value));
  }
  for (const auto& [name, value] : properties.optional) writeStored(key.get(), name, value);
}

void deleteProperties(const std::string& serviceName, REGSAM view = 0) {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, propertiesPath(serviceName).c_str(), view, 0);
}

// Registers a Java as its installer does, under
// HKLM\Software\JavaSoft\Java Runtime Environment, and takes it back.
class JavaRegistration {
 public:
  explicit JavaRegistration(const std::wstring& javaHome) : version_(wide(uniqueName("zav-test"))) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, product_.put(),
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "the test could not register its Java under HKLM\\Software\\JavaSoft";
      return;
    }
    wchar_t previous[256];
    DWORD size = sizeof previous;
    if (RegQueryValueExW(product_.get(), L"CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(previous),
                         &size) == ERROR_SUCCESS) {
      previous_ = std::wstring(previous, size / sizeof(wchar_t) - 1);
    }
    RegistryKey release;
    RegCreateKeyExW(product_.get(), version_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, release.put(), nullptr);
    setString(release.get(), L"JavaHome", javaHome);
    setString(product_.get(), L"CurrentVersion", version_);
  }
  ~JavaRegistration() {
    if (product_.get() == nullptr) return;
    if (previous_) {
      setString(product_.get(), L"CurrentVersion", *previous_);
    } else {
      RegDeleteValueW(product_.get(), L"CurrentVersion");
    }
    RegDeleteKeyW(product_.get(), version_.c_str());
  }
  JavaRegistration(const JavaRegistration&) = delete;
  JavaRegistration& operator=(const JavaRegistration&) = delete;

 private:
  static constexpr wchar_t kProductKey[] = L"Software\\JavaSoft\\Java Runtime Environment";
  std::wstring version_;
  std::optional<std::wstring> previous_;
  RegistryKey product_;
};

// --- the service control manager ----------------------------------------------------------

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Wine's service control manager was seen to fail calls with
// ERROR_INVALID_HANDLE under heavy concurrent use; the test's own calls are
// retried so that such a platform failure is not taken for the launcher's.
template <class Call>
auto retried(Call call) {
  auto result = call();
  for (int attempt = 0; !result && GetLastError() == ERROR_INVALID_HANDLE && attempt < 5; ++attempt) {
    Sleep(100);
    result = call();
  }
  return result;
}

SC_HANDLE openManager() { return retried([] { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }); }

SC_HANDLE openService(SC_HANDLE manager, const std::string& name) {
  return retried([&] { return OpenServiceW(manager, wide(name).c_str(), SERVICE_ALL_ACCESS); });
}

SERVICE_STATUS_PROCESS queryStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  retried([&] {
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed);
  });
  return status;
}

// The status once the service has left every state but `state`'s way there
// (or the last one seen when the time is up).
SERVICE_STATUS_PROCESS waitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs) {
  SERVICE_STATUS_PROCESS status = queryStatus(service);
  for (DWORD waited = 0; status.dwCurrentState != state && waited < timeoutMs; waited += kPollMs) {
    if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) break;
    Sleep(kPollMs);
    status = queryStatus(service);
  }
  return status;
}

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    default: return "another state";
  }
}

std::string describe(const SERVICE_STATUS_PROCESS& status) {
  return std::string(stateName(status.dwCurrentState)) + " (Win32 exit code " + std::to_string(status.dwWin32ExitCode) +
         ", service-specific " + std::to_string(status.dwServiceSpecificExitCode) + ")";
}

// A service whose executable is the launcher; removed at the end with its
// properties key, whatever the test did.
class LauncherService {
 public:
  explicit LauncherService(const std::string& label) : name_(uniqueName(label)), manager_(openManager()) {
    if (manager_.get() == nullptr) ADD_FAILURE() << "the test could not open the service control manager";
  }
  ~LauncherService() {
    ScHandle service(openService(manager_.get(), name_));
    if (service.get() != nullptr) {
      SERVICE_STATUS status;
      if (queryStatus(service.get()).dwCurrentState != SERVICE_STOPPED) {
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        waitForState(service.get(), SERVICE_STOPPED, kStopTimeoutMs);
      }
      DeleteService(service.get());
    }
    deleteProperties(name_);
  }
  LauncherService(const LauncherService&) = delete;
  LauncherService& operator=(const LauncherService&) = delete;

  const std::string& name() const { return name_; }
  SC_HANDLE manager() const { return manager_.get(); }

  // As installation registers the launcher: its path in quotes, no arguments.
  // `account` is the account it runs as (null: LocalSystem); `launcher`, the
  // program it runs.
  void installByHand(const wchar_t* account = nullptr, const std::wstring& launcher = launcherPath()) {
    const std::wstring path = L"\"" + launcher + L"\"";
    const std::wstring name = wide(name_);
    ScHandle service(retried([&] {
      return CreateServiceW(manager_.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                            account, nullptr);
    }));
    ASSERT_NE(service.get(), nullptr) << "the test could not create service " << name_ << ": " << GetLastError();
  }

  // Starts the service; gives its status once it runs or has stopped.
  SERVICE_STATUS_PROCESS start() {
    ScHandle service(openService(manager_.get(), name_));
    EXPECT_NE(service.get(), nullptr) << "service " << name_ << " is not installed";
    if (service.get() == nullptr) return {};
    if (!retried([&] { return StartServiceW(service.get(), 0, nullptr); })) {
      // A launcher that ends at once may already have stopped when the start returns.
      const DWORD error = GetLastError();
      SERVICE_STATUS_PROCESS status = queryStatus(service.get());
      EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED))
          << "StartServiceW failed with " << error << " and the service is " << describe(status);
      return status;
    }
    return waitForState(service.get(), SERVICE_RUNNING, kServiceTimeoutMs);
  }

  SERVICE_STATUS_PROCESS waitUntilStopped() {
    ScHandle service(openService(manager_.get(), name_));
    return waitForState(service.get(), SERVICE_STOPPED, kStopTimeoutMs);
  }

  bool stop() {
    ScHandle service(openService(manager_.get(), name_));
    SERVICE_STATUS status;
    return retried([&] { return ControlService(service.get(), SERVICE_CONTROL_STOP, &status); }) != FALSE;
  }

  // True once the service control manager no longer knows the service.
  bool waitUntilRemoved() {
    for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
      ScHandle service(OpenServiceW(manager_.get(), wide(name_).c_str(), SERVICE_QUERY_STATUS));
      if (service.get() == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
      Sleep(kPollMs);
    }
    return false;
  }

 private:
  std::string name_;
  ScHandle manager_;
};

// --- zav.dll through the JNI double -------------------------------------------------------

// Installs and removes services as Java does: SCM._createService with a
// service descriptor, whose class finds the launcher beside the tests.
class JavaSide {
 public:
  explicit JavaSide(const std::wstring& launcher = launcherPath()) {
    jni_double::JavaClass& scmClass = vm_.defineClass("com/tobrinel/zav/win32/SCM");
    scmClass.staticMethod("lookupForFile", "(Ljava/lang/String;I)Ljava/lang/String;",
                          [launcher](Vm& vm, jobject, const Args&) { return jni_double::objectValue(vm.str(utf8(launcher))); });
    scm_ = vm_.newObject(scmClass);
  }

  bool createService(const std::string& name, const std::string& className, const std::string& classPath,
                     const std::optional<std::string>& workingDir) {
    service_test::Descriptor d;
    d.name = name;
    d.serviceClassName = className;
    d.description = name;
    d.classPath = classPath;
    d.workingDirectory = workingDir;
    jobject descriptor = service_test::makeDescriptor(vm_, d);
    auto create = native<BooleanObjectNative>("SCM", "_createService", 12);
    if (create == nullptr) return false;
    const bool created = vm_.invoke([&] { return create(vm_.env(), scm_, descriptor); }) == JNI_TRUE;
    if (!created) ADD_FAILURE() << "_createService failed: " << lastErrorDescription();
    return created;
  }

  bool deleteService(const std::string& name) {
    auto remove = native<BooleanStringNative>("SCM", "_deleteService", 12);
    if (remove == nullptr) return false;
    const bool deleted = vm_.invoke([&] { return remove(vm_.env(), scm_, vm_.str(name)); }) == JNI_TRUE;
    if (!deleted) ADD_FAILURE() << "_deleteService failed: " << lastErrorDescription();
    return deleted;
  }

 private:
  std::string lastErrorDescription() {
    auto describe = native<StringNative>("SCM", "_getLastErrorDescription", 8);
    jstring text = vm_.invoke([&] { return describe(vm_.env(), scm_); });
    return text == nullptr ? "<null>" : vm_.text(text);
  }

  Vm vm_;
  jobject scm_ = nullptr;
};

// --- the RunServices form -----------------------------------------------------------------

// The environment of this process without JAVA_HOME and with a PATH that
// holds no Java, plus JAVA_HOME when given.
std::wstring environmentBlock(const std::optional<std::wstring>& javaHome) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"JAVA_HOME=", 10) == 0 || _wcsnicmp(entry, L"PATH=", 5) == 0) continue;
    block.append(entry).push_back(L'\0');
  }
  FreeEnvironmentStringsW(strings);
  block.append(L"PATH=C:\\windows\\system32;C:\\windows").push_back(L'\0');
  if (javaHome) block.append(L"JAVA_HOME=" + *javaHome).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// vokel.exe started as a RunServices entry starts it: the command line
// `"<launcher path>"` followed by `tail`.
class ForegroundLauncher {
 public:
  ForegroundLauncher(const std::wstring& tail, const std::optional<std::wstring>& javaHome) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    CreatePipe(&errorOutput_, &writeEnd, &inheritable, 1 << 16);
    SetHandleInformation(errorOutput_, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;
    std::wstring line = L"\"" + launcherPath() + L"\"" + tail;
    std::wstring environment = environmentBlock(javaHome);
    PROCESS_INFORMATION info = {};
    if (CreateProcessW(launcherPath().c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    } else {
      ADD_FAILURE() << "the test could not start " << utf8(launcherPath()) << ": " << GetLastError();
    }
    CloseHandle(writeEnd);
    CloseHandle(nul);
  }
  ~ForegroundLauncher() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    CloseHandle(errorOutput_);
  }
  ForegroundLauncher(const ForegroundLauncher&) = delete;
  ForegroundLauncher& operator=(const ForegroundLauncher&) = delete;

  // False when the launcher is still running when the time is up.
  bool waitForEnd() const { return process_ != nullptr && WaitForSingleObject(process_, kStopTimeoutMs) == WAIT_OBJECT_0; }
  void kill() const { TerminateProcess(process_, 1); }

  DWORD exitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  // What the launcher wrote to its standard error stream, once it has ended.
  std::string errorOutput() const {
    std::string text;
    char buffer[4096];
    DWORD available = 0;
    DWORD read = 0;
    while (PeekNamedPipe(errorOutput_, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(errorOutput_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      text.append(buffer, read);
    }
    return text;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE errorOutput_ = nullptr;
};

// ==========================================================================================
// The rules, called directly
// ==========================================================================================

std::vector<std::wstring> parsedArguments(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> result(arguments, arguments + count);
  LocalFree(arguments);
  return result;
}

// The version resource that Explorer shows carries the version of the jar and the POM.
TEST(LauncherVersion, ResourceCarriesZavVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(launcherPath().c_str(), &ignored);
  ASSERT_NE(size, 0u) << utf8(launcherPath()) << " has no version resource: " << GetLastError();
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(launcherPath().c_str(), 0, size, info.data()));
  void* text = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &text, &length))
      << "the resource has no ProductVersion text";
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), std::wstring(ZAV_VERSION_WIDE));
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(std::string(ZAV_VERSION_TEXT).rfind(numbers, 0), 0u)
      << "the file version " << numbers << " is not the start of " << ZAV_VERSION_TEXT;
}

// Windows lets a program use paths longer than MAX_PATH only when its
// manifest says it is long-path aware.
TEST(LauncherVersion, ManifestIsLongPathAware) {
  HMODULE launcher = LoadLibraryExW(launcherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(launcher, nullptr) << GetLastError();
  HRSRC found = FindResourceW(launcher, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  const DWORD size = found == nullptr ? 0 : SizeofResource(launcher, found);
  const char* bytes = found == nullptr ? nullptr : static_cast<const char*>(LockResource(LoadResource(launcher, found)));
  const std::string manifest = bytes == nullptr ? std::string() : std::string(bytes, size);
  FreeLibrary(launcher);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos)
      << "the manifest: " << manifest;
}

TEST(LauncherCommandLine, EveryArgumentArrivesIntact) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"com.example.Main", L"com.example.Main"},
      {L"", L"\"\""},
      {L"C:\\lib\\app.jar", L"C:\\lib\\app.jar"},  // backslashes before no quote stay single
      {L"C:\\Program Files\\app\\app.jar", L"\"C:\\Program Files\\app\\app.jar\""},
      {L"C:\\my classes\\", L"\"C:\\my classes\\\\\""},  // the trailing backslash must not escape the closing quote
      {L"C:\\a b\\\\", L"\"C:\\a b\\\\\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"\\\\server\\share\\lib dir", L"\"\\\\server\\share\\lib dir\""},
      {L"tab\there", L"\"tab\there\""},
      {L"\"", L"\"\\\"\""},
      {L"C:\\lib dir\\*;C:\\classes", L"\"C:\\lib dir\\*;C:\\classes\""},
  };
  for (const Case& c : cases) {
    const std::wstring quoted = vokel::quoteArgument(c.argument);
    EXPECT_EQ(utf8(quoted), utf8(c.quoted)) << "quoting of [" << utf8(c.argument) << "]";
    EXPECT_THAT(parsedArguments(L"java " + quoted), ElementsAre(L"java", c.argument))
        << "[" << utf8(c.argument) << "] quoted as [" << utf8(quoted) << "] does not parse back";
  }
}

TEST(LauncherCommandLine, JavaGetsItsProgramClassPathAndClass) {
  const std::wstring java = L"C:\\Program Files\\Java\\jdk 17\\bin\\java.exe";
  const std::wstring classPath = L"C:\\my app\\lib\\*;C:\\my app\\classes\\";
  const std::wstring line = vokel::javaCommandLine(java, classPath, L"com.example.Service");
  EXPECT_EQ(utf8(line), utf8(L"\"" + java + L"\" -cp \"C:\\my app\\lib\\*;C:\\my app\\classes\\\\\" com.example.Service"));
  EXPECT_THAT(parsedArguments(line), ElementsAre(java, L"-cp", classPath, L"com.example.Service"));

  EXPECT_THAT(parsedArguments(vokel::javaCommandLine(java, L"", L"com.example.Service")),
              ElementsAre(java, L"com.example.Service"))
      << "an empty class path must leave out -cp, not pass an empty one";
}

TEST(LauncherCommandLine, RunServicesNameIsAllAfterTheProgram) {
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* serviceName;
  };
  const Case cases[] = {
      {L"\"C:\\Program Files\\zav\\vokel.exe\" My Java Service", L"My Java Service"},
      {L"\"C:\\zav\\vokel.exe\" name", L"name"},
      {L"C:\\zav\\vokel.exe name", L"name"},  // an unquoted program name ends at the first blank
      {L"\"C:\\zav\\vokel.exe\"  leading blank", L" leading blank"},
      {L"\"C:\\zav\\vokel.exe\" trailing blank ", L"trailing blank "},
      {L"\"C:\\zav\\vokel.exe\" with \"quotes\" and \\", L"with \"quotes\" and \\"},
      {L"\"C:\\zav\\vokel.exe\"\ttabbed", L"tabbed"},
      {L"\"C:\\odd\"dir\\vokel.exe name", L"name"},  // quotes inside the program name
      {L"\"C:\\zav\\caf\u00E9\\vokel.exe\" \u6570\u636E \u20AC", L"\u6570\u636E \u20AC"},
      {L"\"C:\\zav\\vokel.exe\"", L""},
      {L"\"C:\\zav\\vokel.exe\" ", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(vokel::serviceNameFromCommandLine(c.commandLine)), utf8(c.serviceName))
        << "command line: " << utf8(c.commandLine);
  }
}

TEST(LauncherCommandLine, ClassNamesThatJavaTakesForOptionsAreRefused) {
  struct Case {
    const wchar_t* className;
    bool unsafe;
  };
  const Case cases[] = {
      {L"com.example.Main", false}, {L"-version", true},   {L"-jar", true},
      {L"@C:\\args.txt", true},     {L"Main-Class", false}, {L"com.example.@Odd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vokel::isUnsafeClassName(c.className), c.unsafe) << "class name: " << utf8(c.className);
  }
}

TEST(LauncherText, SettingsStoredByEarlierVersionsReadAsMeant) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* text;
  };
  // The prefixes of the tests run in code page 1252.
  const Case cases[] = {
      {L"C:\\plain", L"C:\\plain"},
      {L"C:\\caf\u00E9", L"C:\\caf\u00E9"},              // stored as meant: unchanged
      {L"C:\\caf\u00C3\u00A9", L"C:\\caf\u00E9"},        // the old way's "é"
      {L"C:\\\u00E2\u201A\u00AC", L"C:\\\u20AC"},        // the old way's "€"
      {L"\u6570\u636E", L"\u6570\u636E"},                // no ANSI characters: as stored
      {L"\u00C3", L"\u00C3"},                            // not UTF-8 when read as bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8(vokel::storedText(c.stored)), utf8(c.text)) << "stored: " << utf8(c.stored);
  }
}

// --- the optional settings, read directly ---------------------------------------------------

TEST(LauncherSettings, ListWrittenAsOneTextSplitsAsTheCRunTimeReadsIt) {
  const std::vector<std::vector<std::wstring>> lists = {
      {},
      {L"-Xmx512m"},
      {L"-Dgreeting=hello world", L"-Dpath=C:\\my dir\\", L"-Dq=say \"hi\"", L""},
      {L"a\\\\b", L"\\\"", L"tab\there", L"x\\"},
  };
  for (const auto& items : lists) {
    std::wstring joined;
    for (const std::wstring& item : items) joined += (joined.empty() ? L"" : L"  ") + vokel::quoteArgument(item);
    std::vector<std::wstring> expected = items;
    EXPECT_EQ(vokel::splitArguments(joined), expected) << "written as: " << utf8(joined);
    // The same as the C run-time's rules (the program name aside).
    std::vector<std::wstring> parsed = parsedArguments(L"program " + joined);
    parsed.erase(parsed.begin());
    EXPECT_EQ(vokel::splitArguments(joined), parsed) << "written as: " << utf8(joined);
  }
}

vokel::StoredValue text(const std::wstring& value) {
  vokel::StoredValue stored;
  stored.type = REG_SZ;
  stored.text = value;
  return stored;
}

vokel::StoredValue number(DWORD value) {
  vokel::StoredValue stored;
  stored.type = REG_DWORD;
  stored.number = value;
  return stored;
}

vokel::StoredValue items(const std::vector<std::wstring>& values) {
  vokel::StoredValue stored;
  stored.type = REG_MULTI_SZ;
  stored.items = values;
  return stored;
}

TEST(LauncherSettings, ValuesAreReadInEitherFormAndDefaultsHoldForTheRest) {
  vokel::RuntimeSettings defaults;
  ASSERT_FALSE(vokel::parseRuntimeSettings(L"svc", {}, &defaults)) << "no optional value is no failure";
  EXPECT_EQ(defaults.logMaxBytes, 10u * 1024 * 1024);
  EXPECT_EQ(defaults.logKeep, 8u);
  EXPECT_EQ(defaults.stopTimeoutSeconds, 15u);
  EXPECT_EQ(defaults.restart, vokel::RestartPolicy::kOnFailure);
  EXPECT_EQ(defaults.restartDelaySeconds, 2u);
  EXPECT_EQ(defaults.restartMaxPerHour, 10u);
  EXPECT_EQ(defaults.startupSeconds, 2u);
  EXPECT_EQ(defaults.ready, vokel::ReadyMode::kStarted);
  EXPECT_EQ(defaults.startupTimeoutSeconds, 300u);
  EXPECT_EQ(defaults.stopTimeoutMaxSeconds, 600u);
  EXPECT_EQ(defaults.pingSeconds, 0u) << "pings are off unless asked for";
  EXPECT_EQ(defaults.pingTimeoutSeconds, 30u);

  const vokel::StoredValues values = {
      {L"JvmOptions", text(L"-Xmx64m \"-Dname=a b\"")},
      {L"Arguments", items({L"one", L"two words"})},
      {L"Environment", items({L"ZAV_A=1", L"ZAV_B="})},
      {L"LogMaxBytes", text(L" 8589934592 ")},  // above what a REG_DWORD holds
      {L"LogKeep", number(0)},
      {L"StopTimeoutSeconds", text(L"3")},
      {L"Restart", text(L"Always")},
      {L"RestartDelaySeconds", number(7)},
      {L"RestartMaxPerHour", text(L"4294967295")},
      {L"StartupSeconds", number(600)},
      {L"Ready", text(L"Signal")},
      {L"StartupTimeoutSeconds", number(86400)},
      {L"StopTimeoutMaxSeconds", text(L"90")},
      {L"PingSeconds", number(5)},
      {L"PingTimeoutSeconds", text(L"1")},
  };
  vokel::RuntimeSettings read;
  const vokel::Failure failure = vokel::parseRuntimeSettings(L"svc", values, &read);
  ASSERT_FALSE(failure) << utf8(failure.message);
  EXPECT_THAT(read.jvmOptions, ElementsAre(L"-Xmx64m", L"-Dname=a b"));
  EXPECT_THAT(read.arguments, ElementsAre(L"one", L"two words"));
  EXPECT_THAT(read.environment, ElementsAre(L"ZAV_A=1", L"ZAV_B="));
  EXPECT_EQ(read.logMaxBytes, 8589934592ull);
  EXPECT_EQ(read.logKeep, 0u);
  EXPECT_EQ(read.stopTimeoutSeconds, 3u);
  EXPECT_EQ(read.restart, vokel::RestartPolicy::kAlways);
  EXPECT_EQ(read.restartDelaySeconds, 7u);
  EXPECT_EQ(read.restartMaxPerHour, 4294967295u);
  EXPECT_EQ(read.startupSeconds, 600u);
  EXPECT_EQ(read.ready, vokel::ReadyMode::kSignal);
  EXPECT_EQ(read.startupTimeoutSeconds, 86400u);
  EXPECT_EQ(read.stopTimeoutMaxSeconds, 90u);
  EXPECT_EQ(read.pingSeconds, 5u);
  EXPECT_EQ(read.pingTimeoutSeconds, 1u);
}

TEST(LauncherSettings, MalformedValueFailsTheStartNamingIt) {
  vokel::StoredValue shortNumber = number(1);
  shortNumber.sizeOk = false;
  vokel::StoredValue binary;
  binary.type = REG_BINARY;
  struct Case {
    const wchar_t* name;
    vokel::StoredValue value;
    const char* why;
  };
  const Case cases[] = {
      {L"LogKeep", text(L"many"), "\"many\" is not a decimal number"},
      {L"LogKeep", text(L"-1"), "\"-1\" is not a decimal number"},
      {L"LogKeep", text(L""), "it is empty, not a decimal number"},
      {L"LogKeep", number(1001), "1001 is outside 0 to 1000"},
      {L"LogMaxBytes", number(0), "0 is outside 1 to 9223372036854775807"},
      {L"LogMaxBytes", text(L"99999999999999999999"), "\"99999999999999999999\" is above 9223372036854775807"},
      {L"StopTimeoutSeconds", shortNumber, "its REG_DWORD data is not four bytes long"},
      {L"RestartDelaySeconds", binary, "a number must be of type REG_DWORD or REG_SZ"},
      {L"Restart", text(L"sometimes"), "\"sometimes\" is none of never, on-failure, always"},
      {L"Restart", number(1), "it must be of type REG_SZ"},
      {L"JvmOptions", number(1), "a list must be of type REG_MULTI_SZ or REG_SZ"},
      // The item's place, never its text: it may be a secret.
      {L"Environment", items({L"ZAV_OK=1", L"DB_PASSWORD correct horse"}), "its item 2 is not NAME=value"},
      {L"Environment", text(L"=C:=C:\\"), "its item 1 is not NAME=value"},
      {L"RestartDelaySeconds", number(301), "301 is outside 0 to 300"},
      {L"RestartDelaySeconds", text(L"86400"), "\"86400\" is above 300"},
      {L"LogDir", items({L"C:\\logs"}), "it must be of type REG_SZ"},
      {L"StartupSeconds", number(601), "601 is outside 0 to 600"},
      {L"StartupSeconds", text(L"2s"), "\"2s\" is not a decimal number"},
      {L"Ready", text(L"soon"), "\"soon\" is neither started nor signal"},
      {L"Ready", number(1), "it must be of type REG_SZ"},
      {L"StartupTimeoutSeconds", number(0), "0 is outside 1 to 86400"},
      {L"StopTimeoutMaxSeconds", text(L"forever"), "\"forever\" is not a decimal number"},
      {L"PingSeconds", number(86401), "86401 is outside 0 to 86400"},
      {L"PingTimeoutSeconds", number(0), "0 is outside 1 to 86400"},
  };
  for (const Case& c : cases) {
    vokel::RuntimeSettings settings;
    const vokel::Failure failure = vokel::parseRuntimeSettings(L"svc", {{c.name, c.value}}, &settings);
    EXPECT_EQ(failure.code, static_cast<DWORD>(ERROR_INVALID_DATA)) << utf8(c.name) << ": " << c.why;
    EXPECT_EQ(utf8(failure.message), "vokel: service \"svc\": the value " + utf8(c.name) +
                                         " of HKEY_LOCAL_MACHINE\\Software\\Tobrinel\\Ostrelvane\\svc is malformed: " +
                                         c.why + ".");
  }
}

TEST(LauncherSettings, EnvironmentEditsSetAndRemoveVariablesWhateverTheirCase) {
  const wchar_t base[] = L"=C:=C:\\work\0Path=C:\\bin\0ZAV_OLD=1\0TEMP=C:\\t\0\0";
  struct Case {
    std::vector<std::wstring> edits;
    std::vector<std::wstring> expected;
  };
  const Case cases[] = {
      {{}, {L"=C:=C:\\work", L"Path=C:\\bin", L"ZAV_OLD=1", L"TEMP=C:\\t"}},
      {{L"ZAV_NEW=a=b"}, {L"=C:=C:\\work", L"Path=C:\\bin", L"ZAV_OLD=1", L"TEMP=C:\\t", L"ZAV_NEW=a=b"}},
      {{L"PATH=D:\\java"}, {L"=C:=C:\\work", L"ZAV_OLD=1", L"TEMP=C:\\t", L"PATH=D:\\java"}},
      {{L"zav_old="}, {L"=C:=C:\\work", L"Path=C:\\bin", L"TEMP=C:\\t"}},
      {{L"ZAV_X=1", L"ZAV_X="}, {L"=C:=C:\\work", L"Path=C:\\bin", L"ZAV_OLD=1", L"TEMP=C:\\t"}},
  };
  for (const Case& c : cases) {
    const std::wstring block = vokel::editedEnvironment(base, c.edits);
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = block.c_str(); *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    std::string edits;
    for (const std::wstring& edit : c.edits) edits += utf8(edit) + " ";
    EXPECT_EQ(entries, c.expected) << "edits: " << edits;
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "the block must end in two zeros";
  }
}

TEST(LauncherSettings, SecretsInOptionsArgumentsAndEnvironmentAreMaskedInTheLog) {
  struct Case {
    std::vector<std::wstring> items;
    std::vector<std::wstring> shown;
  };
  const Case cases[] = {
      // Names that speak of a secret, whatever their case.
      {{L"-Ddb.Password=hunter2", L"-Dpasswd=hunter2", L"-Dpwd=hunter2", L"-Ddb.pass=hunter2"},
       {L"-Ddb.Password=***", L"-Dpasswd=***", L"-Dpwd=***", L"-Ddb.pass=***"}},
      {{L"--api-token=abc", L"-Dclient.SECRET=abc", L"MY_CREDENTIALS=x=y", L"-Dapikey=abc"},
       {L"--api-token=***", L"-Dclient.SECRET=***", L"MY_CREDENTIALS=***", L"-Dapikey=***"}},
      {{L"-Dapi.key=abc", L"API_KEY=abc", L"--store-key-pass=abc", L"-Dtls.private.key=abc",
        L"DB_PASSWORD=correct horse"},
       {L"-Dapi.key=***", L"API_KEY=***", L"--store-key-pass=***", L"-Dtls.private.key=***", L"DB_PASSWORD=***"}},
      // A flag that names a secret hides the item after it; --name:value hides what follows the colon.
      {{L"--password", L"hunter2", L"--user", L"app"}, {L"--password", L"***", L"--user", L"app"}},
      {{L"--db-password:hunter2", L"-Xlog:gc"}, {L"--db-password:***", L"-Xlog:gc"}},
      // password= and pwd= pairs inside a value, up to the next & or ;.
      {{L"-Ddb.url=jdbc:postgresql://db/app?user=app&password=hunter2&ssl=true"},
       {L"-Ddb.url=jdbc:postgresql://db/app?user=app&password=***&ssl=true"}},
      {{L"jdbc:sqlserver://db;user=app;PWD=hunter2;encrypt=true", L"x?password=hunter2"},
       {L"jdbc:sqlserver://db;user=app;PWD=***;encrypt=true", L"x?password=***"}},
      // What names no secret stays as it is.
      {{L"-Xmx1g", L"-Dname=password", L"C:\\work dir", L"--verbose", L"x", L"-Dsecret.file"},
       {L"-Xmx1g", L"-Dname=password", L"C:\\work dir", L"--verbose", L"x", L"-Dsecret.file"}},
  };
  for (const Case& c : cases) {
    std::string items;
    for (const std::wstring& item : c.items) items += "[" + utf8(item) + "] ";
    EXPECT_EQ(vokel::maskedSecrets(c.items), c.shown) << "items: " << items;
  }
}

TEST(LauncherRestart, PolicyDecidesWhichEndsAreRestarted) {
  struct Case {
    vokel::RestartPolicy policy;
    DWORD exitCode;
    bool restarted;
  };
  const Case cases[] = {
      {vokel::RestartPolicy::kNever, 1, false},     {vokel::RestartPolicy::kOnFailure, 0, false},
      {vokel::RestartPolicy::kOnFailure, 1, true},  {vokel::RestartPolicy::kOnFailure, 0xC0000005, true},
      {vokel::RestartPolicy::kAlways, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vokel::restartsAfter(c.policy, c.exitCode), c.restarted)
        << "policy " << static_cast<int>(c.policy) << ", exit code " << c.exitCode;
  }
}

TEST(LauncherRestart, DelayDoublesAfterQuickFailuresUpToFiveMinutesAndTheHourlyCapStops) {
  constexpr ULONGLONG kQuick = 1000;
  constexpr ULONGLONG kLong = 120000;
  vokel::RestartPlan plan(2, 12);
  ULONGLONG now = 1000000;
  std::vector<DWORD> delays;
  DWORD delay = 0;
  // Nine quick failures, a long run (which starts the doubling anew), then
  // quick ones until the cap.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(plan.next(kQuick, now += 1000, &delay));
    delays.push_back(delay);
  }
  ASSERT_TRUE(plan.next(kLong, now += kLong, &delay));
  delays.push_back(delay);
  ASSERT_TRUE(plan.next(kQuick, now += 1000, &delay));
  delays.push_back(delay);
  EXPECT_THAT(delays, ElementsAre(2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 2000, 2000));
  ASSERT_TRUE(plan.next(kQuick, now += 1000, &delay)) << "the 12th restart within the hour is allowed";
  EXPECT_FALSE(plan.next(kQuick, now += 1000, &delay)) << "a 13th restart within the hour must stop the service";
  // An hour after the first restarts, they no longer count.
  EXPECT_TRUE(plan.next(kQuick, now + vokel::kRestartWindowMs, &delay)) << "restarts older than an hour still count";
}

// A first delay of 0 restarts at once once; a Java that keeps failing at
// once must not be restarted in a tight loop.
TEST(LauncherRestart, NoFirstDelayStillBacksOffAfterTheFirstQuickFailure) {
  vokel::RestartPlan plan(0, 100);
  ULONGLONG now = 1000000;
  std::vector<DWORD> delays;
  DWORD delay = 0;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(plan.next(10, now += 1000, &delay));
    delays.push_back(delay);
  }
  EXPECT_THAT(delays, ElementsAre(0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000));
}

// --- log files, directly ------------------------------------------------------------------

// The numbered lines of fake_java's bursts: "<i> x..." from 40 to 139 bytes.
struct LineCheck {
  std::map<long long, int> seen;  // line number -> times seen
  std::vector<std::string> torn;

  void scan(const std::string& content, const std::string& file) {
    size_t start = 0;
    while (start < content.size()) {
      const size_t end = content.find('\n', start);
      const std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? content.size() : end + 1;
      const size_t blank = line.find(' ');
      const bool whole = end != std::string::npos && blank != std::string::npos && blank > 0 &&
                         line.find_first_not_of("0123456789") == blank &&
                         line.find_first_not_of('x', blank + 1) == std::string::npos;
      const long long i = whole ? std::stoll(line.substr(0, blank)) : -1;
      if (!whole || line.size() + 1 != static_cast<size_t>(40 + i * 7919 % 100)) {
        torn.push_back(file + ": [" + line.substr(0, 60) + "]");
        continue;
      }
      ++seen[i];
    }
  }
};

TEST(LauncherLogFiles, RotationKeepsWholeLinesAndTheNewestFiles) {
  ScratchFolder scratch;
  constexpr ULONGLONG kMaxBytes = 4096;
  constexpr DWORD kKeep = 3;
  constexpr long long kLines = 2000;
  {
    vokel::RotatingFile file;
    ASSERT_EQ(file.open(scratch.path(), L"svc.out", kMaxBytes, kKeep), static_cast<DWORD>(NO_ERROR));
    // Written in pieces that end mid-line, as a pipe delivers them.
    std::string all;
    const std::string filler(139, 'x');
    for (long long i = 0; i < kLines; ++i) {
      std::string line = std::to_string(i) + " ";
      all += line + filler.substr(0, 40 + static_cast<size_t>(i * 7919 % 100) - line.size() - 1) + "\n";
    }
    for (size_t at = 0; at < all.size(); at += 777) {
      ASSERT_TRUE(file.write(all.data() + at, std::min<size_t>(777, all.size() - at)));
    }
  }
  LineCheck check;
  long long previousLast = -1;
  for (DWORD generation = kKeep; generation != static_cast<DWORD>(-1); --generation) {
    const std::wstring path = scratch.path() + L"\\svc.out" +
                              (generation == 0 ? std::wstring() : L"." + std::to_wstring(generation)) + L".log";
    const std::string content = readFile(utf8(path));
    ASSERT_FALSE(content.empty()) << utf8(path) << " is missing or empty";
    EXPECT_LE(content.size(), kMaxBytes + 140) << utf8(path) << " grew past the limit by more than a line";
    LineCheck file;
    file.scan(content, utf8(path));
    if (file.seen.empty()) continue;
    EXPECT_GT(file.seen.begin()->first, previousLast) << utf8(path) << " holds lines older than the file before it";
    previousLast = file.seen.rbegin()->first;
    check.torn.insert(check.torn.end(), file.torn.begin(), file.torn.end());
    for (const auto& [line, times] : file.seen) check.seen[line] += times;
  }
  EXPECT_EQ(GetFileAttributesW((scratch.path() + L"\\svc.out.4.log").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a file beyond LogKeep was kept";
  EXPECT_THAT(check.torn, ElementsAre()) << "lines were torn across a rotation";
  ASSERT_FALSE(check.seen.empty());
  EXPECT_EQ(check.seen.rbegin()->first, kLines - 1) << "the newest lines are missing";
  const long long oldest = check.seen.begin()->first;
  EXPECT_EQ(static_cast<long long>(check.seen.size()), kLines - oldest) << "the kept lines have a gap";
  for (const auto& [line, times] : check.seen) EXPECT_EQ(times, 1) << "line " << line << " was written twice";
}

TEST(LauncherLogFiles, OutputWithoutLineEndsIsRotatedOnceItRunsPastTheLongestLine) {
  ScratchFolder scratch;
  constexpr ULONGLONG kMaxBytes = 1024;
  constexpr DWORD kKeep = 100;
  std::string all;  // a progress bar, redrawn with \r: never a line end
  for (int i = 0; all.size() < 2600000; ++i) all += "\rcopied " + std::to_string(i) + " blocks";
  {
    vokel::RotatingFile file;
    ASSERT_EQ(file.open(scratch.path(), L"svc.out", kMaxBytes, kKeep), static_cast<DWORD>(NO_ERROR));
    for (size_t at = 0; at < all.size(); at += 100000) {
      ASSERT_TRUE(file.write(all.data() + at, std::min<size_t>(100000, all.size() - at)));
    }
  }
  std::string joined;
  int files = 0;
  for (DWORD generation = kKeep; generation != static_cast<DWORD>(-1); --generation) {
    const std::wstring path = scratch.path() + L"\\svc.out" +
                              (generation == 0 ? std::wstring() : L"." + std::to_wstring(generation)) + L".log";
    if (!exists(path)) continue;
    ++files;
    const std::string content = readFile(utf8(path));
    EXPECT_LE(content.size(), kMaxBytes + vokel::kLongestLineBytes)
        << utf8(path) << " ran on past LogMaxBytes by more than the longest line";
    joined += content;
  }
  EXPECT_GE(files, 30) << "output without line ends was not rotated";
  EXPECT_TRUE(joined == all) << "bytes were lost, repeated or reordered across the files (" << joined.size() << " of "
                             << all.size() << ")";
}

// The files a rotation renames through the interposer: with LogKeep 1000
// and two old files, three renames, not a thousand.
const std::vector<std::string> kFileHooks = {"SetFileInformationByHandle", "MoveFileExW", "DeleteFileW"};

int renames() {
  int count = interposer::callCount("MoveFileExW");
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("SetFileInformationByHandle(rename", 0) == 0) ++count;
  }
  return count;
}

TEST(LauncherLogFiles, RotationRenamesOnlyTheOldFilesThatExist) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), kFileHooks), true);
  ASSERT_TRUE(patched);
  ScratchFolder scratch;
  writeFile(scratch.path() + L"\\svc.out.2.log", "oldest\n");
  writeFile(scratch.path() + L"\\svc.out.1.log", "older\n");
  {
    vokel::RotatingFile file;
    ASSERT_EQ(file.open(scratch.path(), L"svc.out", 8, vokel::kMaxLogKeep), static_cast<DWORD>(NO_ERROR));
    ASSERT_TRUE(file.write("current\n", 8));
    interposer::reset();
    ASSERT_TRUE(file.write("newest\n", 7));  // the file is full: this rotates it first
    EXPECT_EQ(renames(), 3) << "a rotation must rename each file that exists once, and nothing else";
    EXPECT_EQ(interposer::callCount("DeleteFileW"), 0) << "a file below LogKeep was deleted";
    interposer::reset();
  }
  const std::pair<const wchar_t*, const char*> expected[] = {
      {L"svc.out.log", "newest\n"}, {L"svc.out.1.log", "current\n"}, {L"svc.out.2.log", "older\n"},
      {L"svc.out.3.log", "oldest\n"}};
  for (const auto& [name, content] : expected) {
    EXPECT_EQ(readFile(utf8(scratch.path() + L"\\" + name)), content) << utf8(name) << " holds the wrong lines";
  }
  EXPECT_FALSE(exists(scratch.path() + L"\\svc.out.4.log")) << "a rotation made a file that had no older one";
}

// A reader that holds the log without sharing its deletion (an editor, a
// tail) makes every rotation fail: it is tried again once a second, not at
// each write, since each try costs several opens. The refused rename is
// injected as such a reader makes Windows refuse it.
TEST(LauncherLogFiles, RotationThatFailsIsTriedAgainOnceASecond) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), kFileHooks), true);
  ASSERT_TRUE(patched);
  ScratchFolder scratch;
  std::string written;
  {
    vokel::RotatingFile file;
    ASSERT_EQ(file.open(scratch.path(), L"svc.out", 8, 3), static_cast<DWORD>(NO_ERROR));
    interposer::reset();
    interposer::failCall("SetFileInformationByHandle", ERROR_SHARING_VIOLATION, 0);
    for (int i = 0; i < 50; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      file.write(line.data(), line.size());
      written += line;
    }
    EXPECT_EQ(renames(), 1) << "a rotation that failed was tried again at once";
    Sleep(static_cast<DWORD>(vokel::kRotationRetryMs) + 100);
    file.write("late\n", 5);
    written += "late\n";
    EXPECT_EQ(renames(), 2) << "the rotation was not tried again a second later";
    interposer::reset();
  }
  EXPECT_EQ(readFile(utf8(scratch.path() + L"\\svc.out.log")), written) << "writing did not go on in the same file";
}

// A log file that is a link (Wine shows a Unix link as a plain file) is
// neither written nor renamed: what it leads to stays as it was.
TEST(LauncherLogFiles, LinksAreNeitherWrittenNorRotated) {
  ScratchFolder scratch;
  const std::wstring victim = scratch.path() + L"\\victim.txt";
  writeFile(victim, "precious\n");
  const std::wstring folder = scratch.folder(L"logs");
  ASSERT_TRUE(plantLink(folder + L"\\svc.err.log", victim)) << "the test could not plant a link with ln -s";
  ASSERT_TRUE(plantLink(folder + L"\\svc.out.1.log", victim)) << "the test could not plant a link with ln -s";
  {
    vokel::RotatingFile err;
    EXPECT_EQ(err.open(folder, L"svc.err", 8, 3), vokel::kLinkRefused) << "a log file that is a link was opened";
    EXPECT_EQ(utf8(err.refusedFile()), utf8(folder + L"\\svc.err.log"));
    EXPECT_TRUE(vokel::samePath(err.refusedTarget(), victim)) << "the refusal names " << utf8(err.refusedTarget());
    err.write("output\n", 7);
    vokel::RotatingFile out;
    ASSERT_EQ(out.open(folder, L"svc.out", 8, 3), static_cast<DWORD>(NO_ERROR));
    out.write("first line\n", 11);
    out.write("second line\n", 12);  // the rotation finds a link where svc.out.1.log belongs
  }
  EXPECT_EQ(readFile(utf8(victim)), "precious\n") << "the launcher wrote through a link";
  EXPECT_EQ(readFile(utf8(folder + L"\\svc.out.log")), "first line\nsecond line\n")
      << "with a link in the way, writing must go on in the same file";
  EXPECT_EQ(readFile(utf8(folder + L"\\svc.out.1.log")), "precious\n") << "the link was moved or replaced";
  EXPECT_FALSE(exists(folder + L"\\svc.out.2.log")) << "the link was renamed";
}

// --- the log folder's security ---------------------------------------------------------------

// Wine keeps no security descriptors on files: the descriptor the launcher
// gives each folder is read back from its calls, and the owner of a folder
// that is there is injected.
class LogFolderSecurity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool patched =
        (interposer::installOnly(GetModuleHandleW(nullptr), {"CreateDirectoryW", "SetSecurityInfo", "GetSecurityInfo",
                                                              "CreateFileW", "GetDriveTypeW",
                                                              "GetVolumeInformationByHandleW",
                                                              "GetFinalPathNameByHandleW", "CloseHandle",
                                                              "DuplicateHandle", "MoveFileExW",
                                                              "GetFileInformationByHandle",
                                                              "GetFileInformationByHandleEx", "ReOpenFile",
                                                              "WriteFile"}),
         true);
    (void)patched;
  }
  void SetUp() override { interposer::reset(); }
  void TearDown() override { interposer::reset(); }

  // The recorded calls of `function` that name `path` (all for an empty one).
  static std::vector<std::string> callsOf(const std::string& function, const std::wstring& path = L"") {
    std::vector<std::string> found;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind(function + "(", 0) == 0 && call.find(utf8(path)) != std::string::npos) found.push_back(call);
    }
    return found;
  }

  ScratchFolder scratch;
  // The service runs as NetworkService here, and the launcher as the account
  // of this process (on Windows the same one; under Wine, the Unix user's).
  const std::vector<vokel::Sid> accounts{vokel::Sid::wellKnown(WinNetworkServiceSid), vokel::processAccount()};
  const std::string descriptor = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;NS)(A;OICI;FA;;;" +
                                 utf8(vokel::processAccount().text()) + ")";
};

// The service's entry belongs on the log folder: a folder made above it is
// the administrators', the service's accounts passing through and making
// the next folder there alone, so that nothing later put into it is theirs.
TEST_F(LogFolderSecurity, FoldersMadeForTheLogsAreTheServicesAlone) {
  const std::wstring folder = scratch.path() + L"\\made\\for\\logs";
  vokel::FolderSecurity security(accounts);
  const vokel::Failure failure = vokel::prepareLogFolder(L"svc", folder, &security);
  ASSERT_FALSE(failure) << utf8(failure.message);
  // The owner (the service's account, which created them) is held to the passage as well.
  const std::string passage = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a5;;;NS)(A;;0x1200a5;;;" +
                              utf8(vokel::processAccount().text()) + ")(A;;0x1200a5;;;OW)";
  const std::pair<std::wstring, std::string> made[] = {
      {scratch.path() + L"\\made", passage}, {scratch.path() + L"\\made\\for", passage}, {folder, descriptor}};
  for (const auto& [path, expected] : made) {
    const std::vector<std::string> calls = callsOf("CreateDirectoryW", path + L",");
    ASSERT_FALSE(calls.empty()) << utf8(path) << " was not created";
    for (const std::string& call : calls) {
      EXPECT_NE(call.find(",sd=" + expected), std::string::npos) << utf8(path) << " was created otherwise: " << call;
    }
  }
  const std::vector<std::string> set = callsOf("SetSecurityInfo");
  ASSERT_EQ(set.size(), 1u) << "the log folder's descriptor was not set once";
  EXPECT_NE(set[0].find(descriptor), std::string::npos) << set[0];
}

TEST_F(LogFolderSecurity, FolderThatIsThereIsTightenedOrRefusedByItsOwner) {
  struct Case {
    const char* owner;
    const char* ownerText;  // empty: the folder is used
  };
  const Case cases[] = {
      {"O:SY", ""},
      {"O:BA", ""},
      {"O:NS", ""},  // the service's account
      {"O:BU", "S-1-5-32-545"},
      {"O:WD", "S-1-1-0"},
      {"O:S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-5-21-1004336348-1177238915-682003330-1001"},
  };
  for (const Case& c : cases) {
    const std::wstring folder = scratch.folder(wide(uniqueName("logs")));
    interposer::reset();
    interposer::pretendSecurity(c.owner);
    vokel::FolderSecurity security(accounts);
    const vokel::Failure failure = vokel::prepareLogFolder(L"svc", folder, &security);
    const std::vector<std::string> set = callsOf("SetSecurityInfo");
    if (std::string(c.ownerText).empty()) {
      EXPECT_FALSE(failure) << c.owner << ": " << utf8(failure.message);
      ASSERT_EQ(set.size(), 1u) << c.owner << ": a folder of an earlier version must be tightened";
      EXPECT_NE(set[0].find(descriptor), std::string::npos) << c.owner << ": " << set[0];
      continue;
    }
    EXPECT_EQ(failure.code, vokel::kOwnerRefused) << c.owner << ": a folder of another owner was used";
    const std::string message = utf8(failure.message);
    EXPECT_EQ(message.rfind("vokel: service \"svc\": the log folder \"" + utf8(folder) + "\" (the value LogDir) is "
                            "owned by ", 0), 0u) << message;
    EXPECT_NE(message.find(c.ownerText), std::string::npos) << "the message must name the owner: " << message;
    EXPECT_NE(message.find("takeown /a /r /f \"" + utf8(folder) + "\""), std::string::npos)
        << "the message must tell the mend: " << message;
    EXPECT_THAT(set, ElementsAre()) << c.owner << ": the descriptor of another's folder was changed";
  }
}

TEST_F(LogFolderSecurity, FolderThatIsALinkIsRefused) {
  const std::wstring elsewhere = scratch.folder(L"elsewhere");
  const std::wstring folder = scratch.path() + L"\\logs";
  ASSERT_TRUE(plantLink(folder, elsewhere)) << "the test could not plant a link with ln -s";
  vokel::FolderSecurity security(accounts);
  const vokel::Failure failure = vokel::prepareLogFolder(L"svc", folder, &security);
  EXPECT_EQ(failure.code, vokel::kLinkRefused) << "a log folder that is a link was used: " << utf8(failure.message);
  EXPECT_EQ(utf8(failure.message).rfind("vokel: service \"svc\": the log folder \"" + utf8(folder) +
                                        "\" (the value LogDir) is a link", 0), 0u) << utf8(failure.message);
  EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << "the descriptor of the link's target was changed";
}

// A folder an administrator made for the service: the launcher's account
// may read its list but not change it (Windows gives WRITE_DAC through
// ownership or an entry alone; the interposer is as strict). It is used
// when its list lets none but the service's accounts in, and refused when
// it lets others in; a list the launcher may change is set only when it
// differs.
TEST_F(LogFolderSecurity, FolderOfAnotherOwnerIsUsedWhenItsListIsSafeAndChangedOnlyWhereTheLauncherMay) {
  const std::string me = utf8(vokel::processAccount().text());
  struct Case {
    const char* what;
    std::string sddl;
    DWORD error;  // NO_ERROR: used
    size_t sets;
  };
  const Case cases[] = {
      {"made by installation for the service", "O:BAD:P" + descriptor.substr(3), NO_ERROR, 0},
      {"made by an administrator, Modify for the account",
       "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + me + ")", NO_ERROR, 0},
      {"made by an administrator, readable by Users",
       "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + me + ")(A;OICIID;0x1200a9;;;BU)",
       ERROR_ACCESS_DENIED, 0},
      {"full control for the account, readable by Users",
       "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + me + ")(A;OICIID;0x1200a9;;;BU)", NO_ERROR, 1},
  };
  for (const Case& c : cases) {
    const std::wstring folder = scratch.folder(wide(uniqueName("logs")));
    interposer::reset();
    interposer::pretendSecurityOf(folder, c.sddl);
    vokel::FolderSecurity security(accounts);
    const vokel::Failure failure = vokel::prepareLogFolder(L"svc", folder, &security);
    EXPECT_EQ(failure.code, c.error) << c.what << ": " << utf8(failure.message);
    if (c.error != NO_ERROR) {
      EXPECT_EQ(utf8(failure.message).rfind("vokel: service \"svc\": the log folder \"" + utf8(folder) +
                                            "\" (the value LogDir) can't be made the service's own", 0), 0u)
          << c.what << ": " << utf8(failure.message);
    }
    const std::vector<std::string> set = callsOf("SetSecurityInfo");
    EXPECT_EQ(set.size(), c.sets) << c.what << ": the list was set " << set.size() << " times";
    for (const std::string& call : set) EXPECT_NE(call.find(descriptor), std::string::npos) << c.what << ": " << call;
  }
}

// On a network share or FAT the folder's security is the administrator's:
// an owner the launcher would refuse on NTFS is no reason there, nothing is
// set, and a link is still refused. Wine has neither: the interposer
// answers GetDriveTypeW and GetVolumeInformationByHandleW.
TEST_F(LogFolderSecurity, OnAShareOrFatOnlyLinksAreRefused) {
  struct Case {
    const char* what;
    UINT driveType;
    DWORD flags;
  };
  for (const Case& c : {Case{"a network share", DRIVE_REMOTE, FILE_PERSISTENT_ACLS | FILE_CASE_PRESERVED_NAMES},
                        Case{"FAT", DRIVE_FIXED, FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK}}) {
    const std::wstring folder = scratch.folder(wide(uniqueName("logs")));
    interposer::reset();
    interposer::pretendVolume(c.driveType, c.flags);
    interposer::pretendSecurity("O:BUD:(A;OICI;FA;;;WD)");
    vokel::FolderSecurity security(accounts);
    const vokel::Failure failure = vokel::prepareLogFolder(L"svc", folder, &security);
    EXPECT_FALSE(failure) << c.what << ": " << utf8(failure.message);
    EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << c.what << ": the launcher set a list there";

    const std::wstring link = scratch.path() + L"\\" + wide(uniqueName("link"));
    ASSERT_TRUE(plantLink(link, scratch.folder(wide(uniqueName("elsewhere"))))) << "the test could not plant a link";
    EXPECT_EQ(vokel::prepareLogFolder(L"svc", link, &security).code, vokel::kLinkRefused)
        << c.what << ": a log folder that is a link was used";
  }
}

// A link in the middle of LogDir sends the folders made below it, and the
// list set on the last one, wherever it leads: it is refused unless it lies
// in a folder that only administrators can change (injected: Wine keeps no
// owners, and its folders are the Unix user's).
TEST_F(LogFolderSecurity, LinkInTheMiddleOfTheFolderIsRefusedUnlessOnlyAdministratorsCouldPlaceIt) {
  const std::wstring elsewhere = scratch.folder(L"elsewhere");
  const std::wstring held = scratch.folder(L"held");
  ASSERT_TRUE(plantLink(held + L"\\feed", elsewhere)) << "the test could not plant a link with ln -s";
  const std::wstring folder = held + L"\\feed\\deeper\\logs";
  vokel::FolderSecurity security(accounts);
  const vokel::Failure refused = vokel::prepareLogFolder(L"svc", folder, &security);
  EXPECT_EQ(refused.code, vokel::kLinkRefused) << "a link in the middle was followed: " << utf8(refused.message);
  EXPECT_NE(utf8(refused.message).find("lies below \"" + utf8(held) + "\\feed\", a link"), std::string::npos)
      << utf8(refused.message);
  EXPECT_EQ(GetFileAttributesW((elsewhere + L"\\deeper").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a folder was made where the link leads";
  EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << "a list was set through the link";

  interposer::reset();
  interposer::pretendSecurityOf(held, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
  const vokel::Failure followed = vokel::prepareLogFolder(L"svc", folder, &security);
  EXPECT_FALSE(followed) << "a link that only administrators could place was refused: " << utf8(followed.message);
  EXPECT_NE(GetFileAttributesW((elsewhere + L"\\deeper\\logs").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Windows holds a path without \\?\ to MAX_PATH characters, and a folder to
// be created to 248, unless long paths are enabled, which they are not by
// default; the interposer holds CreateDirectoryW and CreateFileW to those
// limits (Wine has none). A log folder deeper than that is made, written and
// rotated all the same.
TEST_F(LogFolderSecurity, FolderAndFilesLongerThanMaxPathAreMadeWrittenAndRotated) {
  const std::wstring part(60, L'd');
  const std::wstring folder = scratch.path() + L"\\" + part + L"\\" + part + L"\\" + part + L"\\" + part + L"\\logs";
  ASSERT_GT(folder.size(), static_cast<size_t>(MAX_PATH));
  vokel::RuntimeSettings settings;
  settings.logMaxBytes = 64;
  settings.logKeep = 2;
  {
    vokel::ServiceLogs logs;
    const vokel::Failure failure = vokel::openServiceLogs(L"svc", folder, settings, accounts, &logs);
    ASSERT_FALSE(failure) << utf8(failure.message);
    const std::string line = std::string(70, 'o') + "\n";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(logs.out.write(line.data(), line.size())) << "write " << i;
    logs.record.line(L"written");
  }
  for (const wchar_t* name : {L"svc.out.log", L"svc.out.1.log", L"svc.out.2.log", L"svc.err.log", L"svc.vokel.log"}) {
    EXPECT_NE(GetFileAttributesW((L"\\\\?\\" + folder + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES)
        << utf8(name) << " is missing";
  }
}

// While the launcher writes its logs, neither the log folder nor a folder
// above it can be renamed (and a link put in its place): the handles that
// were checked stay open, without FILE_SHARE_DELETE.
TEST_F(LogFolderSecurity, FoldersStayInPlaceWhileTheLogsAreWritten) {
  const std::wstring above = scratch.path() + L"\\above";
  const std::wstring folder = above + L"\\logs";
  vokel::RuntimeSettings settings;
  {
    vokel::ServiceLogs logs;
    const vokel::Failure failure = vokel::openServiceLogs(L"svc", folder, settings, accounts, &logs);
    ASSERT_FALSE(failure) << utf8(failure.message);
    for (const std::wstring& path : {folder, above}) {
      const std::wstring moved = path + L" moved";
      EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0)) << utf8(path) << " was renamed while in use";
    }
  }
  EXPECT_TRUE(MoveFileExW(folder.c_str(), (folder + L" moved").c_str(), 0))
      << "the log folder is still held once the logs are closed: " << GetLastError();
}

// A link that an administrator placed leads into another folder: what lies
// below it is judged by that folder, not by the link's own list.
TEST_F(LogFolderSecurity, LinkBelowAnAdministratorsLinkIsJudgedByTheFolderItLivesIn) {
  const std::wstring held = scratch.folder(L"held");
  const std::wstring open = scratch.folder(L"open to users");
  const std::wstring elsewhere = scratch.folder(L"elsewhere");
  ASSERT_TRUE(plantLink(held + L"\\feed", open)) << "the test could not plant a link with ln -s";
  ASSERT_TRUE(plantLink(open + L"\\planted", elsewhere)) << "the test could not plant a link with ln -s";
  const std::string administrators = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)";
  interposer::pretendSecurityOf(held, administrators);
  interposer::pretendSecurityOf(held + L"\\feed", administrators);  // the link's own list
  vokel::FolderSecurity security(accounts);
  const vokel::Failure refused = vokel::prepareLogFolder(L"svc", held + L"\\feed\\planted\\logs", &security);
  EXPECT_EQ(refused.code, vokel::kLinkRefused) << "a link users could plant was followed: " << utf8(refused.message);
  EXPECT_NE(utf8(refused.message).find("lies below \"" + utf8(held) + "\\feed\\planted\", a link"), std::string::npos)
      << utf8(refused.message);
  EXPECT_EQ(GetFileAttributesW((elsewhere + L"\\logs").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a folder was made where the planted link leads";
}

// Only a reparse point that sends a path elsewhere (a name surrogate:
// junction, symbolic link) is a link; a deduplicated file or a cloud
// placeholder is a file or folder like any other. Wine makes none but links:
// the tags are injected.
TEST_F(LogFolderSecurity, OnlyReparsePointsThatRedirectAreTakenForLinks) {
  constexpr DWORD kDedup = 0x80000013;
  constexpr DWORD kCloud = 0x9000001A;
  constexpr DWORD kMountPoint = 0xA0000003;
  constexpr DWORD kSymbolicLink = 0xA000000C;
  struct Case {
    const char* what;
    const wchar_t* file;  // null: the folder itself
    DWORD tag;
    bool used;
  };
  const Case cases[] = {
      {"a deduplicated log file", L"svc.out.log", kDedup, true},
      {"a cloud placeholder log folder", nullptr, kCloud, true},
      {"a log file that is a symbolic link", L"svc.out.log", kSymbolicLink, false},
      {"a log folder that is a junction", nullptr, kMountPoint, false},
  };
  vokel::RuntimeSettings settings;
  for (const Case& c : cases) {
    const std::wstring folder = scratch.folder(wide(uniqueName("logs")));
    interposer::reset();
    if (c.file != nullptr) {
      writeFile(folder + L"\\" + c.file, "kept\n");
      interposer::pretendReparseTag(folder + L"\\" + c.file, c.tag);
    } else {
      interposer::pretendReparseTag(folder, c.tag);
    }
    vokel::ServiceLogs logs;
    const vokel::Failure failure = vokel::openServiceLogs(L"svc", folder, settings, accounts, &logs);
    if (c.used) {
      EXPECT_FALSE(failure) << c.what << ": " << utf8(failure.message);
      logs.out.write("written\n", 8);
      EXPECT_THAT(interposer::writesPastFilters(), ::testing::IsEmpty())
          << c.what << ": written past the filter that owns the reparse point";
    } else {
      EXPECT_EQ(failure.code, vokel::kLinkRefused) << c.what << ": " << utf8(failure.message);
    }
  }
}

// --- the folders installation and changes make ready for the service's account ------------

// ServiceManager._prepareFolder, which installation and every change call as
// an administrator: a folder the service writes made (or taken) for its
// account, owner Administrators, Modify for the account. Wine keeps no
// owners or lists on files: what is set is read from the recorded calls, and
// what is there is pretended.
class AccountFolder : public LogFolderSecurity {
 protected:
  using PrepareNative = jstring(JNICALL*)(JNIEnv*, jclass, jstring, jstring, jstring, jintArray);

  // The refusal ("" for none); `status` receives Windows' code.
  std::string prepare(const std::wstring& folder, const std::string& account, jint* status) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    jstring problem = vm.invoke([&] {
      return prepare_(vm.env(), cls, nullptr, vm.str(utf8(folder)), vm.str(account), result);
    });
    *status = static_cast<jint>(vm.elements(result).at(0));
    return problem == nullptr ? std::string() : vm.text(problem);
  }

  // This process's account by name, as an administrator would name the service's.
  static std::string myAccountName() {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, vokel::processAccount().get(), name, &nameSize, domain, &domainSize, &use)) {
      return "";
    }
    return utf8(std::wstring(domain) + L"\\" + name);
  }

  jni_double::Vm vm;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  PrepareNative prepare_ = native<PrepareNative>("ServiceManager", "_prepareFolder", 24);
  const std::string forNetworkService = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;NS)";
};

// A service that runs as another account than LocalSystem cannot take over
// a folder an earlier LocalSystem run secured: Windows gives it neither
// READ_CONTROL nor WRITE_DAC there, so every start failed with 5 after an
// account change. The administrator's change makes it the new account's,
// and the launcher's check, as that account, then passes without changing
// it (the interposer is as strict as Windows about those rights).
TEST_F(AccountFolder, AFolderALocalSystemRunSecuredServesTheNewAccountOnceTheChangeMadeItReady) {
  const std::string account = myAccountName();
  ASSERT_FALSE(account.empty()) << "this process's account has no name";
  const std::wstring folder = scratch.folder(wide(uniqueName("logs")));
  const std::string leftByLocalSystem = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // The launcher now runs as the new account: this process's.
  vokel::FolderSecurity asTheNewAccount({vokel::processAccount()});
  interposer::pretendSecurityOf(folder, leftByLocalSystem);
  EXPECT_EQ(vokel::prepareLogFolder(L"svc", folder, &asTheNewAccount).code, static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "the new account reached a folder only SYSTEM and Administrators may enter";

  // The administrator's change, through Administrators' entry.
  interposer::reset();
  interposer::pretendSecurityOf(folder, leftByLocalSystem);
  interposer::actAsAdministrator();
  jint status = -1;
  EXPECT_EQ(prepare(folder, account, &status), "");
  ASSERT_EQ(status, 0);
  // Carried down to the files that run left, which only administrators could change.
  const std::vector<std::string> set = callsOf("SetSecurityInfo");
  ASSERT_EQ(set.size(), 1u) << "the folder's owner and list were not set once";
  const std::string me = utf8(vokel::processAccount().text());
  const std::string made = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + me + ")";
  EXPECT_THAT(set[0], ::testing::HasSubstr("," + made)) << "not owned by Administrators, or not Modify for the account";

  // Wine keeps no descriptor on files: the folder now has the one recorded.
  const size_t at = set[0].find(",O:");
  ASSERT_NE(at, std::string::npos) << set[0];
  interposer::reset();
  interposer::pretendSecurityOf(folder, set[0].substr(at + 1, set[0].size() - at - 2));
  const vokel::Failure checked = vokel::prepareLogFolder(L"svc", folder, &asTheNewAccount);
  EXPECT_FALSE(checked) << utf8(checked.message);
  EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << "the launcher changed a list it may not";
}

TEST_F(AccountFolder, FoldersAreMadeForTheAccountAndTakenOnlyFromTrustedOwners) {
  const std::wstring folder = scratch.path() + L"\\made\\logs";
  jint status = -1;
  EXPECT_EQ(prepare(folder, "NT AUTHORITY\\NetworkService", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_THAT(callsOf("CreateDirectoryW", scratch.path() + L"\\made,"),
              ElementsAre(::testing::HasSubstr(",sd=O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)")))
      << "a folder above was not made the administrators' alone";
  EXPECT_THAT(callsOf("CreateDirectoryW", folder + L","), ElementsAre(::testing::HasSubstr(",sd=" + forNetworkService)))
      << "the folder was not made for the account";

  // How the list is set: carried down only where no one but administrators could change the
  // folder (anyone else could have left a link inside); the folder alone elsewhere. A folder
  // that holds files is taken only when a preparation or the launcher gave it its list: any
  // other (an administrators' program tree named by mistake) would become the account's.
  const std::string me = utf8(vokel::processAccount().text());
  const std::string programFiles =
      "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;OICI;FA;;;S-1-5-80-956008885-3418522649-"
      "1831038044-1853292631-2271478464)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  struct Case {
    const char* what;
    std::string sddl;
    bool holdsFiles;
    const char* setBy;  // "": refused
    const char* refusal;
  };
  const Case cases[] = {
      {"left by a LocalSystem run", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, "SetSecurityInfo", ""},
      {"left by a LocalSystem run, with its logs", "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, "SetSecurityInfo",
       ""},
      {"prepared for another account, with its logs", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)",
       true, "SetKernelObjectSecurity", ""},
      {"Administrators', Users may write", "O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", false,
       "SetKernelObjectSecurity", ""},
      {"the account's own", "O:NSD:(A;OICI;FA;;;NS)(A;OICI;FA;;;BA)", false, "SetKernelObjectSecurity", ""},
      {"a program tree of TrustedInstaller's", programFiles, true, "", " already holds files"},
      {"Administrators', Users may write, with files", "O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", true, "",
       " already holds files"},
      {"Administrators', inheriting from above, with files", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, "",
       " already holds files"},
      {"owned by Users", "O:BUD:(A;OICI;FA;;;BA)", false, "", " is owned by S-1-5-"},
      {"owned by a user", "O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;OICI;FA;;;BA)", false, "",
       " is owned by S-1-5-"},
      {"owned by the administrator who installs", "O:" + me + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, "",
       " is owned by S-1-5-"},
  };
  const std::wstring file = folder + L"\\feed.out.log";
  for (const Case& c : cases) {
    if (c.holdsFiles) {
      writeFile(file, "line\n");
    } else {
      DeleteFileW(file.c_str());
    }
    interposer::reset();
    interposer::pretendSecurityOf(folder, c.sddl);
    interposer::actAsAdministrator();
    const std::string problem = prepare(folder, "NT AUTHORITY\\NetworkService", &status);
    EXPECT_EQ(status, 0) << c.what;
    std::vector<std::string> set = callsOf("SetSecurityInfo");
    for (const std::string& call : callsOf("SetKernelObjectSecurity")) set.push_back(call);
    if (std::string(c.setBy).empty()) {
      EXPECT_THAT(problem, ::testing::HasSubstr("The folder " + utf8(folder) + c.refusal)) << c.what;
      EXPECT_THAT(set, ElementsAre()) << c.what;
      continue;
    }
    EXPECT_EQ(problem, "") << c.what;
    EXPECT_THAT(set, ElementsAre(::testing::AllOf(::testing::StartsWith(std::string(c.setBy) + "("),
                                                  ::testing::HasSubstr("," + forNetworkService))))
        << c.what;
  }
  interposer::reset();
  interposer::pretendSecurityOf(folder, "O:BUD:(A;OICI;FA;;;BA)");
  interposer::actAsAdministrator();
  EXPECT_THAT(prepare(folder, "NT AUTHORITY\\NetworkService", &status),
              ::testing::HasSubstr("takeown /a /r /f \"" + utf8(folder) + "\""))
      << "the refusal must tell the mend";
  DeleteFileW(file.c_str());
  // FAT keeps no owners or lists: the folder is only made.
  interposer::reset();
  interposer::pretendVolume(DRIVE_FIXED, FILE_CASE_PRESERVED_NAMES);
  EXPECT_EQ(prepare(folder, "NT AUTHORITY\\NetworkService", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre());
  EXPECT_THAT(callsOf("SetKernelObjectSecurity"), ElementsAre());
}

// The launcher takes a log folder deeper than MAX_PATH: so does the
// administrator's installation, which makes it for the account from a Java
// that is not long-path aware.
TEST_F(AccountFolder, AFolderDeeperThanMaxPathIsMade) {
  std::wstring folder = scratch.path();
  while (folder.size() <= MAX_PATH) folder += L"\\" + std::wstring(40, L'd');
  folder += L"\\logs";
  // The interposer holds CreateDirectoryW to 248 characters without \\?\, as Windows does.
  jint status = -1;
  EXPECT_EQ(prepare(folder, "NT AUTHORITY\\NetworkService", &status), "");
  EXPECT_EQ(status, 0);
  const DWORD attributes = GetFileAttributesW((L"\\\\?\\" + folder).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << "not made";
  // The scratch folder's removal names paths without the prefix.
  for (std::wstring level = folder; level.size() > scratch.path().size(); level.resize(level.rfind(L'\\'))) {
    RemoveDirectoryW((L"\\\\?\\" + level).c_str());
  }
}

// A link in the path sends the folders made below it, and the list set on
// the last one, wherever it leads; it is followed only where only
// administrators could have placed it.
TEST_F(AccountFolder, ALinkInThePathIsRefusedUnlessOnlyAdministratorsCouldPlaceIt) {
  const std::wstring elsewhere = scratch.folder(L"elsewhere");
  const std::wstring held = scratch.folder(L"held");
  ASSERT_TRUE(plantLink(held + L"\\feed", elsewhere)) << "the test could not plant a link with ln -s";
  jint status = -1;
  for (const std::wstring& folder : {held + L"\\feed", held + L"\\feed\\deeper\\logs"}) {
    interposer::reset();
    const std::string problem = prepare(folder, "NT AUTHORITY\\NetworkService", &status);
    EXPECT_EQ(status, 0);
    EXPECT_THAT(problem, ::testing::HasSubstr("The folder " + utf8(held) + "\\feed is a link")) << utf8(folder);
    EXPECT_THAT(callsOf("SetSecurityInfo"), ElementsAre()) << "a list was set through the link";
  }
  EXPECT_EQ(GetFileAttributesW((elsewhere + L"\\deeper").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a folder was made where the link leads";

  interposer::reset();
  interposer::pretendSecurityOf(held, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
  EXPECT_EQ(prepare(held + L"\\feed\\deeper\\logs", "NT AUTHORITY\\NetworkService", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(GetFileAttributesW((elsewhere + L"\\deeper\\logs").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A service name may hold characters that a file name cannot: a ':' would
// make <name>.out.log a stream of the file <name-before-the-colon>, which
// rotation cannot rename.
TEST(LauncherLogFiles, NamesAreMadeSafeFromTheServiceName) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Feed", L"Feed"},
      {L"Order Feed (eu) 2.0", L"Order Feed (eu) 2.0"},
      {L"feed:live", L"feed%3Alive"},
      {L"a<b>c\"d|e?f*g", L"a%3Cb%3Ec%22d%7Ce%3Ff%2Ag"},
      {L"tab\there", L"tab%09here"},
      {L"NUL", L"%4EUL"},
      {L"com1.feed", L"%63om1.feed"},
      {L"CON ", L"%43ON "},
      {L"COM10", L"COM10"},
      {L"Nullable", L"Nullable"},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(utf8(vokel::logFileBase(name)), utf8(base)) << utf8(name);

  ScratchFolder scratch;
  const std::wstring folder = scratch.folder(L"logs");
  vokel::RuntimeSettings settings;
  vokel::ServiceLogs logs;
  const vokel::Failure failure = vokel::openServiceLogs(L"feed:live", folder, settings,
                                                        {vokel::processAccount()}, &logs);
  ASSERT_FALSE(failure) << utf8(failure.message);
  logs.out.write("line\n", 5);
  for (const wchar_t* file : {L"feed%3Alive.out.log", L"feed%3Alive.err.log", L"feed%3Alive.vokel.log"}) {
    EXPECT_NE(GetFileAttributesW((folder + L"\\" + file).c_str()), INVALID_FILE_ATTRIBUTES) << utf8(file);
  }
  EXPECT_EQ(GetFileAttributesW((folder + L"\\feed").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a file named after the part before the ':' was made";
}

// The run record's key below the settings key is created in the settings'
// registry view: a 32-bit launcher's relative create is redirected otherwise.
TEST(LauncherRunRecord, KeyIsCreatedInTheSettingsView) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"RegCreateKeyExW"}), true);
  (void)patched;
  ScratchFolder scratch;
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    const std::string service = uniqueName("zav-launcher-view");
    writeProperties(service, {"Main", std::nullopt, std::nullopt, {}}, view);
    vokel::LauncherLog log;
    log.open(scratch.path(), wide(service), 1 << 20, 1);
    interposer::reset();
    {
      vokel::RunRecord record;
      record.open(wide(service), view, {vokel::processAccount()}, &log, L"", L"");
    }
    std::vector<std::string> creates;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind("RegCreateKeyExW(", 0) == 0 && call.find(",Run,") != std::string::npos) creates.push_back(call);
    }
    interposer::reset();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (propertiesPath(service) + L"\\Run").c_str(), view, 0);
    deleteProperties(service, view);
    ASSERT_EQ(creates.size(), 1u) << "the record's key was not created once";
    const unsigned long access = std::stoul(creates[0].substr(creates[0].rfind(",0x") + 1), nullptr, 16);
    EXPECT_EQ(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), view) << creates[0];
  }
}

TEST(LauncherLogFolder, ServiceAccountIsTheOneTheServiceControlManagerRunsItAs) {
  struct Case {
    const wchar_t* account;
    WELL_KNOWN_SID_TYPE sid;
  };
  for (const Case& c : {Case{nullptr, WinLocalSystemSid}, Case{L"NT AUTHORITY\\NetworkService", WinNetworkServiceSid},
                        Case{L"NT AUTHORITY\\LocalService", WinLocalServiceSid}}) {
    LauncherService service("zav-launcher-account");
    service.installByHand(c.account);
    const std::vector<vokel::Sid> accounts = vokel::serviceAccounts(wide(service.name()));
    std::string found;
    for (const vokel::Sid& sid : accounts) found += utf8(sid.text()) + " ";
    EXPECT_THAT(accounts, ::testing::Contains(vokel::Sid::wellKnown(c.sid)))
        << utf8(c.account ? c.account : L"LocalSystem") << ": the accounts found are " << found;
  }
}

// The Java search, on folders and registry keys of the test's own.
class JavaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* java : {L"home\\bin\\java.exe", L"jre\\bin\\java.exe", L"jdk\\bin\\java.exe",
                                L"jdk32\\bin\\java.exe", L"path b\\java.exe", L"path c\\java.exe"}) {
      scratch.file(java);
    }
    scratch.folder(L"nojava\\bin");
    scratch.folder(L"path a");
    scratch.folder(L"folder named java\\bin\\java.exe");
  }
  void TearDown() override { clearRegistry(); }

  // Writes javaSoftKey\product: CurrentVersion, and JavaHome below it unless `home` is null.
  void registerJava(REGSAM view, const wchar_t* product, const wchar_t* home) {
    RegistryKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (javaSoftKey + L"\\" + product).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    setString(key.get(), L"CurrentVersion", L"9.9");
    RegistryKey release;
    RegCreateKeyExW(key.get(), L"9.9", 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, release.put(), nullptr);
    if (home != nullptr) setString(release.get(), L"JavaHome", at(home));
  }

  void clearRegistry() {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      RegistryKey software;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, software.put()) == ERROR_SUCCESS) {
        RegDeleteTreeW(software.get(), testKey.c_str());
        RegDeleteKeyW(software.get(), testKey.c_str());
      }
    }
  }

  // `text` with every % made the scratch folder.
  std::wstring at(const std::wstring& text) const {
    std::wstring result;
    for (wchar_t c : text) {
      if (c == L'%') {
        result += scratch.path();
      } else {
        result.push_back(c);
      }
    }
    return result;
  }

  ScratchFolder scratch;
  std::wstring testKey = wide(uniqueName("zav java search"));
  std::wstring javaSoftKey = L"Software\\" + testKey + L"\\JavaSoft";
};

// Whether this Windows keeps a 32-bit and a 64-bit registry view apart.
bool twoRegistryViews() {
  BOOL wow64 = FALSE;
  return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

TEST_F(JavaSearch, FollowsItsOrderAndPassesOverPlacesWithoutJava) {
  struct Registered {
    REGSAM view;
    const wchar_t* product;
    const wchar_t* home;  // null: the current version has no JavaHome
  };
  struct Case {
    const char* what;
    const wchar_t* javaHome;
    std::vector<Registered> registered;
    const wchar_t* path;
    const wchar_t* expected;  // null: none found
    bool needsTwoViews = false;
  };
  const Case cases[] = {
      {"JAVA_HOME comes first", L"%\\home", {{0, L"Java Runtime Environment", L"%\\jre"}}, L"%\\path b",
       L"%\\home\\bin\\java.exe"},
      {"JAVA_HOME in quotes and with a trailing backslash", L"\"%\\home\\\"", {}, L"", L"%\\home\\bin\\java.exe"},
      {"JAVA_HOME without java.exe gives way to the registry", L"%\\nojava", {{0, L"JDK", L"%\\jdk"}}, L"",
       L"%\\jdk\\bin\\java.exe"},
      {"a folder named java.exe is no Java", L"%\\folder named java", {}, L"%\\path b", L"%\\path b\\java.exe"},
      {"an old runtime before an old development kit", L"",
       {{0, L"Java Development Kit", L"%\\jdk"}, {0, L"Java Runtime Environment", L"%\\jre"}}, L"",
       L"%\\jre\\bin\\java.exe"},
      {"the old layout before the new", L"", {{0, L"JDK", L"%\\jdk"}, {0, L"Java Development Kit", L"%\\jre"}}, L"",
       L"%\\jre\\bin\\java.exe"},
      {"a new runtime before a new development kit", L"", {{0, L"JDK", L"%\\jdk"}, {0, L"JRE", L"%\\jre"}}, L"",
       L"%\\jre\\bin\\java.exe"},
      {"a current version without JavaHome gives way to the next key", L"",
       {{0, L"Java Runtime Environment", nullptr}, {0, L"JDK", L"%\\jdk"}}, L"", L"%\\jdk\\bin\\java.exe"},
      {"a registered JavaHome without java.exe gives way to PATH", L"", {{0, L"JDK", L"%\\nojava"}}, L"%\\path b",
       L"%\\path b\\java.exe"},
      {"PATH in its order, with empty and quoted folders", L"", {}, L";%\\path a;\"%\\path b\";%\\path c",
       L"%\\path b\\java.exe"},
      {"nothing anywhere", L"", {}, L"%\\path a;%\\nojava\\bin", nullptr},
      {"a Java registered only for 32-bit programs", L"", {{KEY_WOW64_32KEY, L"JDK", L"%\\jdk32"}}, L"",
       L"%\\jdk32\\bin\\java.exe", true},
      {"a Java registered only for 64-bit programs", L"", {{KEY_WOW64_64KEY, L"JDK", L"%\\jdk"}}, L"",
       L"%\\jdk\\bin\\java.exe", true},
      {"a 64-bit Java before a 32-bit one", L"",
       {{KEY_WOW64_32KEY, L"Java Runtime Environment", L"%\\jdk32"}, {KEY_WOW64_64KEY, L"JDK", L"%\\jdk"}}, L"",
       L"%\\jdk\\bin\\java.exe", true},
  };
  for (const Case& c : cases) {
    if (c.needsTwoViews && !twoRegistryViews()) {
      std::printf("[ NOTE ] not run on a Windows with one registry view: %s\n", c.what);
      continue;
    }
    clearRegistry();
    for (const Registered& r : c.registered) registerJava(r.view, r.product, r.home);
    const vokel::JavaPlaces places{at(c.javaHome), HKEY_LOCAL_MACHINE, javaSoftKey, at(c.path)};
    const std::wstring expected = c.expected == nullptr ? L"" : at(c.expected);
    EXPECT_EQ(utf8(vokel::findJava(places)), utf8(expected)) << c.what;
  }
}

// ==========================================================================================
// The launcher, end to end
// ==========================================================================================

// Each test has its own folder, a registered Java in it (the tests'
// java.exe, in a folder with blanks), and a service name.
class Launcher : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  FakeJdk jdk{scratch, L"Java Home"};
  std::optional<JavaRegistration> registration{std::in_place, jdk.home};
};

struct ServiceRunCase {
  const char* what;
  bool classPathAndFolder;  // else an empty class path and no working folder
};

void PrintTo(const ServiceRunCase& c, std::ostream* out) { *out << c.what; }

class LauncherServiceRun : public Launcher, public ::testing::WithParamInterface<ServiceRunCase> {};

TEST_P(LauncherServiceRun, RunsTheJavaClassUntilStopped) {
  const std::string className = uniqueClass("Wait");
  const std::string classPath =
      utf8(scratch.folder(L"lib dir")) + "\\app.jar;" + utf8(scratch.folder(L"my classes")) + "\\";
  const std::string workDir = utf8(scratch.folder(L"work dir"));
  const bool full = GetParam().classPathAndFolder;

  LauncherService service("zav-launcher");
  JavaSide java;
  ASSERT_TRUE(java.createService(service.name(), className, full ? classPath : "",
                                 full ? std::optional<std::string>(workDir) : std::nullopt));

  const SERVICE_STATUS_PROCESS running = service.start();
  ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING))
      << "the launcher did not report running; the service is " << describe(running);
  ProcessWatch launcher(running.dwProcessId);

  const std::optional<Record> record = waitForRecord(jdk, className);
  ASSERT_TRUE(record) << "the launcher reported running, but Java was not started for " << className;
  ProcessWatch child(record->pid);
  EXPECT_EQ(utf8(record->program), utf8(jdk.java)) << "not the registered Java was started";
  if (full) {
    EXPECT_THAT(record->args, ElementsAre(jdk.java, L"-cp", wide(classPath), wide(className)))
        << "Java's arguments did not arrive intact; its command line was: " << utf8(record->line);
    EXPECT_EQ(utf8(record->cwd), workDir) << "Java did not run in the stored working folder";
  } else {
    EXPECT_THAT(record->args, ElementsAre(jdk.java, wide(className)))
        << "without a class path Java gets no -cp; its command line was: " << utf8(record->line);
    EXPECT_EQ(utf8(record->cwd), utf8(launcherFolder())) << "without a stored working folder Java runs in the launcher's";
  }

  ASSERT_TRUE(service.stop()) << "the running service refused the stop request: " << GetLastError();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "after a stop request: " << describe(stopped);
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << "a requested stop is no failure: " << describe(stopped);
  EXPECT_TRUE(child.endsWithin(kServiceTimeoutMs)) << "Java still runs after the service stopped";
  EXPECT_TRUE(launcher.endsWithin(kServiceTimeoutMs)) << "the launcher still runs after the service stopped";
  EXPECT_TRUE(readRecord(jdk, className)->interrupted)
      << "Java was not asked to end with Ctrl+C (its shutdown hooks would not run)";

  EXPECT_TRUE(java.deleteService(service.name()));
  EXPECT_TRUE(service.waitUntilRemoved()) << "the service control manager still knows " << service.name();
}

INSTANTIATE_TEST_SUITE_P(Settings, LauncherServiceRun,
                         ::testing::Values(ServiceRunCase{"class path with blanks, working folder", true},
                                           ServiceRunCase{"empty class path, no working folder", false}),
                         [](const auto& test) { return test.param.classPathAndFolder ? "Full" : "Bare"; });

// A launcher, a Java, a class path, a working folder and a service name
// with letters of several scripts: everything reaches Windows as text.
TEST_F(Launcher, RunsFromFoldersAndUnderANameWithNonAsciiLetters) {
  const std::wstring launcherCopy = scratch.folder(L"caf\u00E9 \u6570\u636E\\zav") + L"\\vokel.exe";
  ASSERT_TRUE(CopyFileW(launcherPath().c_str(), launcherCopy.c_str(), FALSE)) << "the test could not copy vokel.exe";
  const FakeJdk otherJdk(scratch, L"Java \u20AC \u00E9");
  registration.reset();
  registration.emplace(otherJdk.home);
  const std::string className = uniqueClass("Wait");
  const std::string classPath = utf8(scratch.folder(L"lib \u00E9")) + "\\app.jar";
  const std::string workDir = utf8(scratch.folder(L"\u6570\u636E \u20AC"));

  LauncherService service("zav-launcher caf\xC3\xA9 \xE6\x97\xA5");
  JavaSide java(launcherCopy);
  ASSERT_TRUE(java.createService(service.name(), className, classPath, workDir));

  const SERVICE_STATUS_PROCESS running = service.start();
  ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << describe(running);
  const std::optional<Record> record = waitForRecord(otherJdk, className);
  ASSERT_TRUE(record) << "Java was not started";
  EXPECT_EQ(utf8(record->program), utf8(otherJdk.java)) << "not the registered Java";
  EXPECT_THAT(record->args, ElementsAre(otherJdk.java, L"-cp", wide(classPath), wide(className)))
      << "its command line was: " << utf8(record->line);
  EXPECT_EQ(utf8(record->cwd), workDir) << "Java did not run in the stored working folder";

  ASSERT_TRUE(service.stop());
  EXPECT_EQ(service.waitUntilStopped().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(java.deleteService(service.name()));
}

// A service installed from a 32-bit Java, removed, and installed again from
// a 64-bit one has a settings key in each registry view: the one written
// last counts, whichever view it is in.
TEST_F(Launcher, TakesTheSettingsWrittenLastOfTheTwoRegistryViews) {
  const std::string name = uniqueName("zav launcher views");
  const std::string stale = uniqueClass("Exit7");
  const std::string fresh = uniqueClass("Exit3");
  for (const auto& [first, second] : {std::pair<REGSAM, REGSAM>{KEY_WOW64_32KEY, KEY_WOW64_64KEY},
                                      std::pair<REGSAM, REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY}}) {
    writeProperties(name, {stale, std::nullopt, std::nullopt}, first);
    Sleep(50);  // a later last-write time
    writeProperties(name, {fresh, std::nullopt, std::nullopt}, second);

    ForegroundLauncher launcher(L" " + wide(name), std::nullopt);
    ASSERT_TRUE(launcher.waitForEnd());
    EXPECT_EQ(launcher.exitCode(), 3u) << "the stale settings ran; the launcher wrote: " << launcher.errorOutput();
    EXPECT_FALSE(readRecord(jdk, stale)) << "the class of the settings written first was started";
    deleteProperties(name, KEY_WOW64_32KEY);
    deleteProperties(name, KEY_WOW64_64KEY);
  }
}

// Closing the console of the foreground form ends the launcher as soon as
// its handler returns; Java, which got the same event, must have the time
// of a stop for its shutdown hooks first.
TEST_F(Launcher, ClosingTheConsoleGivesJavaTimeToEnd) {
  vokel::Launch launch;
  launch.java = jdk.java;
  const std::string className = uniqueClass("Linger1500");
  launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
  launch.workingDir = scratch.path();
  vokel::JavaProcess java;
  ASSERT_FALSE(vokel::startJava(L"close test", launch, false, &java)) << "the test's Java did not start";
  ASSERT_TRUE(waitForRecord(jdk, className));

  vokel::setForegroundJava(&java);
  const BOOL handled = vokel::onForegroundConsoleEvent(CTRL_CLOSE_EVENT);
  vokel::setForegroundJava(nullptr);
  EXPECT_TRUE(handled) << "the close event was left to the default handler, which ends the launcher at once";
  EXPECT_TRUE(java.waitForEnd(0)) << "the handler returned while Java was still ending";
}

// Java that cannot be held in the job object could outlive the launcher:
// it is ended before it runs, and the start fails with the reason.
TEST_F(Launcher, JavaThatCannotBeHeldInTheJobIsNotRun) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"AssignProcessToJobObject"}), true);
  ASSERT_TRUE(patched);
  interposer::reset();
  interposer::failCall("AssignProcessToJobObject", ERROR_ACCESS_DENIED);
  const std::string className = uniqueClass("Wait");
  vokel::Launch launch;
  launch.java = jdk.java;
  launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
  launch.workingDir = scratch.path();
  const std::set<DWORD> before = processesNamed(L"java.exe");
  vokel::JavaProcess java;

  const vokel::Failure failure = vokel::startJava(L"job test", launch, false, &java);
  interposer::reset();
  EXPECT_EQ(failure.code, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the start must fail with the system's reason";
  EXPECT_NE(utf8(failure.message).find(trimmed(systemText(ERROR_ACCESS_DENIED))), std::string::npos)
      << "the message must give the system's text: " << utf8(failure.message);
  EXPECT_TRUE(noNewProcessesNamed(L"java.exe", before)) << "Java runs outside the job";
  EXPECT_FALSE(readRecord(jdk, className)) << "Java ran although it was not held";
}

// Windows starts no process in a current folder of more than MAX_PATH - 2
// characters, whatever its long path setting; the interposer holds
// CreateProcessW to that (Wine has no limit).
TEST_F(Launcher, WorkingFolderLongerThanWindowsTakesFailsTheStartSayingWhatToDo) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"CreateProcessW"}), true);
  ASSERT_TRUE(patched);
  struct Case {
    size_t length;
    bool starts;
  };
  for (const Case& c : {Case{MAX_PATH - 2, true}, Case{MAX_PATH + 40, false}}) {
    std::wstring folder = scratch.path() + L"\\";
    while (folder.size() < c.length) {
      folder += std::wstring(std::min<size_t>(100, c.length - folder.size()), L'w');
      CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr);
      if (folder.size() < c.length) folder += L"\\";
    }
    ASSERT_EQ(folder.size(), c.length);
    const std::string className = uniqueClass("Exit0");
    vokel::Launch launch;
    launch.java = jdk.java;
    launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
    launch.workingDir = folder;
    vokel::JavaProcess java;
    interposer::reset();
    const vokel::Failure failure = vokel::startJava(L"long", launch, false, &java);
    interposer::reset();
    const std::string what = std::to_string(c.length) + " characters";
    if (c.starts) {
      EXPECT_FALSE(failure) << what << ": " << utf8(failure.message);
      EXPECT_TRUE(java.waitForEnd(kServiceTimeoutMs)) << what;
      continue;
    }
    EXPECT_EQ(failure.code, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE)) << what << ": " << utf8(failure.message);
    EXPECT_EQ(utf8(failure.message), "vokel: service \"long\": Java's working folder \"" + utf8(folder) +
                                         "\" (the value WorkingDir) is " + std::to_string(c.length) +
                                         " characters long, and Windows starts no process in a folder of more than "
                                         "258, whatever its long path setting: set WorkingDir to a shorter folder "
                                         "(LogDir may name a folder of any length).");
    EXPECT_FALSE(readRecord(jdk, className)) << what << ": Java ran";
  }
}

TEST_F(Launcher, ChildThatEndsStopsTheServiceWithItsExitCode) {
  struct Case {
    const char* simpleName;
    DWORD win32ExitCode;
    DWORD serviceSpecificExitCode;
  };
  const Case cases[] = {{"Exit3", ERROR_SERVICE_SPECIFIC_ERROR, 3}, {"Exit0", NO_ERROR, 0}};
  for (const Case& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    LauncherService service("zav-launcher-exit");
    JavaSide java;
    ASSERT_TRUE(java.createService(service.name(), className, "", std::nullopt));
    // Restarts (on failure by default) are another test's matter.
    writeProperties(service.name(), {std::nullopt, std::nullopt, std::nullopt, {{L"Restart", text(L"never")}}});
    service.start();
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_TRUE(readRecord(jdk, className)) << "Java was not started for " << className;
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.simpleName << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, c.win32ExitCode) << c.simpleName << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.serviceSpecificExitCode) << c.simpleName << ": " << describe(stopped);
  }
}

TEST_F(Launcher, StopEndsAChildThatIgnoresCtrlCWithWhatItStartedAndNothingElse) {
  const std::string className = uniqueClass("DeafSpawn");
  LauncherService service("zav-launcher-deaf");
  JavaSide java;
  ASSERT_TRUE(java.createService(service.name(), className, "", std::nullopt));

  // A Java process of the same kind that the service did not start.
  const std::string bystanderClass = uniqueClass("Bystander");
  std::wstring line = L"\"" + jdk.java + L"\" " + wide(bystanderClass);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(jdk.java.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  ProcessWatch bystander(info.dwProcessId);

  ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const std::optional<Record> child = waitForRecord(jdk, className);
  const std::optional<Record> grandchild = waitForRecord(jdk, className + ".Deaf");
  ASSERT_TRUE(child && grandchild) << "Java, or the process it starts, did not come up";
  ProcessWatch childWatch(child->pid);
  ProcessWatch grandchildWatch(grandchild->pid);

  ASSERT_TRUE(service.stop());
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED))
      << "a Java that ignores Ctrl+C must be ended after the grace period: " << describe(stopped);
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << describe(stopped);
  EXPECT_TRUE(readRecord(jdk, className)->interrupted) << "Java was not asked with Ctrl+C before it was ended";
  EXPECT_TRUE(childWatch.endsWithin(kServiceTimeoutMs)) << "Java survived the stop";
  EXPECT_TRUE(grandchildWatch.endsWithin(kServiceTimeoutMs)) << "a process that Java started survived the stop";
  EXPECT_TRUE(bystander.running()) << "the stop ended a Java process that the service had not started";
  bystander.kill();
  EXPECT_TRUE(bystander.endsWithin(kServiceTimeoutMs));
}

// The failures, in both forms: the error each ends with, and its message.
struct FailureCase {
  const char* what;
  std::optional<Properties> properties;  // null: no properties key
  bool javaRegistered;
  DWORD code;
  // The one-line message, given the service name, Java and the working folder.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> message;
};

std::string propertiesKeyText(const std::string& name) {
  return "HKEY_LOCAL_MACHINE\\Software\\Tobrinel\\Ostrelvane\\" + name;
}

const std::string kMissingFolder = "C:\\no such folder\\for zav";

std::vector<FailureCase> failureCases() {
  return {
      {"no properties key", std::nullopt, true, ERROR_BAD_CONFIGURATION,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name + "\": no settings: the registry key " + propertiesKeyText(name) +
                " is missing.";
       }},
      {"no ServiceClassName", Properties{std::nullopt, "C:\\app.jar", std::nullopt}, true, ERROR_INVALID_DATA,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name + "\": no Java class to run: the value ServiceClassName of " +
                propertiesKeyText(name) + " is missing.";
       }},
      {"no Java", Properties{uniqueClass("Wait"), "C:\\app.jar", std::nullopt}, false, ERROR_FILE_NOT_FOUND,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name +
                "\": Java not found: set JAVA_HOME, install Java (it registers under "
                "HKEY_LOCAL_MACHINE\\Software\\JavaSoft), or put java.exe on PATH.";
       }},
      {"class name that Java takes for an option", Properties{"-version", std::nullopt, std::nullopt}, true,
       ERROR_INVALID_DATA,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name + "\": the Java class \"-version\" begins with \"-\", which Java takes for an "
                "option or an argument file: not run. Fix the value ServiceClassName of " + propertiesKeyText(name) + ".";
       }},
      {"working folder missing", Properties{uniqueClass("Wait"), "C:\\app.jar", kMissingFolder}, true, ERROR_DIRECTORY,
       [](const std::string& name, const std::string& java, const std::string& folder) {
         return "vokel: service \"" + name + "\": can't start \"" + java + "\" in \"" + folder +
                "\": " + trimmed(systemText(ERROR_DIRECTORY));
       }},
      {"malformed optional value",
       Properties{uniqueClass("Wait"), "C:\\app.jar", std::nullopt, {{L"Restart", text(L"sometimes")}}}, true,
       ERROR_INVALID_DATA,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name + "\": the value Restart of " + propertiesKeyText(name) +
                " is malformed: \"sometimes\" is none of never, on-failure, always.";
       }},
      {"JavaHome without java.exe",
       Properties{uniqueClass("Wait"), "C:\\app.jar", std::nullopt, {{L"JavaHome", text(wide(kMissingFolder))}}}, true,
       ERROR_FILE_NOT_FOUND,
       [](const std::string& name, const std::string&, const std::string&) {
         return "vokel: service \"" + name + "\": Java not found: the value JavaHome of " + propertiesKeyText(name) +
                " names \"" + kMissingFolder + "\", which holds no bin\\java.exe.";
       }},
  };
}

TEST_F(Launcher, ServiceThatCannotRunStopsWithItsErrorAndLeavesNothingRunning) {
  for (const FailureCase& c : failureCases()) {
    LauncherService service("zav-launcher-fail");
    service.installByHand();
    if (c.properties) writeProperties(service.name(), *c.properties);
    if (!c.javaRegistered) registration.reset();
    const std::set<DWORD> launchersBefore = processesNamed(L"vokel.exe");

    service.start();
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, c.code) << c.what << ": " << describe(stopped);
    EXPECT_TRUE(noNewProcessesNamed(L"vokel.exe", launchersBefore)) << c.what << ": the launcher still runs";
    if (c.properties && c.properties->className) {
      EXPECT_FALSE(readRecord(jdk, *c.properties->className)) << c.what << ": Java was started all the same";
    }
    registration.emplace(jdk.home);
  }
}

TEST_F(Launcher, RunServicesFormFailsWithItsErrorAndOneLineMessage) {
  for (const FailureCase& c : failureCases()) {
    const std::string name = uniqueName("zav launcher fail");
    if (c.properties) writeProperties(name, *c.properties);
    if (!c.javaRegistered) registration.reset();

    ForegroundLauncher launcher(L" " + wide(name), std::nullopt);
    ASSERT_TRUE(launcher.waitForEnd()) << c.what << ": the launcher did not end";
    EXPECT_EQ(launcher.exitCode(), c.code) << c.what;
    EXPECT_EQ(launcher.errorOutput(), c.message(name, utf8(jdk.java), kMissingFolder) + "\r\n") << c.what;
    if (c.properties && c.properties->className) {
      EXPECT_FALSE(readRecord(jdk, *c.properties->className)) << c.what << ": Java was started all the same";
    }
    deleteProperties(name);
    registration.emplace(jdk.home);
  }

  ForegroundLauncher nameless(L"", std::nullopt);
  ASSERT_TRUE(nameless.waitForEnd());
  EXPECT_EQ(nameless.exitCode(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "a RunServices entry without a name";
  EXPECT_EQ(nameless.errorOutput(),
            "vokel: no service name: run \"<path of vokel.exe>\" <service name>, or start the service through the "
            "service control manager.\r\n");
}

TEST_F(Launcher, RunServicesFormRunsTheServiceNamedWithBlanksInTheForeground) {
  // JAVA_HOME names another Java than the registry: it must be the one run.
  const FakeJdk javaHome(scratch, L"Other Java");
  const std::string name = uniqueName("zav launcher service with blanks");
  const std::string className = uniqueClass("Exit3");
  const std::string classPath = utf8(scratch.folder(L"lib dir")) + "\\*";
  const std::string workDir = utf8(scratch.folder(L"work dir"));
  writeProperties(name, {className, classPath, workDir});

  ForegroundLauncher launcher(L" " + wide(name), javaHome.home);
  ASSERT_TRUE(launcher.waitForEnd()) << "the launcher did not end when Java ended";
  EXPECT_EQ(launcher.exitCode(), 3u) << "the launcher must end with Java's exit code; it wrote: "
                                      << launcher.errorOutput();
  const std::optional<Record> record = readRecord(javaHome, className);
  ASSERT_TRUE(record) << "the Java of JAVA_HOME was not started for service [" << name << "]";
  EXPECT_THAT(record->args, ElementsAre(javaHome.java, L"-cp", wide(classPath), wide(className)))
      << "its command line was: " << utf8(record->line);
  EXPECT_EQ(utf8(record->cwd), workDir);

  // Nothing outlives the launcher: a Java still running goes with it.
  const std::string waitingClass = uniqueClass("Wait");
  writeProperties(name, {waitingClass, std::nullopt, std::nullopt});
  ForegroundLauncher waiting(L" " + wide(name), std::nullopt);
  const std::optional<Record> waitingRecord = waitForRecord(jdk, waitingClass);
  ASSERT_TRUE(waitingRecord) << "Java was not started in the foreground";
  ProcessWatch child(waitingRecord->pid);
  EXPECT_TRUE(child.running()) << "Java ended before the launcher";
  waiting.kill();
  EXPECT_TRUE(child.endsWithin(kServiceTimeoutMs)) << "Java outlived the launcher that was ended";
  deleteProperties(name);
}

// --- the service's runtime, end to end ------------------------------------------------------

// Waits until the file holds `text`; gives what it holds then.
std::string waitForText(const std::wstring& path, const std::string& text) {
  std::string content;
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    content = readFile(utf8(path));
    if (content.find(text) != std::string::npos) return content;
    Sleep(kPollMs);
  }
  return content;
}

// The times (milliseconds since boot) at which the tests' java.exe was
// started for `className`.
std::vector<ULONGLONG> startTimes(const FakeJdk& jdk, const std::string& className) {
  std::vector<ULONGLONG> times;
  const std::string content = readFile(utf8(jdk.home + L"\\bin\\" + wide(className) + L".starts"));
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    times.push_back(std::stoull(line.substr(line.find(' ') + 1)));
    start = end + 1;
  }
  return times;
}

// <folder>\<service>.<file>.log
std::wstring logPath(const std::wstring& folder, const std::string& service, const std::string& file) {
  return folder + L"\\" + wide(service) + L"." + wide(file) + L".log";
}

TEST_F(Launcher, SettingsReachJavaAndItsOutputReachesTheLogFilesAsItIsWritten) {
  const FakeJdk own(scratch, L"Own Java");  // not registered: only JavaHome names it
  const std::string className = uniqueClass("PrintDeaf");
  const std::wstring workDir = scratch.folder(L"work dir");
  const std::wstring classPath = scratch.folder(L"lib dir") + L"\\*";
  LauncherService service("zav-launcher-runtime");
  service.installByHand();
  writeProperties(service.name(),
                  {className, utf8(classPath), utf8(workDir),
                   {{L"JavaHome", text(own.home)},
                    {L"JvmOptions", text(L"-Xmx64m \"-Dzav.greeting=hello world\" -Xrs")},
                    {L"Arguments", items({L"one", L"two words"})},
                    {L"Environment", items({L"ZAV_GREETING=hi there", L"ZAV_NOT_SET=",
                                            L"ZAV_SERVICE_PIPE=\\\\.\\pipe\\elsewhere"})},
                    {L"LogDir", text(L"service logs")},
                    {L"StopTimeoutSeconds", number(1)}}});

  const SERVICE_STATUS_PROCESS running = service.start();
  ASSERT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << describe(running);
  EXPECT_TRUE(running.dwControlsAccepted & SERVICE_ACCEPT_PRESHUTDOWN)
      << "the service does not take the pre-shutdown notice; it accepts " << running.dwControlsAccepted;
  const std::optional<Record> record = waitForRecord(own, className);
  ASSERT_TRUE(record) << "the Java of JavaHome was not started";
  EXPECT_THAT(record->args, ElementsAre(own.java, L"-Xmx64m", L"-Dzav.greeting=hello world", L"-Xrs", L"-cp",
                                        classPath, wide(className), L"one", L"two words"))
      << "its command line was: " << utf8(record->line);
  ASSERT_EQ(record->env.size(), 2u) << "Java's environment lacks the Environment items or the channel's name";
  EXPECT_EQ(record->env[0], L"ZAV_GREETING=hi there");
  // The launcher's channel, whatever the Environment value says.
  const std::wstring pipe = record->env[1];
  const std::wstring prefix = L"ZAV_SERVICE_PIPE=\\\\.\\pipe\\zav-" + std::to_wstring(running.dwProcessId) + L"-";
  EXPECT_TRUE(pipe.compare(0, prefix.size(), prefix) == 0 && pipe.size() == prefix.size() + 32)
      << "Java was not given the launcher's channel: " << utf8(pipe);

  // Java's output appears while Java runs, a line without an end included.
  const std::wstring logs = workDir + L"\\service logs";
  EXPECT_EQ(waitForText(logPath(logs, service.name(), "out"), "no end"), "hello out\nno end");
  EXPECT_EQ(waitForText(logPath(logs, service.name(), "err"), "hello err"), "hello err\n");

  ASSERT_TRUE(service.stop());
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << describe(stopped);
  const std::string record2 = readFile(utf8(logPath(logs, service.name(), "vokel")));
  for (const std::string& expected :
       {"Java: " + utf8(own.java) + " (found through the value JavaHome)", "Java started, process id " +
        std::to_string(record->pid), std::string("warning: JvmOptions holds -Xrs"),
        "starting Java: " + utf8(record->line), std::string("stop requested (stop)"),
        std::string("starting (vokel " ZAV_VERSION_TEXT ")"),
        std::string("Java ended by force after ")}) {
    EXPECT_NE(record2.find(expected), std::string::npos) << "the launcher's log lacks [" << expected << "]:\n"
                                                         << record2;
  }
  // With the default stop timeout of 15 s the end by force would come later.
  const size_t forced = record2.find("Java ended by force after ");
  if (forced != std::string::npos) {
    const unsigned long long ms = std::stoull(record2.substr(forced + 26));
    EXPECT_TRUE(ms >= 1000 && ms < 15000) << "Java was ended by force " << ms << " ms after the stop request, not "
                                          << "after StopTimeoutSeconds (1 s)";
  }
  const size_t stamp = record2.find(' ');
  EXPECT_TRUE(stamp == 10 && record2[4] == '-' && record2[13] == ':') << "the log's lines lack a timestamp:\n"
                                                                      << record2;
}

TEST_F(Launcher, BurstOfOutputIsRotatedWithEveryLineOnceAndNoneTorn) {
  constexpr long long kLines = 20000;  // about 1.8 MB
  constexpr DWORD kMaxBytes = 65536;
  const std::string className = uniqueClass("Burst" + std::to_string(kLines) + "Exit0");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-burst");
  service.installByHand();
  writeProperties(service.name(),
                  {className, std::nullopt, utf8(workDir),
                   {{L"LogMaxBytes", number(kMaxBytes)}, {L"LogKeep", text(L"100")}, {L"Restart", text(L"never")}}});
  service.start();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  ASSERT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << describe(stopped);
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << describe(stopped);

  // Read as soon as the service reports stopped: all must be there by then.
  LineCheck check;
  const std::wstring logs = workDir + L"\\logs";
  int files = 0;
  for (DWORD generation = 0; generation <= 100; ++generation) {
    const std::wstring path =
        logPath(logs, service.name(), generation == 0 ? "out" : "out." + std::to_string(generation));
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    ++files;
    const std::string content = readFile(utf8(path));
    EXPECT_LE(content.size(), kMaxBytes + 140u) << utf8(path) << " grew past LogMaxBytes by more than a line";
    check.scan(content, utf8(path));
  }
  EXPECT_GT(files, 20) << "the output was not rotated at LogMaxBytes";
  EXPECT_THAT(check.torn, ElementsAre()) << "lines were torn or lost in part";
  EXPECT_EQ(static_cast<long long>(check.seen.size()), kLines) << "lines are missing";
  for (const auto& [line, times] : check.seen) {
    if (times != 1) ADD_FAILURE() << "line " << line << " was written " << times << " times";
  }
}

struct RestartCase {
  const char* what;
  const char* simpleName;
  vokel::StoredValues settings;
  size_t starts;
  DWORD win32ExitCode;
  DWORD serviceSpecificExitCode;
};

TEST_F(Launcher, RestartPolicyDecidesWhetherJavaComesBackAndTheCapStopsTheService) {
  const RestartCase cases[] = {
      {"never: a failure stops the service", "Exit3", {{L"Restart", text(L"never")}}, 1,
       ERROR_SERVICE_SPECIFIC_ERROR, 3},
      {"on-failure (the default): a clean end stops the service", "Exit0", {}, 1, NO_ERROR, 0},
      {"always: a clean end is restarted until the cap",
       "Exit0",
       {{L"Restart", text(L"always")},
        {L"RestartDelaySeconds", number(0)},
        {L"RestartMaxPerHour", number(2)},
        {L"StartupSeconds", number(0)}},
       3,
       ERROR_SERVICE_SPECIFIC_ERROR,
       0},
      {"crash loop: the delays grow and the cap stops the service with the crash's code",
       "Crash",
       {{L"RestartDelaySeconds", number(1)}, {L"RestartMaxPerHour", text(L"3")}, {L"StartupSeconds", number(0)}},
       4,
       ERROR_SERVICE_SPECIFIC_ERROR,
       0xC0000005},
  };
  for (const RestartCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-restart");
    service.installByHand();
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir), c.settings});
    service.start();
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, c.win32ExitCode) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.serviceSpecificExitCode) << c.what << ": " << describe(stopped);
    const std::vector<ULONGLONG> starts = startTimes(jdk, className);
    EXPECT_EQ(starts.size(), c.starts) << c.what << ": Java was started " << starts.size() << " times";
    const auto delay = c.settings.find(L"RestartDelaySeconds");
    if (delay == c.settings.end() || delay->second.number == 0) continue;
    // Each delay is twice the one before, since every run was quick.
    for (size_t i = 1; i < starts.size(); ++i) {
      const ULONGLONG expected = 1000ull << (i - 1);
      EXPECT_GE(starts[i] - starts[i - 1] + 50, expected)
          << c.what << ": restart " << i << " came " << starts[i] - starts[i - 1] << " ms after the run before, "
          << "sooner than its delay of " << expected << " ms";
    }
    const std::string log = readFile(utf8(logPath(workDir + L"\\logs", service.name(), "vokel")));
    for (const char* expected : {"restarting Java in 1000 ms", "restarting Java in 2000 ms",
                                 "restarting Java in 4000 ms", "restarted 3 times within an hour"}) {
      EXPECT_NE(log.find(expected), std::string::npos) << c.what << ": the launcher's log lacks [" << expected
                                                       << "]:\n" << log;
    }
  }
}

TEST_F(Launcher, StopDuringTheRestartDelayEndsTheServiceWithoutARestart) {
  const std::string className = uniqueClass("Exit5");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-delay");
  service.installByHand();
  // A stop timeout longer than the pre-shutdown timeout Windows gives by default (3 minutes).
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir),
                                   {{L"RestartDelaySeconds", number(120)},
                                    {L"StopTimeoutSeconds", number(300)},
                                    {L"StartupSeconds", number(0)}}});
  ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const std::wstring log = logPath(workDir + L"\\logs", service.name(), "vokel");
  ASSERT_NE(waitForText(log, "restarting Java in 120000 ms").find("restarting Java in 120000 ms"), std::string::npos)
      << "the launcher did not wait to restart Java:\n" << readFile(utf8(log));
  // Installation sets the pre-shutdown timeout; the launcher's account may
  // not change its own service, so it only reads it (right after it reports
  // running, before it waits for Java) and warns when it is short.
  {
    ScHandle handle(openService(service.manager(), service.name()));
    SERVICE_PRESHUTDOWN_INFO preshutdown = {};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfig2W(handle.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                     reinterpret_cast<BYTE*>(&preshutdown), sizeof preshutdown, &needed))
        << GetLastError();
    EXPECT_EQ(preshutdown.dwPreshutdownTimeout, 180000u) << "the launcher changed its own service's configuration";
    EXPECT_NE(readFile(utf8(log)).find("warning: the pre-shutdown timeout is 180000 ms, shorter than the stop "
                                       "timeout and 10 s (310000 ms)"),
              std::string::npos)
        << readFile(utf8(log));
  }
  ASSERT_TRUE(service.stop()) << "the service refused a stop during the restart delay: " << GetLastError();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << describe(stopped);
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << "an operator's stop is no failure: "
                                                                   << describe(stopped);
  EXPECT_EQ(startTimes(jdk, className).size(), 1u) << "Java was restarted after the operator's stop";
  EXPECT_NE(readFile(utf8(log)).find("during the restart delay: Java is not restarted"), std::string::npos)
      << readFile(utf8(log));
}

TEST_F(Launcher, LogFolderThatCannotBeCreatedFailsTheStart) {
  const std::string className = uniqueClass("Wait");
  const std::wstring blocker = scratch.file(L"a file");  // a file where a folder would have to be
  LauncherService service("zav-launcher-nolog");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, std::nullopt, {{L"LogDir", text(blocker + L"\\logs")}}});
  const std::set<DWORD> launchersBefore = processesNamed(L"vokel.exe");
  service.start();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << describe(stopped);
  EXPECT_NE(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR))
      << "a service whose output has nowhere to go must not start: " << describe(stopped);
  EXPECT_NE(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR))
      << "the system's reason is expected, not Java's: " << describe(stopped);
  EXPECT_FALSE(readRecord(jdk, className)) << "Java was started all the same";
  EXPECT_TRUE(noNewProcessesNamed(L"vokel.exe", launchersBefore)) << "the launcher still runs";
}

// A link planted in the service's place (the log folder, or a log file
// that leads to a file of someone else's) fails the start, and what the
// link leads to is left as it was.
TEST_F(Launcher, LinkInPlaceOfTheLogsFailsTheStartAndLeavesItsTargetAlone) {
  struct Case {
    const char* what;
    bool folder;  // else the file <name>.err.log
  };
  for (const Case& c : {Case{"a log folder that is a link", true}, Case{"an error log that is a link", false}}) {
    const std::string className = uniqueClass("Print");
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    const std::wstring elsewhere = scratch.folder(wide(uniqueName("elsewhere")));
    const std::wstring victim = elsewhere + L"\\victim.txt";
    writeFile(victim, "precious\n");
    LauncherService service("zav-launcher-link");
    service.installByHand();
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir), {{L"Restart", text(L"never")}}});
    const std::wstring logs = workDir + L"\\logs";
    if (c.folder) {
      ASSERT_TRUE(plantLink(logs, elsewhere)) << "the test could not plant a link with ln -s";
    } else {
      CreateDirectoryW(logs.c_str(), nullptr);
      ASSERT_TRUE(plantLink(logPath(logs, service.name(), "err"), victim)) << "the test could not plant a link";
    }
    service.start();
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, vokel::kLinkRefused) << c.what << ": " << describe(stopped);
    EXPECT_FALSE(readRecord(jdk, className)) << c.what << ": Java was started all the same";
    EXPECT_EQ(readFile(utf8(victim)), "precious\n") << c.what << ": the launcher wrote through the link";
    EXPECT_FALSE(exists(logPath(elsewhere, service.name(), "vokel"))) << c.what << ": the launcher wrote its log "
                                                                         "where the link leads";
  }
}

// The launcher's log shows Java's command line and environment with every
// secret masked; Java itself gets them as set.
TEST_F(Launcher, LauncherLogHoldsNoSecret) {
  const std::string className = uniqueClass("Exit0");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-secret");
  service.installByHand();
  writeProperties(service.name(),
                  {className, std::nullopt, utf8(workDir),
                   {{L"JvmOptions", items({L"-Ddb.url=jdbc:postgresql://db/app?user=app&password=hunter2&ssl=on",
                                           L"-Dpwd=hunter2", L"-Dapi.key=hunter2", L"-Ddb.pass=hunter2"})},
                    {L"Arguments", items({L"--password", L"hunter2", L"--db-password:hunter2"})},
                    {L"Environment", items({L"ZAV_DB_PASSWORD=correct horse hunter2"})},
                    {L"Restart", text(L"never")}}});
  service.start();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << describe(stopped);
  const std::optional<Record> record = readRecord(jdk, className);
  ASSERT_TRUE(record) << "Java was not started";
  EXPECT_NE(utf8(record->line).find("password=hunter2"), std::string::npos) << "Java must get the secrets unmasked";
  const std::string log = readFile(utf8(logPath(workDir + L"\\logs", service.name(), "vokel")));
  ASSERT_NE(log.find("starting Java: "), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << "the launcher's log shows a secret:\n" << log;
  for (const char* shown : {"&password=***&ssl=on", "-Dpwd=***", "--password *** --db-password:***",
                            "ZAV_DB_PASSWORD=***"}) {
    EXPECT_NE(log.find(shown), std::string::npos) << "the launcher's log lacks [" << shown << "]:\n" << log;
  }
}


// --- the start, and the record the launcher publishes -----------------------------------------

TEST(LauncherLastLines, LastTwentyLinesOrFourKilobytesOfTheNewestOutputMasked) {
  // Through the ring, in pieces, as a pump takes them.
  vokel::OutputTail tail;
  std::string written;
  for (int i = 0; i < 100; ++i) {
    const std::string line = "line " + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
    tail.add(line.data(), line.size());
    written += line;
  }
  bool torn = false;
  const std::string held = tail.bytes(&torn);
  EXPECT_FALSE(torn) << "fewer bytes than the ring holds were written";
  EXPECT_EQ(held, written);
  std::vector<std::wstring> expected;
  for (int i = 80; i < 100; ++i) expected.push_back(L"line " + std::to_wstring(i));
  EXPECT_EQ(vokel::lastLinesOf(held, torn), expected) << "the last 20 lines, oldest first, without line ends";

  // More than the ring holds, in one piece and then a small one: the newest
  // bytes, and the line whose start was lost left out.
  vokel::OutputTail full;
  const std::string big = std::string(5000, 'x') + "\n" + std::string(3000, 'y') + "\n";
  full.add(big.data(), big.size());
  full.add("end", 3);
  const std::string newest = full.bytes(&torn);
  EXPECT_TRUE(torn);
  EXPECT_EQ(newest, (big + "end").substr(big.size() + 3 - vokel::kLastLinesBytes));
  EXPECT_EQ(vokel::lastLinesOf(newest, torn), (std::vector<std::wstring>{std::wstring(3000, L'y'), L"end"}));

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::wstring> lines;
  };
  const std::string longLine(3000, 'a');
  const Case cases[] = {
      {"lines past 4 KiB in all are left out", longLine + "\n" + longLine + "\nlast\n",
       {std::wstring(3000, L'a'), L"last"}},
      {"a secret is masked as in the launcher's log", "connecting to jdbc:x://db?user=a&password=hunter2&ssl=on\n"
       "db.password=hunter2\n", {L"connecting to jdbc:x://db?user=a&password=***&ssl=on", L"db.password=***"}},
      {"UTF-8 is read as such", "caf\xc3\xa9\n", {L"caf\u00e9"}},
      {"controls that steer a terminal become blanks, tabs stay",
       "\x1b]0;owned\x07\x1b[2J\tx\x7f\xc2\x9b" "2J\xc2\x85y\n", {L" ]0;owned  [2J\tx  2J y"}},
      {"blank lines inside stay, those at the end go", "a\n\nb\n\n\n", {L"a", L"", L"b"}},
      {"nothing written, no lines", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(vokel::lastLinesOf(c.bytes, false), c.lines) << c.what;
}

// The items of the run record of `service`, as the launcher published them.
std::vector<std::string> runRecord(const std::string& service) {
  std::vector<std::string> items;
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (propertiesPath(service) + L"\\Run").c_str(), 0, KEY_QUERY_VALUE,
                    key.put()) != ERROR_SUCCESS) {
    return items;
  }
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (RegQueryValueExW(key.get(), L"State", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return items;
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), L"State", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_MULTI_SZ) {
    return items;
  }
  // Items end at each zero; the list ends at an empty one.
  for (size_t start = 0; start < data.size() && data[start] != L'\0';) {
    const size_t end = data.find(L'\0', start);
    items.push_back(utf8(data.substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

// The value of the item `name` ("" when absent), and of all its repeats.
std::string recordItem(const std::vector<std::string>& items, const std::string& name) {
  for (const std::string& item : items) {
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
  }
  return "";
}

std::vector<std::string> recordItems(const std::vector<std::string>& items, const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& item : items) {
    if (item.rfind(name + "=", 0) == 0) values.push_back(item.substr(name.size() + 1));
  }
  return values;
}

std::string shown(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

// The record once its phase is `phase` (or as it is when the time is up).
std::vector<std::string> waitForPhase(const std::string& service, const std::string& phase) {
  std::vector<std::string> items = runRecord(service);
  for (DWORD waited = 0; recordItem(items, "Phase") != phase && waited < kServiceTimeoutMs; waited += kPollMs) {
    Sleep(kPollMs);
    items = runRecord(service);
  }
  return items;
}

// True for 2026-12-16T14:02:11.123Z
bool isRecordTime(const std::string& text) {
  return text.size() == 24 && text[4] == '-' && text[10] == 'T' && text[19] == '.' && text[23] == 'Z';
}

struct StartFailureCase {
  const char* what;
  const char* simpleName;
  vokel::StoredValues settings;
  DWORD win32ExitCode;
  DWORD serviceSpecificExitCode;
  const char* lastEnd;
  const char* linesFrom;  // "err", "out" or "" for none
  size_t lineCount;
  std::string someLine;  // the start of one of the lines; <class> for the class name
};

TEST_F(Launcher, JavaEndingWhileStartingEndsTheStartAndIsNeverRestarted) {
  const StartFailureCase cases[] = {
      {"a mistyped class fails the start with Java's exit code", "FedMissing", {{L"Restart", text(L"always")}},
       ERROR_SERVICE_SPECIFIC_ERROR, 1, "failed-start", "err", 2, "Error: Could not find or load main class <class>"},
      {"an exit with 0 while starting stops the service without error", "Exit0", {{L"Restart", text(L"always")}},
       NO_ERROR, 0, "exited", "", 0, ""},
      {"the last 20 lines come from standard output when the error output is empty", "Burst30Exit3",
       {{L"Restart", text(L"on-failure")}, {L"StartupSeconds", text(L"30")}}, ERROR_SERVICE_SPECIFIC_ERROR, 3,
       "failed-start", "out", 20, "29 "},
  };
  for (const StartFailureCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-startfail");
    service.installByHand();
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir), c.settings});
    const SERVICE_STATUS_PROCESS started = service.start();
    EXPECT_NE(started.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING))
        << c.what << ": a Java that ended while starting was reported running";
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, c.win32ExitCode) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.serviceSpecificExitCode) << c.what << ": " << describe(stopped);
    EXPECT_EQ(startTimes(jdk, className).size(), 1u) << c.what << ": Java was restarted";

    const std::vector<std::string> record = runRecord(service.name());
    EXPECT_EQ(recordItem(record, "Phase"), "stopped") << c.what << shown(record);
    EXPECT_EQ(recordItem(record, "LastEnd"), c.lastEnd) << c.what << shown(record);
    EXPECT_EQ(recordItem(record, "LastExitCode"), std::to_string(c.serviceSpecificExitCode)) << c.what << shown(record);
    EXPECT_EQ(recordItem(record, "RestartsLastHour"), "0") << c.what << shown(record);
    const std::vector<std::string> lines = recordItems(record, "LastLine");
    EXPECT_EQ(lines.size(), c.lineCount) << c.what << shown(record);
    const std::wstring logs = workDir + L"\\logs";
    const std::string linesFrom = *c.linesFrom == '\0' ? "" : utf8(logPath(logs, service.name(), c.linesFrom));
    EXPECT_EQ(recordItem(record, "LastLinesFrom"), linesFrom) << c.what << shown(record);
    if (lines.empty()) continue;
    std::string someLine = c.someLine;
    if (someLine.find("<class>") != std::string::npos) someLine.replace(someLine.find("<class>"), 7, className);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == someLine; }) ||
                lines.back().rfind(someLine, 0) == 0)
        << c.what << ": no line [" << someLine << "]" << shown(record);
    const std::string log = readFile(utf8(logPath(logs, service.name(), "vokel")));
    EXPECT_NE(log.find("last lines of " + linesFrom + ":"), std::string::npos) << c.what << ":\n" << log;
    EXPECT_NE(log.find("| " + lines.back()), std::string::npos) << c.what << ": the log lacks the last line:\n" << log;
  }
}

TEST_F(Launcher, StartIsConfirmedOnlyOnceJavaHasRunStartupSeconds) {
  const std::string className = uniqueClass("Wait");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-confirm");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir), {{L"StartupSeconds", number(5)}}});
  ScHandle handle(openService(service.manager(), service.name()));
  ASSERT_TRUE(retried([&] { return StartServiceW(handle.get(), 0, nullptr); })) << GetLastError();

  const std::optional<Record> java = waitForRecord(jdk, className);
  ASSERT_TRUE(java) << "Java was not started";
  const SERVICE_STATUS_PROCESS starting = queryStatus(handle.get());
  EXPECT_EQ(starting.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING))
      << "Java runs, but not yet for StartupSeconds: " << describe(starting);
  EXPECT_NE(starting.dwWaitHint, 0u) << "a pending start without a wait hint";
  const std::vector<std::string> pending = waitForPhase(service.name(), "starting");
  EXPECT_EQ(recordItem(pending, "JavaPid"), std::to_string(java->pid)) << shown(pending);

  const SERVICE_STATUS_PROCESS running = waitForState(handle.get(), SERVICE_RUNNING, kServiceTimeoutMs);
  EXPECT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << describe(running);
  const std::vector<std::string> record = waitForPhase(service.name(), "running");
  EXPECT_EQ(recordItem(record, "Phase"), "running") << shown(record);
  EXPECT_EQ(recordItem(record, "JavaPid"), std::to_string(java->pid)) << shown(record);
  EXPECT_TRUE(isRecordTime(recordItem(record, "JavaStarted"))) << shown(record);
  EXPECT_EQ(recordItem(record, "LastExitCode"), "") << "no Java has ended yet" << shown(record);
}

TEST_F(Launcher, StopWhileTheStartIsPendingEndsJavaAsAnyStopDoes) {
  const std::string className = uniqueClass("Wait");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-pendingstop");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir), {{L"StartupSeconds", number(600)}}});
  ScHandle handle(openService(service.manager(), service.name()));
  ASSERT_TRUE(retried([&] { return StartServiceW(handle.get(), 0, nullptr); })) << GetLastError();
  const std::optional<Record> java = waitForRecord(jdk, className);
  ASSERT_TRUE(java) << "Java was not started";
  ProcessWatch child(java->pid);
  waitForPhase(service.name(), "starting");
  SERVICE_STATUS_PROCESS starting = queryStatus(handle.get());
  for (DWORD waited = 0; !(starting.dwControlsAccepted & SERVICE_ACCEPT_STOP) && waited < kServiceTimeoutMs;
       waited += kPollMs) {
    Sleep(kPollMs);
    starting = queryStatus(handle.get());
  }
  ASSERT_EQ(starting.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING)) << describe(starting);
  EXPECT_TRUE(starting.dwControlsAccepted & SERVICE_ACCEPT_STOP)
      << "a pending start must take a stop; it accepts " << starting.dwControlsAccepted;

  ASSERT_TRUE(service.stop()) << "the pending start refused the stop: " << GetLastError();
  const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << describe(stopped);
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << describe(stopped);
  EXPECT_TRUE(child.endsWithin(kServiceTimeoutMs)) << "Java still runs after the service stopped";
  EXPECT_TRUE(readRecord(jdk, className)->interrupted) << "Java was not asked to end with Ctrl+C";
  const std::vector<std::string> record = runRecord(service.name());
  EXPECT_EQ(recordItem(record, "Phase"), "stopped") << shown(record);
  EXPECT_EQ(recordItem(record, "LastEnd"), "stopped") << shown(record);
  EXPECT_EQ(recordItem(record, "LastExitCode"), "130") << shown(record);
}

// The access list of the run record's key: "protected" when nothing is
// inherited, then "SID:mask" for each entry.
std::vector<std::string> runKeyAccess(const std::string& service) {
  std::vector<std::string> entries;
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (propertiesPath(service) + L"\\Run").c_str(), 0, READ_CONTROL, key.put()) !=
      ERROR_SUCCESS) {
    return entries;
  }
  std::vector<BYTE> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, buffer.data(), &size) != ERROR_SUCCESS) return entries;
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
    entries.push_back(utf8(vokel::Sid(&allowed->SidStart).text()) + ":" + mask);
  }
  return entries;
}

// Through a crash after the start, the restart delay and a stop, the record
// tells what happened, read back as the Java API reads it.
TEST_F(Launcher, RunRecordFollowsACrashTheRestartDelayAndTheStop) {
  const std::string className = uniqueClass("Pause2000PrintExit7");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-record");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir),
                                   {{L"StartupSeconds", number(1)}, {L"RestartDelaySeconds", number(120)}}});
  ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  const std::vector<std::string> waiting = waitForPhase(service.name(), "waiting");
  ASSERT_EQ(recordItem(waiting, "Phase"), "waiting") << shown(waiting);
  const std::optional<Record> java = readRecord(jdk, className);
  ASSERT_TRUE(java);
  const std::wstring logs = workDir + L"\\logs";
  const std::string errLog = utf8(logPath(logs, service.name(), "err"));
  std::vector<std::string> names;
  for (const std::string& item : waiting) names.push_back(item.substr(0, item.find('=')));
  EXPECT_THAT(names, ElementsAre("Version", "Phase", "RestartAt", "JavaPid", "JavaStarted", "RestartsLastHour",
                                 "LastExitCode", "LastExitTime", "LastRanMs", "LastEnd", "LastLinesFrom", "LastLine",
                                 "OutLog", "ErrLog", "Updated"))
      << "the items, in their order" << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "Version"), "1");
  EXPECT_EQ(recordItem(waiting, "JavaPid"), std::to_string(java->pid)) << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "RestartsLastHour"), "0") << "the restart waited for is not yet made" << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "LastExitCode"), "7") << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "LastEnd"), "exited") << "a crash after the start is no failed start" << shown(waiting);
  EXPECT_GE(std::stoull("0" + recordItem(waiting, "LastRanMs")), 2000u) << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "LastLinesFrom"), errLog) << shown(waiting);
  EXPECT_THAT(recordItems(waiting, "LastLine"), ElementsAre("hello err")) << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "OutLog"), utf8(logPath(logs, service.name(), "out"))) << shown(waiting);
  EXPECT_EQ(recordItem(waiting, "ErrLog"), errLog) << shown(waiting);
  for (const char* time : {"RestartAt", "JavaStarted", "LastExitTime", "Updated"}) {
    EXPECT_TRUE(isRecordTime(recordItem(waiting, time))) << time << shown(waiting);
  }
  // Two minutes after the end, in the same format: the text compares as the time.
  EXPECT_GT(recordItem(waiting, "RestartAt"), recordItem(waiting, "LastExitTime")) << shown(waiting);
  EXPECT_EQ(queryStatus(ScHandle(openService(service.manager(), service.name())).get()).dwCurrentState,
            static_cast<DWORD>(SERVICE_RUNNING))
      << "the service runs on while it waits to restart Java";

  ASSERT_TRUE(service.stop()) << GetLastError();
  EXPECT_EQ(service.waitUntilStopped().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  const std::vector<std::string> stopped = runRecord(service.name());
  EXPECT_EQ(recordItem(stopped, "Phase"), "stopped") << "the record stays after the stop" << shown(stopped);
  EXPECT_EQ(recordItem(stopped, "RestartAt"), "") << shown(stopped);
  EXPECT_EQ(recordItem(stopped, "LastExitCode"), "7") << "how the last Java ended stays" << shown(stopped);
  EXPECT_THAT(recordItems(stopped, "LastLine"), ElementsAre("hello err")) << shown(stopped);

  // Volatile: gone at reboot, so it may hold no key that is not.
  RegistryKey run;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (propertiesPath(service.name()) + L"\\Run").c_str(), 0,
                          KEY_CREATE_SUB_KEY, run.put()),
            ERROR_SUCCESS);
  RegistryKey child;
  EXPECT_EQ(RegCreateKeyExW(run.get(), L"probe", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            child.put(), nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE)
      << "the record's key is not volatile";
  // Wine keeps a key's access list without enforcing it: the list is read back.
  const std::vector<std::string> access = runKeyAccess(service.name());
  ASSERT_GE(access.size(), 3u) << ::testing::PrintToString(access);
  EXPECT_EQ(access[0], "protected");
  EXPECT_EQ(access[1], "S-1-5-18:f003f");
  EXPECT_EQ(access[2], "S-1-5-32-544:f003f");
  for (size_t i = 3; i < access.size(); ++i) {
    EXPECT_EQ(access[i], utf8(vokel::processAccount().text()) + ":f003f")
        << "beside SYSTEM and Administrators only the service's account may use the record";
  }
}

// ==========================================================================================
// The event log: the launcher's message table, and what it reports
// ==========================================================================================

// `text` as a pattern of gtest's regular expressions that matches it alone.
std::string literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::ispunct(static_cast<unsigned char>(c))) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The events as the event viewer shows them: each one's text from
// vokel.exe's own message table, with sample strings in its places.
TEST(LauncherEvents, EachEventFormatsFromTheLaunchersMessageTable) {
  struct Case {
    DWORD id;
    WORD shownNumber;  // what the event viewer and monitoring tools see
    std::vector<std::wstring> strings;
    std::wstring expected;
  };
  const std::wstring name = L"Caf\u00E9 \u6570\u636E";
  const Case cases[] = {
      {VOKEL_EVENT_FAILED, 1, {name, L"vokel: service \"x\": Java not found."},
       L"Service " + name + L" cannot run: vokel: service \"x\": Java not found."},
      {VOKEL_EVENT_SETTINGS_MALFORMED, 2, {name, L"vokel: service \"x\": the value LogKeep of K is malformed: no."},
       L"Service " + name +
           L" does not start, as its settings are missing or malformed: vokel: service \"x\": the value LogKeep of K "
           L"is malformed: no."},
      {VOKEL_EVENT_STARTED, 3, {name, L"4312", L"\"C:\\jdk\\bin\\java.exe\" -Dpass=*** a.B"},
       L"Service " + name + L" started Java, process id 4312: \"C:\\jdk\\bin\\java.exe\" -Dpass=*** a.B"},
      {VOKEL_EVENT_STOPPED, 4, {name, L"pre-shutdown", L"830", L"Java ended after Ctrl+C"},
       L"Service " + name + L" stopped at a pre-shutdown request within 830 ms: Java ended after Ctrl+C."},
      {VOKEL_EVENT_JAVA_RESTARTING, 5, {name, L"4312", L"3", L"1200", L"4000"},
       L"Java of service " + name +
           L" (process id 4312) ended with exit code 3 after 1200 ms; it is started again in 4000 ms."},
      {VOKEL_EVENT_JAVA_EXITED, 6, {name, L"4312", L"1200"},
       L"Java of service " + name + L" (process id 4312) ended with exit code 0 after 1200 ms: the service stops."},
      {VOKEL_EVENT_JAVA_FAILED, 7, {name, L"4312", L"3", L"1200"},
       L"Java of service " + name +
           L" (process id 4312) ended with exit code 3 after 1200 ms and the value Restart does not restart it: the "
           L"service stops with error 1066 and service-specific code 3."},
      {VOKEL_EVENT_RESTART_LIMIT, 8, {name, L"3", L"10"},
       L"Java of service " + name +
           L" ended with exit code 3 after 10 restarts within an hour, the most that RestartMaxPerHour allows: the "
           L"service stops with error 1066 and service-specific code 3."},
      {VOKEL_EVENT_START_FAILED, 9,
       {name, L"1", L"400", L"C:\\logs\\x.err.log", L"Error: Could not find or load main class a.Fed\r\nCaused by: x"},
       L"Service " + name +
           L" did not start: Java ended with exit code 1 after 400 ms, before its start was confirmed. Last lines of "
           L"C:\\logs\\x.err.log:\r\nError: Could not find or load main class a.Fed\r\nCaused by: x"},
      {VOKEL_EVENT_HANG_DETECTED, 10, {name, L"4312", L"no answer to a ping within 30 s", L"C:\\logs\\x.out.log"},
       L"Java of service " + name +
           L" (process id 4312) is taken for hung: no answer to a ping within 30 s. Its thread dump is in "
           L"C:\\logs\\x.out.log; Java is ended and the value Restart decides whether it starts again."},
  };
  HMODULE launcher =
      LoadLibraryExW(launcherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(launcher, nullptr) << "vokel.exe could not be loaded as resources: " << GetLastError();
  for (const Case& c : cases) {
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& text : c.strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, launcher, c.id,
        0, reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(arguments.data()));
    EXPECT_EQ(LOWORD(c.id), c.shownNumber) << "event " << c.shownNumber << " is shown under another number";
    if (length == 0) {
      ADD_FAILURE() << "event " << c.shownNumber << " is not in vokel.exe's message table: " << GetLastError();
      continue;
    }
    EXPECT_EQ(utf8(std::wstring(text, length)), utf8(c.expected)) << "event " << c.shownNumber;
    LocalFree(text);
  }
  FreeLibrary(launcher);
}

// The reports, called directly, through the interposer: each goes to the
// service's source once it is open, with its id, its severity and its
// strings, and a failing event log stops nothing.
class LauncherEventReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool patched =
        (interposer::installOnly(GetModuleHandleW(nullptr),
                                 {"RegisterEventSourceW", "ReportEventW", "DeregisterEventSource"}),
         true);
    (void)patched;
  }
  void SetUp() override { interposer::reset(); }
  void TearDown() override { interposer::reset(); }

  static std::vector<std::string> eventCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : interposer::calls()) {
      if (call.find("EventSource") != std::string::npos || call.rfind("ReportEventW(", 0) == 0) calls.push_back(call);
    }
    return calls;
  }
};

TEST_F(LauncherEventReports, EachGoesToTheServicesSourceWithItsSeverityAndStrings) {
  {
    const vokel::ServiceEvents events(L"OrderFeed");
    vokel::reportStartFailed(1, 400, L"C:\\logs\\OrderFeed.err.log",
                             {L"Error: Could not find or load main class com.example.Fed", L"Caused by: x"});
    vokel::reportStartFailed(1, 20, L"C:\\logs\\OrderFeed.out.log", {});
    // Text from Java or the settings that could steer a terminal: its controls are blanks.
    vokel::reportHangDetected(4312, L"no answer\x1b[2J to a ping\r within\u009b 30 s\x07",
                              L"C:\\logs\\OrderFeed.out.log");
    vokel::reportJavaEnded(4312, 3, 1500);
    vokel::reportJavaEnded(4312, 0, 1500);
    vokel::reportStopped(nullptr, 0, vokel::StopEnd::kDuringRestartDelay);
    vokel::reportFailureEvent({ERROR_INVALID_DATA, L"vokel: service \"OrderFeed\": the value LogKeep ... malformed"});
    vokel::reportFailureEvent({ERROR_BAD_CONFIGURATION, L"vokel: service \"OrderFeed\": no settings"});
    vokel::reportFailureEvent({ERROR_FILE_NOT_FOUND, L"vokel: service \"OrderFeed\": Java not found"});
  }
  EXPECT_THAT(
      eventCalls(),
      ElementsAre(
          "RegisterEventSourceW(null,OrderFeed)",
          "ReportEventW(type=1,category=0,id=0xc0000009,strings=OrderFeed|1|400|C:\\logs\\OrderFeed.err.log|"
          "Error: Could not find or load main class com.example.Fed\\r\\nCaused by: x)",
          "ReportEventW(type=1,category=0,id=0xc0000009,strings=OrderFeed|1|20|C:\\logs\\OrderFeed.out.log|(none))",
          "ReportEventW(type=1,category=0,id=0xc000000a,strings=OrderFeed|4312|no answer [2J to a ping  within  30 s |"
          "C:\\logs\\OrderFeed.out.log)",
          "ReportEventW(type=1,category=0,id=0xc0000007,strings=OrderFeed|4312|3|1500)",
          "ReportEventW(type=4,category=0,id=0x40000006,strings=OrderFeed|4312|1500)",
          "ReportEventW(type=4,category=0,id=0x40000004,strings=OrderFeed|stop|0|"
          "Java was not running, during a restart delay)",
          "ReportEventW(type=1,category=0,id=0xc0000002,strings=OrderFeed|vokel: service \"OrderFeed\": the value "
          "LogKeep ... malformed)",
          "ReportEventW(type=1,category=0,id=0xc0000002,strings=OrderFeed|vokel: service \"OrderFeed\": no settings)",
          "ReportEventW(type=1,category=0,id=0xc0000001,strings=OrderFeed|vokel: service \"OrderFeed\": Java not "
          "found)",
          "DeregisterEventSource()"));
  EXPECT_THAT(interposer::openHandles(), ::testing::Not(::testing::Contains(::testing::StartsWith("event source"))))
      << "the service's event source was left open";
}

TEST_F(LauncherEventReports, OutsideARunOnlyFailuresAreReportedUnderTheLaunchersName) {
  vokel::reportStarted(4312, L"java a.B");
  vokel::reportFailureEvent({ERROR_INVALID_PARAMETER, L"vokel: no service name"});
  EXPECT_THAT(eventCalls(),
              ElementsAre("RegisterEventSourceW(null,vokel)",
                          "ReportEventW(type=1,category=0,id=0xc0000001,strings=vokel|vokel: no service name)",
                          "DeregisterEventSource()"));
}

TEST_F(LauncherEventReports, EventLogThatFailsIsPassedOver) {
  interposer::failCall("RegisterEventSourceW", ERROR_ACCESS_DENIED, 0);
  {
    const vokel::ServiceEvents events(L"OrderFeed");
    vokel::reportStarted(4312, L"java a.B");
    vokel::reportFailureEvent({ERROR_FILE_NOT_FOUND, L"vokel: Java not found"});
  }
  vokel::reportFailureEvent({ERROR_FILE_NOT_FOUND, L"vokel: Java not found"});
  EXPECT_EQ(interposer::callCount("ReportEventW"), 0) << "a report went to a source that could not be opened";
  EXPECT_EQ(interposer::callCount("DeregisterEventSource"), 0) << "a source that was never opened was closed";

  interposer::reset();
  interposer::failCall("ReportEventW", ERROR_DISK_FULL, 0);
  {
    const vokel::ServiceEvents events(L"OrderFeed");
    vokel::reportStarted(4312, L"java a.B");
    vokel::reportJavaRestarting(4312, 3, 1500, 2000);
  }
  EXPECT_EQ(interposer::callCount("ReportEventW"), 2) << "a failed report kept the next one from being made";
  EXPECT_EQ(interposer::callCount("DeregisterEventSource"), 1) << "the source was not closed after failed reports";
}

// vokel.exe with the interposer on its event log calls (support/recording_launcher.cpp).
std::wstring recordingLauncherPath() { return wide(programFolder()) + L"recording_vokel.exe"; }

// The event log calls that the recording launcher made while it ran
// `serviceName`, once it has ended; empty when none are found in time.
std::vector<std::string> recordedEventCalls(const std::string& serviceName) {
  const std::wstring folder = wide(programFolder()) + L"recorded events";
  const std::string opened = "RegisterEventSourceW(null," + serviceName + ")\n";
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*.txt").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = folder + L"\\" + entry.cFileName;
        const std::string content = readFile(utf8(path));
        if (content.find(opened) == std::string::npos) continue;
        FindClose(find);
        DeleteFileW(path.c_str());
        std::vector<std::string> calls;
        for (size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
          calls.push_back(content.substr(start, end - start));
        }
        return calls;
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    Sleep(kPollMs);
  }
  return {};
}

// What a service's run reports, end to end on Wine's service control
// manager: its source opened once under the service's name, each start of
// Java with its process id and command line, secrets masked as in the
// launcher's log, each end and the stop, and the source closed.
TEST_F(Launcher, ServiceRunIsReportedToTheEventLogWithSecretsMasked) {
  struct Case {
    const char* simpleName;
    vokel::StoredValues values;
    bool stopped;                       // stopped by the operator once Java runs
    std::vector<std::string> reports;   // after RegisterEventSourceW: one pattern each ({pid} for Java's)
  };
  const Case cases[] = {
      {"Wait", {{L"Restart", text(L"never")}}, true,
       {"ReportEventW\\(type=4,category=0,id=0x40000003,strings={name}\\|{pid}\\|.* \\-Ddb\\.password=\\*\\*\\* "
        "{class}\\)",
        "ReportEventW\\(type=4,category=0,id=0x40000004,strings={name}\\|stop\\|\\d+\\|Java ended after Ctrl\\+C\\)"}},
      {"Exit0", {{L"Restart", text(L"never")}, {L"StartupSeconds", number(0)}}, false,
       {"ReportEventW\\(type=4,category=0,id=0x40000003,strings={name}\\|{pid}\\|.*\\)",
        "ReportEventW\\(type=4,category=0,id=0x40000006,strings={name}\\|{pid}\\|\\d+\\)"}},
      {"Exit3",
       {{L"Restart", text(L"on-failure")}, {L"RestartDelaySeconds", text(L"0")}, {L"RestartMaxPerHour", text(L"1")},
        {L"StartupSeconds", number(0)}},
       false,
       {"ReportEventW\\(type=4,category=0,id=0x40000003,strings={name}\\|\\d+\\|.*\\)",
        "ReportEventW\\(type=2,category=0,id=0x80000005,strings={name}\\|\\d+\\|3\\|\\d+\\|0\\)",
        "ReportEventW\\(type=4,category=0,id=0x40000003,strings={name}\\|\\d+\\|.*\\)",
        "ReportEventW\\(type=1,category=0,id=0xc0000008,strings={name}\\|3\\|1\\)"}},
      // Ended before StartupSeconds: a failed start, with the file its last lines came from.
      {"Exit3", {{L"Restart", text(L"always")}}, false,
       {"ReportEventW\\(type=4,category=0,id=0x40000003,strings={name}\\|\\d+\\|.*\\)",
        "ReportEventW\\(type=1,category=0,id=0xc0000009,strings={name}\\|3\\|\\d+\\|.*\\.log\\|.*\\)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simpleName);
    const std::string className = uniqueClass(c.simpleName);
    LauncherService service("zav-launcher-events");
    service.installByHand(nullptr, recordingLauncherPath());
    vokel::StoredValues values = c.values;
    values[L"JvmOptions"] = items({L"-Ddb.password=hunter2"});
    writeProperties(service.name(), {className, std::nullopt, utf8(scratch.folder(L"work dir")), values});
    service.start();
    const std::optional<Record> record = waitForRecord(jdk, className);
    ASSERT_TRUE(record) << "Java was not started";
    if (c.stopped) {
      EXPECT_TRUE(service.stop()) << "the running service refused the stop request: " << GetLastError();
    }
    service.waitUntilStopped();

    const std::vector<std::string> calls = recordedEventCalls(service.name());
    ASSERT_FALSE(calls.empty()) << "the launcher opened no event source named " << service.name();
    std::vector<::testing::Matcher<std::string>> expected = {"RegisterEventSourceW(null," + service.name() + ")"};
    for (std::string pattern : c.reports) {
      for (const auto& [placeholder, value] :
           {std::pair<std::string, std::string>{"{name}", literal(service.name())},
            {"{class}", literal(className)},
            {"{pid}", std::to_string(record->pid)}}) {
        for (size_t at; (at = pattern.find(placeholder)) != std::string::npos;) {
          pattern.replace(at, placeholder.size(), value);
        }
      }
      expected.push_back(::testing::MatchesRegex(pattern));
    }
    expected.push_back("DeregisterEventSource()");
    EXPECT_THAT(calls, ElementsAreArray(expected));
    for (const std::string& call : calls) {
      EXPECT_EQ(call.find("hunter2"), std::string::npos) << "a secret reached the event log: " << call;
    }
  }
}

// ==========================================================================================
// The lifecycle channel
// ==========================================================================================

// The client end, as the service's Java opens it: a synchronous file.
class ChannelClient {
 public:
  explicit ChannelClient(const std::wstring& name)
      : pipe_(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (pipe_ == INVALID_HANDLE_VALUE) ADD_FAILURE() << "the channel could not be opened: " << GetLastError();
  }
  ~ChannelClient() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  ChannelClient(const ChannelClient&) = delete;
  ChannelClient& operator=(const ChannelClient&) = delete;

  bool say(const std::string& text) {
    DWORD written = 0;
    return WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  }

  // The next line the launcher sends, without its end; "<none>" when none
  // comes in time, "<broken>" when the launcher closed the connection.
  std::string nextLine() {
    for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return "<broken>";
      if (available == 0) {
        Sleep(kPollMs);
        continue;
      }
      char buffer[256];
      DWORD read = 0;
      if (!ReadFile(pipe_, buffer, sizeof buffer < available ? sizeof buffer : available, &read, nullptr)) {
        return "<broken>";
      }
      pending_.append(buffer, read);
    }
    return "<none>";
  }

  // True once the launcher has closed the connection.
  bool closedByLauncher() {
    for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return true;
      Sleep(kPollMs);
    }
    return false;
  }

 private:
  HANDLE pipe_;
  std::string pending_;
};

std::string hexText(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

bool signalled(HANDLE event) { return WaitForSingleObject(event, kServiceTimeoutMs) == WAIT_OBJECT_0; }

// A channel served to this process, as to the Java the launcher started,
// with pings from the start on.
DWORD openChannel(vokel::Channel* channel, DWORD pingSeconds, DWORD pingTimeoutSeconds) {
  const DWORD error =
      channel->open(vokel::Channel::newName(), {vokel::processAccount()}, pingSeconds, pingTimeoutSeconds, nullptr);
  channel->acceptClient(GetCurrentProcessId());
  channel->startPings();
  return error;
}

TEST(LauncherChannel, NameHoldsTheLaunchersIdAndThirtyTwoRandomHexDigits) {
  const std::wstring first = vokel::Channel::newName();
  const std::wstring second = vokel::Channel::newName();
  const std::wstring prefix = L"\\\\.\\pipe\\zav-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (const std::wstring& name : {first, second}) {
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << utf8(name);
    const std::wstring random = name.substr(prefix.size());
    EXPECT_EQ(random.size(), 32u) << utf8(name);
    EXPECT_EQ(random.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << utf8(name);
  }
  EXPECT_NE(first, second) << "two pipes got the same name";
}

TEST(LauncherChannel, LinesFromJavaAreReadAndWhatIsUnknownIgnored) {
  using Kind = vokel::ChannelLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    ULONGLONG number;
    bool healthy;
    std::wstring text;
  };
  const std::string longStatus = "status " + std::string(300, 'x');
  // 255 letters and a character outside the basic plane: its pair is not cut in half.
  const std::string pairAtTheEnd = "status " + std::string(255, 'y') + "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"ready", Kind::kReady, 0, true, L""},
      {"stop-listener", Kind::kStopListener, 0, true, L""},
      {"status up and running", Kind::kStatus, 0, true, L"up and running"},
      {"status caf\xC3\xA9 \xF0\x9F\x98\x80", Kind::kStatus, 0, true, L"caf\u00e9 \U0001F600"},
      {"status a\tb", Kind::kStatus, 0, true, L"a b"},
      {"status \x1b[2J\x07up\xc2\x9b" "0m\xc2\x9f", Kind::kStatus, 0, true, L" [2J up 0m "},
      {"status bad \xFF byte", Kind::kStatus, 0, true, L"bad \uFFFD byte"},
      // Characters that reorder what follows on the reader's screen.
      {"status a\xE2\x80\xAA" "b\xE2\x80\xAE" "c\xE2\x81\xA6" "d\xE2\x81\xA9" "e\xE2\x80\x8F" "f", Kind::kStatus, 0,
       true, L"a b c d e\u200Ff"},
      {longStatus, Kind::kStatus, 0, true, std::wstring(256, L'x')},
      {pairAtTheEnd, Kind::kStatus, 0, true, std::wstring(255, L'y')},
      {"more-time 1500", Kind::kMoreTime, 1500, true, L""},
      {"pong 7 ok", Kind::kPong, 7, true, L""},
      {"pong 8 unhealthy disk full", Kind::kPong, 8, false, L"disk full"},
      {"pong 9 unhealthy", Kind::kPong, 9, false, L""},
      // Not understood: ignored, as a later version's commands are.
      {"more-time -5", Kind::kUnknown, 0, true, L""},
      {"more-time", Kind::kUnknown, 0, true, L""},
      {"more-time 99999999999999999999", Kind::kUnknown, 0, true, L""},
      {"pong x ok", Kind::kUnknown, 0, true, L""},
      {"pong 7 fine", Kind::kUnknown, 0, true, L""},
      {"READY", Kind::kUnknown, 0, true, L""},
      {"ready now", Kind::kUnknown, 0, true, L""},
      {"restart-me", Kind::kUnknown, 0, true, L""},
  };
  for (const Case& c : cases) {
    const vokel::ChannelLine parsed = vokel::parseChannelLine(c.line);
    const std::string what = "[" + c.line.substr(0, 40) + "]";
    EXPECT_EQ(parsed.kind, c.kind) << what;
    if (parsed.kind != c.kind || c.kind == Kind::kUnknown) continue;
    EXPECT_EQ(parsed.number, c.number) << what;
    EXPECT_EQ(parsed.healthy, c.healthy) << what;
    EXPECT_EQ(utf8(parsed.text), utf8(c.text)) << what;
  }
}

TEST(LauncherChannel, LinesEndAtLineEndsAndOverlongOnesAreDroppedWhole) {
  vokel::LineSplitter splitter;
  std::vector<std::string> lines;
  EXPECT_EQ(splitter.feed("rea", 3, &lines), 0u);
  EXPECT_EQ(splitter.feed("dy\r\nstatus x\n\n", 14, &lines), 0u);
  EXPECT_THAT(lines, ElementsAre("ready", "status x", "")) << "lines are cut at \\n, with a \\r before it dropped";
  lines.clear();
  const std::string longest(vokel::kChannelLineBytes - 1, 'a');  // with its \n, the longest allowed
  const std::string overlong(vokel::kChannelLineBytes, 'b');
  const std::string stream = longest + "\n" + overlong + overlong + "\nready\n";
  EXPECT_EQ(splitter.feed(stream.data(), stream.size(), &lines), 1u) << "the overlong line is not counted as dropped";
  EXPECT_THAT(lines, ElementsAre(longest, "ready")) << "an overlong line must be dropped whole, and the next one kept";
}

TEST(LauncherChannel, JavasWordReachesTheLauncherAndTheStopReachesJava) {
  vokel::Channel channel;
  ASSERT_EQ(openChannel(&channel, 0, 30), 0u);
  ChannelClient control(channel.name());
  ChannelClient events(channel.name());
  ASSERT_TRUE(control.say("zav 1 control\n") && events.say("zav 1 events\n"));
  ASSERT_TRUE(control.say("status starting\nlaunch-missiles\nstop-listener\nmore-time 1500\r\nmore-time 500\n"));
  ASSERT_TRUE(control.say("status up\nready\n"));
  ASSERT_TRUE(signalled(channel.readyEvent())) << "the launcher did not hear that Java is ready";
  EXPECT_TRUE(channel.ready());
  EXPECT_EQ(utf8(channel.statusText()), "up");
  EXPECT_TRUE(channel.hasStopListener());
  EXPECT_EQ(channel.takeMoreTimeMs(), 2000u) << "more time asked for adds up";
  EXPECT_EQ(channel.takeMoreTimeMs(), 0u) << "more time is taken once";
  EXPECT_FALSE(channel.hung()) << "no pings were asked for";

  // The events connection is taken on its own, maybe after the control lines.
  bool sent = false;
  for (DWORD waited = 0; !sent && waited < kServiceTimeoutMs; waited += kPollMs) {
    sent = channel.sendStop("preshutdown");
    if (!sent) Sleep(kPollMs);
  }
  ASSERT_TRUE(sent) << "the stop was not sent over the events connection";
  EXPECT_EQ(events.nextLine(), "stop preshutdown");
  channel.close();
  EXPECT_TRUE(control.closedByLauncher()) << "Java's connection outlived the channel";
}

TEST(LauncherChannel, ConnectionThatDoesNotSpeakVersionOneIsClosed) {
  vokel::Channel channel;
  ASSERT_EQ(openChannel(&channel, 0, 30), 0u);
  for (const char* hello : {"zav 2 control\n", "zav 1 controls\n", "ready\n", "ZAV 1 EVENTS\n"}) {
    ChannelClient stranger(channel.name());
    ASSERT_TRUE(stranger.say(hello));
    EXPECT_TRUE(stranger.closedByLauncher()) << "a connection that began with [" << trimmed(hello) << "] was kept";
  }
  EXPECT_FALSE(channel.ready()) << "a line on a refused connection counted";
  ASSERT_FALSE(channel.sendStop("operator")) << "a stop was sent with no events connection";
  // Refused connections leave the pipe to Java.
  ChannelClient control(channel.name());
  ASSERT_TRUE(control.say("zav 1 control\nready\n"));
  EXPECT_TRUE(signalled(channel.readyEvent())) << "Java could not connect after refused connections";
}

TEST(LauncherChannel, PingsUntilJavaAnswersUnhealthyOrNotAtAll) {
  struct Case {
    const char* what;
    bool answers;
    const char* reason;
  };
  const Case cases[] = {
      {"unhealthy answer", true, "Java reports itself unhealthy: db down"},
      {"no answer", false, "Java did not answer ping 1 within 1 s"},
  };
  for (const Case& c : cases) {
    vokel::Channel channel;
    ASSERT_EQ(openChannel(&channel, 1, 1), 0u);
    ChannelClient control(channel.name());
    ChannelClient events(channel.name());
    ASSERT_TRUE(control.say("zav 1 control\n") && events.say("zav 1 events\n"));
    EXPECT_EQ(events.nextLine(), "ping 1") << c.what;
    if (c.answers) {
      ASSERT_TRUE(control.say("pong 1 ok\n"));
      EXPECT_EQ(events.nextLine(), "ping 2") << c.what << ": no ping after a healthy answer";
      EXPECT_FALSE(channel.hung()) << c.what << ": a healthy answer counted as a hang";
      ASSERT_TRUE(control.say("pong 1 unhealthy stale\npong 2 unhealthy db down\n"));
    }
    ASSERT_TRUE(signalled(channel.hangEvent())) << c.what << ": no hang was found";
    EXPECT_EQ(utf8(channel.hangReason()), c.reason) << c.what;
  }
}

// What Wine cannot show (a client of another account, of another machine)
// the descriptor read back from the server's handle shows.
TEST(LauncherChannel, PipeIsOpenToTheTwoAccountsAloneAndCannotBeTakenFirst) {
  const vokel::Sid launcher = vokel::processAccount();
  const vokel::Sid service = vokel::Sid::wellKnown(WinLocalServiceSid);
  vokel::Channel channel;
  ASSERT_EQ(channel.open(vokel::Channel::newName(), {launcher, service}, 0, 30, nullptr), 0u);
  for (size_t instance = 0; instance < 2; ++instance) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(channel.serverHandle(instance), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "the pipe has no DACL: anyone may open it";
    ASSERT_EQ(dacl->AceCount, 2u) << "instance " << instance;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      const vokel::Sid sid(reinterpret_cast<PSID>(&ace->SidStart));
      EXPECT_TRUE(sid == (i == 0 ? launcher : service)) << "entry " << i << " is for " << utf8(sid.text());
      EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE)) << "entry " << i;
    }
    LocalFree(descriptor);
  }

  // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE (a pipe that another made
  // first is joined); the flags the launcher asks for show it, and a
  // refusal, as Windows gives it, is injected.
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"CreateNamedPipeW"}), true);
  ASSERT_TRUE(patched);
  interposer::reset();
  {
    vokel::Channel served;
    ASSERT_EQ(served.open(vokel::Channel::newName(), {launcher}, 0, 30, nullptr), 0u);
  }
  std::vector<std::string> pipes;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("CreateNamedPipeW(", 0) == 0) pipes.push_back(call);
  }
  const std::string duplexOverlapped = hexText(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
  EXPECT_THAT(pipes, ElementsAre(::testing::HasSubstr(",open=" + hexText(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                                                         FILE_FLAG_FIRST_PIPE_INSTANCE) +
                                                      ",mode=" + hexText(PIPE_REJECT_REMOTE_CLIENTS) + ",max=2,"),
                                 ::testing::HasSubstr(",open=" + duplexOverlapped +
                                                      ",mode=" + hexText(PIPE_REJECT_REMOTE_CLIENTS) + ",max=2,")))
      << "the first instance must be the first of its name, both byte pipes of at most two, for this machine only";
  interposer::reset();
  interposer::failCall("CreateNamedPipeW", ERROR_ACCESS_DENIED);
  vokel::Channel refused;
  EXPECT_EQ(refused.open(vokel::Channel::newName(), {launcher}, 0, 30, nullptr), static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "the launcher served a pipe that another had created first";
  EXPECT_EQ(refused.serverHandle(0), INVALID_HANDLE_VALUE) << "a refused channel kept a handle";
  interposer::reset();
}

// Under a shared account every other service of that account holds the
// account too: the pipe is open to the service's own SID where Windows puts
// one into its token. Wine gives services no SIDs of their own: the SID
// type, the name NT SERVICE\<name> and the token's groups are injected, and
// the list is read back from the server's handle. A SID type changed while
// the service runs (an update) puts the SID into the token only at the next
// start: until then Java, as the launcher, holds the account alone.
TEST(LauncherChannel, PipeIsOpenToTheServicesOwnSidWhereItHasOne) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"QueryServiceConfig2W",
                                                                                   "LookupAccountNameW",
                                                                                   "CheckTokenMembership"}),
                               true);
  ASSERT_TRUE(patched);
  const std::string serviceSid = "S-1-5-80-3141592653-589793238-462643383-279502884-197169399";
  const std::string userSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    const char* what;
    DWORD sidType;
    std::string named;  // what NT SERVICE\<name> names; empty: nothing
    bool inToken;       // whether the launcher's token holds what it names
    std::vector<std::string> admitted;
  };
  const std::string me = utf8(vokel::processAccount().text());
  const Case cases[] = {
      {"unrestricted", SERVICE_SID_TYPE_UNRESTRICTED, serviceSid, true, {serviceSid}},
      {"restricted", SERVICE_SID_TYPE_RESTRICTED, serviceSid, true, {serviceSid}},
      {"unrestricted since the service started", SERVICE_SID_TYPE_UNRESTRICTED, serviceSid, false, {"S-1-5-19", me}},
      {"no SID of its own", SERVICE_SID_TYPE_NONE, serviceSid, true, {"S-1-5-19", me}},
      {"a SID that names no account", SERVICE_SID_TYPE_UNRESTRICTED, "", false, {"S-1-5-19", me}},
      {"a name that is no service's", SERVICE_SID_TYPE_UNRESTRICTED, userSid, true, {"S-1-5-19", me}},
  };
  LauncherService service("zav-launcher-sid");
  service.installByHand(L"NT AUTHORITY\\LocalService");
  for (const Case& c : cases) {
    interposer::reset();
    interposer::pretendServiceSidType(c.sidType);
    if (!c.named.empty()) interposer::pretendAccount(L"NT SERVICE\\" + wide(service.name()), c.named);
    if (c.inToken) interposer::pretendTokenGroup(c.named);
    vokel::Channel channel;
    ASSERT_EQ(channel.open(vokel::Channel::newName(), vokel::channelAccounts(wide(service.name()), nullptr), 0, 30,
                           nullptr),
              0u)
        << c.what;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(channel.serverHandle(0), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::string> admitted;
    for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      admitted.push_back(utf8(vokel::Sid(reinterpret_cast<PSID>(&ace->SidStart)).text()));
    }
    LocalFree(descriptor);
    std::vector<std::string> expected = c.admitted;
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());  // the test may run as LocalService
    EXPECT_EQ(admitted, expected) << c.what;
  }
  interposer::reset();
}

int threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  int count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

TEST(LauncherChannel, ClosingLeavesNoThreadNorHandleAndTheNextJavaGetsANewPipe) {
  const int threadsBefore = threadCount();
  DWORD handlesBefore = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesBefore));
  std::wstring firstName;
  {
    vokel::Channel channel;
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(openChannel(&channel, 1, 30), 0u);
      if (run == 1) {
        EXPECT_NE(channel.name(), firstName) << "the next Java got the same pipe";
      }
      firstName = channel.name();
      ChannelClient control(channel.name());
      ChannelClient events(channel.name());
      ASSERT_TRUE(control.say("zav 1 control\nready\n") && events.say("zav 1 events\n"));
      ASSERT_TRUE(signalled(channel.readyEvent()));
      EXPECT_EQ(events.nextLine(), "ping 1");
      channel.close();
      EXPECT_TRUE(events.closedByLauncher());
      EXPECT_FALSE(channel.ready()) << "what the Java before said counts for the next";
    }
  }
  DWORD handlesAfter = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesAfter));
  EXPECT_EQ(threadCount(), threadsBefore) << "the channel left a thread running";
  EXPECT_EQ(handlesAfter, handlesBefore) << "the channel left handles open";
}

// Another service of a shared account may find the pipe's name and connect
// first: only the Java the launcher started is served. The client here is
// this process; the id the launcher expects decides.
TEST(LauncherChannel, OnlyTheJavaTheLauncherStartedIsServed) {
  struct Case {
    const char* what;
    DWORD expected;
    bool withJob;  // a job of Java's, which this process is not in
    bool served;
  };
  const Case cases[] = {
      {"a client that is not the Java started", GetCurrentProcessId() + 4, false, false},
      {"a client that is neither the Java started nor in its job", GetCurrentProcessId() + 4, true, false},
      {"the Java started", GetCurrentProcessId(), true, true},
  };
  for (const Case& c : cases) {
    vokel::Channel channel;
    ASSERT_EQ(channel.open(vokel::Channel::newName(), {vokel::processAccount()}, 0, 30, nullptr), 0u);
    HANDLE job = c.withJob ? CreateJobObjectW(nullptr, nullptr) : nullptr;
    channel.acceptClient(c.expected, job);
    if (job != nullptr) CloseHandle(job);  // the channel holds its own
    ChannelClient control(channel.name());
    ASSERT_TRUE(control.say("zav 1 control\nready\n")) << c.what;
    if (c.served) {
      EXPECT_TRUE(signalled(channel.readyEvent())) << c.what << ": Java was not heard";
    } else {
      EXPECT_TRUE(control.closedByLauncher()) << c.what << ": the connection was kept";
      EXPECT_FALSE(channel.ready()) << c.what << ": its word counted";
    }
  }
}

// --- the lifecycle channel, end to end ----------------------------------------------------------

struct ReadyCase {
  const char* what;
  const char* simpleName;
  DWORD win32ExitCode;  // NO_ERROR: it runs
  DWORD serviceSpecificExitCode;
  const char* logged;
  const char* lastEnd;  // in the run record, once the start failed
};

TEST_F(Launcher, ReadySignalHoldsTheStartUntilJavaSaysSoOrFailsIt) {
  const ReadyCase cases[] = {
      {"Java says it is ready", "ChannelReady", NO_ERROR, 0, "Java says it is ready", ""},
      {"a java.exe that runs the JVM as its child", "ShimChannelReady", NO_ERROR, 0, "Java says it is ready", ""},
      {"Java never says so", "Channel", ERROR_SERVICE_REQUEST_TIMEOUT, 0, "did not say it is ready within 1 s",
       "start-timeout"},
      {"Java ends before", "Exit3", ERROR_SERVICE_SPECIFIC_ERROR, 3, "before it said it is ready", "failed-start"},
  };
  for (const ReadyCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-ready");
    service.installByHand();
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir),
                                     {{L"Ready", text(L"signal")},
                                      {L"StartupTimeoutSeconds", number(1)},
                                      {L"StopTimeoutSeconds", number(1)},
                                      {L"RestartDelaySeconds", number(0)}}});
    const SERVICE_STATUS_PROCESS started = service.start();
    const std::optional<Record> record = waitForRecord(jdk, className);
    ASSERT_TRUE(record) << c.what << ": Java was not started";
    ProcessWatch java(record->pid);
    if (c.win32ExitCode == NO_ERROR) {
      EXPECT_EQ(started.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << c.what << ": " << describe(started);
      EXPECT_EQ(recordItem(runRecord(service.name()), "Ready"), "yes") << c.what << ": Java's word is not in the record";
      ASSERT_TRUE(service.stop());
    }
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    if (c.win32ExitCode != NO_ERROR) {
      EXPECT_NE(started.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING))
          << c.what << ": the service ran without Java's word";
      EXPECT_EQ(stopped.dwWin32ExitCode, c.win32ExitCode) << c.what << ": " << describe(stopped);
      EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.serviceSpecificExitCode) << c.what << ": " << describe(stopped);
      EXPECT_EQ(startTimes(jdk, className).size(), 1u) << c.what << ": a failed start was restarted";
      EXPECT_EQ(recordItem(runRecord(service.name()), "LastEnd"), c.lastEnd) << c.what;
    }
    EXPECT_TRUE(java.endsWithin(kServiceTimeoutMs)) << c.what << ": Java outlived the service";
    const std::string log = readFile(utf8(logPath(workDir + L"\\logs", service.name(), "vokel")));
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": the launcher's log lacks [" << c.logged << "]:\n"
                                                     << log;
  }
}

struct StopCase {
  const char* what;
  const char* simpleName;
  vokel::StoredValues settings;
  bool endsByItself;  // else Ctrl+C reaches it
  const char* logged;
};

TEST_F(Launcher, StopReachesJavasListenerFirstAndMoreTimeIsGivenUpToTheCap) {
  const StopCase cases[] = {
      {"Java ends at the stop", "ChannelListener", {}, true, "Java ended after the stop request in "},
      {"Java asks for more time than the stop timeout and ends within it",
       "ChannelListenerMoreTime4000",
       {},
       true,
       "Java asks for 4000 ms more to stop: it is given up to 5000 ms in all"},
      {"more time is capped by StopTimeoutMaxSeconds",
       "ChannelListenerMoreTime8000",
       {{L"StopTimeoutMaxSeconds", number(2)}},
       false,
       "it is given up to 2000 ms in all"},
      {"Java ignores the stop and Ctrl+C", "ChannelListenerIgnoreDeaf", {}, false, "Java ended by force after "},
  };
  for (const StopCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-listener");
    service.installByHand();
    vokel::StoredValues settings = c.settings;
    settings[L"StopTimeoutSeconds"] = number(1);
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir), settings});
    ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << c.what;
    ASSERT_TRUE(waitForRecord(jdk, className)) << c.what;
    ASSERT_NE(waitForText(recordPath(jdk, className), "channel connected").find("channel connected"),
              std::string::npos)
        << c.what << ": Java did not connect to the channel:\n" << readFile(utf8(recordPath(jdk, className)));
    const std::wstring log = logPath(workDir + L"\\logs", service.name(), "vokel");
    ASSERT_NE(waitForText(log, "Java listens for the stop").find("Java listens for the stop"), std::string::npos)
        << c.what << ": the launcher did not hear of the listener";
    ASSERT_TRUE(service.stop());
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << c.what << ": " << describe(stopped);
    const std::optional<Record> record = readRecord(jdk, className);
    EXPECT_TRUE(record->noted("heard stop operator")) << c.what << ": the listener did not hear the stop:\n"
                                                      << record->content;
    EXPECT_EQ(record->noted("ends after the stop"), c.endsByItself) << c.what << ":\n" << record->content;
    EXPECT_EQ(record->interrupted, !c.endsByItself) << c.what << ": Ctrl+C came "
                                                    << (c.endsByItself ? "although Java ended" : "not at all");
    const std::string text = readFile(utf8(log));
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << ": the launcher's log lacks [" << c.logged
                                                      << "]:\n" << text;
    EXPECT_NE(text.find("stop sent to Java's stop listener (operator)"), std::string::npos) << c.what << ":\n" << text;
  }
}

TEST_F(Launcher, ControlTwoHundredDumpsJavasThreadsIntoItsOutputLog) {
  const std::string className = uniqueClass("Wait");
  const std::wstring workDir = scratch.folder(L"work dir");
  LauncherService service("zav-launcher-dump");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir), {{L"StopTimeoutSeconds", number(1)}}});
  ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const std::optional<Record> record = waitForRecord(jdk, className);
  ASSERT_TRUE(record);
  ProcessWatch java(record->pid);
  {
    // Any local user may send it: a loop of them gets one dump in ten seconds.
    ScHandle handle(openService(service.manager(), service.name()));
    SERVICE_STATUS status;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(ControlService(handle.get(), vokel::kThreadDumpControl, &status)) << GetLastError();
    }
  }
  const std::wstring out = logPath(workDir + L"\\logs", service.name(), "out");
  const std::wstring launcherLog = logPath(workDir + L"\\logs", service.name(), "vokel");
  std::string dump;
  std::string log;
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    dump = readFile(utf8(out));
    log = readFile(utf8(launcherLog));
    if (dump.find("Full thread dump") != std::string::npos || log.find("did not take Ctrl+Break") != std::string::npos) {
      break;
    }
    Sleep(kPollMs);
  }
  // Wine's console raises no Ctrl+Break (see LauncherThreadDump); on Windows the dump is there.
  if (log.find("did not take Ctrl+Break") == std::string::npos) {
    EXPECT_NE(dump.find("Full thread dump"), std::string::npos)
        << "no thread dump in " << utf8(out) << ":\n" << dump << "\nthe launcher's log:\n" << log;
  }
  EXPECT_TRUE(java.running()) << "a thread dump ended Java";
  EXPECT_EQ(queryStatus(ScHandle(openService(service.manager(), service.name())).get()).dwCurrentState,
            static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(service.stop());
  service.waitUntilStopped();
  log = readFile(utf8(launcherLog));
  size_t dumps = 0;
  for (size_t at = log.find("thread dump requested"); at != std::string::npos;
       at = log.find("thread dump requested", at + 1)) {
    ++dumps;
  }
  EXPECT_EQ(dumps, 1u) << "more than one thread dump within ten seconds:\n" << log;
  for (const char* expected : {"thread dump refused: at most one is taken each 10 s",
                               "2 thread dump request(s) refused since the last dump taken"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << "the launcher's log lacks [" << expected << "]:\n" << log;
  }
}

// Wine's console raises Ctrl+C alone, so the Ctrl+Break is seen as the
// launcher sends it: to the console of Java, which shares it with no one
// but the launcher.
TEST_F(Launcher, ThreadDumpIsCtrlBreakToJavasConsoleAlone) {
  static const bool patched =
      (interposer::installOnly(GetModuleHandleW(nullptr), {"GenerateConsoleCtrlEvent"}), true);
  ASSERT_TRUE(patched);
  vokel::Launch launch;
  launch.java = jdk.java;
  const std::string className = uniqueClass("Wait");
  launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
  launch.workingDir = scratch.path();
  vokel::JavaProcess java;
  ASSERT_FALSE(vokel::startJava(L"dump test", launch, false, &java)) << "the test's Java did not start";
  ASSERT_TRUE(waitForRecord(jdk, className));
  interposer::reset();
  java.requestThreadDump();
  std::vector<std::string> events;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("GenerateConsoleCtrlEvent(", 0) == 0) events.push_back(call);
  }
  ASSERT_EQ(events.size(), 1u) << "no Ctrl+Break was sent";
  const std::string expected = "GenerateConsoleCtrlEvent(" + std::to_string(CTRL_BREAK_EVENT) + ",0,console=";
  EXPECT_EQ(events[0].compare(0, expected.size(), expected), 0) << events[0];
  std::set<std::string> console;
  std::string ids = events[0].substr(expected.size(), events[0].size() - expected.size() - 1);
  for (size_t start = 0; start < ids.size();) {
    size_t end = ids.find(' ', start);
    if (end == std::string::npos) end = ids.size();
    console.insert(ids.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(console, (std::set<std::string>{std::to_string(java.id()), std::to_string(GetCurrentProcessId())}))
      << "Ctrl+Break went to another console than Java's: " << events[0];
  EXPECT_FALSE(java.waitForEnd(0)) << "Ctrl+Break ended Java";
  interposer::reset();
  java.end();
}

// The record of the Java started as `pid`, once that one has written it.
std::optional<Record> waitForRecordOf(const FakeJdk& jdk, const std::string& className, DWORD pid) {
  for (DWORD waited = 0; waited < kServiceTimeoutMs; waited += kPollMs) {
    std::optional<Record> record = readRecord(jdk, className);
    if (record && record->pid == pid) return record;
    Sleep(kPollMs);
  }
  return std::nullopt;
}

// The next Java must get Ctrl+C after a thread dump, and be created as the
// first was. Windows passes the "ignore Ctrl+C" attribute of
// SetConsoleCtrlHandler(nullptr, TRUE) on to child processes: the
// interposer keeps it as Windows does and records what each child inherits.
TEST_F(Launcher, JavaStartedAfterAThreadDumpIsCreatedAsTheFirstAndGetsCtrlC) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr),
                                                       {"SetConsoleCtrlHandler", "CreateProcessW",
                                                        "GenerateConsoleCtrlEvent"}),
                               true);
  ASSERT_TRUE(patched);
  vokel::Launch launch;
  launch.java = jdk.java;
  const std::string className = uniqueClass("Wait");
  launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
  launch.workingDir = scratch.path();
  interposer::reset();
  for (int run = 0; run < 2; ++run) {
    vokel::JavaProcess java;
    ASSERT_FALSE(vokel::startJava(L"dump test", launch, false, &java)) << "the test's Java did not start";
    ASSERT_TRUE(waitForRecordOf(jdk, className, java.id())) << "run " << run;
    if (run == 0) {
      java.requestThreadDump();
      java.end();
      ASSERT_TRUE(java.waitForEnd(kServiceTimeoutMs));
      continue;
    }
    ASSERT_TRUE(java.askToEnd(kServiceTimeoutMs)) << "Ctrl+C was not sent: " << GetLastError();
    EXPECT_TRUE(java.waitForEnd(kServiceTimeoutMs)) << "the Java started after a thread dump ignored Ctrl+C";
    const std::optional<Record> record = readRecord(jdk, className);
    EXPECT_TRUE(record && record->interrupted) << "the Java started after a thread dump got no Ctrl+C";
    java.end();
  }
  std::vector<std::string> created;
  for (const std::string& call : interposer::calls()) {
    if (call.rfind("CreateProcessW(", 0) == 0) created.push_back(call);
  }
  interposer::reset();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1], created[0]) << "the Java started after a thread dump is created otherwise than the first";
  EXPECT_THAT(created[1], ::testing::HasSubstr("ignores-ctrl-c=0"));
}

// A stop that comes before Java has a console (a moment after its start)
// finds no console to attach to; the Ctrl+C waits for it. Wine gives a new
// process its console at once, so the failed attach is injected.
TEST_F(Launcher, CtrlCWaitsForTheConsoleOfAJavaJustStarted) {
  static const bool patched = (interposer::installOnly(GetModuleHandleW(nullptr), {"AttachConsole"}), true);
  ASSERT_TRUE(patched);
  vokel::Launch launch;
  launch.java = jdk.java;
  const std::string className = uniqueClass("Wait");
  launch.commandLine = L"\"" + jdk.java + L"\" " + wide(className);
  launch.workingDir = scratch.path();
  vokel::JavaProcess java;
  ASSERT_FALSE(vokel::startJava(L"early stop test", launch, false, &java)) << "the test's Java did not start";
  ASSERT_TRUE(waitForRecordOf(jdk, className, java.id()));
  interposer::reset();
  interposer::failCall("AttachConsole", ERROR_INVALID_HANDLE);
  interposer::failCall("AttachConsole", ERROR_INVALID_HANDLE);
  EXPECT_TRUE(java.askToEnd(kServiceTimeoutMs)) << "Ctrl+C did not wait for Java's console";
  EXPECT_EQ(interposer::callCount("AttachConsole"), 3);
  interposer::reset();
  EXPECT_TRUE(java.waitForEnd(kServiceTimeoutMs)) << "Java did not end at Ctrl+C";
  const std::optional<Record> record = readRecord(jdk, className);
  EXPECT_TRUE(record && record->interrupted) << "Java got no Ctrl+C";
  java.end();
}

struct RestartedStopCase {
  const char* what;
  const char* simpleName;
  vokel::StoredValues settings;
  bool dump;  // else Java hangs in its first run
};

// End to end: after a thread dump or a hang, the Java started again still
// gets Ctrl+C at the stop, so its shutdown hooks run.
TEST_F(Launcher, JavaRestartedAfterAThreadDumpOrAHangGetsCtrlCAtTheStop) {
  const RestartedStopCase cases[] = {
      {"thread dump, restart, stop", "Wait", {}, true},
      {"hang, restart, stop",
       "ChannelHangFirst",
       {{L"PingSeconds", number(1)}, {L"PingTimeoutSeconds", number(1)}},
       false},
  };
  for (const RestartedStopCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-restop");
    service.installByHand();
    vokel::StoredValues settings = c.settings;
    settings[L"Restart"] = text(L"always");
    settings[L"RestartDelaySeconds"] = number(0);
    settings[L"StopTimeoutSeconds"] = number(10);
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir), settings});
    ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << c.what;
    const std::optional<Record> first = waitForRecord(jdk, className);
    ASSERT_TRUE(first) << c.what;
    const std::wstring log = logPath(workDir + L"\\logs", service.name(), "vokel");
    if (c.dump) {
      ScHandle handle(openService(service.manager(), service.name()));
      SERVICE_STATUS status;
      ASSERT_TRUE(ControlService(handle.get(), vokel::kThreadDumpControl, &status)) << c.what << ": " << GetLastError();
      ASSERT_NE(waitForText(log, "thread dump requested").find("thread dump requested"), std::string::npos) << c.what;
      ProcessWatch(first->pid).kill();
    }
    std::optional<Record> second;
    for (DWORD waited = 0; waited < kServiceTimeoutMs && !second; waited += kPollMs) {
      const std::optional<Record> record = readRecord(jdk, className);
      if (record && record->pid != first->pid) second = record;
      if (!second) Sleep(kPollMs);
    }
    ASSERT_TRUE(second) << c.what << ": Java was not started again:\n" << readFile(utf8(log));
    ProcessWatch java(second->pid);
    ASSERT_TRUE(service.stop()) << c.what;
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << c.what << ": " << describe(stopped);
    EXPECT_TRUE(java.endsWithin(kServiceTimeoutMs)) << c.what;
    EXPECT_TRUE(readRecord(jdk, className)->interrupted) << c.what << ": the Java started again got no Ctrl+C";
    const std::string text = readFile(utf8(log));
    EXPECT_NE(text.find("Java ended after Ctrl+C"), std::string::npos) << c.what << ":\n" << text;
  }
}

// A ping answered "unhealthy" while Java starts (its health check not yet
// healthy) must not end the Java that then says it is ready: pings begin
// once the start is confirmed.
TEST_F(Launcher, PingsBeginOnceTheStartIsConfirmed) {
  const std::string className = uniqueClass("ChannelReadyLate2500");
  const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
  LauncherService service("zav-launcher-verdict");
  service.installByHand();
  writeProperties(service.name(), {className, std::nullopt, utf8(workDir),
                                   {{L"Ready", text(L"signal")},
                                    {L"PingSeconds", number(1)},
                                    {L"PingTimeoutSeconds", number(5)},
                                    {L"StopTimeoutSeconds", number(1)}}});
  ASSERT_EQ(service.start().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const std::optional<Record> record = waitForRecord(jdk, className);
  ASSERT_TRUE(record);
  ProcessWatch java(record->pid);
  const std::wstring log = logPath(workDir + L"\\logs", service.name(), "vokel");
  // A ping after the start, answered healthy.
  ASSERT_NE(waitForText(recordPath(jdk, className), "heard ping 1").find("heard ping 1"), std::string::npos)
      << readFile(utf8(log));
  EXPECT_TRUE(readRecord(jdk, className)->noted("says ready")) << "a ping came before the start was confirmed";
  Sleep(1000);
  EXPECT_TRUE(java.running()) << "Java was ended for what it answered while it started:\n" << readFile(utf8(log));
  ASSERT_TRUE(service.stop());
  service.waitUntilStopped();
  EXPECT_EQ(readFile(utf8(log)).find("Java hangs"), std::string::npos) << readFile(utf8(log));
  EXPECT_EQ(recordItem(runRecord(service.name()), "LastEnd"), "stopped");
}

struct HangCase {
  const char* what;
  const char* simpleName;
  const char* logged;
};

TEST_F(Launcher, HungJavaIsDumpedEndedAndRestarted) {
  const HangCase cases[] = {
      {"no answer to a ping", "ChannelHang", "Java hangs: Java did not answer ping 1 within 1 s"},
      {"an unhealthy answer", "ChannelUnhealthy", "Java hangs: Java reports itself unhealthy: disk full"},
  };
  for (const HangCase& c : cases) {
    const std::string className = uniqueClass(c.simpleName);
    const std::wstring workDir = scratch.folder(wide(uniqueName("work")));
    LauncherService service("zav-launcher-hang");
    service.installByHand();
    writeProperties(service.name(), {className, std::nullopt, utf8(workDir),
                                     {{L"PingSeconds", number(1)},
                                      {L"PingTimeoutSeconds", number(1)},
                                      {L"RestartDelaySeconds", number(0)},
                                      {L"RestartMaxPerHour", number(1)}}});
    service.start();
    // Restarted once, found hung again, and the hourly cap stops the service.
    const SERVICE_STATUS_PROCESS stopped = service.waitUntilStopped();
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what << ": " << describe(stopped);
    EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR))
        << c.what << ": a hang is a failure: " << describe(stopped);
    EXPECT_EQ(startTimes(jdk, className).size(), 2u) << c.what << ": a hung Java was not restarted";
    EXPECT_EQ(recordItem(runRecord(service.name()), "LastEnd"), "hung") << c.what << ": the record tells no hang";
    const std::wstring logs = workDir + L"\\logs";
    const std::string log = readFile(utf8(logPath(logs, service.name(), "vokel")));
    for (const char* expected : {c.logged, "thread dump requested", "restarting Java in 0 ms"}) {
      EXPECT_NE(log.find(expected), std::string::npos) << c.what << ": the launcher's log lacks [" << expected
                                                       << "]:\n" << log;
    }
    EXPECT_TRUE(readRecord(jdk, className)->noted("heard ping 1")) << c.what;
  }
}

}  // namespace
