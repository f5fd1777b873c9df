#include "zav_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "interposer.h"

namespace zav_test {

std::string programFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

HMODULE zavModule() {
  static std::once_flag once;
  static HMODULE module;
  std::call_once(once, [] {
    module = LoadLibraryA((programFolder() + "zav.dll").c_str());
    if (module != nullptr) interposer::install(module);
  });
  if (module == nullptr) ADD_FAILURE() << "zav.dll could not be loaded from " << programFolder();
  return module;
}

void* findNative(const std::string& cls, const std::string& method, int argumentBytes) {
  std::string name = "Java_com_tobrinel_zav_win32_" + cls + "__1" + method.substr(1);
  if (sizeof(void*) == 4) name = "_" + name + "@" + std::to_string(argumentBytes);
  void* function = reinterpret_cast<void*>(GetProcAddress(zavModule(), name.c_str()));
  if (function == nullptr) ADD_FAILURE() << "zav.dll does not export " << name;
  return function;
}

std::string uniqueName(const std::string& prefix) {
  static const ULONGLONG start = [] {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000;
  }();
  static LONG counter = 0;
  return prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(start) + "-" +
         std::to_string(InterlockedIncrement(&counter));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::wstring wide(const std::string& utf8Text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), static_cast<int>(utf8Text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), static_cast<int>(utf8Text.size()), result.data(), length);
  return result;
}

std::string utf8(const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
  return result;
}

std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400,
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const std::string result = length != 0 && text != nullptr ? utf8(std::wstring(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  return result;
}

}  // namespace zav_test
