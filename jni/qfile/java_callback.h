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

// Stands in for Java where there is none (fuzzing, tests): while installed,
// hanZiCompare answers with it. Null removes it. Returns the one before.
using JavaOrderStandIn = int (*)(const char *a, const char *b);
JavaOrderStandIn replace_java_order(JavaOrderStandIn stand_in);

}  // namespace qfile
