// The files an administrator's tool reads where a service's account may
// write: the output log that threaddump reads (a link, a junction or an
// object-manager link in the service's log folder is never followed), and
// the launcher found beside the jar, which only administrators may change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "interposer.h"
#include "jni_double.h"
#include "zav_module.h"

using namespace zav_test;
using jni_double::Args;
using jni_double::Vm;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr DWORD kLinkWaitMs = 30000;
constexpr DWORD kPollMs = 100;
constexpr jint kRefused = ERROR_BAD_PATHNAME;
constexpr size_t kMostRead = 8u << 20;

using ReadLogNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jlong, jobject);
using ProblemNative = jstring(JNICALL*)(JNIEnv*, jclass, jstring, jintArray);

std::string unixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
  const std::string result = name != nullptr ? name : "";
  if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Makes `link` a Unix symbolic link to `target` with ln -s, as anyone with a
// shell on the machine would (Wine's CreateSymbolicLinkW makes none); true
// once it is there. Wine shows one to a file as a plain file (only its final
// path gives it away) and one to a folder as a reparse point.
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
  const BOOL started =
      CreateProcessW(ln, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  HeapFree(GetProcessHeap(), 0, ln);
  if (!started) return false;
  // Wine gives no handle of a Unix process: the link is waited for.
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  for (DWORD waited = 0; waited < kLinkWaitMs; waited += kPollMs) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(kPollMs);
  }
  return false;
}

void writeFile(const std::wstring& path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the test could not write " << utf8(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string contentOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  std::string text(4096, '\0');
  DWORD got = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(file);
  text.resize(got);
  return text;
}

class ReadLog : public ::testing::Test {
 protected:
  void SetUp() override {
    interposer::reset();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = std::wstring(temp) + wide(uniqueName("zav-logs"));
    logs = root + L"\\logs";
    elsewhere = root + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    log = logs + L"\\svc.out.log";
    secret = elsewhere + L"\\secret.txt";
    writeFile(secret, "the administrator's own file");
  }
  void TearDown() override {
    interposer::reset();
    for (const std::wstring& file : {log, secret, elsewhere + L"\\svc.out.log"}) DeleteFileW(file.c_str());
    RemoveDirectoryW(log.c_str());
    for (const std::wstring& folder : {logs, elsewhere, root}) {
      if (!RemoveDirectoryW(folder.c_str())) DeleteFileW(folder.c_str());
    }
  }

  // The native's code; what it handed the sink in `delivered`, "size:bytes".
  jint read(const std::wstring& path, jlong offset) {
    jni_double::JavaClass& sinkClass = vm.defineClass("com/tobrinel/zav/win32/ServiceManager$LogSink");
    sinkClass.method("read", "(J[B)V", [this](Vm& v, jobject, const Args& args) {
      delivered.push_back(std::to_string(args[0].j) + ":" + v.bytes(args[1].l));
      return jni_double::voidValue();
    });
    jobject sink = vm.newObject(sinkClass);
    return vm.invoke([&] { return readLog_(vm.env(), cls, vm.str(utf8(path)), offset, sink); });
  }

  Vm vm;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  ReadLogNative readLog_ = native<ReadLogNative>("ServiceManager", "_readLog", 24);
  std::vector<std::string> delivered;
  std::wstring root;
  std::wstring logs;
  std::wstring elsewhere;
  std::wstring log;
  std::wstring secret;
};

TEST_F(ReadLog, ReadsWhatFollowsTheOffsetAndTellsTheSize) {
  EXPECT_EQ(read(log, 0), static_cast<jint>(ERROR_FILE_NOT_FOUND)) << "no log yet";
  writeFile(log, "before\r\n");
  EXPECT_EQ(read(log, INT64_MAX), 0);
  writeFile(log, "Full thread dump\r\n", OPEN_ALWAYS);
  EXPECT_EQ(read(log, 8), 0);
  EXPECT_EQ(read(log, 40), 0) << "an offset past the end, as after a rotation";
  EXPECT_EQ(delivered, (std::vector<std::string>{"8:", "26:Full thread dump\r\n", "26:"}));
}

// The launcher writes logs deeper than MAX_PATH; the tools read and delete them.
TEST_F(ReadLog, ReadsAndDeletesALogDeeperThanMaxPath) {
  std::wstring deep = logs;
  std::vector<std::wstring> made;
  while (deep.size() < MAX_PATH) {
    deep += L"\\" + std::wstring(100, L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    made.push_back(deep);
  }
  const std::wstring deepLog = deep + L"\\svc.out.log";
  writeFile(L"\\\\?\\" + deepLog, "deep\r\n");
  EXPECT_EQ(read(deepLog, 0), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"6:deep\r\n"}));
  using DeleteNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
  DeleteNative deleteIn = native<DeleteNative>("ServiceManager", "_deleteInFolder", 16);
  EXPECT_EQ(vm.invoke([&] { return deleteIn(vm.env(), cls, vm.str(utf8(deep)), vm.str("svc.out.log")); }), 0);
  EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + deepLog).c_str()), INVALID_FILE_ATTRIBUTES) << "not deleted";
  DeleteFileW((L"\\\\?\\" + deepLog).c_str());
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) RemoveDirectoryW((L"\\\\?\\" + *folder).c_str());
}

