// zav.cmd, the zip's way to run zav.jar, under Wine's cmd with the tests'
// java.exe: which Java it finds, what it says when there is none, that every
// argument reaches Java as typed and Java's exit code comes back, and the
// class-data sharing options it adds for a Java that can use them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zav_module.h"

using namespace zav_test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr DWORD kNoJava = 9009;
// The class zav.cmd runs once to make the class-data sharing archive.
constexpr const char* kTraining = "com.tobrinel.zav.cli.ClassDataTraining";

void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

void writeText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the test could not write " << utf8(path);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}


// A folder with blanks in its name holding zav.cmd and a zav.jar, and two
// JDK-like folders with the tests' java.exe.
class ZavCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = std::wstring(temp) + L"zav cmd " + wide(uniqueName("test"));
    CreateDirectoryW(root.c_str(), nullptr);
    zip = root + L"\\zav 1.0";
    CreateDirectoryW(zip.c_str(), nullptr);
    const std::wstring built = wide(programFolder()) + L"zavcmd\\zav.cmd";
    ASSERT_TRUE(CopyFileW(built.c_str(), (zip + L"\\zav.cmd").c_str(), FALSE)) << "no zav.cmd at " << utf8(built);
    writeText(zip + L"\\zav.jar", "not read by the tests' java.exe");
    jdk = makeJdk(L"jdk home");
    pathJdk = makeJdk(L"jdk on path");
    localAppData = root + L"\\local app data";
    CreateDirectoryW(localAppData.c_str(), nullptr);
    // Wine's whoami shows no groups, so the tests' java.exe stands in for it,
    // answering with the level ZAV_TEST_WHOAMI names. Wine sets SystemRoot for
    // every process it starts, and runs its own whoami from its system folder
    // unless WINEDLLOVERRIDES (set for this test program) says otherwise: the
    // system folder's whoami.exe is replaced while the test runs.
    whoami = systemPath() + L"\\whoami.exe";
    ASSERT_TRUE(MoveFileExW(whoami.c_str(), (whoami + L".zavtest").c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(CopyFileW((wide(programFolder()) + L"fakejdk\\bin\\java.exe").c_str(), whoami.c_str(), FALSE))
        << "whoami.exe could not be replaced";
  }
  void TearDown() override {
    DeleteFileW(whoami.c_str());
    MoveFileExW((whoami + L".zavtest").c_str(), whoami.c_str(), MOVEFILE_REPLACE_EXISTING);
    removeTree(root);
  }

  std::wstring makeJdk(const std::wstring& name) {
    const std::wstring home = root + L"\\" + name;
    CreateDirectoryW(home.c_str(), nullptr);
    CreateDirectoryW((home + L"\\bin").c_str(), nullptr);
    const std::wstring built = wide(programFolder()) + L"fakejdk\\bin\\java.exe";
    EXPECT_TRUE(CopyFileW(built.c_str(), (home + L"\\bin\\java.exe").c_str(), FALSE)) << "no java.exe at " << utf8(built);
    return home;
  }

  struct Result {
    DWORD exitCode = 0;
    std::string output;  // standard output and error
  };

  // Runs `cmd /c "<zav.cmd>" <arguments>` with the variables given set (an
  // empty value removes one) and the rest of this process's environment.
  Result run(const std::wstring& arguments, const std::map<std::wstring, std::wstring>& variables) {
    std::map<std::wstring, std::wstring> environment;
    for (const wchar_t* p = GetEnvironmentStringsW(); *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring item = p;
      const size_t equals = item.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      std::wstring name = item.substr(0, equals);
      CharUpperW(&name[0]);
      environment[name] = item.substr(equals + 1);
    }
    for (const auto& [name, value] : variables) {
      if (value.empty()) {
        environment.erase(name);
      } else {
        environment[name] = value;
      }
    }
    std::wstring block;
    for (const auto& [name, value] : environment) block += name + L"=" + value + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"cmd /c \"\"" + zip + L"\\zav.cmd\" " + arguments + L"\"";
    PROCESS_INFORMATION process{};
    Result result;
    if (!CreateProcessW(cmd.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                        root.c_str(), &startup, &process)) {
      ADD_FAILURE() << "cmd.exe could not be started: " << GetLastError();
      CloseHandle(readEnd);
      CloseHandle(writeEnd);
      return result;
    }
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(readEnd);
    return result;
  }

  // The arguments the tests' java.exe recorded for its class, from its
  // record beside it: arg= lines, the program first.
  static std::vector<std::string> recordedArgs(const std::wstring& home, const std::string& className) {
    const std::string text = readFile(utf8(home + L"\\bin\\" + wide(className) + L".record"));
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
      start = end + 1;
    }
    return args;
  }

  // The options the command's run of Java got before -jar, each followed by a blank.
  std::string optionsBeforeJar(const std::string& className) const {
    const std::vector<std::string> args = recordedArgs(jdk, className);
    std::string options;
    for (size_t i = 1; i < args.size() && args[i] != "-jar"; ++i) options += args[i] + " ";
    return options;
  }

  // Each runs at the medium integrity level, as whoami tells.
  std::map<std::wstring, std::wstring> withJavaHome() const {
    return {{L"JAVA_HOME", jdk}, {L"PATH", systemPath() + L";" + pathJdk + L"\\bin"},
            {L"LOCALAPPDATA", localAppData}, {L"ZAV_TEST_WHOAMI", L"medium"}};
  }
  std::map<std::wstring, std::wstring> withPathOnly() const {
    return {{L"JAVA_HOME", L""}, {L"PATH", systemPath() + L";" + pathJdk + L"\\bin"},
            {L"LOCALAPPDATA", localAppData}, {L"ZAV_TEST_WHOAMI", L"medium"}};
  }
  static std::wstring systemPath() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return system;
  }

  std::wstring root;
  std::wstring zip;
  std::wstring jdk;
  std::wstring pathJdk;
  std::wstring localAppData;
  std::wstring whoami;
};

