// A stand-in for java.exe in the launcher's tests. It records how it was
// started, then acts as the simple name of its class (the first argument
// that is no option nor the value of -cp or -jar, after the last dot) says,
// in this order:
//   ...Shim...     is a launcher of Java, as some java.exe are: starts a copy
//                  of itself for the class named without "Shim" (it inherits
//                  the environment), waits for it and ends with its exit code;
//   ...Pause<N>... first waits N milliseconds;
//   ...Missing...  writes to standard error what Java writes for a class it
//                  cannot find ("Error: Could not find or load main class
//                  <class>" and the cause), then ends with exit code 1;
//   ...Print...    writes "hello out" and "hello err" as lines to standard
//                  output and error, then "no end" without a line end;
//   ...Burst<N>... writes N numbered lines ("<i> <filler>", 40 to 139 bytes,
//                  lengths varying) to standard output, or to the file named
//                  by ZAV_OUTPUT_FILE when that is set;
//   ...Crash...    ends as a crash does, with code 0xC0000005;
//   ...Exit<N>...  ends with exit code N;
//   ...Linger<N>... ends with code 0 after N milliseconds;
//   ...Deaf...     ignores Ctrl+C and waits until it is ended by force;
//   ...Spawn...    also starts a copy of itself for the class <class>.Deaf;
//   ...Channel...  speaks the lifecycle channel named by ZAV_SERVICE_PIPE:
//                  connects both ways (recording "channel connected", or
//                  "channel failed <error>"), records each line it hears as
//                  "heard <line>", and by the rest of its name:
//     ...Ready...      says "ready" and the status "up and running";
//     ...ReadyLate<N>... does so after N milliseconds (recording "says
//                      ready" first), and answers pings
//                      "pong <id> unhealthy starting" until then;
//     ...Listener...   says "stop-listener"; at "stop <reason>" ends with 0,
//     ...MoreTime<N>... after asking for "more-time <N>" and N/2 ms,
//     ...Ignore...     or does nothing;
//     ...Hang...       answers no ping (...HangFirst...: in the first start
//                      of its class only); ...Unhealthy... answers
//                      "pong <id> unhealthy disk full"; else "pong <id> ok";
//                  then waits as below;
//   ClassDataTraining (the command line's class-data training run) writes a
//                  stand-in archive to the file -XX:ArchiveClassesAtExit= names,
//                  as the JVM does as it ends, unless ZAV_TEST_NO_ARCHIVE is
//                  set, and ends with code 0;
//   anything else  waits; Ctrl+C ends it with code 130, as it ends Java.
// Copied as whoami.exe, it only writes what "whoami /groups /fo csv /nh"
// writes of the integrity level ZAV_TEST_WHOAMI names (medium, system, else
// an elevated administrator's high level) and ends with 0; "user" writes only
// a user's name, as Wine's whoami does, and "fail" nothing, ending with 1.
// Ctrl+Break writes a thread dump ("Full thread dump ...") to standard
// output and records "ctrl-break", as it makes Java do.
// Each start also adds a line "<pid> <milliseconds since boot>" to
// <own folder>\<class>.starts.
// The record, <own folder>\<class>.record (characters that a file name cannot
// hold made '_'), is written whole at once, in UTF-8, one item a line:
//   program=<its own path>
//   cwd=<its current directory>
//   pid=<its process id>
//   line=<its command line>
//   arg=<each argument as the C run-time parsed it>
//   env=<each variable whose name starts with ZAV_>, as NAME=value
// A Ctrl+C that arrives later adds the line "ctrl-c".
#include <windows.h>

#include <atomic>
#include <string>

namespace {

constexpr int kExitOnInterrupt = 130;

std::wstring recordPath;
bool deaf;

std::string utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

void writeAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void append(const std::string& line) {
  HANDLE file = CreateFileW(recordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  writeAll(file, line + "\n");
  CloseHandle(file);
}

BOOL WINAPI onInterrupt(DWORD event) {
  if (event == CTRL_BREAK_EVENT) {
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE),
             "Full thread dump Fake 64-Bit Server VM:\n\n\"main\" #1 prio=5 os_prio=0 tid=0x1 nid=0x2 waiting\n"
             "   java.lang.Thread.State: WAITING\n\nJNI global refs: 0\n");
    append("ctrl-break");
    return TRUE;
  }
  if (event != CTRL_C_EVENT) return FALSE;
  append("ctrl-c");
  if (!deaf) ExitProcess(kExitOnInterrupt);
  return TRUE;
}

// The number right after `token` in `name`; -1 when the token is not there.
long long numberAfter(const std::wstring& name, const wchar_t* token) {
  const size_t at = name.find(token);
  if (at == std::wstring::npos) return -1;
  return _wtoi64(name.c_str() + at + wcslen(token));
}

// --- the lifecycle channel ---

HANDLE channelControl = INVALID_HANDLE_VALUE;
HANDLE channelEvents = INVALID_HANDLE_VALUE;
std::wstring channelBehaviour;
std::atomic<bool> readySaid{false};
bool firstStart;  // no start of this class was recorded before