// Another process moves the folder above the log folder while the log is
// opened and puts a folder with a log of its own where it was: the log is
// opened in the held folder, not by its path again. Wine moves a folder with
// an open folder below it; Windows moves one whose hold it does not count
// (one held without a right to traverse or list it).
TEST_F(ReadLog, TheLogIsOpenedInTheHeldFolderNotByItsPath) {
  writeFile(log, "the service's log\r\n");
  const std::wstring moved = root + L"-moved";
  interposer::beforeOpening(L"\\svc.out.log", [&] {
    ASSERT_TRUE(MoveFileExW(root.c_str(), moved.c_str(), 0)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    writeFile(log, "planted\r\n");
  });
  read(log, 0);
  for (const std::string& got : delivered) EXPECT_THAT(got, Not(HasSubstr("planted")));
  DeleteFileW((moved + L"\\logs\\svc.out.log").c_str());
  DeleteFileW((moved + L"\\elsewhere\\secret.txt").c_str());
  for (const wchar_t* folder : {L"\\logs", L"\\elsewhere", L""}) RemoveDirectoryW((moved + folder).c_str());
}

// Windows counts an open of a folder in the check of sharing only with a
// right to read, write, traverse or delete: the held log folder cannot be
// moved away while the log is opened.
TEST_F(ReadLog, TheLogFolderIsHeldWhileTheLogIsOpened) {
  writeFile(log, "the service's log\r\n");
  BOOL moved = TRUE;
  DWORD error = 0;
  interposer::beforeOpening(L"\\svc.out.log", [&] {
    moved = MoveFileExW(logs.c_str(), (root + L"\\moved").c_str(), 0);
    error = GetLastError();
  });
  EXPECT_EQ(read(log, 0), 0);
  EXPECT_FALSE(moved) << "the held folder was moved";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (moved) MoveFileExW((root + L"\\moved").c_str(), logs.c_str(), 0);
}

// Wine keeps no reparse points on files: the tag is injected.
TEST_F(ReadLog, ReadsALogBehindAReparsePointThatIsNoLink) {
  writeFile(log, "deduplicated\r\n");
  interposer::pretendReparseTag(L"\\\\?\\" + log, IO_REPARSE_TAG_DEDUP);
  EXPECT_EQ(read(log, 0), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"14:deduplicated\r\n"}));
}

TEST_F(ReadLog, ReadsAtMostEightMiBInOneCall) {
  writeFile(log, std::string(kMostRead + 4096, 'x'));
  ASSERT_EQ(read(log, 0), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].size(), std::to_string(kMostRead + 4096).size() + 1 + kMostRead);
}

// What the service's account may put in its own log folder. Wine shows a
// link to a file (by its final path) and one to a folder (as a reparse
// point); an object-manager link behind a junction, and a device or pipe it
// leads to, are injected as Windows answers for them.
TEST_F(ReadLog, NothingButAFileDirectlyInTheFolderIsRead) {
  struct Case {
    const char* what;
    bool injected;
    std::function<void()> plant;
    jint status = kRefused;
  };
  const std::vector<Case> cases = {
      {"the log a link to another file", false, [&] { ASSERT_TRUE(plantLink(log, secret)); }},
      {"the log another name of a file", false, [&] { ASSERT_TRUE(CreateHardLinkW(log.c_str(), secret.c_str(), nullptr)); }},
      {"the log folder a link to another folder", false,
       [&] {
         writeFile(elsewhere + L"\\svc.out.log", "elsewhere");
         ASSERT_TRUE(RemoveDirectoryW(logs.c_str()));
         ASSERT_TRUE(plantLink(logs, elsewhere));
       }},
      // Windows, as Wine, opens no folder without FILE_FLAG_BACKUP_SEMANTICS.
      {"the log a folder", false, [&] { ASSERT_TRUE(CreateDirectoryW(log.c_str(), nullptr)); },
       static_cast<jint>(ERROR_ACCESS_DENIED)},
      {"an object-manager link leading out of the folder", true,
       [&] {
         writeFile(log, "planted");
         interposer::pretendFinalPath(L"\\\\?\\" + log, L"\\\\?\\C:\\windows\\win.ini");
       }},
      {"the log a symbolic link (a name surrogate)", true,
       [&] {
         writeFile(log, "planted");
         interposer::pretendReparseTag(L"\\\\?\\" + log, IO_REPARSE_TAG_SYMLINK);
       }},
      {"a device or pipe", true,
       [&] {
         writeFile(log, "planted");
         interposer::failCall("GetFileType", ERROR_SUCCESS, 0);
       }},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    delivered.clear();
    c.plant();
    EXPECT_EQ(read(log, 0), c.status) << c.what << (c.injected ? " (injected)" : "");
    EXPECT_TRUE(delivered.empty()) << c.what << ": read " << (delivered.empty() ? "" : delivered[0]);
  }
}

