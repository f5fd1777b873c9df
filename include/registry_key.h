// An open registry key, closed when it goes out of scope.
#pragma once

#include <windows.h>

class ByteText;

class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  // The out-parameter of RegOpenKeyExW and RegCreateKeyExW. A key held
  // before is closed first, so no handle is ever lost.
  HKEY* put() {
    close();
    return &key_;
  }

  // Hands the key to the caller, who closes it from then on.
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }

 private:
  void close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

// Opens the key at `path` below `parent` with full access, creating it and
// any missing key above it first; a key created here gets the class text
// "REG_SZ". The status is the registry's.
// `disposition`, when given, tells whether the key was created or opened.
inline LONG createKey(HKEY parent, const wchar_t* path, RegistryKey& key, DWORD* disposition = nullptr) {
  // The class is a text, not a value type; Windows only reads it.
  static constexpr wchar_t kNewKeyClass[] = L"REG_SZ";
  return RegCreateKeyExW(parent, path, 0, const_cast<wchar_t*>(kNewKeyClass), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key.put(), disposition);
}

// The code of a deletion refused because the key belongs to the registry's
// own structure.
inline constexpr LONG kSystemKeyRefused = ERROR_REQUEST_REFUSED;

// Whether the key `subkey` below `parent`, reached in `view`
// (KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0), may be deleted: ERROR_SUCCESS;
// kSystemKeyRefused for a root, a key right below a root (HKLM\SOFTWARE,
// HKU\<sid>, HKCU\Software, HKCR\<any>) or a well-known key right below
// HKLM\SOFTWARE or HKCU\Software (Microsoft, Classes, Policies,
// WOW6432Node, RegisteredApplications, Clients), in either view, a control
// set of HKLM\SYSTEM and its Services, Control and Enum keys; else the
// code of why the key cannot be looked at (ERROR_FILE_NOT_FOUND when it
// does not exist), for which nothing is deleted either.
LONG checkDeletable(HKEY parent, const wchar_t* subkey, REGSAM view);

// The same for the key `key` is open on (a link opened as itself is judged
// by its own name, not its target's).
LONG checkDeletableKey(HKEY key);

// The same for a key of a connected registry, whose handles the kernel does
// not name: `parentPath` is the path `parent` was opened by from its root,
// as "MACHINE\\SOFTWARE\\x" or "USER\\<sid>".
LONG checkDeletableByPath(HKEY parent, const wchar_t* parentPath, const wchar_t* subkey, REGSAM view);

// The owner, group and access list of the key `key` is open on (with
// READ_CONTROL), as a self-relative descriptor in `descriptor`; the
// registry's status. The audit list is left: reading it takes
// SE_SECURITY_NAME.
LONG readKeySecurity(HKEY key, ByteText* descriptor);

// Whether the `size` bytes at `descriptor` are a whole self-relative
// descriptor, every part of it within them.
bool validKeySecurity(const void* descriptor, size_t size);

// Puts the access list of `before` (as readKeySecurity read it) back on the
// key `key` is open on (with READ_CONTROL), protected from its parent's
// entries or not as it was, and the owner and group only where they
// changed. The key is opened again with the rights that takes (WRITE_DAC,
// and WRITE_OWNER for an owner or group). The registry's status.
LONG restoreKeySecurity(HKEY key, const void* before);

// Where a key was opened: this machine's registry, or another's connected
// by RegConnectRegistryW, whose handles are RPC handles that no Nt* function
// takes. Told by how the key was opened, never by a call that fails.
enum class KeyPlace { kThisMachine, kConnected };

// Deletes the key `subkey` below `parent`, reached in `view`, with every key
// below it, as RegDeleteTreeW does, but never through a registry link: a link
// met, `subkey` itself included, is deleted as a link and its target is left.
// On a connected registry, where a key can be deleted by its name alone, a
// link met is refused (ERROR_NOT_SUPPORTED) instead. The status is the
// registry's, of the first key that could not be deleted.
LONG deleteTreeWithoutLinks(HKEY parent, const wchar_t* subkey, REGSAM view, KeyPlace place);

// Whether the key `key` is open on is a registry link (opened with
// REG_OPTION_OPEN_LINK, it is the link itself).
bool isRegistryLink(HKEY key);

// Deletes the key `key` is open on (with DELETE) through that handle, a link
// as itself: RegDeleteKeyExW would look its name up again, through any link.
// A key of this machine's registry only.
LONG deleteOpenedKey(HKEY key);
