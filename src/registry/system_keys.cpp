// The keys that make up the registry's own structure, which no deletion of
// the library removes: a root, a key right below one (HKLM\SOFTWARE,
// HKU\<sid>, HKCU\Software, HKCR\txtfile...), and the well-known keys right
// below HKLM\SOFTWARE and HKCU\Software in either view, and the control
// sets of HKLM\SYSTEM with the keys Windows starts from. The key is named
// as the kernel components it once opened, so that no spelling of its path (case,
// doubled or trailing backslashes, a view, a link such as
// HKCU\Software\Classes) reaches it by another name.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <iterator>

#include "registry_key.h"
#include "text.h"

namespace {

// NtQueryKey's KeyNameInformation: the key's full name, which needs no
// access right of the handle.
constexpr int kKeyNameInformation = 3;
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023);
using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using NtStatusToErrorFunction = ULONG(NTAPI*)(LONG);

// The registry's limit for a key's full name is far below this, in bytes.
constexpr ULONG kLongestFullName = 1 << 20;

// Right below HKLM\SOFTWARE and HKCU\Software, and below their 32-bit views.
constexpr const wchar_t* kWellKnownSoftwareKeys[] = {
    L"Microsoft", L"Classes", L"Policies", L"WOW6432Node", L"RegisteredApplications", L"Clients"};

constexpr size_t kMostComponents = 8;

// In kSystemStructure: a control set (CurrentControlSet, ControlSet001...),
// or any one key.
constexpr const wchar_t kControlSet[] = L"<control set>";
constexpr const wchar_t kAnyKey[] = L"<any key>";

// Below HKLM\SYSTEM, which has one view only. Windows does not start without
// these: the services and drivers it loads, its own settings and the devices
// it knows.
constexpr const wchar_t* kSystemStructure[][4] = {
    {kControlSet},
    {kControlSet, L"Services"},
    {kControlSet, L"Control"},
    {kControlSet, L"Enum"},
    {kControlSet, L"Hardware Profiles"},
    {kControlSet, L"Hardware Profiles", kAnyKey},
    {kControlSet, L"Hardware Profiles", kAnyKey, kAnyKey},
};

// The components of a full name, "\REGISTRY\MACHINE\SOFTWARE" as REGISTRY,
// MACHINE, SOFTWARE; only the first kMostComponents are kept, as no rule
// looks further.
struct NameComponents {
  const wchar_t* component[kMostComponents] = {};
  size_t length[kMostComponents] = {};
  size_t count = 0;

  bool is(size_t index, const wchar_t* text) const {
    return index < count &&
           CompareStringOrdinal(component[index], static_cast<int>(length[index]), text, -1, TRUE) == CSTR_EQUAL;
  }
  bool endsWith(size_t index, const wchar_t* suffix) const {
    const size_t suffixLength = wcslen(suffix);
    return index < count && length[index] > suffixLength &&
           CompareStringOrdinal(component[index] + length[index] - suffixLength, static_cast<int>(suffixLength), suffix,
                                -1, TRUE) == CSTR_EQUAL;
  }
  bool isControlSet(size_t index) const {
    if (is(index, L"CurrentControlSet")) return true;
    constexpr size_t kPrefixLength = 10;  // ControlSet, then its number
    if (index >= count || length[index] <= kPrefixLength ||
        CompareStringOrdinal(component[index], kPrefixLength, L"ControlSet", -1, TRUE) != CSTR_EQUAL) {
      return false;
    }
    return std::all_of(component[index] + kPrefixLength, component[index] + length[index],
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  }
  bool matches(size_t index, const wchar_t* pattern) const {
    if (pattern == kControlSet) return isControlSet(index);
    return index < count && (pattern == kAnyKey || is(index, pattern));
  }
  bool isWellKnown(size_t index) const {
    return std::any_of(std::begin(kWellKnownSoftwareKeys), std::end(kWellKnownSoftwareKeys),
                       [&](const wchar_t* name) { return is(index, name); });
  }
};

NameComponents split(const wchar_t* name, size_t length) {
  NameComponents components;
  size_t at = 0;
  // All components are counted, so that a long name is never taken for a short one.
  size_t count = 0;
  while (at < length) {
    while (at < length && name[at] == L'\\') ++at;
    const size_t start = at;
    while (at < length && name[at] != L'\\') ++at;
    if (at == start) break;
    if (count < kMostComponents) {
      components.component[count] = name + start;
      components.length[count] = at - start;
    }
    ++count;
  }
  components.count = count;
  return components;
}

// After `base` components (HKLM\SOFTWARE or HKCU\Software), a well-known key, or
// one right below the Classes key, in either view.
bool isSoftwareStructure(const NameComponents& components, size_t base) {
  if (components.is(base, L"WOW6432Node") && components.count > base + 1) ++base;
  if (components.count == base + 1) return components.isWellKnown(base);
  return components.count == base + 2 && components.is(base, L"Classes");
}

// After `base` components (HKLM\SYSTEM), a key of kSystemStructure; HKCC
// is HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current.
bool isSystemStructure(const NameComponents& components, size_t base) {
  return std::any_of(std::begin(kSystemStructure), std::end(kSystemStructure), [&](const auto& path) {
    const auto end = std::find(std::begin(path), std::end(path), nullptr);
    const auto depth = static_cast<size_t>(end - std::begin(path));
    if (components.count != base + depth) return false;
    for (size_t at = 0; at < depth; ++at) {
      if (!components.matches(base + at, path[at])) return false;
    }
    return true;
  });
}

bool isSystemKey(const NameComponents& components) {
  // \REGISTRY, a hive's root (\REGISTRY\MACHINE) and a key right below it
  // (HKLM\SOFTWARE, HKU\.DEFAULT, HKU\<sid>: HKCU).
  if (components.count <= 3) return true;
  if (components.is(1, L"USER")) {
    // Right below HKCU, or below the user's part of HKCR (HKU\<sid>_Classes).
    if (components.count == 4) return true;
    if (components.endsWith(2, L"_Classes")) return components.count == 5 && components.is(3, L"WOW6432Node");
    return components.is(3, L"Software") && isSoftwareStructure(components, 4);
  }
  if (!components.is(1, L"MACHINE")) return false;
  if (components.is(2, L"SOFTWARE")) return isSoftwareStructure(components, 3);
  return components.is(2, L"SYSTEM") && isSystemStructure(components, 3);
}

// The kernel's name of an open key into `name`; Windows' code.
LONG fullName(HKEY key, ByteText* name, ULONG* bytes) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtQueryKey")));
  auto toError = reinterpret_cast<NtStatusToErrorFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  // Without them nothing can be told: nothing is deleted.
  if (query == nullptr || toError == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  ULONG size = 512;
  for (;;) {
    if (!name->allocate(size)) return ERROR_NOT_ENOUGH_MEMORY;
    ULONG needed = 0;
    const LONG status = query(key, kKeyNameInformation, name->data(), size, &needed);
    if (status >= 0) {
      *bytes = size;
      return ERROR_SUCCESS;
    }
    if ((status != kBufferOverflow && status != kBufferTooSmall) || needed <= size || needed > kLongestFullName) {
      return static_cast<LONG>(toError(status));
    }
    size = needed;
  }
}

}  // namespace

