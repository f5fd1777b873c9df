// A JNI environment that costs next to nothing, for the benchmarks: with it,
// a native's time is the library's own and that of the Windows calls it
// makes, without the bookkeeping of the tests' JNI double (which records
// every call and checks every reference). It checks nothing: strings are
// fixed buffers, NewStringUTF gives one dummy string back, method calls
// answer from the object at once, and array regions are plain copies. Any
// JNI function beyond those ends the program with its name.
#pragma once

#include <jni.h>

#include <deque>
#include <string>
#include <vector>

namespace free_jni {

// A Java string: its modified UTF-8, as GetStringUTFChars gives it.
struct String {
  std::string utf8;
};

// A primitive array: its elements' bytes.
struct Array {
  std::vector<unsigned char> bytes;
  size_t elementSize = 1;
  jsize length = 0;
};

// A Win32RegKey object: what getFullKeyPath and getTopLevelKeyType answer.
struct RegKey {
  jstring path;
  jint code;
};

class Env {
 public:
  Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  JNIEnv* env() { return &block_.env; }

  // Objects for the natives' arguments; they live as long as the Env.
  jstring str(const std::string& utf8);
  jbyteArray byteArray(const std::string& bytes);
  jintArray intArray(jsize length);
  jlongArray longArray(jsize length);
  jobject regKey(const std::string& path, jint code);
  jclass cls() { return reinterpret_cast<jclass>(&classObject_); }
  // An element of a long array, as the library set it.
  static jlong longAt(jlongArray array, jsize index);

  // Implementation of the JNI functions (public for the function table).
  struct Block {
    JNIEnv env;
    Env* owner;
  };
  static Env& of(JNIEnv* env) { return *reinterpret_cast<Block*>(env)->owner; }
  String dummyString;
  Array scratchArray;

 private:
  Array* newArray(size_t elementSize, jsize length);

  Block block_;
  JNINativeInterface_ table_;
  int classObject_ = 0;
  std::deque<String> strings_;
  std::deque<Array> arrays_;
  std::deque<RegKey> keys_;
};

}  // namespace free_jni
