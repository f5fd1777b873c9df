# The natives that zav.dll exports: class, method, and the bytes of their
# arguments on 32-bit Windows (4 for each: JNIEnv, the object, then the Java
# arguments, 8 for a long; a static native gets its class in place of the
# object). The 32-bit module-definition file and the export test are made
# from this one list.
set(ZAV_NATIVES
  "SCM _createService 12"
  "SCM _deleteService 12"
  "SCM _createService95 12"
  "SCM _deleteService95 12"
  "SCM _getLastErrorDescription 8"
  "SCM _getPathVariable 8"
  "Win32RegKey _getLastErrorDescription 8"
  "Win32RegKey _getPathVariable 8"
  "Win32RegKey _putString 16"
  "Win32RegKey _remove 12"
  "Win32RegKey _getString 12"
  "Win32RegKey _exists 8"
  "Win32RegKey _removeKey 16"
  "Win32RegKey _keys 8"
  "Win32RegKey _properties 8"
  "WindowsError _text 12"
  "RegistryKey _open 36"
  "RegistryKey _close 16"
  "RegistryKey _deleteKey 24"
  "RegistryKey _deleteTree 24"
  "RegistryKey _queryInfo 20"
  "RegistryKey _waitForChange 24"
  "RegistryKey _queryValue 24"
  "RegistryKey _setValue 28"
  "RegistryKey _deleteValue 20"
  "RegistryKey _expand 16"
  "RegistryKey _subkeys 20"
  "RegistryKey _values 20"
  "RegistryKey _endWaits 16"
  "RegistryKey _connect 24"
  "ServiceManager _remove 16"
  "ServiceManager _start 16"
  "ServiceManager _stop 16"
  "ServiceManager _status 20"
  "ServiceManager _configuration 20"
  "ServiceManager _list 16"
  "ServiceManager _applySettings 20"
  "ServiceManager _grantLogonRight 20"
  "ServiceManager _accountType 20"
  "ServiceManager _revokeLogonRight 16"
  "ServiceManager _launcherProblem 16"
  "ServiceManager _control 20"
  "ServiceManager _lastErrorCode 8"
  "ServiceManager _changeConfig 20"
  "ServiceManager _secureLauncherFolder 16"
  "ServiceManager _create 20"
  "RegistryKey _getSecurity 20"
  "RegistryKey _setSecurity 20"
  "ServiceManager _adminOnlyProblem 16"
  "ServiceManager _readLog 24"
  "ServiceManager _writePrivateFile 16"
  "ServiceManager _deleteInFolder 16"
  "ServiceManager _secureService 16"
  "ServiceManager _prepareFolder 24"
)

# Sets OUT to the names under which the natives are exported for ARCH: on
# x86 the stdcall-decorated _<JNI name>@N a 32-bit Java VM looks up, on x64
# the plain JNI name Java_com_tobrinel_zav_win32_<Class>__1<method>.
function(zav_export_names ARCH OUT)
  set(names "")
  foreach(entry IN LISTS ZAV_NATIVES)
    separate_arguments(parts UNIX_COMMAND "${entry}")
    list(GET parts 0 cls)
    list(GET parts 1 method)
    list(GET parts 2 bytes)
    string(SUBSTRING "${method}" 1 -1 bare)
    set(name "Java_com_tobrinel_zav_win32_${cls}__1${bare}")
    if(ARCH STREQUAL "x86")
      set(name "_${name}@${bytes}")
    endif()
    list(APPEND names "${name}")
  endforeach()
  set(${OUT} "${names}" PARENT_SCOPE)
endfunction()
