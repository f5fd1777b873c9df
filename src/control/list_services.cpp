// ServiceManager._list: the services whose executable is the launcher, each
// handed to the sink's service(String, String, int, int).
#include <wchar.h>

#include "control.h"
#include "zav_natives.h"

namespace {

constexpr wchar_t kLauncherFileName[] = L"vokel.exe";
// The first buffer of the listing, far more than one entry needs (its two
// names are at most 256 characters each), and the most it may grow to for
// a manager that hands out no part of the list unless all of it fits.
constexpr DWORD kFirstPartBytes = 64 * 1024;
constexpr DWORD kLargestPartBytes = 16 * 1024 * 1024;

// True when the command line's executable (quoted, or up to the first
// blank) is a file called vokel.exe, in any folder and any case.
bool runsLauncher(const wchar_t* commandLine) {
  if (commandLine == nullptr) return false;
  const wchar_t* start = commandLine;
  const wchar_t* end;
  if (*start == L'"') {
    ++start;
    end = wcschr(start, L'"');
  } else {
    end = wcschr(start, L' ');
  }
  if (end == nullptr) end = start + wcslen(start);
  const wchar_t* fileName = start;
  for (const wchar_t* p = start; p < end; ++p) {
    if (*p == L'\\' || *p == L'/') fileName = p + 1;
  }
  const size_t length = static_cast<size_t>(end - fileName);
  return length == wcslen(kLauncherFileName) && _wcsnicmp(fileName, kLauncherFileName, length) == 0;
}

// Whether the service `name` runs the launcher. A service that cannot be
// read (deleted meanwhile, or closed to this account) is not listed.
bool isLauncherService(SC_HANDLE manager, const wchar_t* name, HeapBlock* block) {
  ServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
  if (!service) return false;
  const jint error = queryInto(block, [&](BYTE* buffer, DWORD size, DWORD* needed) {
    return QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), size, needed);
  });
  return error == 0 && runsLauncher(block->as<QUERY_SERVICE_CONFIGW>()->lpBinaryPathName);
}

// Hands each of `count` entries that runs the launcher to the sink; 0 or
// why it stopped.
jint deliverLaunchers(JNIEnv* env, jobject sink, jmethodID deliver, SC_HANDLE manager,
                      const ENUM_SERVICE_STATUS_PROCESSW* entries, DWORD count, HeapBlock* config) {
  for (DWORD i = 0; i < count; ++i) {
    if (!isLauncherService(manager, entries[i].lpServiceName, config)) continue;
    jstring name;
    jstring displayName;
    if (!javaText(env, entries[i].lpServiceName, &name)) return javaFailure(env);
    if (!javaText(env, entries[i].lpDisplayName, &displayName)) {
      env->DeleteLocalRef(name);
      return javaFailure(env);
    }
    env->CallVoidMethod(sink, deliver, name, displayName,
                        static_cast<jint>(entries[i].ServiceStatusProcess.dwCurrentState),
                        static_cast<jint>(entries[i].ServiceStatusProcess.dwProcessId));
    // There may be hundreds of services; JNI promises 16 local references.
    env->DeleteLocalRef(name);
    if (displayName != nullptr) env->DeleteLocalRef(displayName);
    if (javaExceptionPending(env)) return kJavaExceptionPending;
  }
  return 0;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1list(JNIEnv* env, jclass, jstring machine, jobject sink) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  jmethodID deliver = sinkMethod(env, sink, "service", "(Ljava/lang/String;Ljava/lang/String;II)V");
  if (deliver == nullptr) return kJavaExceptionPending;
  ServiceHandle manager;
  if (const jint error = openManager(machineName, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE, &manager)) {
    return error;
  }

  // Windows hands out at most 256 KB of entries per call and a resume
  // handle to go on from: each part is delivered before the next is asked
  // for. A part grows only when not one entry fit.
  HeapBlock services;
  HeapBlock config;
  DWORD size = kFirstPartBytes;
  DWORD resume = 0;
  for (;;) {
    if (!services.allocate(size)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD needed = 0;
    DWORD count = 0;
    const BOOL last = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                            services.get(), size, &needed, &count, &resume, nullptr);
    if (!last && GetLastError() != ERROR_MORE_DATA) return lastError();
    if (const jint error = deliverLaunchers(env, sink, deliver, manager.get(),
                                            services.as<ENUM_SERVICE_STATUS_PROCESSW>(), count, &config)) {
      return error;
    }
    if (last) return 0;
    if (count == 0) {
      if (needed <= size || needed > kLargestPartBytes) return ERROR_INVALID_DATA;
      size = needed;
    } else if (resume == 0) {
      return ERROR_INVALID_DATA;  // a part, but nowhere to go on from
    }
  }
}
