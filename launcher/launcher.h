// The service launcher vokel.exe: runs a service's Java class as a child
// process, under the service control manager or from a RunServices entry.
// The pure parts (quoting, command-line parsing, the Java search) are plain
// functions so that the tests can call them directly.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vokel {

// The service properties key: HKEY_LOCAL_MACHINE\<kPropertiesBase>\<service name>.
inline constexpr wchar_t kPropertiesBase[] = L"Software\\Tobrinel\\Ostrelvane";

// The Win32 error with which the service stops (and the launcher's exit
// code) for each failure of its own; a child that cannot be started gives
// the system's error instead.
inline constexpr DWORD kNoServiceName = ERROR_INVALID_PARAMETER;  // RunServices form without a name
inline constexpr DWORD kNoSettings = ERROR_BAD_CONFIGURATION;     // no service properties key
inline constexpr DWORD kNoClassName = ERROR_INVALID_DATA;         // no ServiceClassName value
inline constexpr DWORD kNoJava = ERROR_FILE_NOT_FOUND;            // no java.exe anywhere
inline constexpr DWORD kUnsafeClassName = ERROR_INVALID_DATA;     // a class name Java would take for an option

// How long a Java process asked to end with Ctrl+C may take to run its
// shutdown hooks before it is ended by force.
inline constexpr DWORD kStopGracePeriodMs = 10000;

// --- text ---------------------------------------------------------------------------------

// Text read back from the registry: what an earlier version of zav.dll
// stored the old way ("Ã©" for "é") is read as the text that was meant; any
// other text is returned as it is.
std::wstring storedText(const std::wstring& stored);
// UTF-8, for the standard error stream when it is not a console.
std::string utf8FromWide(const std::wstring& text);
// Text from UTF-8 (the lifecycle channel's lines); bytes that form no
// character read as U+FFFD.
std::wstring wideFromUtf8(const std::string& bytes);
// True for the C0 and C1 control characters and DEL, tab aside, and for the
// format characters that reorder text (bidirectional embeddings, overrides
// and isolates, U+202A..U+202E and U+2066..U+2069).
bool isControlCharacter(wchar_t c);
// `text` with a blank for each control character (isControlCharacter), so
// that what Java wrote cannot steer the terminal that shows it (ESC, BEL,
// CSI); with `keepLineBreaks`, "\r\n" pairs stay.
std::wstring withoutControls(std::wstring text, bool keepLineBreaks = false);

// --- command lines ------------------------------------------------------------------------

// `argument` as it must stand in a command line so that the C run-time's
// parser (the rules of CommandLineToArgvW) gives it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);

// `"<java>" -cp <classPath> <className>`, each part quoted as it needs; the
// class path is left out when empty.
std::wstring javaCommandLine(const std::wstring& java, const std::wstring& classPath, const std::wstring& className);
// The same with `jvmOptions` before the class path and `arguments` after
// the class name, each item quoted as it needs.
std::wstring javaCommandLine(const std::wstring& java, const std::wstring& classPath, const std::wstring& className,
                             const std::vector<std::wstring>& jvmOptions, const std::vector<std::wstring>& arguments);

// The service name of the RunServices form `"<launcher path>" <service name>`:
// everything after the blank that ends the program name, blanks included.
// Empty when nothing follows.
std::wstring serviceNameFromCommandLine(const wchar_t* commandLine);

// True when Java would not take `className` for a class to run: a leading
// "-" makes it an option, a leading "@" an argument file.
bool isUnsafeClassName(const std::wstring& className);

// --- finding Java -------------------------------------------------------------------------

// Where findJava looks, in this order.
struct JavaPlaces {
  std::wstring javaHome;     // JAVA_HOME; empty when unset
  HKEY registryRoot;         // HKEY_LOCAL_MACHINE
  std::wstring javaSoftKey;  // "Software\\JavaSoft"
  std::wstring path;         // PATH
};

// The places of this process: its JAVA_HOME and PATH, and HKLM\Software\JavaSoft.
JavaPlaces javaPlacesOfThisProcess();

