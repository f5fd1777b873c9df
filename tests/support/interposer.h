// Watches and steers the Windows calls of a loaded module by patching its
// import address table: counts the handles it opens and closes (registry
// keys, service control manager and service handles, files, events), records the
// calls it makes with their main arguments, and makes a chosen call fail
// with a chosen error code. The module itself carries no test hooks.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace interposer {

// Patches the imports of `module` that the interposer knows. Once per module.
void install(HMODULE module);

// Patches only the named imports of `module`, for a module that links the
// interposer itself (a test program): hooks of the others would call
// themselves through its patched imports. Only hooks that reach the real
// function by address may be named (AssignProcessToJobObject).
void installOnly(HMODULE module, const std::vector<std::string>& functions);

// Forgets the recorded calls and planned failures; open handles stay known.
void reset();

// Makes the `nth` following call of `function` (1 = the next one; 0 = every
// one) fail with `error`, without calling Windows. Registry functions return
// the error, LSA functions return it as their NTSTATUS (so 0 makes the call
// succeed without Windows), and so does ChangeServiceConfig2W with 0;
// NtDeleteKey (handed out by GetProcAddress) fails as the NTSTATUS that
// RtlNtStatusToDosError turns back into `error`; the
// others return their failure value and set the last error.
void failCall(const std::string& function, DWORD error, int nth = 1);

// Makes GetSecurityInfo and GetNamedSecurityInfoW answer with the
// descriptor of `sddl` ("O:BU" for a folder owned by Users) instead of
// Windows, until the next reset. Wine keeps no owners on files.
// CreateDirectoryW and SetSecurityInfo record the descriptor they are given
// in SDDL ("C:\\logs,sd=D:P(A;OICI;FA;;;SY)...").
void pretendSecurity(const std::string& sddl);
// The same for a file or folder opened by that path through CreateFileW
// alone (compared without case); it takes the place of the one above there.
void pretendSecurityOf(const std::wstring& path, const std::string& sddl);

// Makes GetFinalPathNameByHandleW answer `finalPath` (\\?\C:\...) for a file
// opened by `path` through CreateFileW (compared without case), until the
// next reset: where an object-manager link, which Wine does not have, led.
void pretendFinalPath(const std::wstring& path, const std::wstring& finalPath);

// Runs `action` once, just before the module next opens a file whose path
// ends in `name` (compared without case) through CreateFileW or, relative to
// a folder it opened, NtCreateFile: what another process does meanwhile.
void beforeOpening(const std::wstring& name, std::function<void()> action);

// While a security is pretended, CreateFileW is as strict as Windows:
// READ_CONTROL and WRITE_DAC are denied (ERROR_ACCESS_DENIED) unless this
// process's account owns the file or an entry of the pretended list grants
// them to it or to Everyone. Wine grants every right.

// Makes QueryServiceObjectSecurity answer with the descriptor of `sddl`
// instead of Wine, until the next reset. SetServiceObjectSecurity records
// what it is given in SDDL. Both are as strict as Windows about the rights
// the service handle was opened with (READ_CONTROL, WRITE_DAC), which Wine
// does not check.
void pretendServiceSecurity(const std::string& sddl);

// Until the next reset, the strict CreateFileW above takes this process for
// an elevated administrator: an entry for Administrators grants it too.
void actAsAdministrator();

// Makes GetDriveTypeW answer `driveType` (DRIVE_REMOTE for a network share)
// and GetVolumeInformationByHandleW the file system flags `flags` (0 for
// FAT, which keeps no access lists), until the next reset.
void pretendVolume(UINT driveType, DWORD flags);

// Makes QueryServiceConfig2W answer SERVICE_CONFIG_SERVICE_SID_INFO with
// `sidType` for every service, and LookupAccountNameW name `account`
// (compared without case) with the SID `sidText` in the domain before its
// backslash, as Windows does for "NT SERVICE\\<name>", until the next
// reset. Wine gives services no SIDs of their own.
void pretendServiceSidType(DWORD sidType);
void pretendAccount(const std::wstring& account, const std::string& sidText);
// Makes CheckTokenMembership(nullptr, ...) find the SID `sidText` enabled in
// this thread's token, as Windows' service control manager puts a service's
// own SID into its process's token, until the next reset.
void pretendTokenGroup(const std::string& sidText);

// Makes a file or folder opened by `path` through CreateFileW a reparse
// point of `tag` (IO_REPARSE_TAG_DEDUP, IO_REPARSE_TAG_MOUNT_POINT, ...) to
// GetFileInformationByHandle and GetFileInformationByHandleEx
// (FileAttributeTagInfo), until the next reset. Wine makes none but links.
void pretendReparseTag(const std::wstring& path, DWORD tag);

// The paths (lowered) written through a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT where a tag that is no name surrogate is
// pretended, since the last reset: Windows does no reparse processing for
// such a handle, so the filter of a deduplicated file or a cloud placeholder
// never sees the write. Wine has no such filters.
std::vector<std::wstring> writesPastFilters();

// Makes EnumServicesStatusExW hand out at most `bytes` of entries per call,
// with a resume handle, as Windows does with 256 KB, until the next reset.
void limitServiceListing(DWORD bytes);

// Calls recorded since the last reset, in order: "RegOpenKeyExW(HKCU,Software\\x,0x20019)".
std::vector<std::string> calls();
// The names only, e.g. "RegOpenKeyExW".
std::vector<std::string> callNames();
int callCount(const std::string& function);

// The password the last CreateServiceW since the reset was given, in UTF-8
// ("null" for none): kept out of the recorded calls, for a test to see that
// it arrived whole.
std::string lastServicePassword();

// The largest single block the module asked malloc, realloc or calloc for
// since the last reset, in bytes.
size_t largestAllocation();

// Handles opened through the module and not yet closed, as "key 0x...",
// "service 0x...", "file 0x...".
std::vector<std::string> openHandles();

}  // namespace interposer
