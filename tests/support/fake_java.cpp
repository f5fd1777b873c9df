// A stand-in for java.exe in the launcher's tests. It records how it was
// started, then acts as the simple name of its class (its last argument,
// after the last dot) says:
//   Exit<N>        ends at once with exit code N;
//   Linger<N>      ends with code 0 after N milliseconds;
//   ...Deaf...     ignores Ctrl+C and waits until it is ended by force;
//   ...Spawn...    also starts a copy of itself for the class <class>.Deaf;
//   anything else  waits; Ctrl+C ends it with code 130, as it ends Java.
// The record, <own folder>\<class>.record (characters that a file name cannot
// hold made '_'), is written whole at once, in UTF-8, one item a line:
//   program=<its own path>
//   cwd=<its current directory>
//   pid=<its process id>
//   line=<its command line>
//   arg=<each argument as the C run-time parsed it>
// A Ctrl+C that arrives later adds the line "ctrl-c".
#include <windows.h>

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
  if (event != CTRL_C_EVENT) return FALSE;
  append("ctrl-c");
  if (!deaf) ExitProcess(kExitOnInterrupt);
  return TRUE;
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring self = ownPath();
  const std::wstring className = argc > 1 ? argv[argc - 1] : L"";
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

  // Written under another name and renamed, so that a reader never sees half.
  const std::wstring partial = recordPath + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    writeAll(file, record);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), recordPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  if (simpleName.rfind(L"Exit", 0) == 0) return _wtoi(simpleName.c_str() + 4);
  if (simpleName.rfind(L"Linger", 0) == 0) {
    Sleep(static_cast<DWORD>(_wtoi(simpleName.c_str() + 6)));
    return 0;
  }
  deaf = simpleName.find(L"Deaf") != std::wstring::npos;
  SetConsoleCtrlHandler(onInterrupt, TRUE);
  if (simpleName.find(L"Spawn") != std::wstring::npos) spawn(self, className + L".Deaf");
  Sleep(INFINITE);
  return 0;
}