TEST_F(ZavCmd, JavaHomeComesFirstAndArgumentsReachJavaAsTyped) {
  const Result result = run(L"cmdtest.Home.Exit7 \"a b\" \"say \\\"hi\\\"\" \"x&y\" --arg=--env=prod", withJavaHome());

  EXPECT_EQ(result.exitCode, 7u) << "Java's exit code comes back; output: " << result.output;
  const std::vector<std::string> args = recordedArgs(jdk, "cmdtest.Home.Exit7");
  ASSERT_FALSE(args.empty()) << "the java.exe of JAVA_HOME did not run; output: " << result.output;
  EXPECT_THAT(args[0], HasSubstr("jdk home")) << "the program run";
  const std::vector<std::string> tail(args.end() - 7, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-jar", utf8(zip) + "\\zav.jar", "cmdtest.Home.Exit7", "a b",
                                             "say \"hi\"", "x&y", "--arg=--env=prod"}))
      << "the arguments after the program";
  EXPECT_THAT(recordedArgs(pathJdk, "cmdtest.Home.Exit7"), IsEmpty()) << "the java.exe on PATH ran";
}

TEST_F(ZavCmd, JavaHomeWithQuotesAndATrailingBackslashIsTakenAsItsFolder) {
  auto variables = withJavaHome();
  variables[L"JAVA_HOME"] = L"\"" + jdk + L"\\\"";
  const Result result = run(L"cmdtest.Quoted.Exit0", variables);
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_THAT(recordedArgs(jdk, "cmdtest.Quoted.Exit0"), Not(IsEmpty())) << result.output;
}

TEST_F(ZavCmd, PathIsSearchedWithoutJavaHome) {
  const Result result = run(L"cmdtest.Path.Exit3", withPathOnly());
  EXPECT_EQ(result.exitCode, 3u) << result.output;
  const std::vector<std::string> args = recordedArgs(pathJdk, "cmdtest.Path.Exit3");
  ASSERT_FALSE(args.empty()) << "the java.exe on PATH did not run; output: " << result.output;
  EXPECT_THAT(args[0], HasSubstr("jdk on path"));
}

TEST_F(ZavCmd, NoJavaIsReportedWithWhatToDo) {
  const Result result = run(L"cmdtest.None.Exit0", {{L"JAVA_HOME", L""}, {L"PATH", systemPath()}});
  EXPECT_EQ(result.exitCode, kNoJava);
  EXPECT_THAT(result.output, HasSubstr("zav: no Java found"));
  EXPECT_THAT(result.output, HasSubstr("set JAVA_HOME"));
}

TEST_F(ZavCmd, JavaHomeWithoutJavaIsNamedRatherThanPassedOver) {
  auto variables = withJavaHome();
  variables[L"JAVA_HOME"] = root + L"\\no jdk";
  const Result result = run(L"cmdtest.Stale.Exit0", variables);
  EXPECT_EQ(result.exitCode, kNoJava);
  EXPECT_THAT(result.output, HasSubstr("holds no bin\\java.exe"));
  EXPECT_THAT(recordedArgs(pathJdk, "cmdtest.Stale.Exit0"), IsEmpty()) << "a Java other than JAVA_HOME's ran";
}

