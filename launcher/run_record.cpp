// The record of the service's run that the launcher publishes in the
// registry: a volatile key, gone at reboot, which only the service's
// accounts and administrators may read, since Java's last lines may tell
// more than a stranger should know.
#include <algorithm>
#include <cwchar>
#include <iterator>

#include "registry.h"
#include "runtime.h"

namespace vokel {

namespace {

constexpr wchar_t kRunKey[] = L"Run";
constexpr wchar_t kStateValue[] = L"State";
constexpr wchar_t kRecordVersion[] = L"1";
// Status text from Java is one line of at most this many characters.
constexpr size_t kStatusMost = 256;

const wchar_t* endName(JavaEnd end) {
  switch (end) {
    case JavaEnd::kFailedStart:
      return L"failed-start";
    case JavaEnd::kStartTimeout:
      return L"start-timeout";
    case JavaEnd::kHung:
      return L"hung";
    case JavaEnd::kStopped:
      return L"stopped";
    default:
      return L"exited";
  }
}

// An access list of full control for SYSTEM, Administrators and `accounts`,
// and nothing for anyone else; false when it cannot be built.
bool buildAccess(const std::vector<Sid>& accounts, std::vector<BYTE>* acl) {
  std::vector<Sid> allowed = {Sid::wellKnown(WinLocalSystemSid), Sid::wellKnown(WinBuiltinAdministratorsSid)};
  for (const Sid& account : accounts) {
    if (!account.empty() && std::find(allowed.begin(), allowed.end(), account) == allowed.end()) {
      allowed.push_back(account);
    }
  }
  size_t size = sizeof(ACL);
  for (const Sid& sid : allowed) {
    if (sid.empty()) return false;
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid.get());
  }
  acl->assign((size + sizeof(DWORD) - 1) & ~(sizeof(DWORD) - 1), 0);
  PACL list = reinterpret_cast<PACL>(acl->data());
  return InitializeAcl(list, static_cast<DWORD>(acl->size()), ACL_REVISION) &&
         std::all_of(allowed.begin(), allowed.end(), [list](const Sid& sid) {
           return AddAccessAllowedAce(list, ACL_REVISION, KEY_ALL_ACCESS, sid.get()) != FALSE;
         });
}

// One line of Java's status text, as the record holds it, with no control
// character that could steer the terminal of whoever reads it.
std::wstring oneLine(const std::wstring& text) {
  std::wstring line = text.substr(0, kStatusMost);
  // The cut leaves no half of a surrogate pair behind.
  if (text.size() > kStatusMost && line.back() >= 0xD800 && line.back() <= 0xDBFF) line.pop_back();
  return withoutControls(line);
}

}  // namespace

ULONGLONG utcNow() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

std::wstring recordTime(ULONGLONG fileTime) {
  FILETIME time = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME utc = {};
  FileTimeToSystemTime(&time, &utc);
  wchar_t text[32];
  (void)swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay,
           utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
  return text;
}

RunRecord::RunRecord() { InitializeCriticalSection(&lock_); }

RunRecord::~RunRecord() {
  if (key_ != nullptr) RegCloseKey(key_);
  DeleteCriticalSection(&lock_);
}

