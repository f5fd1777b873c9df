// ServiceManager._secureService: what installation and every change give a
// launcher's service beyond its settings. Its SID type is unrestricted
// unless an administrator made it restricted, so that Windows puts
// NT SERVICE\<name> into the service's token and the launcher can admit that
// SID alone to what it serves. Its access list keeps
// Windows' entries but gives user-defined controls (the thread dump, 200) to
// SYSTEM and Administrators alone: by default every interactive or
// authenticated user may send them, and each dump pauses Java and fills its
// log.
#include "control.h"
#include "zav_natives.h"

namespace {

// What the generic rights of a service's access list stand for, as the
// service control manager maps them.
constexpr GENERIC_MAPPING kServiceMapping = {
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS,
};

bool administrative(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Takes SERVICE_USER_DEFINED_CONTROL from every entry that allows it to
// another than SYSTEM or Administrators, a generic right that includes it
// spelt out first. True when an entry changed.
bool withholdUserControls(PACL dacl) {
  bool changed = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    // The entries that allow by a mask and a SID that follows it.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if (administrative(&allowed->SidStart)) continue;
    ACCESS_MASK mask = allowed->Mask;
    if (mask & (GENERIC_ALL | GENERIC_EXECUTE)) MapGenericMask(&mask, const_cast<GENERIC_MAPPING*>(&kServiceMapping));
    if ((mask & SERVICE_USER_DEFINED_CONTROL) == 0) continue;
    allowed->Mask = mask & ~static_cast<ACCESS_MASK>(SERVICE_USER_DEFINED_CONTROL);
    changed = true;
  }
  return changed;
}

// The service's access list as the service control manager holds it,
// changed as above and written back only when it differs.
jint restrictUserControls(SC_HANDLE service) {
  HeapBlock security;
  if (const jint error = queryInto(&security, [service](BYTE* buffer, DWORD size, DWORD* needed) {
        return QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, buffer, size, needed) != FALSE;
      })) {
    return error;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(security.get(), &present, &dacl, &defaulted)) return lastError();
  // No list lets everyone do everything: not a list to narrow but a service to refuse to leave so.
  if (!present || dacl == nullptr) return ERROR_INVALID_SECURITY_DESCR;
  if (!withholdUserControls(dacl)) return 0;
  return SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, security.get()) ? 0 : lastError();
}

// Gives the service a SID when it has none; a restricted one, which an
// administrator chose, stays: it carries NT SERVICE\<name> as well.
jint giveServiceSid(SC_HANDLE service) {
  SERVICE_SID_INFO sidInfo = {SERVICE_SID_TYPE_NONE};
  DWORD needed = 0;
  // Every Windows since Vista knows the level; Wine refuses it as unknown, and has no service SIDs.
  if (!QueryServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, reinterpret_cast<BYTE*>(&sidInfo),
                            sizeof sidInfo, &needed)) {
    return GetLastError() == ERROR_INVALID_LEVEL ? 0 : lastError();
  }
  if (sidInfo.dwServiceSidType != SERVICE_SID_TYPE_NONE) return 0;
  sidInfo.dwServiceSidType = SERVICE_SID_TYPE_UNRESTRICTED;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sidInfo) &&
      GetLastError() != ERROR_INVALID_LEVEL) {
    return lastError();
  }
  return 0;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureService(JNIEnv* env, jclass,
                                                                                  jstring machine, jstring name) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;

  // SERVICE_QUERY_CONFIG and SERVICE_CHANGE_CONFIG for the SID type, READ_CONTROL and WRITE_DAC for the list.
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT,
                                     SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | READ_CONTROL | WRITE_DAC, &manager, &service)) {
    return error;
  }
  if (const jint error = giveServiceSid(service.get())) return error;
  return restrictUserControls(service.get());
}
