// hanZiCompare and the callback state that native_init sets.
#include "java_callback.h"

#include <atomic>
#include <mutex>

#include "java_string.h"
#include "qfile/qfile.h"

namespace qfile {

namespace {

constexpr int kCannotOrder = -2;

struct CallbackState {
  std::mutex lock;
  JavaVM *vm = nullptr;
  jobject client = nullptr;  // global reference
  jmethodID compare = nullptr;
};

CallbackState &state() {
  static CallbackState s;
  return s;
}

// A local reference to the kept client on this thread's environment, or
// null when there is none.
jobject local_client(JNIEnv *env, jmethodID *compare) {
  CallbackState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.client == nullptr) return nullptr;
  *compare = s.compare;
  return env->NewLocalRef(s.client);
}

JNIEnv *current_env() {
  JavaVM *vm;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    vm = state().vm;
  }
  if (vm == nullptr) return nullptr;
  void *env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) return nullptr;  // thread not attached
  return static_cast<JNIEnv *>(env);
}

}  // namespace

void set_java_vm(JavaVM *vm) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().vm = vm;
}

void keep_callback(JNIEnv *env, jobject client) {
  jclass cls = env->GetObjectClass(client);
  jmethodID compare = env->GetMethodID(cls, "QiroHanZiCompare", "(Ljava/lang/String;Ljava/lang/String;)I");
  env->DeleteLocalRef(cls);
  jobject global = compare != nullptr ? env->NewGlobalRef(client) : nullptr;
  jobject old;
  {
    CallbackState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    old = s.client;
    s.client = global;
    s.compare = global != nullptr ? compare : nullptr;
  }
  if (old != nullptr) env->DeleteGlobalRef(old);
}

namespace {

std::atomic<JavaOrderStandIn> java_order_stand_in{nullptr};

}  // namespace

JavaOrderStandIn replace_java_order(JavaOrderStandIn stand_in) { return java_order_stand_in.exchange(stand_in); }

}  // namespace qfile

extern "C" int hanZiCompare(const char *a, const char *b) {
  if (const qfile::JavaOrderStandIn stand_in = qfile::java_order_stand_in.load()) return stand_in(a, b);
  JNIEnv *env = qfile::current_env();
  // After a failed callback the exception stays pending for the caller of
  // the listing; Java is not called again until it has seen it.
  if (env == nullptr || env->ExceptionCheck()) return qfile::kCannotOrder;
  jmethodID compare = nullptr;
  jobject client = qfile::local_client(env, &compare);
  if (client == nullptr) return qfile::kCannotOrder;
  int result = 0;
  jstring ja = qfile::new_java_string(env, a);
  jstring jb = ja != nullptr ? qfile::new_java_string(env, b) : nullptr;
  if (ja != nullptr && jb != nullptr) {
    result = env->CallIntMethod(client, compare, ja, jb);
    if (env->ExceptionCheck()) result = qfile::kCannotOrder;
  }
  if (jb != nullptr) env->DeleteLocalRef(jb);
  if (ja != nullptr) env->DeleteLocalRef(ja);
  env->DeleteLocalRef(client);
  return result;
}