void RunRecord::open(const std::wstring& serviceName, REGSAM view, const std::vector<Sid>& accounts,
                     LauncherLog* log, const std::wstring& outLog, const std::wstring& errLog) {
  EnterCriticalSection(&lock_);
  log_ = log;
  outLog_ = outLog;
  errLog_ = errLog;
  const std::wstring settingsPath = std::wstring(kPropertiesBase) + L"\\" + serviceName;
  std::vector<BYTE> acl;
  SECURITY_DESCRIPTOR descriptor = {};
  LONG status = ERROR_SUCCESS;
  if (!buildAccess(accounts, &acl) || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    status = static_cast<LONG>(GetLastError());
  }
  // A service account may create the key below its settings key, nothing more.
  RegistryKey settings;
  if (status == ERROR_SUCCESS) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, settingsPath.c_str(), 0, KEY_CREATE_SUB_KEY | view, settings.put());
  }
  if (status == ERROR_SUCCESS) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    // The view again: a 32-bit launcher's relative create is redirected by itself otherwise.
    status = RegCreateKeyExW(settings.get(), kRunKey, 0, nullptr, REG_OPTION_VOLATILE,
                             KEY_SET_VALUE | WRITE_DAC | view, &attributes, &key_, nullptr);
  }
  // Set again whether the key is new or was left by an earlier start (which
  // may have been another version's), and where the system did not take
  // the descriptor with the creation (Wine).
  if (status == ERROR_SUCCESS) {
    status = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &descriptor);
  }
  if (status != ERROR_SUCCESS) {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
    warned_ = true;
    log_->line(L"warning: can't publish the run record in HKEY_LOCAL_MACHINE\\" + settingsPath + L"\\" + kRunKey +
               L": " + systemText(static_cast<DWORD>(status)) + L" The service runs without it.");
  }
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::javaStarted(DWORD pid, bool serviceRunning, size_t restartsLastHour) {
  EnterCriticalSection(&lock_);
  phase_ = serviceRunning ? L"running" : L"starting";
  restartsLastHour_ = restartsLastHour;
  pid_ = pid;
  javaStarted_ = utcNow();
  ready_.clear();
  status_.clear();
  statusTold_ = false;
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::running() {
  EnterCriticalSection(&lock_);
  phase_ = L"running";
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::waiting(ULONGLONG restartAt, size_t restartsLastHour) {
  EnterCriticalSection(&lock_);
  phase_ = L"waiting";
  restartAt_ = restartAt;
  restartsLastHour_ = restartsLastHour;
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::stopping() {
  EnterCriticalSection(&lock_);
  phase_ = L"stopping";
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::stopped() {
  EnterCriticalSection(&lock_);
  phase_ = L"stopped";
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::javaEnded(DWORD exitCode, ULONGLONG ranMs, JavaEnd end, const std::wstring& linesFrom,
                          const std::vector<std::wstring>& lines) {
  EnterCriticalSection(&lock_);
  ended_ = true;
  lastExitCode_ = exitCode;
  lastExitTime_ = utcNow();
  lastRanMs_ = ranMs;
  lastEnd_ = end;
  linesFrom_ = lines.empty() ? std::wstring() : linesFrom;
  lines_ = lines;
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::setReady(bool ready) {
  EnterCriticalSection(&lock_);
  ready_ = ready ? L"yes" : L"no";
  publish();
  LeaveCriticalSection(&lock_);
}

void RunRecord::setStatus(const std::wstring& text) {
  EnterCriticalSection(&lock_);
  status_ = oneLine(text);
  statusTold_ = true;
  publish();
  LeaveCriticalSection(&lock_);
}

std::vector<std::wstring> RunRecord::items() const {
  EnterCriticalSection(&lock_);
  std::vector<std::wstring> items = {std::wstring(L"Version=") + kRecordVersion, L"Phase=" + phase_};
  if (phase_ == L"waiting") items.push_back(L"RestartAt=" + recordTime(restartAt_));
  if (pid_ != 0) {
    items.push_back(L"JavaPid=" + std::to_wstring(pid_));
    items.push_back(L"JavaStarted=" + recordTime(javaStarted_));
  }
  if (!ready_.empty()) items.push_back(L"Ready=" + ready_);
  if (statusTold_) items.push_back(L"Status=" + status_);
  items.push_back(L"RestartsLastHour=" + std::to_wstring(restartsLastHour_));
  if (ended_) {
    items.push_back(L"LastExitCode=" + std::to_wstring(lastExitCode_));
    items.push_back(L"LastExitTime=" + recordTime(lastExitTime_));
    items.push_back(L"LastRanMs=" + std::to_wstring(lastRanMs_));
    items.push_back(std::wstring(L"LastEnd=") + endName(lastEnd_));
    if (!linesFrom_.empty()) items.push_back(L"LastLinesFrom=" + linesFrom_);
    std::transform(lines_.begin(), lines_.end(), std::back_inserter(items),
                   [](const std::wstring& line) { return L"LastLine=" + withoutControls(line); });
  }
  if (!outLog_.empty()) items.push_back(L"OutLog=" + outLog_);
  if (!errLog_.empty()) items.push_back(L"ErrLog=" + errLog_);
  items.push_back(L"Updated=" + recordTime(utcNow()));
  LeaveCriticalSection(&lock_);
  return items;
}

void RunRecord::publish() {
  if (key_ == nullptr) return;
  // REG_MULTI_SZ: each item ends in a zero, and the list in one more.
  std::wstring data;
  for (const std::wstring& item : items()) data.append(item).push_back(L'\0');
  data.push_back(L'\0');
  const LONG status = RegSetValueExW(key_, kStateValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS || warned_) return;
  warned_ = true;
  log_->line(L"warning: can't write the run record: " + systemText(static_cast<DWORD>(status)) +
             L" The service runs on; the record may be out of date.");
}

}  // namespace vokel
