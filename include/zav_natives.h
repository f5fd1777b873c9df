// The exported JNI entry points of zav.dll: the natives of the classes of
// com.tobrinel.zav.win32.
#pragma once

#include <jni.h>

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): JNI names the natives, "_1" and all

// SCM
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService(JNIEnv* env, jobject self, jobject descriptor);
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService(JNIEnv* env, jobject self, jstring serviceName);
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1createService95(JNIEnv* env, jobject self, jobject descriptor);
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_SCM__1deleteService95(JNIEnv* env, jobject self, jstring serviceName);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getLastErrorDescription(JNIEnv* env, jobject self);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_SCM__1getPathVariable(JNIEnv* env, jobject self);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1lastErrorCode(JNIEnv* env, jclass cls);

// Win32RegKey
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1putString(JNIEnv* env, jobject self, jstring name, jstring value);
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1remove(JNIEnv* env, jobject self, jstring name);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getString(JNIEnv* env, jobject self, jstring name);
JNIEXPORT jboolean JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1exists(JNIEnv* env, jobject self);
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1removeKey(JNIEnv* env, jobject self, jstring parentPath, jstring subkeyName);
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1keys(JNIEnv* env, jobject self);
JNIEXPORT void JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1properties(JNIEnv* env, jobject self);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getLastErrorDescription(JNIEnv* env, jobject self);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_Win32RegKey__1getPathVariable(JNIEnv* env, jobject self);

// WindowsError
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_WindowsError__1text(JNIEnv* env, jclass cls, jint code);

// RegistryKey
// The root `root` (HKEY_LOCAL_MACHINE or HKEY_USERS) of the machine `machine`
// ("\\NAME", null for this one) as RegConnectRegistryW gives it.
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1connect(JNIEnv* env, jclass cls, jstring machine, jlong root, jlongArray handle);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1open(JNIEnv* env, jclass cls, jlong parent, jstring path, jint view, jboolean writable, jboolean create, jlongArray handle);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1close(JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteKey(JNIEnv* env, jclass cls, jlong handle, jstring subkey, jint flags);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteTree(JNIEnv* env, jclass cls, jlong handle, jstring subkey, jint flags);
JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1getSecurity(JNIEnv* env, jclass cls, jlong handle, jintArray status);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setSecurity(JNIEnv* env, jclass cls, jlong handle, jbyteArray descriptor);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryInfo(JNIEnv* env, jclass cls, jlong handle, jlongArray info);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1waitForChange(JNIEnv* env, jclass cls, jlong handle, jboolean subtree, jint timeoutMillis);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1endWaits(JNIEnv* env, jclass cls, jlong handle);
JNIEXPORT jbyteArray JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1queryValue(JNIEnv* env, jclass cls, jlong handle, jstring name, jintArray status);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1setValue(JNIEnv* env, jclass cls, jlong handle, jstring name, jint type, jbyteArray data);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1deleteValue(JNIEnv* env, jclass cls, jlong handle, jstring name);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1expand(JNIEnv* env, jclass cls, jstring text, jintArray status);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1subkeys(JNIEnv* env, jclass cls, jlong handle, jintArray status);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1values(JNIEnv* env, jclass cls, jlong handle, jintArray status);
// ServiceManager: each returns Windows' error code, 0 for success.
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1start(JNIEnv* env, jclass cls, jstring machine, jstring name);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1stop(JNIEnv* env, jclass cls, jstring machine, jstring name);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1status(JNIEnv* env, jclass cls, jstring machine, jstring name, jobject sink);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1configuration(JNIEnv* env, jclass cls, jstring machine, jstring name, jobject sink);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1remove(JNIEnv* env, jclass cls, jstring machine, jstring name);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1list(JNIEnv* env, jclass cls, jstring machine, jobject sink);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1applySettings(JNIEnv* env, jclass cls, jstring machine, jstring name, jobject descriptor);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1create(JNIEnv* env, jclass cls, jstring machine, jstring launcher, jobject descriptor);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1changeConfig(JNIEnv* env, jclass cls, jstring machine, jstring name, jobject change);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1grantLogonRight(JNIEnv* env, jclass cls, jstring machine, jstring account, jintArray granted);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1accountType(JNIEnv* env, jclass cls, jstring machine, jstring account, jintArray type);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1revokeLogonRight(JNIEnv* env, jclass cls, jstring machine, jstring account);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1launcherProblem(JNIEnv* env, jclass cls, jstring path, jintArray status);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1control(JNIEnv* env, jclass cls, jstring machine, jstring name, jint code);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureLauncherFolder(JNIEnv* env, jclass cls, jstring path, jintArray status);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1adminOnlyProblem(JNIEnv* env, jclass cls, jstring path, jintArray status);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1readLog(JNIEnv* env, jclass cls, jstring path, jlong offset, jobject sink);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1writePrivateFile(JNIEnv* env, jclass cls, jstring path, jstring text);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1deleteInFolder(JNIEnv* env, jclass cls, jstring folder, jstring name);
JNIEXPORT jint JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1secureService(JNIEnv* env, jclass cls, jstring machine, jstring name);
JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_ServiceManager__1prepareFolder(JNIEnv* env, jclass cls, jstring machine, jstring path, jstring account, jintArray status);

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
}  // extern "C"
