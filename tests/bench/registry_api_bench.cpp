// What RegistryKey's natives cost over the Windows calls they make: each
// native, called through the JNI double, timed against the bare Windows
// calls on the same open key, in alternating rounds; and the cost per name
// of a value listing of 10 and of 10,000 values, which should be the same.
// Figures are medians of the rounds; the ratios are what to compare between
// machines (goal: 1.2 at most for each).
//
// zav.dll is loaded without the interposer, as a Java VM would load it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "registry_api_double.h"

using jni_double::Vm;
using registry_api_test::ApiCalls;
using registry_api_test::ApiNatives;
using registry_api_test::kCurrentUser;

using bench::compare;
using bench::Timed;

namespace {

constexpr int kRounds = 9;
constexpr int kCallsPerRound = 200;
constexpr int kSmallListing = 10;
constexpr int kLargeListing = 10000;

HMODULE gZav = nullptr;

void* plainNative(const std::string& method, int argumentBytes) {
  std::string name = "Java_com_tobrinel_zav_win32_RegistryKey__1" + method.substr(1);
  if (sizeof(void*) == 4) name = "_" + name + "@" + std::to_string(argumentBytes);
  void* function = reinterpret_cast<void*>(GetProcAddress(gZav, name.c_str()));
  if (function == nullptr) {
    std::fprintf(stderr, "zav.dll does not export %s\n", name.c_str());
    std::exit(2);
  }
  return function;
}

HKEY createKey(HKEY parent, const std::wstring& path) {
  HKEY key = nullptr;
  RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

void addValues(HKEY key, int count) {
  const DWORD data = 1;
  for (int i = 0; i < count; ++i) {
    const std::wstring name = L"value " + std::to_wstring(i);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
}

// The bare listing: what _values does, without Java.
void bareValueListing(HKEY key) {
  DWORD values = 0;
  DWORD longest = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest, nullptr, nullptr,
                   nullptr);
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0; index < values; ++index) {
    DWORD length = longest + 1;
    DWORD type;
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
}

void bareSubkeyListing(HKEY key) {
  DWORD subkeys = 0;
  DWORD longest = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0; index < subkeys; ++index) {
    DWORD length = longest + 1;
    if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
}

}  // namespace

int main() {
  char path[MAX_PATH];
  std::string folder(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  gZav = LoadLibraryA((folder + "zav.dll").c_str());
  if (gZav == nullptr) {
    std::fprintf(stderr, "zav.dll could not be loaded from %s\n", folder.c_str());
    return 2;
  }

  const std::wstring base = L"Software\\zavapibench-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount());
  const std::string baseUtf8(base.begin(), base.end());
  HKEY key = createKey(HKEY_CURRENT_USER, base);
  HKEY small = createKey(key, L"small");
  HKEY large = createKey(key, L"large");
  addValues(small, kSmallListing);
  addValues(large, kLargeListing);
  for (int i = 0; i < kSmallListing; ++i) RegCloseKey(createKey(small, L"subkey " + std::to_wstring(i)));

  ApiCalls calls(plainNative);
  const jlong handle = handleOfKey(key);
  const jlong smallHandle = handleOfKey(small);
  const jlong largeHandle = handleOfKey(large);
  const std::wstring text = L"some text of moderate length";
  const std::string textBytes = registry_api_test::utf16Bytes(text + L'\0');
  const DWORD textSize = static_cast<DWORD>(textBytes.size());
  SetEnvironmentVariableW(L"ZAV_BENCH", L"C:\\Program Files\\Example");
  const wchar_t* const kExpandable = L"%ZAV_BENCH%\\bin;%ZAV_BENCH%\\lib";

  // The Java objects a call is given exist before it, as in a VM.
  Vm& vm = calls.vm;
  JNIEnv* env = vm.env();
  const ApiNatives& n = calls.natives;
  jstring basePath = vm.str(baseUtf8);
  jstring name = vm.str("name");
  jstring doomed = vm.str("doomed");
  jstring tree = vm.str("tree");
  jstring expandable = vm.str("%ZAV_BENCH%\\bin;%ZAV_BENCH%\\lib");
  jbyteArray textArray = vm.byteArray(textBytes);
  jintArray status = static_cast<jintArray>(vm.array('I', {0, 0}));
  jlongArray opened = static_cast<jlongArray>(vm.array('J', {0}));
  jlongArray info = static_cast<jlongArray>(vm.array('J', std::vector<jlong>(6)));

  auto setValue = [&] { RegSetValueExW(key, L"name", 0, REG_SZ, reinterpret_cast<const BYTE*>(textBytes.data()), textSize); };
  auto createDoomed = [&] { RegCloseKey(createKey(key, L"doomed")); };
  auto createDoomedTree = [&] { RegCloseKey(createKey(key, L"tree\\below")); };

  struct Row {
    const char* native;
    Timed throughDouble;
    Timed bare;
  };
  const Row rows[] = {
      {"_open + _close",
       {nullptr, [&] {
         vm.invoke([&] { n.open(env, calls.cls, kCurrentUser, basePath, 0, JNI_FALSE, JNI_FALSE, opened); });
         vm.invoke([&] { n.close(env, calls.cls, vm.elements(opened)[0]); });
       }},
       {nullptr,
        [&] {
          HKEY bareKey;
          RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &bareKey);
          RegCloseKey(bareKey);
        }}},
      {"_queryValue (REG_SZ)",
       {setValue, [&] { vm.invoke([&] { n.queryValue(env, calls.cls, handle, name, status); }); }},
       {setValue,
        [&] {
          BYTE data[512];
          DWORD size = sizeof data;
          DWORD type;
          RegQueryValueExW(key, L"name", nullptr, &type, data, &size);
        }}},
      {"_setValue (REG_SZ)",
       {nullptr, [&] { vm.invoke([&] { n.setValue(env, calls.cls, handle, name, REG_SZ, textArray); }); }},
       {nullptr, setValue}},
      {"_deleteValue",
       {setValue, [&] { vm.invoke([&] { n.deleteValue(env, calls.cls, handle, name); }); }},
       {setValue, [&] { RegDeleteValueW(key, L"name"); }}},
      {"_deleteKey",
       {createDoomed, [&] { vm.invoke([&] { n.deleteKey(env, calls.cls, handle, doomed, 0); }); }},
       {createDoomed, [&] { RegDeleteKeyExW(key, L"doomed", 0, 0); }}},
      {"_deleteTree (2 keys)",
       {createDoomedTree, [&] { vm.invoke([&] { n.deleteTree(env, calls.cls, handle, tree, 0); }); }},
       {createDoomedTree, [&] { RegDeleteTreeW(key, L"tree"); }}},
      {"_queryInfo",
       {nullptr, [&] { vm.invoke([&] { n.queryInfo(env, calls.cls, smallHandle, info); }); }},
       {nullptr,
        [&] {
          DWORD subkeys, longestSubkey, values, longestName, longestData;
          FILETIME lastWrite;
          RegQueryInfoKeyW(small, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                           &longestData, nullptr, &lastWrite);
        }}},
      {"_waitForChange (no wait)",
       {nullptr, [&] { vm.invoke([&] { n.waitForChange(env, calls.cls, handle, JNI_FALSE, 0); }); }},
       {nullptr,
        [&] {
          HKEY watched;
          RegOpenKeyExW(key, nullptr, 0, KEY_NOTIFY, &watched);
          HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
          RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
          WaitForSingleObject(event, 0);
          CloseHandle(event);
          RegCloseKey(watched);
        }}},
      {"_expand",
       {nullptr, [&] { vm.invoke([&] { n.expand(env, calls.cls, expandable, status); }); }},
       {nullptr,
        [&] {
          wchar_t expanded[256];
          DWORD units = ExpandEnvironmentStringsW(kExpandable, nullptr, 0);
          ExpandEnvironmentStringsW(kExpandable, expanded, units);
        }}},
      {"_subkeys (10 subkeys)",
       {nullptr, [&] { vm.invoke([&] { n.subkeys(env, calls.cls, smallHandle, status); }); }},
       {nullptr, [&] { bareSubkeyListing(small); }}},
      {"_values (10 values)",
       {nullptr, [&] { vm.invoke([&] { n.values(env, calls.cls, smallHandle, status); }); }},
       {nullptr, [&] { bareValueListing(small); }}},
  };

  std::printf("RegistryKey's natives through the JNI double against the bare Windows calls they make\n");
  std::printf("(%s, medians of %d rounds of %d calls, in microseconds per call; goal: ratio 1.2 at most)\n\n",
              sizeof(void*) == 4 ? "x86" : "x64", kRounds, kCallsPerRound);
  std::printf("%-26s %12s %12s %8s\n", "native", "native", "bare", "ratio");
  for (const Row& row : rows) {
    auto [native, bare] = compare(row.throughDouble, row.bare, kCallsPerRound, kRounds);
    std::printf("%-26s %12.2f %12.2f %8.2f\n", row.native, native, bare, native / bare);
  }

  // Per name: a whole listing, one native call, divided by its names; the
  // small listing repeated to list as many names as the large one.
  const int smallTimes = kLargeListing / kSmallListing;
  auto [smallTime, largeTime] = compare(Timed{nullptr, [&] {
                                          for (int i = 0; i < smallTimes; ++i) {
                                            vm.invoke([&] { n.values(env, calls.cls, smallHandle, status); });
                                          }
                                        }},
                                        Timed{nullptr, [&] { vm.invoke([&] { n.values(env, calls.cls, largeHandle, status); }); }}, 1,
                                        kRounds);
  const double smallPerName = smallTime / kLargeListing;
  const double largePerName = largeTime / kLargeListing;
  std::printf("\n_values per name: %.3f us with %d values, %.3f us with %d values (ratio %.2f; goal: 1.2 at most)\n",
              smallPerName, kSmallListing, largePerName, kLargeListing,
              std::max(smallPerName, largePerName) / std::min(smallPerName, largePerName));

  RegCloseKey(small);
  RegCloseKey(large);
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
  return 0;
}
