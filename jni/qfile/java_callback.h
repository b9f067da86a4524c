// The Java side of the name order: the QiroFile object given to native_init
// and its comparison method "QiroHanZiCompare", called by hanZiCompare.
#pragma once

#include <jni.h>

namespace qfile {

// The JVM that loaded the library; hanZiCompare reaches Java through the
// environment of whichever thread is comparing.
void set_java_vm(JavaVM *vm);

// Keeps a global reference to client and the id of its comparison method,
// replacing what an earlier call kept. With the method missing, the
// NoSuchMethodError stays pending and no callback is kept.
void keep_callback(JNIEnv *env, jobject client);

// The Java comparison of two names (what hanZiCompare answers): -2 when
// Java cannot order the pair or is not reachable from this thread. When
// the Java method throws, the exception stays pending for the caller of the
// native method that is running (listOrderImpl hands it to Java), and
// Java is not called again on this thread while it is pending.
int java_order(const char *a, const char *b);

// For the exported C functions, whose native callers expect no Java
// exception: an exception that the Java comparison raises on this thread
// while the scope lives is cleared and logged, at the latest when it ends.
// An exception that was pending before is left alone.
class JavaFailuresCleared {
 public:
  JavaFailuresCleared();
  ~JavaFailuresCleared() { clear(); }
  JavaFailuresCleared(const JavaFailuresCleared &) = delete;
  JavaFailuresCleared &operator=(const JavaFailuresCleared &) = delete;

  // Clears and logs what the comparison raised so far; true when it failed
  // since the scope began.
  bool clear();

 private:
  unsigned failures_at_start_;
  bool failed_ = false;
};

// Stands in for Java where there is none (fuzzing, tests): while installed,
// java_order answers with it; its answer kStandInThrew stands for a Java
// method that threw (no exception is then pending: there is no JVM). Null
// removes it. Returns the one before.
using JavaOrderStandIn = int (*)(const char *a, const char *b);
constexpr int kStandInThrew = -0x7fffffff;
JavaOrderStandIn replace_java_order(JavaOrderStandIn stand_in);

}  // namespace qfile
