// What the registry natives cost over the Windows calls they make: each
// native timed against the bare registry calls, in alternating rounds,
// called once through the tests' JNI double and once through a near-free JNI
// environment (free_jni.h), so that the library's own cost stands apart from
// the double's bookkeeping; and the cost per name of _keys on keys of 10 and
// of 10,000 subkeys, which should be the same. Each figure is the median of
// the rounds with the interquartile range in brackets; excesses and ratios
// are taken round by round.
//
//   registry_bench.exe [rounds]      9 by default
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
#include "jni_double.h"
#include "regkey_double.h"

using jni_double::Vm;
using regkey_test::RegKeyClass;

using bench::compare;
using bench::Summary;
using bench::Timed;

namespace {

// Defaults as in the RegistryKey bench; 10,000 / 10 gives the 1,000 small listings that match one
// large listing in names.
constexpr int kRounds = 9;
constexpr int kCallsPerRound = 100;
constexpr int kSmallListing = 10;
constexpr int kLargeListing = 10000;

// Finds the export of a Win32RegKey native and casts it to the native's own pointer type Function;
// method + 1 skips the leading underscore, which JNI writes as "_1". On 32-bit the stdcall name
// needs argumentBytes, for example 16 for _putString's four pointer arguments of 4 bytes. A
// missing export ends the program with code 2.
template <class Function>
Function findNative(HMODULE module, const char* method, int argumentBytes) {
  std::string name = std::string("Java_com_tobrinel_zav_win32_Win32RegKey__1") + (method + 1);
  if (sizeof(void*) == 4) name = "_" + name + "@" + std::to_string(argumentBytes);
  void* function = reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
  if (function == nullptr) {
    std::fprintf(stderr, "zav.dll does not export %s\n", name.c_str());
    std::exit(2);
  }
  return reinterpret_cast<Function>(function);
}

// The executable's folder with its trailing separator; a path with no separator gives an empty
// string, as npos + 1 wraps to 0.
std::string programFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Opens a path under HKEY_CURRENT_USER with only the rights the caller asks for.
HKEY openKey(const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
  return key;
}

// Creates parent, with any missing keys above it, and count subkeys "subkey 0", "subkey 1" and so
// on under it; count 0 makes an empty key, the baseline of the listings.
void createSubkeys(const std::string& parent, int count) {
  HKEY key;
  RegCreateKeyExA(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (int i = 0; i < count; ++i) {
    HKEY child;
    std::string name = "subkey " + std::to_string(i);
    if (RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(child);
    }
  }
  RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
  // A rounds argument that is 0, negative or not a number becomes 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
  HMODULE zav = LoadLibraryA((programFolder() + "zav.dll").c_str());
  if (zav == nullptr) {
    std::fprintf(stderr, "zav.dll could not be loaded from %s\n", programFolder().c_str());
    return 2;
  }
  using VoidStringString = void(JNICALL*)(JNIEnv*, jobject, jstring, jstring);
  using StringString = jstring(JNICALL*)(JNIEnv*, jobject, jstring);
  using VoidString = void(JNICALL*)(JNIEnv*, jobject, jstring);
  using Boolean = jboolean(JNICALL*)(JNIEnv*, jobject);
  using Void = void(JNICALL*)(JNIEnv*, jobject);
  // Each lookup states its argument bytes: 8 for env and object, 4 more for each string.
  auto putString = findNative<VoidStringString>(zav, "_putString", 16);
  auto getString = findNative<StringString>(zav, "_getString", 12);
  auto remove = findNative<VoidString>(zav, "_remove", 12);
  auto exists = findNative<Boolean>(zav, "_exists", 8);
  auto removeKey = findNative<VoidStringString>(zav, "_removeKey", 16);
  auto keys = findNative<Void>(zav, "_keys", 8);
  auto properties = findNative<Void>(zav, "_properties", 8);

  char unique[64];
  // A name unique to the process and moment, so runs side by side or leftovers cannot share keys.
  std::snprintf(unique, sizeof unique, "Software\\zavbench-%lu-%lu", GetCurrentProcessId(), GetTickCount());
  const std::string base = unique;
  const std::string small = base + "\\small";
  const std::string large = base + "\\large";
  const std::string empty = base + "\\empty";
  // empty has no subkeys and stands for a listing's fixed cost; small and large hold 10 and 10,000
  // subkeys.
  createSubkeys(empty, 0);
  createSubkeys(small, kSmallListing);
  createSubkeys(large, kLargeListing);
  {
    // small also gets 10 REG_SZ values for _properties; 5 bytes is "text" with its terminator.
    HKEY key = openKey(small, KEY_SET_VALUE);
    for (int i = 0; i < kSmallListing; ++i) {
      std::string name = "value " + std::to_string(i);
      RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
    }
    RegCloseKey(key);
  }

  Vm vm;
  RegKeyClass regKey(vm);
  // Key objects for each path, made once so that making them is not timed.
  jobject baseKey = regKey.object(2, base);
  jobject smallKey = regKey.object(2, small);
  jobject largeKey = regKey.object(2, large);
  jobject emptyKey = regKey.object(2, empty);
  jstring name = vm.str("name");
  jstring text = vm.str("some text of moderate length");
  jstring basePath = vm.str(base);
  jstring doomed = vm.str("doomed");

  free_jni::Env nearFree;
  JNIEnv* freeEnv = nearFree.env();
  // The same four key objects in the near-free environment.
  jobject freeBaseKey = nearFree.regKey(base, 2);
  jobject freeSmallKey = nearFree.regKey(small, 2);
  jobject freeLargeKey = nearFree.regKey(large, 2);
  jobject freeEmptyKey = nearFree.regKey(empty, 2);
  jstring freeName = nearFree.str("name");
  jstring freeText = nearFree.str("some text of moderate length");
  jstring freeBasePath = nearFree.str(base);
  jstring freeDoomed = nearFree.str("doomed");
  // The text of text and freeText for the bare calls; sizeof counts the terminator, which REG_SZ
  // data carries.
  const char kText[] = "some text of moderate length";

  // Puts "name" back before the cases that read or delete it; the bare steps open and close the
  // base key by path each time.
  auto setValue = [&] {
    HKEY key = openKey(base, KEY_SET_VALUE);
    RegSetValueExA(key, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kText), sizeof kText);
    RegCloseKey(key);
  };
  // Recreates base\doomed before each removal.
  auto createDoomed = [&] {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, (base + "\\doomed").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
  };
  // The bare listing of small's values or subkeys: it opens with only the right each needs and
  // enumerates until the first failure, which ends a listing once the index passes the last entry.
  auto bareEnumeration = [&](bool values) {
    HKEY key = openKey(small, values ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS);
    // 100 characters hold any name here, the longest being "subkey 9"; length is reset each pass
    // because Windows overwrites it.
    char entry[100];
    for (DWORD index = 0;; ++index) {
      DWORD length = sizeof entry;
      DWORD type;
      FILETIME lastWrite;
      LONG status = values ? RegEnumValueA(key, index, entry, &length, nullptr, &type, nullptr, nullptr)
                           : RegEnumKeyExA(key, index, entry, &length, nullptr, nullptr, nullptr, &lastWrite);
      if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
  };

  const std::vector<bench::NativeCase> cases = {
      {"_putString",
       {nullptr, [&] { vm.invoke([&] { putString(vm.env(), baseKey, name, text); }); }},
       {nullptr, [&] { putString(freeEnv, freeBaseKey, freeName, freeText); }},
       {nullptr,
        [&] {
          HKEY key;
          // A writable buffer, since RegCreateKeyExA takes the class through a non-const pointer.
          char keyClass[] = "REG_SZ";
          RegCreateKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
          RegSetValueExA(key, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kText), sizeof kText);
          RegCloseKey(key);
        }}},
      {"_getString",
       {setValue, [&] { vm.invoke([&] { getString(vm.env(), baseKey, name); }); }},
       {setValue, [&] { getString(freeEnv, freeBaseKey, freeName); }},
       {setValue,
        [&] {
          HKEY key = openKey(base, KEY_READ);
          DWORD type;
          DWORD size = 0;
          // The size first with a null buffer, then a buffer one byte larger for a terminator,
          // then the data: the two-call read of a value whose size is not known beforehand.
          RegQueryValueExA(key, "name", nullptr, &type, nullptr, &size);
          char* data = static_cast<char*>(std::malloc(size + 1));
          RegQueryValueExA(key, "name", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
          std::free(data);
          RegCloseKey(key);
        }}},
      {"_remove",
       {setValue, [&] { vm.invoke([&] { remove(vm.env(), baseKey, name); }); }},
       {setValue, [&] { remove(freeEnv, freeBaseKey, freeName); }},
       {setValue,
        [&] {
          HKEY key = openKey(base, KEY_SET_VALUE);
          RegDeleteValueA(key, "name");
          RegCloseKey(key);
        }}},
      {"_exists",
       {nullptr, [&] { vm.invoke([&] { exists(vm.env(), baseKey); }); }},
       {nullptr, [&] { exists(freeEnv, freeBaseKey); }},
       {nullptr, [&] { RegCloseKey(openKey(base, KEY_READ)); }}},
      {"_removeKey",
       {createDoomed, [&] { vm.invoke([&] { removeKey(vm.env(), baseKey, basePath, doomed); }); }},
       {createDoomed, [&] { removeKey(freeEnv, freeBaseKey, freeBasePath, freeDoomed); }},
       {createDoomed,
        [&] {
          // Removes doomed by name under base; RegDeleteKeyA removes only a key without subkeys,
          // which doomed is.
          HKEY key = openKey(base, KEY_SET_VALUE);
          RegDeleteKeyA(key, "doomed");
          RegCloseKey(key);
        }}},
      {"_keys (10 subkeys)",
       {nullptr, [&] { vm.invoke([&] { keys(vm.env(), smallKey); }); }},
       {nullptr, [&] { keys(freeEnv, freeSmallKey); }},
       {nullptr, [&] { bareEnumeration(false); }}},
      {"_properties (10 values)",
       {nullptr, [&] { vm.invoke([&] { properties(vm.env(), smallKey); }); }},
       {nullptr, [&] { properties(freeEnv, freeSmallKey); }},
       {nullptr, [&] { bareEnumeration(true); }}},
  };

  bench::printNativeCases("zav registry natives against the bare Windows calls they make", cases,
                          kCallsPerRound, rounds);

  // Per name: the time of a listing less that of a listing of a key without
  // subkeys (the opening, the callbacks for the key's address, the closing),
  // divided by the number of names; the small key listed as many times as
  // it takes to list as many names as the large one.
  const int smallTimes = kLargeListing / kSmallListing;
  // Times four things per round: 1,000 listings of small, 1,000 of the empty key, one of large and
  // one of empty. Taking away each empty figure leaves the names' share; with figures of 3,000 us
  // and 1,000 us for the 1,000-fold pair, (3,000 − 1,000) / 10,000 gives 0.2 us per name.
  auto listings = [&](const std::function<void(jobject)>& list, jobject smallSelf, jobject largeSelf, jobject emptySelf) {
    // The Timed copies self and times but keeps list by reference, which stays alive while compare
    // runs inside listings.
    auto repeat = [&list](jobject self, int times) {
      return Timed{nullptr, [&list, self, times] {
                     for (int i = 0; i < times; ++i) list(self);
                   }};
    };
    const std::vector<Summary> s = compare(
        {repeat(smallSelf, smallTimes), repeat(emptySelf, smallTimes), repeat(largeSelf, 1), repeat(emptySelf, 1)}, 1,
        rounds);
    std::vector<double> smallPerName;
    std::vector<double> largePerName;
    for (int r = 0; r < rounds; ++r) {
      smallPerName.push_back((s[0].rounds[r] - s[1].rounds[r]) / kLargeListing);
      largePerName.push_back((s[2].rounds[r] - s[3].rounds[r]) / kLargeListing);
    }
    // Summaries of the per-name figures, small first, then large.
    return std::pair<Summary, Summary>{bench::summarize(smallPerName), bench::summarize(largePerName)};
  };
  std::printf("\n_keys per name, us (%d subkeys, then %d; flat is a ratio of 1)\n", kSmallListing, kLargeListing);
  // First through the JNI double, then, below, through the near-free environment, each with its
  // own key objects.
  const auto [doubleSmall, doubleLarge] = listings([&](jobject self) { vm.invoke([&] { keys(vm.env(), self); }); },
                                                   smallKey, largeKey, emptyKey);
  bench::printAgainst({"through the JNI double, 10 subkeys", doubleSmall}, {{"10,000 subkeys", doubleLarge}}, "us", 3);
  const auto [freeSmall, freeLarge] =
      listings([&](jobject self) { keys(freeEnv, self); }, freeSmallKey, freeLargeKey, freeEmptyKey);
  bench::printAgainst({"near-free JNI environment, 10 subkeys", freeSmall}, {{"10,000 subkeys", freeLarge}}, "us", 3);

  // Deletes the unique base key's tree.
  RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, base.c_str());
  return 0;
}
