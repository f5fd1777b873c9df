// The settings key, where the launcher finds a service's Java class, class
// path, working directory and runtime values.
#include <stdlib.h>
#include <wchar.h>

#include "registry_key.h"
#include "service.h"

namespace {

constexpr wchar_t kPropertiesBaseKey[] = L"Software\\Tobrinel\\Ostrelvane";

bool writeValue(HKEY key, const SettingValue& value) {
  if (value.text == nullptr) {
    if (!value.removeWhenUnset) return true;  // keeps what the key held
    const LONG status = RegDeleteValueW(key, value.name);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  const DWORD size = static_cast<DWORD>((wcslen(value.text) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text), size) == ERROR_SUCCESS;
}

constexpr wchar_t kRunKey[] = L"Run";

// Whether `list` holds an entry for `sid`.
bool listNames(PACL list, PSID sid) {
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (GetAce(list, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart, sid)) {
      return true;
    }
  }
  return false;
}

// The launcher's run record (the volatile key Run) is its account's alone:
// one left by a run under another account, which owns it and may have kept
// a handle to it, would keep the service's new account from publishing its
// own until the next reboot. The administrator takes it away; its run ended
// or ends under that account. A record that cannot be taken away fails the
// installation or change: left, it would keep that account's write access.
LONG dropRecordOfAnotherAccount(HKEY settings, KeyPlace place, AccountSid& account) {
  RegistryKey run;
  const LONG opened = RegOpenKeyExW(settings, kRunKey, 0, READ_CONTROL, run.put());
  if (opened == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (opened != ERROR_SUCCESS) return opened;
  BYTE buffer[4096];
  DWORD size = sizeof buffer;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  PSID sid = account.present() ? account.get() : system;
  if (!account.present() && !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize)) {
    return static_cast<LONG>(GetLastError());
  }
  // The local system account is in every record's list: its own is the one without another account.
  const bool ours = RegGetKeySecurity(run.get(), DACL_SECURITY_INFORMATION, buffer, &size) == ERROR_SUCCESS &&
                    GetSecurityDescriptorDacl(buffer, &present, &list, &defaulted) && present &&
                    listNames(list, sid) && (account.present() || list->AceCount == 2);
  run.put();
  if (ours) return ERROR_SUCCESS;
  // The account made every key below Run, links among them: none is followed.
  return deleteTreeWithoutLinks(settings, kRunKey, 0, place);
}

}  // namespace

LONG openSettingsKey(HKEY root, const wchar_t* serviceName, AccountSid& account, RegistryKey& key) {
  SettingsKeySecurity security;
  if (!security.build(account)) return static_cast<LONG>(GetLastError());
  RegistryKey base;
  LONG status = createKey(root, kPropertiesBaseKey, base);
  if (status != ERROR_SUCCESS) return status;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security.get(), FALSE};
  status = RegCreateKeyExW(base.get(), serviceName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &attributes,
                           key.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Set again whether the key is new or not: a key left by an earlier
  // installation may still let Users read it, and its values may hold
  // passwords; and not every registry takes the access list at creation.
  status = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             security.get());
  if (status != ERROR_SUCCESS) {
    key.put();
    return status;
  }
  // machineRoot gives this machine's root as HKEY_LOCAL_MACHINE itself, another's as a connected key.
  // A record left in place would keep the account before its write access.
  status = dropRecordOfAnotherAccount(
      key.get(), root == HKEY_LOCAL_MACHINE ? KeyPlace::kThisMachine : KeyPlace::kConnected, account);
  if (status != ERROR_SUCCESS) key.put();
  return status;
}

bool saveServiceProperties(HKEY root, const wchar_t* serviceName, AccountSid& account, const SettingValue* values,
                           int count) {
  RegistryKey service;
  if (openSettingsKey(root, serviceName, account, service) != ERROR_SUCCESS) return false;
  // A failed value does not stop the ones after it.
  bool saved = true;
  for (int i = 0; i < count; ++i) saved = writeValue(service.get(), values[i]) && saved;
  return saved;
}

ServicePropertiesSnapshot::~ServicePropertiesSnapshot() {
  for (Value& value : values_) free(value.data);
}

bool ServicePropertiesSnapshot::take(HKEY root, const wchar_t* serviceName, const SettingValue* values, int count) {
  root_ = root;
  names_ = values;
  count_ = count < kMostSettingValues ? count : kMostSettingValues;
  RegistryKey base;
  LONG status = RegOpenKeyExW(root, kPropertiesBaseKey, 0, KEY_QUERY_VALUE, base.put());
  if (status == ERROR_FILE_NOT_FOUND) return taken(serviceName);
  if (status != ERROR_SUCCESS) return false;
  RegistryKey service;
  status = RegOpenKeyExW(base.get(), serviceName, 0, KEY_QUERY_VALUE | READ_CONTROL, service.put());
  if (status == ERROR_FILE_NOT_FOUND) return taken(serviceName);
  if (status != ERROR_SUCCESS) return false;
  keyExisted_ = true;
  // Installation gives the service's account its access: a failed one puts the old list back.
  if (readKeySecurity(service.get(), &security_) != ERROR_SUCCESS) return false;

  for (int i = 0; i < count_; ++i) {
    Value& value = values_[i];
    for (;;) {
      DWORD size = 0;
      status = RegQueryValueExW(service.get(), names_[i].name, nullptr, &value.type, nullptr, &size);
      if (status == ERROR_FILE_NOT_FOUND) break;
      if (status != ERROR_SUCCESS) return false;
      free(value.data);
      // One byte at least, so that empty data is still held.
      value.data = static_cast<BYTE*>(malloc(size + 1));
      if (value.data == nullptr) return false;
      value.size = size;
      status = RegQueryValueExW(service.get(), names_[i].name, nullptr, &value.type, value.data, &value.size);
      if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
      if (status != ERROR_SUCCESS) return false;
      value.present = true;
      break;
    }
  }
  return taken(serviceName);
}

// Only a snapshot taken whole may be put back: a partial one would delete
// the values it did not get to read.
bool ServicePropertiesSnapshot::taken(const wchar_t* serviceName) {
  serviceName_ = serviceName;
  return true;
}

void ServicePropertiesSnapshot::restore() const {
  if (serviceName_ == nullptr) return;
  RegistryKey base;
  if (RegOpenKeyExW(root_, kPropertiesBaseKey, 0, KEY_ALL_ACCESS, base.put()) != ERROR_SUCCESS) return;
  if (!keyExisted_) {
    // Created by the failed installation: no one else has settings there.
    RegDeleteKeyW(base.get(), serviceName_);
    return;
  }
  RegistryKey service;
  if (RegOpenKeyExW(base.get(), serviceName_, 0, KEY_SET_VALUE | READ_CONTROL, service.put()) != ERROR_SUCCESS) return;
  for (int i = 0; i < count_; ++i) {
    const Value& value = values_[i];
    if (value.present) {
      RegSetValueExW(service.get(), names_[i].name, 0, value.type, value.data, value.size);
    } else {
      RegDeleteValueW(service.get(), names_[i].name);
    }
  }
  // Last: the list as it was may not let this account write the values.
  restoreKeySecurity(service.get(), security_.get());
}
