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
// succeed without Windows); the others return their failure value and set
// the last error.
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

// Makes a file opened by `path` through CreateFileW (compared without case)
// show a reparse point of `tag` (GetFileInformationByHandle and
// GetFileInformationByHandleEx's FileAttributeTagInfo), until the next
// reset; a handle ReOpenFile gives of it shows none, as Windows shows the
// file behind a reparse point that is no link. Wine keeps none on files.
void pretendReparseTag(const std::wstring& path, DWORD tag);

// Runs `action` once, just before the module next opens a file whose path
// ends in `name` (compared without case) through CreateFileW or, relative to
// a folder it opened, NtCreateFile: what another process does meanwhile.
void beforeOpening(const std::wstring& name, std::function<void()> action);

// While a security is pretended, CreateFileW is as strict as Windows:
// READ_CONTROL and WRITE_DAC are denied (ERROR_ACCESS_DENIED) unless this
// process's account owns the file or an entry of the pretended list grants
// them to it or to Everyone. Wine grants every right.

// Makes GetDriveTypeW answer `driveType` (DRIVE_REMOTE for a network share)
// and GetVolumeInformationByHandleW the file system flags `flags` (0 for
// FAT, which keeps no access lists), until the next reset.
void pretendVolume(UINT driveType, DWORD flags);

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
