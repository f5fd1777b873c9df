// ServiceManager._configuration: a service's settings as the service control
// manager reports them, and every value of its zav settings key, handed to
// the sink one call at a time. A setting that this Windows does not report
// (Wine keeps some without giving them back) gives no call.
#include <stdio.h>
#include <wchar.h>

#include "control.h"
#include "registry_key.h"
#include "zav_natives.h"

namespace {

constexpr wchar_t kSettingsBaseKey[] = L"Software\\Tobrinel\\Ostrelvane\\";

// Errors that say the setting is unknown to this Windows, not that the
// query failed.
bool notReported(DWORD error) {
  return error == ERROR_INVALID_LEVEL || error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED ||
         error == ERROR_INVALID_PARAMETER;
}

// Queries `level` of QueryServiceConfig2W into `block`: 0, a code, or -1
// when this Windows does not report it.
jint queryConfig2(SC_HANDLE service, DWORD level, HeapBlock* block) {
  const jint error = queryInto(block, [&](BYTE* buffer, DWORD size, DWORD* needed) {
    return QueryServiceConfig2W(service, level, buffer, size, needed);
  });
  if (error != 0 && notReported(static_cast<DWORD>(error))) return -1;
  return error;
}

class Delivery {
 public:
  Delivery(JNIEnv* env, jobject sink) : env_(env), sink_(sink) {}
  JNIEnv* env() const { return env_; }

  // Calls `name` with the arguments; false when the call must end (the VM
  // is out of memory or the sink threw).
  template <class... Args>
  bool call(const char* name, const char* signature, Args... args) {
    jmethodID method = sinkMethod(env_, sink_, name, signature);
    if (method == nullptr) return false;
    env_->CallVoidMethod(sink_, method, args...);
    return !javaExceptionPending(env_);
  }

  // Calls `name` with one text and the rest of the arguments.
  template <class... Args>
  bool callWithText(const char* name, const char* signature, const wchar_t* text, size_t length, Args... args) {
    jstring string = newJavaStringOfStored(env_, text, length);
    if (string == nullptr) return false;
    const bool delivered = call(name, signature, string, args...);
    env_->DeleteLocalRef(string);
    return delivered;
  }

 private:
  JNIEnv* env_;
  jobject sink_;
};

size_t lengthOf(const wchar_t* text) { return text == nullptr ? 0 : wcslen(text); }

bool deliverMain(Delivery& out, JNIEnv* env, const QUERY_SERVICE_CONFIGW& config) {
  jstring strings[3];
  const wchar_t* texts[3] = {config.lpBinaryPathName, config.lpServiceStartName, config.lpDisplayName};
  int made = 0;
  bool ok = true;
  for (; made < 3 && ok; ++made) ok = javaText(env, texts[made], &strings[made]);
  if (ok) {
    ok = out.call("configuration", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;)V", strings[0],
                  static_cast<jint>(config.dwStartType), strings[1], strings[2]);
  }
  for (int i = 0; i < made; ++i) {
    if (strings[i] != nullptr) env->DeleteLocalRef(strings[i]);
  }
  if (!ok) return false;
  // Dependencies: zero-terminated names, an empty one ends the list.
  for (const wchar_t* entry = config.lpDependencies; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    if (!out.callWithText("dependency", "(Ljava/lang/String;)V", entry, wcslen(entry))) return false;
  }
  return true;
}

// The settings of ChangeServiceConfig2W, each only when reported.
jint deliverConfig2(Delivery& out, SC_HANDLE service) {
  HeapBlock block;
  jint error = queryConfig2(service, SERVICE_CONFIG_DESCRIPTION, &block);
  if (error > 0) return error;
  if (error == 0) {
    const wchar_t* description = block.as<SERVICE_DESCRIPTIONW>()->lpDescription;
    if (description != nullptr &&
        !out.callWithText("description", "(Ljava/lang/String;)V", description, lengthOf(description))) {
      return javaFailure(out.env());
    }
  }
  error = queryConfig2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &block);
  if (error > 0) return error;
  if (error == 0 &&
      !out.call("delayedAutoStart", "(Z)V",
                static_cast<jboolean>(block.as<SERVICE_DELAYED_AUTO_START_INFO>()->fDelayedAutostart ? 1 : 0))) {
    return javaFailure(out.env());
  }
  error = queryConfig2(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &block);
  if (error > 0) return error;
  if (error == 0 && !out.call("preshutdownTimeout", "(I)V",
                              static_cast<jint>(block.as<SERVICE_PRESHUTDOWN_INFO>()->dwPreshutdownTimeout))) {
    return javaFailure(out.env());
  }
  error = queryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, &block);
  if (error > 0) return error;
  if (error == 0) {
    const SERVICE_FAILURE_ACTIONSW* actions = block.as<SERVICE_FAILURE_ACTIONSW>();
    if (!out.call("failureActions", "(I)V", static_cast<jint>(actions->dwResetPeriod))) return javaFailure(out.env());
    for (DWORD i = 0; i < actions->cActions; ++i) {
      if (!out.call("failureAction", "(II)V", static_cast<jint>(actions->lpsaActions[i].Type),
                    static_cast<jint>(actions->lpsaActions[i].Delay))) {
        return javaFailure(out.env());
      }
    }
  }
  error = queryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &block);
  if (error > 0) return error;
  if (error == 0 &&
      !out.call("failureActionsOnNonCrashFailures", "(Z)V",
                static_cast<jboolean>(block.as<SERVICE_FAILURE_ACTIONS_FLAG>()->fFailureActionsOnNonCrashFailures ? 1
                                                                                                                  : 0))) {
    return javaFailure(out.env());
  }
  return 0;
}