void say(const std::string& line) { writeAll(channelControl, line + "\n"); }

HANDLE openChannel(const wchar_t* name) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    WaitNamedPipeW(name, 100);
  }
  return INVALID_HANDLE_VALUE;
}

void heard(const std::string& line) {
  append("heard " + line);
  if (line.rfind("stop ", 0) == 0) {
    if (channelBehaviour.find(L"Ignore") != std::wstring::npos) return;
    const long long more = numberAfter(channelBehaviour, L"MoreTime");
    if (more > 0) {
      say("more-time " + std::to_string(more));
      Sleep(static_cast<DWORD>(more / 2));
    }
    append("ends after the stop");
    ExitProcess(0);
  }
  if (line.rfind("ping ", 0) == 0) {
    const bool hangs = channelBehaviour.find(L"Hang") != std::wstring::npos &&
                       (firstStart || channelBehaviour.find(L"HangFirst") == std::wstring::npos);
    if (hangs) return;
    const std::string id = line.substr(5);
    if (channelBehaviour.find(L"ReadyLate") != std::wstring::npos && !readySaid.load()) {
      say("pong " + id + " unhealthy starting");
      return;
    }
    say("pong " + id + (channelBehaviour.find(L"Unhealthy") != std::wstring::npos ? " unhealthy disk full" : " ok"));
  }
}

DWORD WINAPI listenToChannel(void*) {
  std::string partial;
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(channelEvents, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    partial.append(buffer, read);
    for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      const std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      heard(line);
    }
  }
  return 0;
}

