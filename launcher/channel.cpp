// The lifecycle channel's server: the pipe, its security, the lines, the pings.
#include "channel.h"

#include <ntsecapi.h>

#include <algorithm>
#include <numeric>

namespace vokel {

namespace {

constexpr DWORD kPipeBufferBytes = 4096;
// A line to Java that it does not take within this long is given up.
constexpr DWORD kWriteWaitMs = 2000;
constexpr size_t kNameRandomBytes = 16;
constexpr char kProtocol[] = "zav 1 ";
// What Java may do with its connections: read and write, as a synchronous
// open with GENERIC_READ | GENERIC_WRITE asks (Java's file I/O has no other
// way). FILE_GENERIC_WRITE holds FILE_APPEND_DATA, which for a pipe is
// FILE_CREATE_PIPE_INSTANCE; it gives nothing here: both instances, the
// most the pipe allows, are the launcher's from open() on.
constexpr DWORD kClientAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;  // NOLINT(misc-redundant-expression) // the two share SYNCHRONIZE and READ_CONTROL
// Digits of a number in a line, at most: more would pass 64 bits.
constexpr size_t kMostDigits = 18;

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The decimal number `text` (digits only); false for anything else.
bool decimal(const std::string& text, ULONGLONG* number) {
  if (text.empty() || text.size() > kMostDigits) return false;
  ULONGLONG value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<ULONGLONG>(c - '0');
  }
  *number = value;
  return true;
}

// One line of text, at most kStatusChars long: control characters (C0, C1,
// DEL, tab) become blanks, and a surrogate pair is never cut in half.
std::wstring shortText(const std::string& bytes) {
  std::wstring text = withoutControls(wideFromUtf8(bytes));
  std::replace(text.begin(), text.end(), L'\t', L' ');
  if (text.size() > kStatusChars) {
    size_t keep = kStatusChars;
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  return text;
}

}  // namespace

std::vector<Sid> channelAccounts(const std::wstring& serviceName, LauncherLog* log) {
  DWORD sidType = SERVICE_SID_TYPE_NONE;
  Sid own = serviceOwnSid(serviceName, &sidType);
  // The service control manager tells the SID type set now; Windows puts the
  // SID into the token only at the service's start, so a type changed while
  // it runs (an update) is not the launcher's, nor Java's, until the next.
  BOOL held = FALSE;
  if (!own.empty() && CheckTokenMembership(nullptr, own.get(), &held) && held) return {std::move(own)};
  if (sidType != SERVICE_SID_TYPE_NONE && log != nullptr) {
    log->line(own.empty() ? L"warning: the service's own SID (NT SERVICE\\" + serviceName +
                                L") is not known to this system: the lifecycle channel is open to the service's "
                                L"account, and so to other services of that account"
                          : L"warning: the service's own SID (NT SERVICE\\" + serviceName +
                                L") is not in the launcher's token yet (its SID type changed since the service "
                                L"started; restart the service): the lifecycle channel is open to the service's "
                                L"account, and so to other services of that account");
  }
  return serviceAccounts(serviceName);
}

ChannelLine parseChannelLine(const std::string& line) {
  ChannelLine parsed;
  using Kind = ChannelLine::Kind;
  if (line == "ready") {
    parsed.kind = Kind::kReady;
  } else if (line == "stop-listener") {
    parsed.kind = Kind::kStopListener;
  } else if (line == "status" || startsWith(line, "status ")) {
    parsed.kind = Kind::kStatus;
    parsed.text = shortText(line.size() > 7 ? line.substr(7) : std::string());
  } else if (startsWith(line, "more-time ")) {
    if (decimal(line.substr(10), &parsed.number)) parsed.kind = Kind::kMoreTime;
  } else if (startsWith(line, "pong ")) {
    const size_t blank = line.find(' ', 5);
    const std::string verdict = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (!decimal(line.substr(5, blank == std::string::npos ? std::string::npos : blank - 5), &parsed.number)) {
      return parsed;
    }
    if (verdict == "ok") {
      parsed.kind = Kind::kPong;
    } else if (verdict == "unhealthy" || startsWith(verdict, "unhealthy ")) {
      parsed.kind = Kind::kPong;
      parsed.healthy = false;
      parsed.text = shortText(verdict.size() > 10 ? verdict.substr(10) : std::string());
    }
  }
  return parsed;
}

size_t LineSplitter::feed(const char* data, size_t size, std::vector<std::string>* lines) {
  size_t dropped = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (overlong_) {
        ++dropped;
      } else {
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        lines->push_back(partial_);
      }
      partial_.clear();
      overlong_ = false;
      continue;
    }
    if (overlong_) continue;
    // The line end counts toward the limit.
    if (partial_.size() + 1 >= kChannelLineBytes) {
      overlong_ = true;
      partial_.clear();
      continue;
    }
    partial_.push_back(data[i]);
  }
  return dropped;
}