// The text of a value as Java gets it: strings as they are (a REG_MULTI_SZ
// with its entries separated by U+0000), numbers in decimal, anything else
// as hexadecimal bytes.
bool valueText(DWORD type, const BYTE* data, DWORD size, WideText* text) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    size_t length = size / sizeof(wchar_t);
    const wchar_t* units = reinterpret_cast<const wchar_t*>(data);
    while (length > 0 && units[length - 1] == L'\0') --length;  // the terminating zeros
    if (!text->allocate(length)) return false;
    if (length > 0) wmemcpy(text->data(), units, length);
    return true;
  }
  wchar_t number[24];
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value;
    memcpy(&value, data, sizeof value);
    (void)swprintf(number, 24, L"%lu", static_cast<unsigned long>(value));
  } else if (type == REG_QWORD && size == sizeof(ULONGLONG)) {
    ULONGLONG value;
    memcpy(&value, data, sizeof value);
    (void)swprintf(number, 24, L"%llu", static_cast<unsigned long long>(value));
  } else {
    if (!text->allocate(static_cast<size_t>(size) * 2)) return false;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
      text->data()[2 * i] = kHex[data[i] >> 4];
      text->data()[2 * i + 1] = kHex[data[i] & 0xF];
    }
    return true;
  }
  const size_t length = wcslen(number);
  if (!text->allocate(length)) return false;
  wmemcpy(text->data(), number, length);
  return true;
}

// Every value of the service's settings key on `machine`; none when there
// is no key.
jint deliverSettings(Delivery& out, const wchar_t* machine, const wchar_t* serviceName) {  // NOLINT(misc-no-recursion) // again once, in the other view
  WideText path;
  const size_t baseLength = wcslen(kSettingsBaseKey);
  const size_t nameLength = wcslen(serviceName);
  if (!path.allocate(baseLength + nameLength)) return ERROR_NOT_ENOUGH_MEMORY;
  wmemcpy(path.data(), kSettingsBaseKey, baseLength);
  wmemcpy(path.data() + baseLength, serviceName, nameLength);

  RegistryKey connected;
  HKEY root;
  LONG status = machineRoot(machine, &connected, &root);
  if (status != ERROR_SUCCESS) return status;
  RegistryKey key;
  status = RegOpenKeyExW(root, path.get(), 0, KEY_QUERY_VALUE, key.put());
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  if (status != ERROR_SUCCESS) return status;

  DWORD longestName = 0;
  DWORD longestData = 0;
  status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                            &longestData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  WideText name;
  HeapBlock data;
  if (!name.allocate(longestName + 1) || !data.allocate(longestData + sizeof(wchar_t))) return ERROR_NOT_ENOUGH_MEMORY;
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = longestName + 2;
    DWORD dataSize = data.size();
    DWORD type = REG_NONE;
    status = RegEnumValueW(key.get(), index, name.data(), &nameSize, nullptr, &type, data.get(), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status == ERROR_MORE_DATA) {
      // Written to since it was measured: measure again from the start.
      return deliverSettings(out, machine, serviceName);
    }
    if (status != ERROR_SUCCESS) return status;
    WideText text;
    if (!valueText(type, data.get(), dataSize, &text)) return ERROR_NOT_ENOUGH_MEMORY;
    jstring textString = newJavaString(out.env(), text.get(), text.length());
    if (textString == nullptr) return javaFailure(out.env());
    const bool delivered = out.callWithText("setting", "(Ljava/lang/String;ILjava/lang/String;)V", name.get(),
                                            nameSize, static_cast<jint>(type), textString);
    out.env()->DeleteLocalRef(textString);
    if (!delivered) return javaFailure(out.env());
  }
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1configuration(JNIEnv* env, jclass, jstring machine,
                                                                                  jstring name, jobject sink) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* serviceName;
  if (const jint error = convertName(strings, name, &serviceName)) return error;
  ServiceHandle manager;
  ServiceHandle service;
  if (const jint error = openService(machineName, serviceName, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG, &manager, &service)) {
    return error;
  }

  HeapBlock block;
  if (const jint error = queryInto(&block, [&](BYTE* buffer, DWORD size, DWORD* needed) {
        return QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), size, needed);
      })) {
    return error;
  }
  Delivery out(env, sink);
  if (!deliverMain(out, env, *block.as<QUERY_SERVICE_CONFIGW>())) return javaFailure(env);
  if (const jint error = deliverConfig2(out, service.get())) return error;
  return deliverSettings(out, machineName, serviceName);
}
