// vokel.exe as the tests run it to see what it reports to the event log,
// which Wine's keeps nothing of: the launcher's own code, with the import
// interposer on its calls of RegisterEventSourceW, ReportEventW and
// DeregisterEventSource. When the launcher is done, the calls it made are
// written, one a line in UTF-8, to <its folder>\recorded events\<pid>.txt
// (written whole under another name first, then renamed).
#include <windows.h>

#include <string>

#include "interposer.h"
#include "launcher.h"

namespace {

void writeRecord() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.erase(folder.find_last_of(L'\\') + 1);
  folder += L"recorded events";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring name = folder + L"\\" + std::to_wstring(GetCurrentProcessId());
  std::string content;
  for (const std::string& call : interposer::calls()) content += call + "\n";
  HANDLE file = CreateFileW((name + L".part").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW((name + L".part").c_str(), (name + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  interposer::installOnly(GetModuleHandleW(nullptr), {"RegisterEventSourceW", "ReportEventW", "DeregisterEventSource"});
  int exitCode = 0;
  if (!vokel::runAsService(&exitCode)) exitCode = vokel::runInForeground(GetCommandLineW());
  writeRecord();
  return exitCode;
}