void LineSplitter::reset() {
  partial_.clear();
  overlong_ = false;
}

Channel::Channel() { InitializeCriticalSection(&lock_); }

Channel::~Channel() {
  close();
  DeleteCriticalSection(&lock_);
}

std::wstring Channel::newName() {
  BYTE random[kNameRandomBytes];
  if (!RtlGenRandom(random, sizeof random)) return {};
  std::wstring pipe = L"\\\\.\\pipe\\zav-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  constexpr wchar_t kHex[] = L"0123456789abcdef";
  for (BYTE b : random) {
    pipe.push_back(kHex[b >> 4]);
    pipe.push_back(kHex[b & 15]);
  }
  SecureZeroMemory(random, sizeof random);
  return pipe;
}

DWORD Channel::open(const std::wstring& name, const std::vector<Sid>& accounts, DWORD pingSeconds,
                    DWORD pingTimeoutSeconds, LauncherLog* log) {
  close();
  name_ = name;
  log_ = log;
  pingMs_ = static_cast<ULONGLONG>(pingSeconds) * 1000;
  pingTimeoutMs_ = static_cast<ULONGLONG>(pingTimeoutSeconds) * 1000;

  // The accounts alone: no entry for anyone else, nothing inherited.
  constexpr DWORD kAceHeader = static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD));  // the SID follows
  const DWORD aclSize =
      std::accumulate(accounts.begin(), accounts.end(), static_cast<DWORD>(sizeof(ACL)),
                      [](DWORD total, const Sid& sid) { return total + kAceHeader + GetLengthSid(sid.get()); });
  std::vector<BYTE> acl(aclSize);
  PACL dacl = reinterpret_cast<PACL>(acl.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(dacl, aclSize, ACL_REVISION)) return GetLastError();
  const bool allowed = std::all_of(accounts.begin(), accounts.end(), [dacl](const Sid& account) {
    return AddAccessAllowedAce(dacl, ACL_REVISION, kClientAccess, account.get()) != FALSE;
  });
  if (!allowed) return GetLastError();
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};

  DWORD error = NO_ERROR;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  readyEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  moreTimeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  hangEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  clientKnown_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stop_ == nullptr || writeEvent_ == nullptr || readyEvent_ == nullptr || moreTimeEvent_ == nullptr ||
      hangEvent_ == nullptr || clientKnown_ == nullptr || wake_ == nullptr) {
    error = GetLastError();
  }
  for (size_t i = 0; i < 2 && error == NO_ERROR; ++i) {
    Instance& instance = instances_[i];
    instance.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (instance.overlapped.hEvent == nullptr) {
      error = GetLastError();
      break;
    }
    const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    instance.pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 2,
                                     kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
    if (instance.pipe == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (error == NO_ERROR) {
    thread_ = CreateThread(nullptr, 0, serve, this, 0, nullptr);
    if (thread_ == nullptr) error = GetLastError();
  }
  if (error != NO_ERROR) close();
  return error;
}

void Channel::close() {
  if (thread_ != nullptr) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  for (Instance& instance : instances_) {
    if (instance.pipe != INVALID_HANDLE_VALUE) CloseHandle(instance.pipe);
    if (instance.overlapped.hEvent != nullptr) CloseHandle(instance.overlapped.hEvent);
    instance.pipe = INVALID_HANDLE_VALUE;
    instance.overlapped = {};
    instance.state = State::kIdle;
    instance.role = Role::kNone;
    instance.lines.reset();
  }
  for (HANDLE* event : {&stop_, &writeEvent_, &readyEvent_, &moreTimeEvent_, &hangEvent_, &clientKnown_, &wake_}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  ready_ = false;
  stopListener_ = false;
  hung_ = false;
  moreTimeMs_ = 0;
  status_.clear();
  hangReason_.clear();
  pingId_ = 0;
  nextPingAt_ = 0;
  awaitingPong_ = false;
  clientId_ = 0;
  if (HANDLE job = clientJob_.exchange(nullptr)) CloseHandle(job);
  pingsStarted_ = false;
  refusalLogged_ = false;
}

void Channel::acceptClient(DWORD processId, HANDLE job) {
  HANDLE own = nullptr;
  // Only asked whether a process is in it: no right to change or end it.
  if (job != nullptr && !DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &own, JOB_OBJECT_QUERY, FALSE, 0)) {
    own = nullptr;
  }
  HANDLE before = clientJob_.exchange(own, std::memory_order_acq_rel);
  if (before != nullptr) CloseHandle(before);
  clientId_.store(processId, std::memory_order_release);
  if (clientKnown_ != nullptr) SetEvent(clientKnown_);
}

void Channel::startPings() {
  pingsStarted_.store(true, std::memory_order_release);
  if (wake_ != nullptr) SetEvent(wake_);
}

bool Channel::ready() const {
  EnterCriticalSection(&lock_);
  const bool result = ready_;
  LeaveCriticalSection(&lock_);
  return result;
}

std::wstring Channel::statusText() const {
  EnterCriticalSection(&lock_);
  std::wstring result = status_;
  LeaveCriticalSection(&lock_);
  return result;
}

bool Channel::hasStopListener() const {
  EnterCriticalSection(&lock_);
  const bool result = stopListener_;
  LeaveCriticalSection(&lock_);
  return result;
}

ULONGLONG Channel::takeMoreTimeMs() {
  EnterCriticalSection(&lock_);
  const ULONGLONG result = moreTimeMs_;
  moreTimeMs_ = 0;
  LeaveCriticalSection(&lock_);
  return result;
}

bool Channel::hung() const {
  EnterCriticalSection(&lock_);
  const bool result = hung_;
  LeaveCriticalSection(&lock_);
  return result;
}

std::wstring Channel::hangReason() const {
  EnterCriticalSection(&lock_);
  std::wstring result = hangReason_;
  LeaveCriticalSection(&lock_);
  return result;
}

bool Channel::sendStop(const char* reason) { return send(std::string("stop ") + reason + "\n"); }

bool Channel::send(const std::string& line) {
  EnterCriticalSection(&lock_);
  bool sent = false;
  for (Instance& instance : instances_) {
    if (instance.role != Role::kEvents) continue;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = writeEvent_;
    const DWORD size = static_cast<DWORD>(line.size());
    DWORD written = 0;
    if (WriteFile(instance.pipe, line.data(), size, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
      // A Java that reads nothing must not hold the launcher.
      if (WaitForSingleObject(writeEvent_, kWriteWaitMs) != WAIT_OBJECT_0) CancelIoEx(instance.pipe, &overlapped);
      sent = GetOverlappedResult(instance.pipe, &overlapped, &written, TRUE) && written == size;
    }
    break;
  }
  LeaveCriticalSection(&lock_);
  return sent;
}

DWORD WINAPI Channel::serve(void* self) {
  static_cast<Channel*>(self)->run();
  return 0;
}

void Channel::run() {
  for (Instance& instance : instances_) listen(&instance);
  for (;;) {
    tickPing();
    HANDLE events[] = {stop_, instances_[0].overlapped.hEvent, instances_[1].overlapped.hEvent, wake_};
    const DWORD woke = WaitForMultipleObjects(4, events, FALSE, msUntilPing());
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) completed(&instances_[woke - WAIT_OBJECT_0 - 1]);
    if (woke == WAIT_FAILED) break;
  }
  // Nothing may still write into the instances' buffers once they are closed.
  for (Instance& instance : instances_) {
    if (instance.state == State::kIdle) continue;
    DWORD done = 0;
    CancelIoEx(instance.pipe, &instance.overlapped);
    GetOverlappedResult(instance.pipe, &instance.overlapped, &done, TRUE);
    instance.state = State::kIdle;
  }
}

void Channel::listen(Instance* instance) {  // NOLINT(misc-no-recursion) // each level needs one more connection of Java's
  for (int attempt = 0; attempt < 2; ++attempt) {
    instance->state = State::kConnecting;
    if (ConnectNamedPipe(instance->pipe, &instance->overlapped)) return;  // its event is set
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return;
    // Java was quicker than the call: no I/O was started, so none will complete.
    if (error == ERROR_PIPE_CONNECTED && isClientJava(*instance)) return read(instance);
    instance->state = State::kIdle;
    if (error == ERROR_NO_DATA || error == ERROR_PIPE_CONNECTED) {  // gone again before the call, or a stranger
      DisconnectNamedPipe(instance->pipe);
      continue;
    }
    if (log_ != nullptr) log_->line(L"warning: the lifecycle channel stops listening: " + systemText(error));
    return;
  }
}

void Channel::read(Instance* instance) {  // NOLINT(misc-no-recursion) // as listen
  instance->state = State::kReading;
  if (ReadFile(instance->pipe, instance->buffer, sizeof instance->buffer, nullptr, &instance->overlapped)) return;
  if (GetLastError() != ERROR_IO_PENDING) hangUp(instance);
}

void Channel::completed(Instance* instance) {
  DWORD size = 0;
  const bool ok = GetOverlappedResult(instance->pipe, &instance->overlapped, &size, FALSE) != FALSE;
  if (instance->state == State::kConnecting) {
    if (!ok || !isClientJava(*instance)) return hangUp(instance);
    return read(instance);
  }
  if (instance->state != State::kReading) return;
  if (!ok) return hangUp(instance);
  std::vector<std::string> lines;
  const size_t dropped = instance->lines.feed(instance->buffer, size, &lines);
  if (dropped != 0 && log_ != nullptr) {
    log_->line(L"warning: the lifecycle channel ignored " + std::to_wstring(dropped) + L" line(s) of more than " +
               std::to_wstring(kChannelLineBytes) + L" bytes");
  }
  for (const std::string& line : lines) {
    handle(instance, line);
    if (instance->state != State::kReading) return;  // hung up
  }
  read(instance);
}

void Channel::hangUp(Instance* instance) {  // NOLINT(misc-no-recursion) // as listen
  EnterCriticalSection(&lock_);
  DisconnectNamedPipe(instance->pipe);
  instance->role = Role::kNone;
  instance->lines.reset();
  LeaveCriticalSection(&lock_);
  awaitingPong_ = false;
  nextPingAt_ = 0;
  // Java may connect again, and nothing else can: the pipe is open to its account alone.
  listen(instance);
}

void Channel::handle(Instance* instance, const std::string& line) {
  if (instance->role == Role::kControl) return handleControl(line);
  if (instance->role == Role::kEvents) return;  // Java only reads there
  Role role = Role::kNone;
  if (line == std::string(kProtocol) + "control") role = Role::kControl;
  if (line == std::string(kProtocol) + "events") role = Role::kEvents;
  if (role == Role::kNone) {
    if (log_ != nullptr) {
      log_->line(L"warning: the lifecycle channel closed a connection whose first line was not \"zav 1 control\" "
                 L"or \"zav 1 events\"");
    }
    return hangUp(instance);
  }
  EnterCriticalSection(&lock_);
  instance->role = role;
  LeaveCriticalSection(&lock_);
}

void Channel::handleControl(const std::string& line) {
  const ChannelLine parsed = parseChannelLine(line);
  using Kind = ChannelLine::Kind;
  switch (parsed.kind) {
    case Kind::kReady: {
      EnterCriticalSection(&lock_);
      const bool first = !ready_;
      ready_ = true;
      LeaveCriticalSection(&lock_);
      SetEvent(readyEvent_);
      if (first && record_ != nullptr) record_->setReady(true);
      if (first && log_ != nullptr) log_->line(L"Java says it is ready");
      break;
    }
    case Kind::kStatus:
      EnterCriticalSection(&lock_);
      status_ = parsed.text;
      LeaveCriticalSection(&lock_);
      if (record_ != nullptr) record_->setStatus(parsed.text);
      break;
    case Kind::kStopListener: {
      EnterCriticalSection(&lock_);
      const bool first = !stopListener_;
      stopListener_ = true;
      LeaveCriticalSection(&lock_);
      if (first && log_ != nullptr) log_->line(L"Java listens for the stop: it hears of a stop before Ctrl+C");
      break;
    }
    case Kind::kMoreTime:
      EnterCriticalSection(&lock_);
      moreTimeMs_ += parsed.number;
      LeaveCriticalSection(&lock_);
      SetEvent(moreTimeEvent_);
      break;
    case Kind::kPong:
      if (!awaitingPong_ || parsed.number != pingId_) break;  // late, or for no ping of ours
      awaitingPong_ = false;
      nextPingAt_ = pingSentAt_ + pingMs_;
      if (!parsed.healthy) declareHung(L"Java reports itself unhealthy: " + parsed.text);
      break;
    default:
      break;  // a later version's command
  }
}

// Java may connect before the launcher knows its id (it runs once created,
// and the id is given right after): the check waits for it then.
bool Channel::isClientJava(const Instance& instance) {
  HANDLE events[] = {stop_, clientKnown_};
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(instance.pipe, &client)) client = 0;
  if (client != 0 && client == clientId_.load(std::memory_order_acquire)) return true;
  if (client != 0 && inClientJob(client)) return true;
  if (!refusalLogged_ && log_ != nullptr) {
    log_->line(L"warning: the lifecycle channel refused a connection of process " + std::to_wstring(client) +
               L", which is not the Java it started (process " + std::to_wstring(clientId_.load()) + L")");
  }
  refusalLogged_ = true;
  return false;
}