// remove --purge: each log file deleted through its handle in the held
// folder; what a link leads to is never deleted. Wine shows a Unix link to a
// file as a plain file whose final path is the target's, so it is refused
// here; Windows opens the link itself and deletes it.
TEST_F(ReadLog, PurgeDeletesOnlyFilesDirectlyInTheFolder) {
  using DeleteNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
  DeleteNative deleteIn = native<DeleteNative>("ServiceManager", "_deleteInFolder", 16);
  auto remove = [&](const std::wstring& folder, const std::string& name) {
    return vm.invoke([&] { return deleteIn(vm.env(), cls, vm.str(utf8(folder)), vm.str(name)); });
  };
  writeFile(log, "log");
  EXPECT_EQ(remove(logs, "svc.out.log"), 0);
  EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES) << "the log is still there";
  EXPECT_EQ(remove(logs, "svc.out.log"), static_cast<jint>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(remove(logs, "..\\elsewhere\\secret.txt"), static_cast<jint>(ERROR_INVALID_NAME));
  EXPECT_EQ(remove(logs, "svc.out.log:stream"), static_cast<jint>(ERROR_INVALID_NAME));

  ASSERT_TRUE(plantLink(logs + L"\\svc.err.log", secret));
  EXPECT_NE(remove(logs, "svc.err.log"), 0);
  EXPECT_EQ(contentOf(secret), "the administrator's own file") << "what a link leads to was deleted";
  DeleteFileW((logs + L"\\svc.err.log").c_str());

  // A folder swapped for a link to another after it was checked.
  const std::wstring swapped = root + L"\\swapped";
  writeFile(elsewhere + L"\\svc.out.log", "elsewhere");
  ASSERT_TRUE(plantLink(swapped, elsewhere));
  EXPECT_EQ(remove(swapped, "svc.out.log"), kRefused);
  EXPECT_EQ(contentOf(elsewhere + L"\\svc.out.log"), "elsewhere") << "deleted through a linked folder";
  if (!RemoveDirectoryW(swapped.c_str())) DeleteFileW(swapped.c_str());
}

// The user this test runs as, as a SID's text.
std::string selfSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  CloseHandle(token);
  wchar_t* sidText = nullptr;
  if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sidText)) return "";
  const std::string sid = utf8(sidText);
  LocalFree(sidText);
  return sid;
}