// Class-data sharing: by the version in the Java's release file, an archive
// in a folder of LOCALAPPDATA, made once by the training run and mapped by
// every command from the first on; nothing for a Java that cannot use it.
TEST_F(ZavCmd, ClassDataSharingOnlyForAJavaThatCanUseIt) {
  struct Case {
    const char* what;
    const char* release;  // nullptr: no release file
    bool shared;
  };
  const Case cases[] = {
      {"Java 17", "JAVA_VERSION=\"17.0.2\"\r\n", true},
      {"Java 13", "IMPLEMENTOR=\"x\"\r\nJAVA_VERSION=\"13\"\r\n", true},
      {"Java 11", "JAVA_VERSION=\"11.0.20\"\r\n", false},
      {"Java 8", "JAVA_VERSION=\"1.8.0_392\"\r\n", false},
      {"no release file", nullptr, false},
  };
  const std::wstring trainingRecord = jdk + L"\\bin\\" + wide(kTraining) + L".record";
  int index = 0;
  for (const Case& c : cases) {
    const std::string className = "cmdtest.Cds" + std::to_string(index++) + ".Exit0";
    const std::wstring release = jdk + L"\\release";
    DeleteFileW(release.c_str());
    if (c.release != nullptr) writeText(release, c.release);
    removeTree(localAppData + L"\\zav");
    DeleteFileW(trainingRecord.c_str());

    run(wide(className), withJavaHome());
    const std::vector<std::string> training = recordedArgs(jdk, kTraining);
    if (!c.shared) {
      EXPECT_THAT(training, IsEmpty()) << c.what << ": no training run";
      EXPECT_EQ(optionsBeforeJar(className), "") << c.what << ": no options before -jar";
      continue;
    }
    ASSERT_EQ(training.size(), 7u) << c.what << ": the training run's arguments";
    EXPECT_THAT(training[1], HasSubstr("-XX:ArchiveClassesAtExit=" + utf8(localAppData) + "\\zav\\"))
        << c.what << ": the archive is made in the user's folder";
    EXPECT_EQ(training[4] + " " + training[5], "-cp " + utf8(zip) + "\\zav.jar") << c.what;
    const std::string options = optionsBeforeJar(className);
    EXPECT_THAT(options, HasSubstr("-XX:SharedArchiveFile=" + utf8(localAppData) + "\\zav\\"))
        << c.what << ": the first command maps the archive just made";
    const std::string archive = options.substr(options.find('=') + 1, options.find(".jsa") + 4 - options.find('=') - 1);
    EXPECT_NE(GetFileAttributesW(wide(archive).c_str()), INVALID_FILE_ATTRIBUTES)
        << c.what << ": the archive is at the name mapped, not the name it was written under";

    DeleteFileW(trainingRecord.c_str());
    DeleteFileW((jdk + L"\\bin\\" + wide(className) + L".record").c_str());
    run(wide(className), withJavaHome());
    EXPECT_THAT(recordedArgs(jdk, kTraining), IsEmpty()) << c.what << ": a later run trains no more";
    EXPECT_EQ(optionsBeforeJar(className), "-XX:SharedArchiveFile=" + archive + " -Xshare:auto ")
        << c.what << ": a later run";
  }
}

// A Java that makes no archive: the command runs as without one, and later
// commands do not train again.
TEST_F(ZavCmd, NoArchiveMadeIsNotAttemptedAtEveryCommand) {
  writeText(jdk + L"\\release", "JAVA_VERSION=\"17.0.2\"\r\n");
  auto variables = withJavaHome();
  variables[L"ZAV_TEST_NO_ARCHIVE"] = L"1";
  const Result first = run(L"cmdtest.NoArchive.Exit3", variables);
  EXPECT_EQ(first.exitCode, 3u) << first.output;
  EXPECT_EQ(first.output, "") << "the training run's output is kept off zav's";
  EXPECT_THAT(recordedArgs(jdk, kTraining), Not(IsEmpty())) << "the first run trains";
  EXPECT_EQ(optionsBeforeJar("cmdtest.NoArchive.Exit3"), "") << "no archive to map";

  DeleteFileW((jdk + L"\\bin\\" + wide(kTraining) + L".record").c_str());
  const Result second = run(L"cmdtest.NoArchive.Exit3", variables);
  EXPECT_EQ(second.exitCode, 3u) << second.output;
  EXPECT_THAT(recordedArgs(jdk, kTraining), IsEmpty()) << "a second run trained again";
}

// The marker of a Java that made no archive, java-<version>.jsa.none in the
// version's folder below LOCALAPPDATA\zav; empty when there is none.
std::wstring failureMarker(const std::wstring& localAppData) {
  WIN32_FIND_DATAW found;
  HANDLE versions = FindFirstFileW((localAppData + L"\\zav\\*").c_str(), &found);
  if (versions == INVALID_HANDLE_VALUE) return L"";
  std::wstring marker;
  do {
    const std::wstring folder = localAppData + L"\\zav\\" + found.cFileName;
    WIN32_FIND_DATAW file;
    HANDLE files = FindFirstFileW((folder + L"\\*.none").c_str(), &file);
    if (files != INVALID_HANDLE_VALUE) {
      marker = folder + L"\\" + file.cFileName;
      FindClose(files);
    }
  } while (marker.empty() && FindNextFileW(versions, &found));
  FindClose(versions);
  return marker;
}

