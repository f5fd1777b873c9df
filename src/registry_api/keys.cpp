// RegistryKey's natives that open, close, delete and describe keys and wait
// for their changes.
#include <stdlib.h>
#include <wchar.h>

#include "registry_api.h"
#include "registry_key.h"
#include "zav_natives.h"

namespace {

// The views a key may be opened in; 0 is the process's own.
constexpr jint kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// Java's option, beside the view, to delete a key of the registry's own
// structure (see checkDeletable), which is refused otherwise.
constexpr jint kAllowSystemKey = 0x1;

// The check of a deletion unless Java allowed any key.
LONG checkDeletion(jint flags, HKEY parent, const wchar_t* subkey) {
  if ((flags & kAllowSystemKey) != 0) return ERROR_SUCCESS;
  return checkDeletable(parent, subkey, static_cast<REGSAM>(flags & kViewFlags));
}

// What a change of a key is to Java: a subkey added or deleted, or a value
// set or deleted.
constexpr DWORD kChangeFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// The waits in progress in this process, and the keys whose waits are
// ended: _endWaits signals each wait on a key and leaves a mark that ends
// any wait on it that starts later, until _close closes the key. Java
// ends the waits first and closes the key once every call on it is over,
// so a wait never holds up a close.
struct Wait {
  HKEY key;
  HANDLE ended;  // null in a mark
  Wait* next;
};
// Constant-initialised, so loading the library runs no code.
SRWLOCK waitsLock = SRWLOCK_INIT;
Wait* waits = nullptr;

// Removes `wait` from the list; under the lock.
void removeWait(const Wait* wait) {
  for (Wait** at = &waits; *at != nullptr; at = &(*at)->next) {
    if (*at == wait) {
      *at = wait->next;
      return;
    }
  }
}

// A wait of this call in the list while it exists; not registered (and
// to end at once) when the key's waits were ended before it started.
class WaitRegistration {
 public:
  WaitRegistration(HKEY key, HANDLE ended) : wait_{key, ended, nullptr} {
    AcquireSRWLockExclusive(&waitsLock);
    for (const Wait* other = waits; other != nullptr; other = other->next) {
      if (other->key == key && other->ended == nullptr) {
        ReleaseSRWLockExclusive(&waitsLock);
        return;
      }
    }
    wait_.next = waits;
    waits = &wait_;
    registered_ = true;
    ReleaseSRWLockExclusive(&waitsLock);
  }
  ~WaitRegistration() {
    if (!registered_) return;
    AcquireSRWLockExclusive(&waitsLock);
    removeWait(&wait_);
    ReleaseSRWLockExclusive(&waitsLock);
  }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;
  bool registered() const { return registered_; }

