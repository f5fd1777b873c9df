# The natives that zav.dll exports: class, method, and the bytes of their
# arguments on 32-bit Windows (4 for each: JNIEnv, the object, then the Java
# arguments). The 32-bit module-definition file and the export test are made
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
)

# Sets OUT to the JNI name of a native: Java_com_tobrinel_zav_win32_<Class>__1<method>.
function(zav_jni_name CLASS METHOD OUT)
  string(SUBSTRING "${METHOD}" 1 -1 bare)
  set(${OUT} "Java_com_tobrinel_zav_win32_${CLASS}__1${bare}" PARENT_SCOPE)
endfunction()