TEST_F(ZavCmd, NoArchiveMadeIsTriedAgainOnAnotherDay) {
  writeText(jdk + L"\\release", "JAVA_VERSION=\"17.0.2\"\r\n");
  auto variables = withJavaHome();
  variables[L"ZAV_TEST_NO_ARCHIVE"] = L"1";
  run(L"cmdtest.Retry.Exit0", variables);
  const std::wstring marker = failureMarker(localAppData);
  ASSERT_FALSE(marker.empty()) << "no marker of the failed training";

  // The marker of an earlier day: the next command trains again, and maps what it made.
  writeText(marker, "Mon 01/01/2001\r\n");
  DeleteFileW((jdk + L"\\bin\\" + wide(kTraining) + L".record").c_str());
  const Result later = run(L"cmdtest.Retry.Exit0", withJavaHome());
  EXPECT_EQ(later.exitCode, 0u) << later.output;
  EXPECT_THAT(recordedArgs(jdk, kTraining), Not(IsEmpty())) << "a failure of an earlier day is not tried again";
  EXPECT_THAT(optionsBeforeJar("cmdtest.Retry.Exit0"), HasSubstr("-XX:SharedArchiveFile=")) << "the archive made";
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the old marker is left";
}

// Elevated, or at a level whoami does not show (injected: the tests' java.exe
// stands in for whoami), an archive that any process of the user could have
// planted is not mapped, nor one made.
TEST_F(ZavCmd, ElevatedRunsWithoutAnArchive) {
  writeText(jdk + L"\\release", "JAVA_VERSION=\"17.0.2\"\r\n");
  run(L"cmdtest.Planted.Exit0", withJavaHome());
  ASSERT_THAT(optionsBeforeJar("cmdtest.Planted.Exit0"), HasSubstr("-XX:SharedArchiveFile="))
      << "the archive that an elevated run must not map";

  struct Case {
    const wchar_t* whoami;  // ZAV_TEST_WHOAMI
    const char* what;
  };
  const Case cases[] = {
      {L"high", "the high integrity level"},
      {L"system", "the system integrity level"},
      {L"user", "a whoami that shows no groups, as Wine's"},
      {L"fail", "a whoami that fails"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string className = "cmdtest.Elevated" + std::to_string(index++) + ".Exit4";
    DeleteFileW((jdk + L"\\bin\\" + wide(kTraining) + L".record").c_str());
    auto variables = withJavaHome();
    variables[L"ZAV_TEST_WHOAMI"] = c.whoami;
    const Result result = run(wide(className), variables);
    EXPECT_EQ(result.exitCode, 4u) << c.what << ": " << result.output;
    EXPECT_EQ(optionsBeforeJar(className), "") << c.what << ": an archive is mapped";
    EXPECT_THAT(recordedArgs(jdk, kTraining), IsEmpty()) << c.what << ": the run trains";
  }
}

// The failure marker is the user's to write: its text is compared with the
// day, never run as part of zav.cmd.
TEST_F(ZavCmd, FailureMarkerTextIsNeverRun) {
  writeText(jdk + L"\\release", "JAVA_VERSION=\"17.0.2\"\r\n");
  auto variables = withJavaHome();
  variables[L"ZAV_TEST_NO_ARCHIVE"] = L"1";
  run(L"cmdtest.Marker.Exit0", variables);
  const std::wstring marker = failureMarker(localAppData);
  ASSERT_FALSE(marker.empty()) << "no marker of the failed training";

  const std::wstring ran = root + L"\\ran.txt";
  writeText(marker, "\" & echo planted>\"" + utf8(ran) + "\" & rem \"\r\n");
  const Result result = run(L"cmdtest.Marker.Exit5", variables);
  EXPECT_EQ(result.exitCode, 5u) << result.output;
  EXPECT_EQ(GetFileAttributesW(ran.c_str()), INVALID_FILE_ATTRIBUTES) << "the marker's text ran: " << result.output;
  EXPECT_THAT(recordedArgs(jdk, "cmdtest.Marker.Exit5"), Not(IsEmpty())) << "zav did not run: " << result.output;
}

TEST_F(ZavCmd, NoClassDataSharingWithoutAFolderOfTheUsersOwn) {
  writeText(jdk + L"\\release", "JAVA_VERSION=\"17.0.2\"\r\n");
  auto variables = withJavaHome();
  variables[L"LOCALAPPDATA"] = L"";
  const Result result = run(L"cmdtest.NoLocal.Exit0", variables);
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  const std::vector<std::string> args = recordedArgs(jdk, "cmdtest.NoLocal.Exit0");
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[1], "-jar") << "no option before -jar";
}

}  // namespace
