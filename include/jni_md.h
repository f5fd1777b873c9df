/* Machine-dependent JNI types for Windows (x86 and x64), used with the
   jni.h of an installed JDK when cross-building with MinGW. The JDK on the
   build machine ships only the Linux variant of this header, whose calling
   convention and export macro are wrong for Windows. */
#ifndef _JAVASOFT_JNI_MD_H_  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) // the JDK's guard
#define _JAVASOFT_JNI_MD_H_  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) // as jni.h checks it

/* The 32-bit build names its exports in a module-definition file and sets
   JNIEXPORT empty: a Java VM on 32-bit Windows looks natives up by their
   stdcall-decorated names (_name@N), which MinGW's dllexport would not give. */
#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* !_JAVASOFT_JNI_MD_H_ */
