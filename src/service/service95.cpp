// Registration of a service on Windows 95, which starts the command lines
// of the RunServices key at every start-up.
#include "registry_key.h"
#include "service.h"
#include "zav_natives.h"

namespace {

constexpr wchar_t kRunServicesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

}  // namespace

// Lenient by design: once the launcher is found, the result is true, and a
// failure after that reaches neither the result nor the error record.
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService95(JNIEnv* env, jobject self,
                                                                            jobject descriptor) {
  // Declared first: its strings are given back after the key is closed.
  ServiceSettings settings(env);
  if (!readServiceSettings(env, self, descriptor, &settings)) return JNI_FALSE;
  if (!settings.strings.isName(settings.serviceName)) return recordRefusedName();

  // Windows 95 runs the launcher under no account: the key is for SYSTEM
  // and the administrators alone, whatever account the descriptor names.
  AccountSid noAccount;
  SettingValue values[kMostSettingValues];
  const int count = settingValues(settings, values);
  if (!saveServiceProperties(HKEY_LOCAL_MACHINE, settings.serviceName, noAccount, values, count)) {
    appendLogLine("Failed to save service parameters.");
  }

  // Written whole however long it is: a shortened line would start another
  // program, or the launcher under another service's name.
  LauncherCommandLine commandLine(settings.launcherPath, settings.serviceName);
  if (commandLine.get() == nullptr || commandLine.size() > MAXDWORD) return JNI_TRUE;

  RegistryKey runServices;
  if (createKey(HKEY_LOCAL_MACHINE, kRunServicesKey, runServices) != ERROR_SUCCESS) return JNI_TRUE;
  RegSetValueExW(runServices.get(), settings.serviceName, 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine.get()),
                 static_cast<DWORD>(commandLine.size()));
  return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService95(JNIEnv* env, jobject,
                                                                            jstring serviceName) {
  if (serviceName == nullptr) return JNI_FALSE;
  // Declared first: the name is given back after the key is closed.
  JavaStrings strings(env);
  const wchar_t* name = strings.convertName(serviceName);
  if (name == nullptr) return strings.refusedName() ? recordRefusedName() : JNI_FALSE;  // or out of memory

  // Only opened: removal never creates the key.
  RegistryKey runServices;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_SET_VALUE, runServices.put()) != ERROR_SUCCESS) {
    return JNI_FALSE;
  }
  // A name that has no value is nothing to remove. An entry that an earlier
  // version registered under a non-ASCII name bears that name's ANSI reading.
  if (RegDeleteValueW(runServices.get(), name) == ERROR_FILE_NOT_FOUND) {
    WideText stored;
    if (legacyStoredForm(name, &stored)) RegDeleteValueW(runServices.get(), stored.get());
  }
  return JNI_TRUE;
}