// A definition file with secrets. Wine keeps no lists on files: the list
// each file is given is read back from the recorded SetSecurityInfo call.
TEST_F(ReadLog, PrivateFileIsWrittenWithTheWritersListAloneOrRefused) {
  using WriteNative = jint(JNICALL*)(JNIEnv*, jclass, jstring, jstring);
  WriteNative writePrivate = native<WriteNative>("ServiceManager", "_writePrivateFile", 16);
  auto write = [&](const std::wstring& path, const std::string& text) {
    return vm.invoke([&] { return writePrivate(vm.env(), cls, vm.str(utf8(path)), vm.str(text)); });
  };
  const std::string protectedList = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + selfSid() + ")";
  const std::wstring fresh = logs + L"\\fresh.json";
  const std::wstring there = logs + L"\\there.json";
  writeFile(there, "an older and longer file that others could read");
  // Wine keeps no owners on files: each file's owner is pretended.
  const std::string ownList = "O:" + selfSid() + protectedList;
  for (const std::wstring& path : {fresh, there}) {
    interposer::reset();
    interposer::pretendSecurityOf(there, ownList);
    EXPECT_EQ(write(path, "{\"password\": \"hunter2\"}\n"), 0) << utf8(path);
    EXPECT_EQ(contentOf(path), "{\"password\": \"hunter2\"}\n") << utf8(path);
    std::vector<std::string> set;
    for (const std::string& call : interposer::calls()) {
      if (call.rfind("SetSecurityInfo(", 0) == 0) set.push_back(call);
    }
    ASSERT_EQ(set.size(), 1u) << utf8(path) << ": its list is set through the handle written with";
    EXPECT_THAT(set[0], HasSubstr(protectedList)) << utf8(path);
  }

  // A link planted where the file is to be (Wine shows a Unix link to a
  // file by its final path alone), and a list that cannot be set (injected).
  const std::wstring link = logs + L"\\link.json";
  ASSERT_TRUE(plantLink(link, secret));
  EXPECT_EQ(write(link, "secrets"), kRefused);
  EXPECT_EQ(contentOf(secret), "the administrator's own file") << "written through the link";
  interposer::reset();
  interposer::pretendSecurityOf(there, ownList);
  interposer::failCall("SetSecurityInfo", ERROR_ACCESS_DENIED);
  EXPECT_EQ(write(there, "secrets"), static_cast<jint>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(contentOf(there), "{\"password\": \"hunter2\"}\n") << "a file that could not be secured was written";

  // A file another user made beforehand keeps its owner, who may give
  // itself read once the secrets are in; a stream of such a file shares
  // its owner and list.
  struct Refused {
    const char* what;
    std::wstring path;
    std::string owner;
    jint status;
  };
  const Refused refused[] = {
      {"a file another user owns", there, "S-1-5-21-1-2-3-1001", static_cast<jint>(ERROR_INVALID_OWNER)},
      {"a file Users own", there, "BU", static_cast<jint>(ERROR_INVALID_OWNER)},
      {"a stream of a file", there + L":secrets", selfSid(), static_cast<jint>(ERROR_INVALID_NAME)},
  };
  for (const Refused& r : refused) {
    interposer::reset();
    interposer::pretendSecurityOf(there, "O:" + r.owner + "D:(A;;FA;;;WD)");
    EXPECT_EQ(write(r.path, "secrets"), r.status) << r.what;
    EXPECT_EQ(contentOf(there), "{\"password\": \"hunter2\"}\n") << r.what << ": written";
  }
  interposer::reset();
  interposer::pretendSecurityOf(there, "O:BAD:(A;;FA;;;WD)");
  EXPECT_EQ(write(there, "{}"), 0) << "a file Administrators own";
  for (const std::wstring& path : {fresh, there, link}) DeleteFileW(path.c_str());
}

TEST(AdminOnlyLauncher, TheInstallersOwnFolderIsRefusedBesideTheJar) {
  Vm vm;
  jclass cls = static_cast<jclass>(vm.newObject(vm.defineClass("com/tobrinel/zav/win32/ServiceManager")));
  ProblemNative launcherProblem = native<ProblemNative>("ServiceManager", "_launcherProblem", 16);
  ProblemNative adminOnly = native<ProblemNative>("ServiceManager", "_adminOnlyProblem", 16);
  auto check = [&](ProblemNative problemOf, const std::wstring& path) {
    jintArray result = static_cast<jintArray>(vm.array('I', {0}));
    jstring text = vm.invoke([&] { return problemOf(vm.env(), cls, vm.str(utf8(path)), result); });
    EXPECT_EQ(vm.elements(result).at(0), 0);
    return text == nullptr ? std::string() : vm.text(text);
  };
  // The user this test runs as, an administrator as the one who installs.
  const std::string self = selfSid();
  ASSERT_FALSE(self.empty());

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + wide(uniqueName("zav-jar"));
  const std::wstring launcher = folder + L"\\vokel.exe";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  writeFile(launcher, "MZ");

  // Wine keeps no owners or lists on files: each is injected.
  // The folders above the launcher's are given `above` when it is set.
  const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
  const std::string adminsAlone = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
  struct Case {
    const char* what;
    std::string sddl;
    bool besideJar;  // taken beside the jar too, not only when named
    std::string above;
  };
  const Case cases[] = {
      {"a folder of the administrators alone", adminsAlone, true, ""},
      {"the installer's own folder", "O:" + self + "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + self + ")", false, ""},
      {"a folder the installer may write", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;" + self + ")", false, ""},
      // Whoever may delete a child of a folder above, or own it, may move
      // the launcher's folder away and put one of its own in its place.
      {"below a folder the installer may delete children of", adminsAlone, false,
       "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200e9;;;" + self + ")"},
      {"below a folder the installer owns", adminsAlone, false, "O:" + self + "D:P(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"below a folder Users may delete", adminsAlone, false, "O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)(A;;SD;;;BU)"},
      // As a drive's root: everyone may add folders, which moves none.
      {"below a folder Users may add to", adminsAlone, true, "O:SYD:P(A;;FA;;;SY)(A;;0x1200af;;;AU)"},
  };
  for (const Case& c : cases) {
    interposer::reset();
    interposer::pretendSecurity(c.above.empty() ? c.sddl : c.above);
    interposer::pretendSecurityOf(folder, c.sddl);
    interposer::pretendSecurityOf(launcher, c.sddl);
    EXPECT_EQ(check(launcherProblem, launcher), "") << c.what << ": a launcher named explicitly";
    const std::string problem = check(adminOnly, launcher);
    if (c.besideJar) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_THAT(problem, HasSubstr("The launcher " + utf8(launcher) + " is refused")) << c.what;
    }
  }
  interposer::reset();
  DeleteFileW(launcher.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
