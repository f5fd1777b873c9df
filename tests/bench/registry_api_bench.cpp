// What RegistryKey's natives cost over the Windows calls they make: each
// native timed against the bare Windows calls on the same open key, in
// alternating rounds, called once through the tests' JNI double and once
// through a near-free JNI environment (free_jni.h), so that the library's own
// cost stands apart from the double's bookkeeping; and the cost per name of a
// value listing of 10 and of 10,000 values, which should be the same. Each
// figure is the median of the rounds with the interquartile range in
// brackets; excesses and ratios are taken round by round.
//
//   registry_api_bench.exe [rounds]      9 by default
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
#include "free_jni.h"
#include "registry_api_double.h"

using jni_double::Vm;
using registry_api_test::ApiCalls;
using registry_api_test::ApiNatives;
using registry_api_test::kCurrentUser;

using bench::compare;
using bench::Summary;
using bench::Timed;

namespace {

// Defaults: the rounds when none is given on the command line, the calls timed together in one
// round of a case, and the two listing sizes whose per-name costs are compared.
constexpr int kRounds = 9;
constexpr int kCallsPerRound = 100;
// 10 and 10,000 give a whole repeat count: the small listing runs 10,000 / 10 = 1,000 times to
// list as many names as one large listing.
constexpr int kSmallListing = 10;
constexpr int kLargeListing = 10000;

// The DLL under test, which main loads before any export is looked up; plainNative reads it.
HMODULE gZav = nullptr;

// Finds the export of the RegistryKey native named by method, which starts with an underscore:
// "_open" becomes the JNI name ending in "__1open", since JNI writes an underscore in a method
// name as "_1". On 32-bit Windows the exports carry the stdcall decoration, a leading underscore
// and "@" with the argument bytes, so argumentBytes must match the native's parameters. A missing
// export ends the program with code 2 rather than let a null pointer be timed.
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

// Gives the key count REG_DWORD values named "value 0", "value 1" and so on, each holding 1; only
// the number differs, so the longest name grows with count, from 7 characters at 10 values to 10
// at 10,000.
void addValues(HKEY key, int count) {
  const DWORD data = 1;
  for (int i = 0; i < count; ++i) {
    const std::wstring name = L"value " + std::to_wstring(i);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
}

// The bare listing: what _values does, without Java.
void bareValueListing(HKEY key) {
  // One RegQueryInfoKeyW call gives the value count and the longest name in characters without its
  // terminator, so one buffer of longest + 1 serves every name in the loop.
  DWORD values = 0;
  DWORD longest = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest, nullptr, nullptr,
                   nullptr);
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0; index < values; ++index) {
    // Reset on each pass, since RegEnumValueW overwrites length with the name's length and would
    // otherwise leave less room for a longer name that follows.
    DWORD length = longest + 1;
    DWORD type;
    // Only the name and type are read, no data; the loop stops at the first failure instead of
    // running on to the count.
    if (RegEnumValueW(key, index, name.data(), &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
}

// The subkey counterpart of bareValueListing, by the same count-then-enumerate steps with
// RegEnumKeyExW and the same reset of length on each pass.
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

int main(int argc, char** argv) {
  // A rounds argument that is 0, negative or not a number becomes 1, since atoi gives 0 for text.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
  char path[MAX_PATH];
  // The program's own path, cut after its last separator so that the DLL is taken from beside the
  // executable; with no separator, find_last_of gives npos, npos + 1 wraps to 0 and the folder is
  // empty.
  std::string folder(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
  folder.resize(folder.find_last_of("\\/") + 1);
  gZav = LoadLibraryA((folder + "zav.dll").c_str());
  if (gZav == nullptr) {
    std::fprintf(stderr, "zav.dll could not be loaded from %s\n", folder.c_str());
    return 2;
  }

  // A key name unique to this process and moment, so two runs side by side, or what an earlier run
  // left, cannot share keys.
  const std::wstring base = L"Software\\zavapibench-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount());
  // Narrowed one character at a time, which is exact only because the name holds nothing but ASCII
  // letters, digits, hyphens and backslashes.
  const std::string baseUtf8(base.begin(), base.end());
  // key holds the values and subkeys the cases change; small has 10 values and 10 subkeys and
  // large 10,000 values, for the listings.
  HKEY key = createKey(HKEY_CURRENT_USER, base);
  HKEY small = createKey(key, L"small");
  HKEY large = createKey(key, L"large");
  addValues(small, kSmallListing);
  addValues(large, kLargeListing);
  // Each subkey is closed at once: only its name matters, for the _subkeys case.
  for (int i = 0; i < kSmallListing; ++i) RegCloseKey(createKey(small, L"subkey " + std::to_wstring(i)));

  // ApiCalls is given plainNative as its way to find each native.
  ApiCalls calls(plainNative);
  // The open HKEYs as the jlong values the natives take, so the natives and the bare calls work on
  // the same keys.
  const jlong handle = handleOfKey(key);
  const jlong smallHandle = handleOfKey(small);
  const jlong largeHandle = handleOfKey(large);
  const std::wstring text = L"some text of moderate length";
  // The text as bytes with its terminator, written as REG_SZ data both by _setValue and by the
  // bare RegSetValueExW; textSize counts the terminator too.
  const std::string textBytes = registry_api_test::utf16Bytes(text + L'\0');
  const DWORD textSize = static_cast<DWORD>(textBytes.size());
  // The variable that both _expand and the bare ExpandEnvironmentStringsW expand, set in this
  // process only.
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
  // Output arrays the natives write into, made once here so that making them is not timed.
  jintArray status = static_cast<jintArray>(vm.array('I', {0, 0}));
  jlongArray opened = static_cast<jlongArray>(vm.array('J', {0}));
  jlongArray info = static_cast<jlongArray>(vm.array('J', std::vector<jlong>(6)));

  // The same objects in the near-free environment.
  free_jni::Env nearFree;
  JNIEnv* freeEnv = nearFree.env();
  jclass freeCls = nearFree.cls();
  jstring freeBasePath = nearFree.str(baseUtf8);
  jstring freeName = nearFree.str("name");
  jstring freeDoomed = nearFree.str("doomed");
  jstring freeTree = nearFree.str("tree");
  jstring freeExpandable = nearFree.str("%ZAV_BENCH%\\bin;%ZAV_BENCH%\\lib");
  jbyteArray freeTextArray = nearFree.byteArray(textBytes);
  jintArray freeStatus = nearFree.intArray(2);
  jlongArray freeOpened = nearFree.longArray(1);
  jlongArray freeInfo = nearFree.longArray(6);

  // Puts back the value "name" before the cases that read or delete it, from the same bytes
  // _setValue writes; it also serves as the bare _setValue itself.
  auto setValue = [&] { RegSetValueExW(key, L"name", 0, REG_SZ, reinterpret_cast<const BYTE*>(textBytes.data()), textSize); };
  // Recreate what _deleteKey and _deleteTree remove; the tree case makes "tree" and its child
  // "below", the two keys of its label.
  auto createDoomed = [&] { RegCloseKey(createKey(key, L"doomed")); };
  auto createDoomedTree = [&] { RegCloseKey(createKey(key, L"tree\\below")); };

  // Each case: a label, then the call through the JNI double, through the near-free environment
  // and as bare Windows calls, each paired with the step that rebuilds what the call consumes,
  // null where nothing is consumed.
  const std::vector<bench::NativeCase> cases = {
      {"_open + _close",
       {nullptr,
        [&] {
          // Open and close are timed together, since every key opened must be closed; close takes
          // the handle that open wrote into element 0 of opened.
          vm.invoke([&] { n.open(env, calls.cls, kCurrentUser, basePath, 0, JNI_FALSE, JNI_FALSE, opened); });
          vm.invoke([&] { n.close(env, calls.cls, vm.elements(opened)[0]); });
        }},
       {nullptr,
        [&] {
          // The same pair without the double: freeOpened receives the handle and longAt reads it
          // back.
          n.open(freeEnv, freeCls, kCurrentUser, freeBasePath, 0, JNI_FALSE, JNI_FALSE, freeOpened);
          n.close(freeEnv, freeCls, free_jni::Env::longAt(freeOpened, 0));
        }},
       {nullptr,
        [&] {
          HKEY bareKey;
          RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &bareKey);
          RegCloseKey(bareKey);
        }}},
      {"_queryValue (REG_SZ)",
       {setValue, [&] { vm.invoke([&] { n.queryValue(env, calls.cls, handle, name, status); }); }},
       {setValue, [&] { n.queryValue(freeEnv, freeCls, handle, freeName, freeStatus); }},
       {setValue,
        [&] {
          // 512 bytes is room enough: the 28 characters of the text and its terminator take 29
          // UTF-16 units, 58 bytes.
          BYTE data[512];
          DWORD size = sizeof data;
          DWORD type;
          RegQueryValueExW(key, L"name", nullptr, &type, data, &size);
        }}},
      {"_setValue (REG_SZ)",
       {nullptr, [&] { vm.invoke([&] { n.setValue(env, calls.cls, handle, name, REG_SZ, textArray); }); }},
       {nullptr, [&] { n.setValue(freeEnv, freeCls, handle, freeName, REG_SZ, freeTextArray); }},
       {nullptr, setValue}},
      {"_deleteValue",
       {setValue, [&] { vm.invoke([&] { n.deleteValue(env, calls.cls, handle, name); }); }},
       {setValue, [&] { n.deleteValue(freeEnv, freeCls, handle, freeName); }},
       {setValue, [&] { RegDeleteValueW(key, L"name"); }}},
      {"_deleteKey",
       {createDoomed, [&] { vm.invoke([&] { n.deleteKey(env, calls.cls, handle, doomed, 0); }); }},
       {createDoomed, [&] { n.deleteKey(freeEnv, freeCls, handle, freeDoomed, 0); }},
       {createDoomed, [&] { RegDeleteKeyExW(key, L"doomed", 0, 0); }}},
      {"_deleteTree (2 keys)",
       {createDoomedTree, [&] { vm.invoke([&] { n.deleteTree(env, calls.cls, handle, tree, 0); }); }},
       {createDoomedTree, [&] { n.deleteTree(freeEnv, freeCls, handle, freeTree, 0); }},
       {createDoomedTree, [&] { RegDeleteTreeW(key, L"tree"); }}},
      {"_queryInfo",
       {nullptr, [&] { vm.invoke([&] { n.queryInfo(env, calls.cls, smallHandle, info); }); }},
       {nullptr, [&] { n.queryInfo(freeEnv, freeCls, smallHandle, freeInfo); }},
       {nullptr,
        [&] {
          // Asks for the subkey and value counts, the longest subkey name, value name and data,
          // and the last write time of small.
          DWORD subkeys, longestSubkey, values, longestName, longestData;
          FILETIME lastWrite;
          RegQueryInfoKeyW(small, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                           &longestData, nullptr, &lastWrite);
        }}},
      {"_waitForChange (no wait)",
       {nullptr, [&] { vm.invoke([&] { n.waitForChange(env, calls.cls, handle, JNI_FALSE, 0); }); }},
       {nullptr, [&] { n.waitForChange(freeEnv, freeCls, handle, JNI_FALSE, 0); }},
       {nullptr,
        [&] {
          HKEY watched;
          // A KEY_NOTIFY handle, a one-shot event and an asynchronous registration, then a wait of
          // zero: the bare steps of a check for change that does not block.
          RegOpenKeyExW(key, nullptr, 0, KEY_NOTIFY, &watched);
          HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
          RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
          WaitForSingleObject(event, 0);
          CloseHandle(event);
          RegCloseKey(watched);
        }}},
      {"_expand",
       {nullptr, [&] { vm.invoke([&] { n.expand(env, calls.cls, expandable, status); }); }},
       {nullptr, [&] { n.expand(freeEnv, freeCls, freeExpandable, freeStatus); }},
       {nullptr,
        [&] {
          wchar_t expanded[256];
          // The first call only measures, returning the needed length in characters with the
          // terminator; the second expands into the 256-unit buffer.
          DWORD units = ExpandEnvironmentStringsW(kExpandable, nullptr, 0);
          ExpandEnvironmentStringsW(kExpandable, expanded, units);
        }}},
      {"_subkeys (10 subkeys)",
       {nullptr, [&] { vm.invoke([&] { n.subkeys(env, calls.cls, smallHandle, status); }); }},
       {nullptr, [&] { n.subkeys(freeEnv, freeCls, smallHandle, freeStatus); }},
       {nullptr, [&] { bareSubkeyListing(small); }}},
      {"_values (10 values)",
       {nullptr, [&] { vm.invoke([&] { n.values(env, calls.cls, smallHandle, status); }); }},
       {nullptr, [&] { n.values(freeEnv, freeCls, smallHandle, freeStatus); }},
       {nullptr, [&] { bareValueListing(small); }}},
  };

  bench::printNativeCases("RegistryKey's natives against the bare Windows calls they make", cases,
                          kCallsPerRound, rounds);

  // Per name: a whole listing, one native call, divided by its names; the
  // small listing repeated to list as many names as the large one.
  const int smallTimes = kLargeListing / kSmallListing;
  // Times one listing of the large key against 1,000 of the small one, one call per round each,
  // and divides both by the 10,000 names they list; equal figures mean a listing's cost grows only
  // with its names. The small side also carries each call's fixed cost 1,000 times over, so it is
  // the higher of the two when that cost is large.
  auto perName = [&](const std::function<void(jlong)>& list, const char* label) {
    const std::vector<Summary> s = compare({Timed{nullptr, [&] {
                                              for (int i = 0; i < smallTimes; ++i) list(smallHandle);
                                            }},
                                            Timed{nullptr, [&] { list(largeHandle); }}},
                                           1, rounds);
    std::vector<double> small10;
    std::vector<double> large10000;
    for (int r = 0; r < rounds; ++r) {
      // Divided round by round, so the ratio printed pairs figures from the same round.
      small10.push_back(s[0].rounds[r] / kLargeListing);
      large10000.push_back(s[1].rounds[r] / kLargeListing);
    }
    bench::printAgainst({std::string(label) + ", 10 values", bench::summarize(small10)},
                        {{"10,000 values", bench::summarize(large10000)}}, "us", 3);
  };
  std::printf("\n_values per name, us (%d values, then %d; flat is a ratio of 1)\n", kSmallListing, kLargeListing);
  perName([&](jlong self) { vm.invoke([&] { n.values(env, calls.cls, self, status); }); }, "through the JNI double");
  perName([&](jlong self) { n.values(freeEnv, freeCls, self, freeStatus); }, "near-free JNI environment");

  // The handles are closed before the unique base key's tree is deleted.
  RegCloseKey(small);
  RegCloseKey(large);
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
  return 0;
}
