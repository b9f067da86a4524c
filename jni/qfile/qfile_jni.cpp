// The Java methods of com.qiro.io.QiroFile, registered when the library is
// loaded: native_init, listOrderImpl and checkAttributeImpl.
#include <jni.h>

#include <algorithm>
#include <cstring>

#include "file_list.h"
#include "java_callback.h"
#include "java_string.h"
#include "qfile/qfile.h"

namespace {

constexpr const char *kClassName = "com/qiro/io/QiroFile";
// Java hands paths as bytes; at most this many are taken.
constexpr jsize kMaxPathBytes = 255;

// The path bytes, room for a separator added after them, and the terminator.
struct PathBuffer {
  char bytes[kMaxPathBytes + 2];
};

// Copies the first bytes of array up to its first NUL; false for null.
bool copy_path(JNIEnv *env, jbyteArray array, PathBuffer *path) {
  if (array == nullptr) return false;
  const jsize n = std::min(env->GetArrayLength(array), kMaxPathBytes);
  env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(path->bytes));
  path->bytes[n] = '\0';
  return true;
}

qiro_file_comparator comparator_for(jint order) {
  switch (order) {
    case QIRO_ORDER_NAME: return qiro_file_name_sort;
    case QIRO_ORDER_TYPE: return qiro_file_type_sort;
    case QIRO_ORDER_REVERSE_TIME: return qiro_file_revs_time_sort;
    case QIRO_ORDER_TIME: return qiro_file_time_sort;
    case QIRO_ORDER_SIZE: return qiro_file_size_sort;
    default: return nullptr;
  }
}

jobjectArray new_string_array(JNIEnv *env, jsize count) {
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(count, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  return array;
}

}  // namespace

// The three methods are registered by JNI_OnLoad and exported under their
// own names for other native code as well.
extern "C" JNIEXPORT void native_init(JNIEnv *env, jobject thiz) { qfile::keep_callback(env, thiz); }

extern "C" JNIEXPORT jobjectArray listOrderImpl(JNIEnv *env, jobject, jbyteArray path_bytes, jint order) {
  const qiro_file_comparator cmp = comparator_for(order);
  if (cmp == nullptr) return new_string_array(env, 0);
  PathBuffer path;
  if (!copy_path(env, path_bytes, &path)) return nullptr;
  const size_t len = std::strlen(path.bytes);
  if (len > 0 && path.bytes[len - 1] != '/' && path.bytes[len - 1] != '\\') {
    path.bytes[len] = '/';
    path.bytes[len + 1] = '\0';
  }
  convertToPlatform(path.bytes);

  qfile::Listing listing;
  if (!qfile::scan_directory(path.bytes, qiro_file_filter, cmp, qfile::fields_used_by(cmp), &listing)) {
    return nullptr;
  }
  if (env->ExceptionCheck()) return nullptr;  // the Java comparison failed
  jobjectArray names = new_string_array(env, listing.count());
  if (names == nullptr) return nullptr;
  constexpr int kAhead = 8;  // the entries lie scattered in sorted order: fetch them early
  constexpr int kFrame = 1024;  // strings made between two releases of their local references
  const int count = listing.count();
  for (int start = 0; start < count;) {
    const int end = count - start > kFrame ? start + kFrame : count;
    if (env->PushLocalFrame(kFrame) != 0) return nullptr;  // out of memory: the JVM's exception is pending
    for (int i = start; i < end; ++i) {
      if (i < count - kAhead) __builtin_prefetch(listing.entries()[i + kAhead]->name());
      jstring name = qfile::new_java_string(env, listing.entries()[i]->name());
      if (name == nullptr) {  // out of memory: the JVM's exception is pending
        env->PopLocalFrame(nullptr);
        return nullptr;
      }
      env->SetObjectArrayElement(names, i, name);  // a String into a String[] within bounds
    }
    env->PopLocalFrame(nullptr);
    start = end;
  }
  return env->ExceptionCheck() ? nullptr : names;
}

extern "C" JNIEXPORT jboolean checkAttributeImpl(JNIEnv *env, jobject, jbyteArray path_bytes, jint mask) {
  PathBuffer path;
  if (!copy_path(env, path_bytes, &path)) return JNI_FALSE;
  convertToPlatform(path.bytes);
  return checkAttribute(path.bytes, mask) == 0 ? JNI_TRUE : JNI_FALSE;
}

namespace {

const JNINativeMethod kMethods[] = {
    {const_cast<char *>("native_init"), const_cast<char *>("()V"), reinterpret_cast<void *>(native_init)},
    {const_cast<char *>("listOrderImpl"), const_cast<char *>("([BI)[Ljava/lang/String;"),
     reinterpret_cast<void *>(listOrderImpl)},
    {const_cast<char *>("checkAttributeImpl"), const_cast<char *>("([BI)Z"),
     reinterpret_cast<void *>(checkAttributeImpl)},
};

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *) {
  void *env_ptr = nullptr;
  if (vm->GetEnv(&env_ptr, JNI_VERSION_1_4) != JNI_OK) return -1;
  JNIEnv *env = static_cast<JNIEnv *>(env_ptr);
  jclass cls = env->FindClass(kClassName);
  if (cls == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  const jint registered = env->RegisterNatives(cls, kMethods, sizeof(kMethods) / sizeof(kMethods[0]));
  env->DeleteLocalRef(cls);
  if (registered != JNI_OK) {
    env->ExceptionClear();
    return -1;
  }
  qfile::set_java_vm(vm);
  return JNI_VERSION_1_4;
}