// The full path of java.exe: JAVA_HOME\bin\java.exe; else JavaHome\bin\java.exe
// of the CurrentVersion below javaSoftKey\{Java Runtime Environment,
// Java Development Kit, JRE, JDK}, in the 64-bit registry view first, then
// the 32-bit one; else java.exe in a folder of PATH. A place that names a
// java.exe that does not exist is passed over. Empty when none is found.
// <home>\bin\java.exe when it exists (home as findJava reads JAVA_HOME); else empty.
std::wstring javaInHome(const std::wstring& home);
// `reason`, when given, tells where it was found.
std::wstring findJava(const JavaPlaces& places, std::wstring* reason = nullptr);

// --- the service's settings ---------------------------------------------------------------

// A value of the settings key as stored: REG_SZ and REG_EXPAND_SZ (expanded)
// as `text`, REG_MULTI_SZ as `items`, REG_DWORD as `number`. `sizeOk` is
// false for a REG_DWORD that is not four bytes long.
struct StoredValue {
  DWORD type = REG_NONE;
  std::wstring text;
  std::vector<std::wstring> items;
  DWORD number = 0;
  bool sizeOk = true;
};
// The values present, by name.
using StoredValues = std::map<std::wstring, StoredValue>;

// The names of the optional values, as the key holds them.
inline constexpr const wchar_t* kOptionalValueNames[] = {
    L"JavaHome",   L"JvmOptions",         L"Arguments",          L"Environment",
    L"LogDir",     L"LogMaxBytes",        L"LogKeep",            L"StopTimeoutSeconds",
    L"Restart",    L"RestartDelaySeconds", L"RestartMaxPerHour",
    L"StartupSeconds", L"Ready", L"StartupTimeoutSeconds", L"StopTimeoutMaxSeconds", L"PingSeconds",
    L"PingTimeoutSeconds"};

enum class RestartPolicy { kNever, kOnFailure, kAlways };
// When the service is running: once Java is started, or once Java says so
// over the lifecycle channel.
enum class ReadyMode { kStarted, kSignal };

struct RuntimeSettings {
  std::wstring javaHome;  // empty: the search
  std::vector<std::wstring> jvmOptions;
  std::vector<std::wstring> arguments;
  std::vector<std::wstring> environment;  // NAME=value, or NAME= to remove
  std::wstring logDir;                    // empty: "logs" under the working folder
  ULONGLONG logMaxBytes = 10ull * 1024 * 1024;
  DWORD logKeep = 8;
  DWORD stopTimeoutSeconds = 15;
  RestartPolicy restart = RestartPolicy::kOnFailure;
  DWORD restartDelaySeconds = 2;
  DWORD restartMaxPerHour = 10;
  // How long Java must have run before the service reports running; an end
  // before that is a failed start, never restarted. 0: running at once.
  DWORD startupSeconds = 2;
  ReadyMode ready = ReadyMode::kStarted;
  DWORD startupTimeoutSeconds = 300;  // Ready=signal: the longest wait for Java's word
  DWORD stopTimeoutMaxSeconds = 600;  // the stop timeout and the more time Java asks for, at most
  DWORD pingSeconds = 0;              // 0: no pings
  DWORD pingTimeoutSeconds = 30;
};


// The values of the service properties key, as stored.
struct ServiceProperties {
  bool found = false;  // the key exists
  std::wstring className;
  std::wstring classPath;
  std::wstring workingDir;
  StoredValues optional;  // those of kOptionalValueNames that are present
  REGSAM view = 0;        // the registry view it was read from
};

// Reads the key of `serviceName`. Where both registry views hold one (a
// service installed from a 32-bit Java, removed, and installed again from
// a 64-bit one), the one written last counts.
ServiceProperties readServiceProperties(const std::wstring& serviceName);

// --- running Java -------------------------------------------------------------------------

// A failure of the launcher: the Win32 error to end with and a one-line message.
struct Failure {
  DWORD code = NO_ERROR;
  std::wstring message;

  explicit operator bool() const { return code != NO_ERROR; }
};

// What is started for a service.
struct Launch {
  std::wstring java;
  std::wstring javaReason;  // where it was found
  std::wstring commandLine;
  std::wstring shownCommandLine;  // for the log: commandLine with secrets masked
  std::wstring shownEnvironment;  // for the log: the Environment items, with secrets masked
  std::wstring workingDir;
  RuntimeSettings settings;
  std::wstring environment;  // the block Java gets; empty: the launcher's own
  REGSAM settingsView = 0;   // the registry view of the settings key read
};

