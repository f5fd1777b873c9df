// The right to log on as a service ("SeServiceLogonRight"), which the
// service control manager needs before it can start a service under a user
// account: ServiceManager._accountType tells what an account name is,
// _grantLogonRight gives the right to a user account that lacks it, and
// _revokeLogonRight takes it back from one that an installation gave it to
// before it failed. A group is never given the right: each of its members,
// present and future, would hold it. Each takes the machine first: the
// account is looked up, and the right held, in that machine's policy.
#include <wchar.h>
// windows.h first: the LSA declarations build on its types.
#include <windows.h>
#include <ntsecapi.h>

#include "control.h"
#include "zav_natives.h"

namespace {

constexpr wchar_t kServiceLogonRight[] = L"SeServiceLogonRight";
constexpr wchar_t kThisComputer[] = L".\\";
constexpr DWORD kDomainNameRoom = 256;
// The account has no rights at all (LsaEnumerateAccountRights).
constexpr NTSTATUS kNoRights = static_cast<NTSTATUS>(0xC0000034L);  // STATUS_OBJECT_NAME_NOT_FOUND

class LsaPolicy {
 public:
  LsaPolicy() = default;
  ~LsaPolicy() {
    if (handle_ != nullptr) LsaClose(handle_);
  }
  LsaPolicy(const LsaPolicy&) = delete;
  LsaPolicy& operator=(const LsaPolicy&) = delete;
  LSA_HANDLE get() const { return handle_; }
  LSA_HANDLE* put() { return &handle_; }

 private:
  LSA_HANDLE handle_ = nullptr;
};

LSA_UNICODE_STRING lsaString(const wchar_t* text) {
  LSA_UNICODE_STRING string;
  const size_t bytes = wcslen(text) * sizeof(wchar_t);
  string.Buffer = const_cast<wchar_t*>(text);
  string.Length = static_cast<USHORT>(bytes);
  string.MaximumLength = static_cast<USHORT>(bytes + sizeof(wchar_t));
  return string;
}

jint lsaError(NTSTATUS status) {
  const ULONG error = LsaNtStatusToWinError(status);
  return error == ERROR_SUCCESS ? static_cast<jint>(ERROR_GEN_FAILURE) : static_cast<jint>(error);
}

// The SID of `account` as `machine` (null: this one) knows it, and what kind
// of account it is. 0, or Windows' code.
jint lookUp(const wchar_t* machine, const wchar_t* account, BYTE (&sid)[SECURITY_MAX_SID_SIZE], SID_NAME_USE* use) {
  // ".\name" means an account of that computer; LookupAccountNameW finds
  // those by the bare name.
  if (wcsncmp(account, kThisComputer, wcslen(kThisComputer)) == 0) account += wcslen(kThisComputer);
  DWORD sidSize = sizeof sid;
  wchar_t domain[kDomainNameRoom];
  DWORD domainSize = kDomainNameRoom;
  return LookupAccountNameW(machine, account, sid, &sidSize, domain, &domainSize, use) ? 0 : lastError();
}

// The SID of the user account that `account` names, the only kind of account
// the right is given to or taken from: 0, or Windows' code (a group's is
// ERROR_INVALID_SERVICE_ACCOUNT).
jint userSid(JavaStrings& strings, const wchar_t* machine, jstring account, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
  const wchar_t* accountName;
  if (const jint error = convertName(strings, account, &accountName)) return error;
  SID_NAME_USE use;
  if (const jint error = lookUp(machine, accountName, sid, &use)) return error;
  return use == SidTypeUser ? 0 : static_cast<jint>(ERROR_INVALID_SERVICE_ACCOUNT);
}

// The policy of `machine` (null: this one).
jint openPolicy(const wchar_t* machine, ACCESS_MASK access, LsaPolicy* policy) {
  LSA_OBJECT_ATTRIBUTES attributes = {};
  LSA_UNICODE_STRING system = machine == nullptr ? LSA_UNICODE_STRING{} : lsaString(machine);
  const NTSTATUS status = LsaOpenPolicy(machine == nullptr ? nullptr : &system, &attributes, access, policy->put());
  return status == 0 ? 0 : lsaError(status);
}

// Sets element 0 of the Java int array `result` to `value`.
void answer(JNIEnv* env, jintArray result, jint value) {
  if (result != nullptr) env->SetIntArrayRegion(result, 0, 1, &value);
}

// Whether the account of `sid` holds the right: 0 with `*held` set, or a code.
jint holdsRight(LSA_HANDLE policy, PSID sid, bool* held) {
  *held = false;
  PLSA_UNICODE_STRING rights = nullptr;
  ULONG count = 0;
  const NTSTATUS status = LsaEnumerateAccountRights(policy, sid, &rights, &count);
  if (status == kNoRights) return 0;
  if (status != 0) return lsaError(status);
  const size_t length = wcslen(kServiceLogonRight);
  for (ULONG i = 0; i < count && !*held; ++i) {
    *held = rights[i].Length == length * sizeof(wchar_t) && wcsncmp(rights[i].Buffer, kServiceLogonRight, length) == 0;
  }
  LsaFreeMemory(rights);
  return 0;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1accountType(JNIEnv* env, jclass, jstring machine,
                                                                                jstring account, jintArray type) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  const wchar_t* accountName;
  if (const jint error = convertName(strings, account, &accountName)) return error;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  SID_NAME_USE use;
  if (const jint error = lookUp(machineName, accountName, sid, &use)) return error;
  answer(env, type, static_cast<jint>(use));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1grantLogonRight(JNIEnv* env, jclass,
                                                                                    jstring machine, jstring account,
                                                                                    jintArray granted) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  if (const jint error = userSid(strings, machineName, account, sid)) return error;
  LsaPolicy policy;
  if (const jint error = openPolicy(machineName, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy)) return error;
  bool held;
  if (const jint error = holdsRight(policy.get(), sid, &held)) return error;
  if (held) return 0;
  LSA_UNICODE_STRING right = lsaString(kServiceLogonRight);
  const NTSTATUS status = LsaAddAccountRights(policy.get(), sid, &right, 1);
  if (status != 0) return lsaError(status);
  answer(env, granted, 1);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1revokeLogonRight(JNIEnv* env, jclass,
                                                                                     jstring machine, jstring account) {
  JavaStrings strings(env);
  const wchar_t* machineName;
  if (const jint error = convertMachine(strings, machine, &machineName)) return error;
  BYTE sid[SECURITY_MAX_SID_SIZE];
  if (const jint error = userSid(strings, machineName, account, sid)) return error;
  LsaPolicy policy;
  if (const jint error = openPolicy(machineName, POLICY_LOOKUP_NAMES, &policy)) return error;
  LSA_UNICODE_STRING right = lsaString(kServiceLogonRight);
  const NTSTATUS status = LsaRemoveAccountRights(policy.get(), sid, FALSE, &right, 1);
  return status == 0 ? 0 : lsaError(status);
}
