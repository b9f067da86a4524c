// hanZiCompare and the callback state that native_init sets.
#include "java_callback.h"

#include <android/log.h>

#include <atomic>
#include <mutex>

#include "java_string.h"
#include "qfile/qfile.h"

namespace qfile {

namespace {

// What java_order answers when Java cannot be reached or cannot order the pair; compare_names
// treats it, like 0, as a cue to fall back to the bytes.
constexpr int kCannotOrder = -2;
constexpr const char *kLogTag = "libqfile";

// Calls of the Java comparison on this thread that threw.
thread_local unsigned t_failures = 0;

// Shared by all threads and guarded by lock; compare is non-null only while client holds a global
// reference, so the object outlives the native call that kept it.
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
  // Taken under the lock so that keep_callback, which deletes the replaced global reference only
  // after unlocking, cannot free the object between reading s.client and referencing it.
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
  // A thread the JVM has not attached gets no environment, and java_order then answers
  // kCannotOrder rather than attaching it.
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
  // When the method is missing, GetMethodID leaves an exception pending and global stays null, so
  // an earlier callback is dropped rather than kept.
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

int java_order(const char *a, const char *b) {
  if (const JavaOrderStandIn stand_in = java_order_stand_in.load()) {
    const int r = stand_in(a, b);
    if (r != kStandInThrew) return r;
    ++t_failures;
    return kCannotOrder;
  }
  JNIEnv *env = current_env();
  // Only the exception functions may be called while an exception is pending, so after one throw
  // every later pair on this thread gets kCannotOrder.
  if (env == nullptr || env->ExceptionCheck()) return kCannotOrder;
  jmethodID compare = nullptr;
  jobject client = local_client(env, &compare);
  if (client == nullptr) return kCannotOrder;
  int result = 0;
  jstring ja = new_java_string(env, a);
  // b is converted only if a was, since a failed conversion leaves an exception pending; result
  // then stays 0, which compare_names also breaks by the bytes.
  jstring jb = ja != nullptr ? new_java_string(env, b) : nullptr;
  if (ja != nullptr && jb != nullptr) {
    result = env->CallIntMethod(client, compare, ja, jb);
    if (env->ExceptionCheck()) result = kCannotOrder;
  }
  if (env->ExceptionCheck()) ++t_failures;
  if (jb != nullptr) env->DeleteLocalRef(jb);
  if (ja != nullptr) env->DeleteLocalRef(ja);
  env->DeleteLocalRef(client);
  return result;
}

JavaFailuresCleared::JavaFailuresCleared() : failures_at_start_(t_failures) {}

bool JavaFailuresCleared::clear() {
  // failures_at_start_ moves forward on each handled failure, so a second clear, or the destructor
  // after one, neither logs again nor repeats the work; failed_ keeps the answer.
  if (t_failures == failures_at_start_) return failed_;
  failed_ = true;
  failures_at_start_ = t_failures;
  JNIEnv *env = current_env();
  if (env == nullptr) return true;
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return true;  // cleared by a nested scope
  env->ExceptionClear();
  // What the exception says, through its toString().
  const char *text = nullptr;
  jstring description = nullptr;
  jclass cls = env->FindClass("java/lang/Throwable");
  jmethodID to_string = cls != nullptr ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
  if (to_string != nullptr) description = static_cast<jstring>(env->CallObjectMethod(thrown, to_string));
  if (!env->ExceptionCheck() && description != nullptr) text = env->GetStringUTFChars(description, nullptr);
  env->ExceptionClear();
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "QiroHanZiCompare threw %s; the names are ordered by their bytes",
                      text != nullptr ? text : "an exception");
  if (text != nullptr) env->ReleaseStringUTFChars(description, text);
  if (description != nullptr) env->DeleteLocalRef(description);
  if (cls != nullptr) env->DeleteLocalRef(cls);
  env->DeleteLocalRef(thrown);
  return true;
}

}  // namespace qfile

extern "C" int hanZiCompare(const char *a, const char *b) {
  qfile::JavaFailuresCleared failures;
  return qfile::java_order(a, b);
}
