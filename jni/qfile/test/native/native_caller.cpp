// A JNI library of the tests that stands for other native code of the file
// manager: it calls libqfile's exported C functions and then makes its own
// next JNI call, which the JVM's checks refuse while an exception is pending.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "qfile/qfile.h"

namespace {

std::string bytes_of(JNIEnv *env, jbyteArray array) {
  std::string s(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(s.size()), reinterpret_cast<jbyte *>(s.data()));
  return s;
}

file_entry entry_named(const std::string &name) {
  file_entry e{};
  e.entry.d_type = DT_REG;
  name.copy(e.entry.d_name, sizeof(e.entry.d_name) - 1);
  return e;
}

}  // namespace

// qiro_file_strcmp, qiro_file_name_sort and hanZiCompare of a and b; the
// sign of the first.
extern "C" JNIEXPORT jint JNICALL Java_com_qiro_io_NativeCaller_compare(JNIEnv *env, jclass, jbyteArray a,
                                                                       jbyteArray b) {
  const std::string x = bytes_of(env, a), y = bytes_of(env, b);
  const int r = qiro_file_strcmp(x.c_str(), y.c_str());
  env->GetArrayLength(a);
  const file_entry ex = entry_named(x), ey = entry_named(y);
  const file_entry *px = &ex, *py = &ey;
  qiro_file_name_sort(&px, &py);
  env->GetArrayLength(a);
  hanZiCompare(x.c_str(), y.c_str());
  env->GetArrayLength(a);
  return (r > 0) - (r < 0);
}

// qiro_file_scandir of dir by name (order 0) or time (order 3): the count.
extern "C" JNIEXPORT jint JNICALL Java_com_qiro_io_NativeCaller_scandir(JNIEnv *env, jclass, jbyteArray dir,
                                                                       jint order) {
  const std::string path = bytes_of(env, dir);
  file_entry **out = nullptr;
  const int n = qiro_file_scandir(path.c_str(), &out, qiro_file_filter,
                                  order == QIRO_ORDER_TIME ? qiro_file_time_sort : qiro_file_name_sort);
  env->GetArrayLength(dir);
  for (int i = 0; i < n; ++i) std::free(out[i]);
  if (n >= 0) std::free(out);
  return n;
}