 private:
  Wait wait_;
  bool registered_ = false;
};

// A Windows handle closed when it goes out of scope.
class EventHandle {
 public:
  explicit EventHandle(HANDLE handle) : handle_(handle) {}
  ~EventHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The keys of another machine's registry that Java holds, each with the
// path it was opened by from its root ("MACHINE\\SOFTWARE\\x"): Windows'
// handles of a connected registry are no kernel handles, so a key's name
// cannot be asked of the kernel (NtQueryKey), and RegNotifyChangeKeyValue
// refuses them. Added by _connect and _open, removed by _close.
struct RemoteKey {
  HKEY key;
  RemoteKey* next;
  wchar_t path[1];  // as long as needed
};
SRWLOCK remoteLock = SRWLOCK_INIT;
RemoteKey* remoteKeys = nullptr;

// Remembers `key` as one of a connected registry, at `parent`\`subkey`
// (`subkey` empty for the root itself); false without memory.
bool rememberRemote(HKEY key, const wchar_t* parent, const wchar_t* subkey) {
  const size_t parentLength = wcslen(parent);
  const size_t subkeyLength = wcslen(subkey);
  const size_t length = parentLength + 1 + subkeyLength;
  auto* entry = static_cast<RemoteKey*>(malloc(sizeof(RemoteKey) + length * sizeof(wchar_t)));
  if (entry == nullptr) return false;
  wmemcpy(entry->path, parent, parentLength);
  size_t at = parentLength;
  if (subkeyLength > 0) {
    entry->path[at++] = L'\\';
    wmemcpy(entry->path + at, subkey, subkeyLength);
    at += subkeyLength;
  }
  entry->path[at] = L'\0';
  entry->key = key;
  AcquireSRWLockExclusive(&remoteLock);
  entry->next = remoteKeys;
  remoteKeys = entry;
  ReleaseSRWLockExclusive(&remoteLock);
  return true;
}

void forgetRemote(HKEY key) {
  AcquireSRWLockExclusive(&remoteLock);
  for (RemoteKey** at = &remoteKeys; *at != nullptr; at = &(*at)->next) {
    if ((*at)->key == key) {
      RemoteKey* entry = *at;
      *at = entry->next;
      free(entry);
      break;
    }
  }
  ReleaseSRWLockExclusive(&remoteLock);
}

// The path `key` was opened by when it is a key of a connected registry,
// copied into `path`; false for a key of this machine's registry (or
// without memory, when `*copied` is false too).
bool remotePath(HKEY key, WideText* path, bool* copied) {
  *copied = true;
  bool remote = false;
  AcquireSRWLockShared(&remoteLock);
  for (const RemoteKey* entry = remoteKeys; entry != nullptr; entry = entry->next) {
    if (entry->key != key) continue;
    remote = true;
    const size_t length = wcslen(entry->path);
    *copied = path->allocate(length);
    if (*copied) wmemcpy(path->data(), entry->path, length);
    break;
  }
  ReleaseSRWLockShared(&remoteLock);
  return remote;
}

// Where a key Java holds was opened, by the table above.
struct Place {
  KeyPlace place = KeyPlace::kThisMachine;
  WideText path;  // of a connected registry's key: the path it was opened by
};

// ERROR_SUCCESS, or ERROR_NOT_ENOUGH_MEMORY.
LONG placeOf(HKEY key, Place* place) {
  bool copied;
  if (remotePath(key, &place->path, &copied)) place->place = KeyPlace::kConnected;
  return copied ? ERROR_SUCCESS : static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
}

// The check of a deletion below `parent` unless Java allowed any key; a
// key of a connected registry by the path it was opened by.
LONG checkDeletionOf(jint flags, HKEY parent, const Place& place, const wchar_t* subkey) {
  if ((flags & kAllowSystemKey) != 0) return ERROR_SUCCESS;
  if (place.place == KeyPlace::kThisMachine) return checkDeletion(flags, parent, subkey);
  return checkDeletableByPath(parent, place.path.get(), subkey, static_cast<REGSAM>(flags & kViewFlags));
}

// A single key of a connected registry, which can be deleted by its name
// alone: a link there, which that would follow, is refused.
LONG deleteConnectedKey(jint flags, HKEY parent, const Place& place, const wchar_t* subkey) {
  if (const LONG refused = checkDeletionOf(flags, parent, place, subkey)) return refused;
  const auto view = static_cast<REGSAM>(flags & kViewFlags);
  RegistryKey key;
  const LONG status = RegOpenKeyExW(parent, subkey, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | view, key.put());
  if (status != ERROR_SUCCESS) return status;
  if (isRegistryLink(key.get())) return ERROR_NOT_SUPPORTED;
  // The view matters here: the name is looked up afresh, not through the
  // handle's own view.
  return RegDeleteKeyExW(parent, subkey, view, 0);
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1open(JNIEnv* env, jclass, jlong parent, jstring path,
                                                                     jint view, jboolean writable, jboolean create,
                                                                     jlongArray handle) {
  if ((view & ~kViewFlags) != 0 || view == kViewFlags) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* keyPath = strings.convertName(path);
  if (keyPath == nullptr) return conversionFailure(strings);

  // A key opened for reading asks for no more than reading needs, so that
  // it opens wherever the user may read.
  const REGSAM access = static_cast<REGSAM>((writable ? KEY_READ | KEY_WRITE : KEY_READ) | view);
  RegistryKey key;
  const LONG status = create ? RegCreateKeyExW(keyOfHandle(parent), keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               access, nullptr, key.put(), nullptr)
                             : RegOpenKeyExW(keyOfHandle(parent), keyPath, 0, access, key.put());
  if (status != ERROR_SUCCESS) return status;
  WideText parentPath;
  bool copied;
  if (remotePath(keyOfHandle(parent), &parentPath, &copied)) {
    if (!rememberRemote(key.get(), parentPath.get(), keyPath)) return ERROR_NOT_ENOUGH_MEMORY;
  } else if (!copied) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }

  const jlong opened = handleOfKey(key.get());
  env->SetLongArrayRegion(handle, 0, 1, &opened);
  // The key closes here unless Java has it.
  if (javaExceptionPending(env)) {
    forgetRemote(key.get());
    return ERROR_INVALID_PARAMETER;
  }
  key.release();
  return ERROR_SUCCESS;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1connect(JNIEnv* env, jclass, jstring machine,
                                                                        jlong root, jlongArray handle) {
  // Windows connects to these two alone (and to HKEY_PERFORMANCE_DATA, which is no key).
  const HKEY predefined = keyOfHandle(root);
  if (predefined != HKEY_LOCAL_MACHINE && predefined != HKEY_USERS) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* machineName = nullptr;  // this machine
  if (machine != nullptr) {
    machineName = strings.convertName(machine);
    if (machineName == nullptr) return conversionFailure(strings);
  }

  RegistryKey connected;
  const LONG status = RegConnectRegistryW(machineName, predefined, connected.put());
  if (status != ERROR_SUCCESS) return status;
  // This machine's own root, which Windows gives for a null name, is local.
  if (machineName != nullptr &&
      !rememberRemote(connected.get(), predefined == HKEY_LOCAL_MACHINE ? L"MACHINE" : L"USER", L"")) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const jlong opened = handleOfKey(connected.get());
  env->SetLongArrayRegion(handle, 0, 1, &opened);
  if (javaExceptionPending(env)) {
    forgetRemote(connected.get());
    return ERROR_INVALID_PARAMETER;
  }
  connected.release();
  return ERROR_SUCCESS;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1close(JNIEnv*, jclass, jlong handle) {
  const HKEY key = keyOfHandle(handle);
  // The marks of _endWaits: the handle's value may name another key later.
  AcquireSRWLockExclusive(&waitsLock);
  for (Wait** at = &waits; *at != nullptr;) {
    Wait* wait = *at;
    if (wait->key == key && wait->ended == nullptr) {
      *at = wait->next;
      free(wait);
    } else {
      at = &wait->next;
    }
  }
  ReleaseSRWLockExclusive(&waitsLock);
  forgetRemote(key);
  return RegCloseKey(key);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1endWaits(JNIEnv*, jclass, jlong handle) {
  const HKEY key = keyOfHandle(handle);
  // Made before the lock is taken; without it the waits in progress still end.
  auto* mark = static_cast<Wait*>(malloc(sizeof(Wait)));
  AcquireSRWLockExclusive(&waitsLock);
  bool marked = false;
  for (const Wait* wait = waits; wait != nullptr; wait = wait->next) {
    if (wait->key != key) continue;
    if (wait->ended == nullptr) {
      marked = true;
    } else {
      SetEvent(wait->ended);
    }
  }
  if (!marked && mark != nullptr) {
    *mark = Wait{key, nullptr, waits};
    waits = mark;
    mark = nullptr;
    marked = true;
  }
  ReleaseSRWLockExclusive(&waitsLock);
  free(mark);
  return marked ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteKey(JNIEnv* env, jclass, jlong handle,
                                                                          jstring subkey, jint flags) {
  if ((flags & ~(kViewFlags | kAllowSystemKey)) != 0) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* name = strings.convertName(subkey);
  if (name == nullptr) return conversionFailure(strings);
  const HKEY parent = keyOfHandle(handle);
  Place place;
  if (const LONG status = placeOf(parent, &place)) return status;
  if (place.place == KeyPlace::kConnected) return deleteConnectedKey(flags, parent, place, name);
  // Opened as itself, not as what a link there names; judged and deleted
  // through that one handle, so that the name is looked up once.
  RegistryKey key;
  const LONG status = RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK,
                                    KEY_QUERY_VALUE | DELETE | static_cast<REGSAM>(flags & kViewFlags), key.put());
  if (status != ERROR_SUCCESS) return status;
  if ((flags & kAllowSystemKey) == 0) {
    if (const LONG refused = checkDeletableKey(key.get())) return refused;
  }
  return deleteOpenedKey(key.get());
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteTree(JNIEnv* env, jclass, jlong handle,
                                                                           jstring subkey, jint flags) {
  if ((flags & ~(kViewFlags | kAllowSystemKey)) != 0) return ERROR_INVALID_PARAMETER;
  JavaStrings strings(env);
  const wchar_t* name = strings.convertName(subkey);
  if (name == nullptr) return conversionFailure(strings);
  // An empty name would empty this key and leave it, which Java never asks.
  if (*name == L'\0') return ERROR_INVALID_PARAMETER;
  const HKEY parent = keyOfHandle(handle);
  Place place;
  if (const LONG status = placeOf(parent, &place)) return status;
  if (const LONG refused = checkDeletionOf(flags, parent, place, name)) return refused;
  // A service's account may create keys below its settings key, links among
  // them: no link is followed. Each key is opened in Java's view, as
  // RegDeleteTreeW(handle, name) would not: it looks the name up in the
  // process's own view, the 32-bit key of that name for a 32-bit process.
  return deleteTreeWithoutLinks(parent, name, static_cast<REGSAM>(flags & kViewFlags), place.place);
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryInfo(JNIEnv* env, jclass, jlong handle,
                                                                          jlongArray info) {
  DWORD subkeys = 0;
  DWORD longestSubkey = 0;
  DWORD values = 0;
  DWORD longestValueName = 0;
  DWORD longestValueData = 0;
  FILETIME lastWrite = {};
  const LONG status = RegQueryInfoKeyW(keyOfHandle(handle), nullptr, nullptr, nullptr, &subkeys, &longestSubkey,
                                       nullptr, &values, &longestValueName, &longestValueData, nullptr, &lastWrite);
  if (status != ERROR_SUCCESS) return status;
  // The order of RegistryKeyInfo's fields; the time in 100 ns units since 1601.
  const jlong fields[] = {subkeys,
                          values,
                          longestSubkey,
                          longestValueName,
                          longestValueData,
                          static_cast<jlong>((static_cast<ULONGLONG>(lastWrite.dwHighDateTime) << 32) |
                                             lastWrite.dwLowDateTime)};
  env->SetLongArrayRegion(info, 0, sizeof fields / sizeof fields[0], fields);
  return javaExceptionPending(env) ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1waitForChange(JNIEnv*, jclass, jlong handle,
                                                                              jboolean subtree, jint timeoutMillis) {
  // Set by _endWaits; manual-reset, so that it stays set once set.
  // Windows watches no key of a connected registry: said at once.
  WideText remote;
  bool copied;
  if (remotePath(keyOfHandle(handle), &remote, &copied) || !copied) {
    return copied ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY;
  }
  EventHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (ended.get() == nullptr) return static_cast<jint>(GetLastError());
  WaitRegistration registration(keyOfHandle(handle), ended.get());
  if (!registration.registered()) return ERROR_OPERATION_ABORTED;
  // The wait registers on a handle of its own, closed at its end, which
  // ends the registration: one left on the caller's handle would outlive
  // the wait (Wine even keeps its first filter for every later wait on
  // that handle).
  RegistryKey watched;
  LONG status = RegOpenKeyExW(keyOfHandle(handle), nullptr, 0, KEY_NOTIFY, watched.put());
  if (status != ERROR_SUCCESS) return status;
  // An unnamed auto-reset event of this call alone.
  EventHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (changed.get() == nullptr) return static_cast<jint>(GetLastError());
  status = RegNotifyChangeKeyValue(watched.get(), subtree ? TRUE : FALSE, kChangeFilter, changed.get(), TRUE);
  if (status != ERROR_SUCCESS) return status;
  const DWORD timeout = timeoutMillis < 0 ? INFINITE : static_cast<DWORD>(timeoutMillis);
  const HANDLE events[] = {changed.get(), ended.get()};
  switch (WaitForMultipleObjects(2, events, FALSE, timeout)) {
    case WAIT_OBJECT_0: return ERROR_SUCCESS;
    case WAIT_OBJECT_0 + 1: return ERROR_OPERATION_ABORTED;
    case WAIT_TIMEOUT: return WAIT_TIMEOUT;
    default: return static_cast<jint>(GetLastError());
  }
}

JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1getSecurity(JNIEnv* env, jclass,
                                                                                   jlong handle, jintArray status) {
  ByteText security;
  const LONG result = readKeySecurity(keyOfHandle(handle), &security);
  setStatus(env, status, result);
  if (result != ERROR_SUCCESS || javaExceptionPending(env)) return nullptr;
  const DWORD size = GetSecurityDescriptorLength(security.data());
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(size));
  if (bytes == nullptr) return nullptr;
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(security.get()));
  return bytes;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setSecurity(JNIEnv* env, jclass, jlong handle,
                                                                            jbyteArray descriptor) {
  const jsize size = env->GetArrayLength(descriptor);
  ByteText security;
  if (size <= 0 || !security.allocate(static_cast<size_t>(size))) return ERROR_INVALID_PARAMETER;
  env->GetByteArrayRegion(descriptor, 0, size, reinterpret_cast<jbyte*>(security.data()));
  if (javaExceptionPending(env)) return ERROR_INVALID_PARAMETER;
  // As _getSecurity gave it; anything else is refused before Windows reads it.
  if (!validKeySecurity(security.get(), static_cast<size_t>(size))) return ERROR_INVALID_SECURITY_DESCR;
  return restoreKeySecurity(keyOfHandle(handle), security.get());
}
