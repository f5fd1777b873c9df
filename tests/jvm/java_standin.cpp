// A stand-in java.exe for services started in the tests: it writes what it
// was started with to run-<pid>.txt beside itself, then waits until it is
// ended from outside, as a service's Java VM would run until stopped.
//
// The record, one item per line: "pid N", "cwd PATH", then "arg TEXT" for
// each argument after the program name, as CommandLineToArgvW splits them.
// Started for a class whose name holds "Deaf", it ignores Ctrl+C, so that
// only being ended by force stops it.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], size, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(size - 1));
  return bytes;
}

std::wstring ownFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace

int main() {
  std::string record = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  record += "cwd " + utf8(cwd) + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  bool deaf = false;
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    record += "arg " + utf8(arguments[i]) + "\n";
    deaf = deaf || wcsstr(arguments[i], L"Deaf") != nullptr;
  }
  // Before the record, so that a reader of the record knows it is set.
  if (deaf) SetConsoleCtrlHandler(nullptr, TRUE);
  if (arguments != nullptr) LocalFree(arguments);

  // Written under another name and renamed, so a reader never sees half.
  std::wstring name = ownFolder() + L"run-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  std::wstring partial = name + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(partial.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);

  for (;;) Sleep(INFINITE);
}