void speakChannel(const std::wstring& behaviour) {
  channelBehaviour = behaviour;
  wchar_t name[512];
  if (GetEnvironmentVariableW(L"ZAV_SERVICE_PIPE", name, 512) == 0) {
    append("channel failed no ZAV_SERVICE_PIPE");
    return;
  }
  channelControl = openChannel(name);
  if (channelControl == INVALID_HANDLE_VALUE) {
    append("channel failed " + std::to_string(GetLastError()));
    return;
  }
  channelEvents = openChannel(name);
  if (channelEvents == INVALID_HANDLE_VALUE) {
    append("channel failed " + std::to_string(GetLastError()));
    return;
  }
  say("zav 1 control");
  writeAll(channelEvents, "zav 1 events\n");
  if (behaviour.find(L"Listener") != std::wstring::npos) say("stop-listener");
  const long long late = numberAfter(behaviour, L"ReadyLate");
  if (late < 0 && behaviour.find(L"Ready") != std::wstring::npos) {
    say("status up and running");
    say("ready");
  }
  append("channel connected");
  HANDLE thread = CreateThread(nullptr, 0, listenToChannel, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  if (late >= 0) {
    Sleep(static_cast<DWORD>(late));
    readySaid.store(true);
    append("says ready");
    say("status up and running");
    say("ready");
  }
}

void writeBurst(long long lines) {
  HANDLE target = GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t fileName[MAX_PATH];
  HANDLE file = INVALID_HANDLE_VALUE;
  if (GetEnvironmentVariableW(L"ZAV_OUTPUT_FILE", fileName, MAX_PATH) > 0) {
    file = CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    target = file;
  }
  // Buffered as a Java PrintStream on a FileOutputStream is, in pieces of 8 KiB.
  constexpr size_t kPiece = 8192;
  std::string buffer;
  buffer.reserve(kPiece + 256);
  const std::string filler(139, 'x');
  for (long long i = 0; i < lines; ++i) {
    std::string line = std::to_string(i) + " ";
    line += filler.substr(0, 40 + static_cast<size_t>(i * 7919 % 100) - line.size() - 1);
    buffer += line + "\n";
    if (buffer.size() >= kPiece) {
      writeAll(target, buffer);
      buffer.clear();
    }
  }
  writeAll(target, buffer);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

std::wstring ownPath() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return std::wstring(path, length);
}

void spawn(const std::wstring& self, const std::wstring& className) {
  std::wstring line = L"\"" + self + L"\" " + className;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

int runAsShim(const std::wstring& self, std::wstring className) {
  className.erase(className.find(L"Shim"), 4);
  std::wstring line = L"\"" + self + L"\" " + className;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 2;
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

int makeArchive(int argc, wchar_t** argv) {
  const std::wstring option = L"-XX:ArchiveClassesAtExit=";
  if (GetEnvironmentVariableW(L"ZAV_TEST_NO_ARCHIVE", nullptr, 0) > 0) return 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.compare(0, option.size(), option) != 0) continue;
    HANDLE file = CreateFileW(arg.substr(option.size()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    writeAll(file, "archive");
    CloseHandle(file);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring self = ownPath();
  if (_wcsicmp(self.substr(self.find_last_of(L'\\') + 1).c_str(), L"whoami.exe") == 0) {
    wchar_t level[16] = L"";
    GetEnvironmentVariableW(L"ZAV_TEST_WHOAMI", level, 16);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (wcscmp(level, L"fail") == 0) return 1;
    if (wcscmp(level, L"user") == 0) {
      writeAll(out, "VM\\root\r\n");
      return 0;
    }
    writeAll(out, "\"Everyone\",\"Well-known group\",\"S-1-1-0\",\"Mandatory group, Enabled by default\"\r\n");
    if (wcscmp(level, L"medium") == 0) {
      writeAll(out, "\"Mandatory Label\\Medium Mandatory Level\",\"Label\",\"S-1-16-8192\",\"\"\r\n");
    } else if (wcscmp(level, L"system") == 0) {
      writeAll(out, "\"Mandatory Label\\System Mandatory Level\",\"Label\",\"S-1-16-16384\",\"\"\r\n");
    } else {
      writeAll(out,
               "\"BUILTIN\\Administrators\",\"Alias\",\"S-1-5-32-544\",\"Enabled group, Group owner\"\r\n"
               "\"Mandatory Label\\High Mandatory Level\",\"Label\",\"S-1-16-12288\",\"\"\r\n");
    }
    return 0;
  }
  std::wstring className;
  for (int i = 1; i < argc && className.empty(); ++i) {
    if (wcscmp(argv[i], L"-cp") == 0 || wcscmp(argv[i], L"-jar") == 0) {
      ++i;
    } else if (argv[i][0] != L'-') {
      className = argv[i];
    }
  }
  const std::wstring simpleName = className.substr(className.find_last_of(L'.') + 1);

  std::wstring fileName = className;
  for (wchar_t& c : fileName) {
    if (wcschr(L"\\/:*?\"<>| ", c) != nullptr || c < 32) c = L'_';
  }
  recordPath = self.substr(0, self.find_last_of(L'\\') + 1) + fileName + L".record";

  wchar_t cwd[32768];
  const DWORD cwdLength = GetCurrentDirectoryW(32768, cwd);
  std::string record = "program=" + utf8(self) + "\n";
  record += "cwd=" + utf8(std::wstring(cwd, cwdLength)) + "\n";
  record += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  record += "line=" + utf8(GetCommandLineW()) + "\n";
  for (int i = 0; i < argc; ++i) record += "arg=" + utf8(argv[i]) + "\n";
  wchar_t* environment = GetEnvironmentStringsW();
  for (const wchar_t* entry = environment; *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"ZAV_", 4) == 0) record += "env=" + utf8(entry) + "\n";
  }
  FreeEnvironmentStringsW(environment);

  // Written under another name and renamed, so that a reader never sees half.
  const std::wstring partial = recordPath + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    writeAll(file, record);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), recordPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  const std::wstring startsPath = recordPath.substr(0, recordPath.size() - 7) + L".starts";
  firstStart = GetFileAttributesW(startsPath.c_str()) == INVALID_FILE_ATTRIBUTES;
  HANDLE starts = CreateFileW(startsPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (starts != INVALID_HANDLE_VALUE) {
    writeAll(starts, std::to_string(GetCurrentProcessId()) + " " + std::to_string(GetTickCount64()) + "\n");
    CloseHandle(starts);
  }

  if (simpleName.find(L"Shim") != std::wstring::npos) return runAsShim(self, className);
  const long long pause = numberAfter(simpleName, L"Pause");
  if (pause > 0) Sleep(static_cast<DWORD>(pause));
  if (simpleName.find(L"Missing") != std::wstring::npos) {
    writeAll(GetStdHandle(STD_ERROR_HANDLE), "Error: Could not find or load main class " + utf8(className) +
                                                 "\r\nCaused by: java.lang.ClassNotFoundException: " +
                                                 utf8(className) + "\r\n");
    return 1;
  }
  if (simpleName.find(L"Print") != std::wstring::npos) {
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "hello out\n");
    writeAll(GetStdHandle(STD_ERROR_HANDLE), "hello err\n");
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "no end");
  }
  const long long burst = numberAfter(simpleName, L"Burst");
  if (burst > 0) writeBurst(burst);
  if (simpleName == L"ClassDataTraining") return makeArchive(argc, argv);
  if (simpleName.find(L"Crash") != std::wstring::npos) TerminateProcess(GetCurrentProcess(), 0xC0000005);
  const long long exitCode = numberAfter(simpleName, L"Exit");
  if (exitCode >= 0) return static_cast<int>(exitCode);
  const long long linger = numberAfter(simpleName, L"Linger");
  if (linger >= 0) {
    Sleep(static_cast<DWORD>(linger));
    return 0;
  }
  deaf = simpleName.find(L"Deaf") != std::wstring::npos;
  SetConsoleCtrlHandler(onInterrupt, TRUE);
  if (simpleName.find(L"Channel") != std::wstring::npos) speakChannel(simpleName);
  if (simpleName.find(L"Spawn") != std::wstring::npos) spawn(self, className + L".Deaf");
  Sleep(INFINITE);
  return 0;
}
