// A key's owner, group and access list, read before a change and put back
// when the change fails.
#include "registry_key.h"
#include "text.h"

namespace {

constexpr SECURITY_INFORMATION kOwnerAndGroup = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

using ValidRelativeDescriptorFunction = BOOLEAN(NTAPI*)(PSECURITY_DESCRIPTOR, ULONG, SECURITY_INFORMATION);

// Whether the owner (or group) of `now` differs from that of `before`; a
// part `before` does not hold is left as it is.
bool changed(PSECURITY_DESCRIPTOR now, PSECURITY_DESCRIPTOR before, bool owner) {
  PSID was = nullptr;
  PSID is = nullptr;
  BOOL defaulted = FALSE;
  const bool read = owner ? GetSecurityDescriptorOwner(now, &is, &defaulted) &&
                                GetSecurityDescriptorOwner(before, &was, &defaulted)
                          : GetSecurityDescriptorGroup(now, &is, &defaulted) &&
                                GetSecurityDescriptorGroup(before, &was, &defaulted);
  if (!read || was == nullptr) return false;
  return is == nullptr || !EqualSid(is, was);
}

// The `parts` of the security of `key` (opened with READ_CONTROL), self-relative.
LONG readSecurity(HKEY key, SECURITY_INFORMATION parts, ByteText* descriptor) {
  DWORD size = 512;
  for (;;) {
    if (!descriptor->allocate(size)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD room = size;
    const LONG status = RegGetKeySecurity(key, parts, descriptor->data(), &room);
    if (status != ERROR_INSUFFICIENT_BUFFER) return status;
    // A list that grew meanwhile asks again; one that asks for no more never ends the loop.
    if (room <= size) return ERROR_INVALID_DATA;
    size = room;
  }
}

}  // namespace

LONG readKeySecurity(HKEY key, ByteText* descriptor) {
  return readSecurity(key, kOwnerAndGroup | DACL_SECURITY_INFORMATION, descriptor);
}

bool validKeySecurity(const void* descriptor, size_t size) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto valid = reinterpret_cast<ValidRelativeDescriptorFunction>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "RtlValidRelativeSecurityDescriptor")));
  return valid != nullptr && size <= MAXDWORD &&
         valid(const_cast<void*>(descriptor), static_cast<ULONG>(size), kOwnerAndGroup | DACL_SECURITY_INFORMATION);
}

LONG restoreKeySecurity(HKEY key, const void* descriptor) {
  // Windows only reads it, through parameters that are not declared so.
  const PSECURITY_DESCRIPTOR before = const_cast<void*>(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(before, &control, &revision)) return static_cast<LONG>(GetLastError());
  // The list as it was, and whether it took entries from the key's parent.
  SECURITY_INFORMATION parts =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // The owner and group only where they changed: an owner other than the
  // caller takes SE_RESTORE_NAME, which no change here asked for.
  ByteText now;
  LONG status = readSecurity(key, kOwnerAndGroup, &now);
  if (status != ERROR_SUCCESS) return status;
  if (changed(now.data(), before, true)) parts |= OWNER_SECURITY_INFORMATION;
  if (changed(now.data(), before, false)) parts |= GROUP_SECURITY_INFORMATION;
  // A handle of its own with the rights this takes, which the caller's may lack.
  RegistryKey writable;
  const REGSAM rights = WRITE_DAC | ((parts & kOwnerAndGroup) != 0 ? WRITE_OWNER : 0);
  status = RegOpenKeyExW(key, nullptr, 0, rights, writable.put());
  if (status != ERROR_SUCCESS) return status;
  return RegSetKeySecurity(writable.get(), parts, before);
}