LONG checkDeletable(HKEY parent, const wchar_t* subkey, REGSAM view) {
  // Opened as the deletion opens it: whatever the path's spelling, this is
  // the key it would delete.
  RegistryKey target;
  const LONG status = RegOpenKeyExW(parent, subkey, 0, KEY_QUERY_VALUE | view, target.put());
  if (status != ERROR_SUCCESS) return status;
  return checkDeletableKey(target.get());
}

LONG checkDeletableKey(HKEY key) {
  ByteText information;
  ULONG size = 0;
  const LONG status = fullName(key, &information, &size);
  if (status != ERROR_SUCCESS) return status;
  // KEY_NAME_INFORMATION: the name's length in bytes, then the name.
  ULONG nameBytes = 0;
  memcpy(&nameBytes, information.get(), sizeof nameBytes);
  if (nameBytes > size - sizeof nameBytes) return ERROR_INVALID_DATA;
  const auto* name = reinterpret_cast<const wchar_t*>(information.get() + sizeof nameBytes);
  return isSystemKey(split(name, nameBytes / sizeof(wchar_t))) ? kSystemKeyRefused : ERROR_SUCCESS;
}

LONG checkDeletableByPath(HKEY parent, const wchar_t* parentPath, const wchar_t* subkey, REGSAM view) {
  // Opened all the same, so that a missing key is told as such.
  RegistryKey target;
  LONG status = RegOpenKeyExW(parent, subkey, 0, KEY_QUERY_VALUE | view, target.put());
  if (status != ERROR_SUCCESS) return status;
  // "\REGISTRY\" + the path + "\" + the subkey; split() takes repeated and
  // trailing separators, and the comparisons ignore case.
  constexpr wchar_t kRegistry[] = L"\\REGISTRY\\";
  const size_t prefix = wcslen(kRegistry);
  const size_t pathLength = wcslen(parentPath);
  const size_t subkeyLength = wcslen(subkey);
  WideText name;
  if (!name.allocate(prefix + pathLength + 1 + subkeyLength)) return ERROR_NOT_ENOUGH_MEMORY;
  wmemcpy(name.data(), kRegistry, prefix);
  wmemcpy(name.data() + prefix, parentPath, pathLength);
  name.data()[prefix + pathLength] = L'\\';
  wmemcpy(name.data() + prefix + pathLength + 1, subkey, subkeyLength);
  const NameComponents components = split(name.get(), name.length());
  if (isSystemKey(components)) return kSystemKeyRefused;
  // The other machine's 32-bit view of HKLM\SOFTWARE is its WOW6432Node,
  // or the same keys on a 32-bit Windows: both spellings are checked.
  if (view == KEY_WOW64_32KEY && components.is(1, L"MACHINE") && components.is(2, L"SOFTWARE") &&
      !components.is(3, L"WOW6432Node")) {
    NameComponents redirected;
    redirected.count = components.count + 1;
    for (size_t i = 0, j = 0; i < kMostComponents && j < components.count; ++i) {
      if (i == 3) {
        redirected.component[i] = L"WOW6432Node";
        redirected.length[i] = wcslen(L"WOW6432Node");
        continue;
      }
      redirected.component[i] = components.component[j];
      redirected.length[i] = components.length[j];
      ++j;
    }
    if (isSystemKey(redirected)) return kSystemKeyRefused;
  }
  return ERROR_SUCCESS;
}
