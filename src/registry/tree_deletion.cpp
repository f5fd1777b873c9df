// Deleting a tree without following a registry link. RegDeleteTreeW opens
// each subkey by name, and a name that is a link (REG_OPTION_CREATE_LINK,
// a SymbolicLinkValue of type REG_LINK) leads to its target: a link that a
// service's account made below its settings key would have an
// administrator's deletion empty and delete whatever key it names. Here each
// key is opened as itself (REG_OPTION_OPEN_LINK) and deleted through that
// handle, so no name is looked up twice.
#include <wchar.h>

#include "registry_key.h"
#include "text.h"

namespace {

using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
using NtStatusToErrorFunction = ULONG(NTAPI*)(LONG);

// The registry nests keys at most 512 deep.
constexpr int kDeepestKey = 512;
// A key's name has at most 255 characters.
constexpr DWORD kLongestKeyName = 256;
constexpr wchar_t kLinkValue[] = L"SymbolicLinkValue";

// NOLINTNEXTLINE(misc-no-recursion) // at most kDeepestKey levels, the registry's own limit
LONG deleteBelow(HKEY parent, const wchar_t* name, REGSAM view, KeyPlace place, int depth) {
  if (depth > kDeepestKey) return ERROR_CANTOPEN;
  RegistryKey key;
  LONG status = RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK,
                              KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE | view, key.put());
  if (status != ERROR_SUCCESS) return status;
  // Every key is emptied through its own handle, a link too: a link opened
  // as itself has no subkeys, so what it names is never reached. Whether a
  // key is a link is not judged by its values here: a plain key can hold a
  // value SymbolicLinkValue of type REG_LINK, and would be left full.
  // On the heap: a tree 512 deep must not exhaust a 32-bit VM's thread stack.
  WideText child;
  if (!child.allocate(kLongestKeyName)) return ERROR_NOT_ENOUGH_MEMORY;
  for (;;) {
    DWORD length = kLongestKeyName;
    // Always the first: each one enumerated is deleted, or the deletion ends.
    status = RegEnumKeyExW(key.get(), 0, child.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    status = deleteBelow(key.get(), child.get(), view, place, depth + 1);
    if (status != ERROR_SUCCESS) return status;
  }
  if (place == KeyPlace::kThisMachine) return deleteOpenedKey(key.get());
  // A key of a connected registry has no kernel handle: there a key is
  // deleted by its name, and one that may be a link, which that would
  // follow, is refused. The remote registry tells no more than its values.
  if (isRegistryLink(key.get())) return ERROR_NOT_SUPPORTED;
  return RegDeleteKeyExW(parent, name, view, 0);
}

}  // namespace

bool isRegistryLink(HKEY key) {
  DWORD type = REG_NONE;
  return RegQueryValueExW(key, kLinkValue, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type == REG_LINK;
}

LONG deleteOpenedKey(HKEY key) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto erase = reinterpret_cast<NtDeleteKeyFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtDeleteKey")));
  auto toError = reinterpret_cast<NtStatusToErrorFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (erase == nullptr || toError == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  const LONG status = erase(key);
  return status >= 0 ? ERROR_SUCCESS : static_cast<LONG>(toError(status));
}

LONG deleteTreeWithoutLinks(HKEY parent, const wchar_t* subkey, REGSAM view, KeyPlace place) {
  return deleteBelow(parent, subkey, view, place, 0);
}