// The id comes from the client's side of the pipe and names a process only
// while it runs: the process opened by it must be in Java's job, which no
// process leaves and only Java and what it starts are put into.
bool Channel::inClientJob(DWORD processId) const {
  HANDLE job = clientJob_.load(std::memory_order_acquire);
  if (job == nullptr) return false;
  // Windows takes the limited right, which a protected process grants as
  // well; Wine wants the full one, which the launcher holds on what it and
  // Java start (the same account's).
  BOOL inJob = FALSE;
  for (const DWORD access : {static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION),
                             static_cast<DWORD>(PROCESS_QUERY_INFORMATION)}) {
    HANDLE process = OpenProcess(access, FALSE, processId);
    if (process == nullptr) continue;
    const bool known = IsProcessInJob(process, job, &inJob) != FALSE;
    CloseHandle(process);
    if (known) return inJob != FALSE;
  }
  return false;
}

bool Channel::connectedBothWays() const {
  bool control = false;
  bool events = false;
  for (const Instance& instance : instances_) {
    control = control || instance.role == Role::kControl;
    events = events || instance.role == Role::kEvents;
  }
  return control && events;
}

void Channel::tickPing() {
  if (pingMs_ == 0 || hung_ || !pingsStarted_.load(std::memory_order_acquire)) return;
  if (!connectedBothWays()) {
    awaitingPong_ = false;
    nextPingAt_ = 0;
    return;
  }
  const ULONGLONG now = GetTickCount64();
  if (awaitingPong_) {
    if (now - pingSentAt_ >= pingTimeoutMs_) {
      declareHung(L"Java did not answer ping " + std::to_wstring(pingId_) + L" within " +
                  std::to_wstring(pingTimeoutMs_ / 1000) + L" s");
    }
    return;
  }
  if (nextPingAt_ == 0) nextPingAt_ = now + pingMs_;
  if (now < nextPingAt_) return;
  ++pingId_;
  pingSentAt_ = now;
  awaitingPong_ = true;
  send("ping " + std::to_string(pingId_) + "\n");
}

DWORD Channel::msUntilPing() const {
  if (pingMs_ == 0 || hung_ || (!awaitingPong_ && nextPingAt_ == 0)) return INFINITE;
  const ULONGLONG at = awaitingPong_ ? pingSentAt_ + pingTimeoutMs_ : nextPingAt_;
  const ULONGLONG now = GetTickCount64();
  return at <= now ? 0 : static_cast<DWORD>(at - now);
}

void Channel::declareHung(const std::wstring& reason) {
  EnterCriticalSection(&lock_);
  hung_ = true;
  hangReason_ = reason;
  LeaveCriticalSection(&lock_);
  SetEvent(hangEvent_);
}

}  // namespace vokel