// Reads the service's settings and finds Java. `launcherFolder` is the
// working directory when none is stored.
Failure prepareLaunch(const std::wstring& serviceName, const JavaPlaces& places, const std::wstring& launcherFolder,
                      Launch* launch);

// The folder of vokel.exe, without a trailing backslash.
std::wstring launcherFolder();

// The Java child and the job object that holds it and everything it starts:
// closing the job (at the latest when the launcher ends) ends them all, and
// nothing outside it is ever touched.
class JavaProcess {
 public:
  JavaProcess() = default;
  ~JavaProcess();
  JavaProcess(const JavaProcess&) = delete;
  JavaProcess& operator=(const JavaProcess&) = delete;

  HANDLE handle() const { return process_; }
  DWORD id() const { return id_; }
  // The job that holds Java and all it starts.
  HANDLE job() const { return job_; }

  // Sends Ctrl+C to the child's console, as a user at its console would:
  // Java then runs its shutdown hooks and exits. A child started a moment
  // ago may have no console yet: it is tried again until its console takes
  // it, for up to `patienceMs`. False when it was not sent within that (the
  // child has no console, or ended).
  bool askToEnd(DWORD patienceMs = 0) const;
  // Sends Ctrl+Break to the child's console: Java writes a dump of its
  // threads to its standard output and runs on. False when it could not be sent.
  bool requestThreadDump() const;
  // Ends the child and everything it started, by force.
  void end() const;
  // Lets the child and what it started outlive the launcher: for the moment
  // when Windows ends the launcher (its console is closing) while Java is
  // still running its shutdown hooks.
  void releaseFromLauncher() const;
  // True when the child ended within `timeoutMs`.
  bool waitForEnd(DWORD timeoutMs) const;
  DWORD exitCode() const;

 private:
  friend Failure startJava(const std::wstring& serviceName, const Launch& launch, bool shareConsole,
                           JavaProcess* process, HANDLE output, HANDLE errorOutput);
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  DWORD id_ = 0;
};

// Fails when Windows cannot start a process in `folder`, Java's working
// folder: CreateProcessW takes a current folder of MAX_PATH characters at
// most, its trailing backslash and terminating zero included, whatever the
// system's long path setting. The message says what to do.
Failure checkWorkingFolder(const std::wstring& serviceName, const std::wstring& folder);

// Starts the child. With `shareConsole` it runs in the launcher's console and
// gets its standard handles (the RunServices form); otherwise it gets a
// console of its own without a window (a service has none to share).
// Java is held in a job object from its first instruction on; when that
// cannot be done, Java is ended and the start fails with the system's reason.
// `output` and `errorOutput`, when given (inheritable), become Java's
// standard output and error, and its standard input reads nothing.
Failure startJava(const std::wstring& serviceName, const Launch& launch, bool shareConsole, JavaProcess* process,
                  HANDLE output = nullptr, HANDLE errorOutput = nullptr);

// requestThreadDump for the Java of `processId` (0: none), from any thread.
bool requestThreadDumpOf(DWORD processId);

// The system's text for a Win32 error, without its line break.
std::wstring systemText(DWORD code);

// Writes the failure's message to the event log, where there is one, and to
// the standard error stream.
void reportFailure(const Failure& failure);

// --- the two forms ------------------------------------------------------------------------

// Runs under the service control manager. False when this process was not
// started by it (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
bool runAsService(int* exitCode);

// The RunServices form: runs the service's Java class in the foreground and
// gives its exit code, or the failure's code.
int runInForeground(const wchar_t* commandLine);

// The RunServices form's console handler. Ctrl+C and Ctrl+Break reach Java,
// which shares the console, and the launcher stays to give its exit code
// back. When the console closes or the system shuts down, Windows ends the
// launcher as soon as the handler returns: the handler first gives Java,
// which got the same event, the grace period of a stop to run its shutdown
// hooks.
BOOL WINAPI onForegroundConsoleEvent(DWORD event);
// The Java process that onForegroundConsoleEvent waits for; null for none.
void setForegroundJava(const JavaProcess* java);

}  // namespace vokel
