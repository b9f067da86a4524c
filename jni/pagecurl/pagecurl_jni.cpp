// The Java methods of qiro.android.widget.QiroPageflipView: resize,
// updateRect and transform, registered when the library is loaded and also
// exported under their JNI names.
#include <jni.h>

#include <cstdint>

#include "page_pixels.h"

namespace {

constexpr const char *kClassName = "qiro/android/widget/QiroPageflipView";

// An int array pinned for the duration of one operation and released with
// copy-back on every path. Critical pinning: the operations make no JNI
// call while pinned, and the JVM need not copy a whole page in and out.
class PinnedInts {
 public:
  // length must be read before any array is pinned: no JNI call may come
  // between pinning and release.
  PinnedInts(JNIEnv *env, jintArray array, jsize length) : env_(env), array_(array), length_(length) {
    if (array != nullptr) data_ = static_cast<int32_t *>(env->GetPrimitiveArrayCritical(array, nullptr));
  }
  PinnedInts(const PinnedInts &) = delete;
  PinnedInts &operator=(const PinnedInts &) = delete;
  ~PinnedInts() {
    if (data_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, data_, 0);
  }

  bool pinned() const { return data_ != nullptr; }
  pagecurl::Pixels pixels() const { return {data_, length_}; }

 private:
  JNIEnv *env_;
  jintArray array_;
  jsize length_;
  int32_t *data_ = nullptr;
};

jsize length_of(JNIEnv *env, jintArray array) { return array != nullptr ? env->GetArrayLength(array) : 0; }

// Source and destination of one operation. When Java passes the same array
// for both, it is pinned once, so that the operation works in place on every
// JVM, whether the JVM copies pinned arrays or not.
class PinnedPair {
 public:
  PinnedPair(JNIEnv *env, jintArray first, jintArray second)
      : same_(first != nullptr && env->IsSameObject(first, second)),
        first_length_(length_of(env, first)),
        second_length_(length_of(env, second)),
        first_(env, first, first_length_),
        second_(env, same_ || !first_.pinned() ? nullptr : second, second_length_) {}

  bool pinned() const { return first_.pinned() && (same_ || second_.pinned()); }
  pagecurl::Pixels first() const { return first_.pixels(); }
  pagecurl::Pixels second() const { return same_ ? first_.pixels() : second_.pixels(); }

 private:
  const bool same_;
  const jsize first_length_;
  const jsize second_length_;
  PinnedInts first_;
  PinnedInts second_;
};

}  // namespace

extern "C" JNIEXPORT jintArray JNICALL Java_qiro_android_widget_QiroPageflipView_resize(
    JNIEnv *env, jobject, jint dstOffset, jintArray dst, jint dstWidth, jint dstHeight, jintArray src,
    jint srcWidth, jint srcHeight) {
  if (dstWidth <= 0 || dstHeight <= 0) return dst;
  PinnedPair arrays(env, dst, src);
  if (!arrays.pinned()) return nullptr;
  pagecurl::resize(arrays.first(), dstOffset, dstWidth, dstHeight, arrays.second(), srcWidth, srcHeight);
  return dst;
}

extern "C" JNIEXPORT void JNICALL Java_qiro_android_widget_QiroPageflipView_updateRect(
    JNIEnv *env, jobject, jint splitRows, jint width, jint height, jint, jintArray dst, jintArray src,
    jint upperShift, jint lowerShift, jint, jboolean) {
  PinnedPair arrays(env, dst, src);
  if (!arrays.pinned()) return;
  pagecurl::update_rect(arrays.first(), arrays.second(), splitRows, width, height, upperShift, lowerShift);
}

extern "C" JNIEXPORT jint JNICALL Java_qiro_android_widget_QiroPageflipView_transform(
    JNIEnv *env, jobject, jint extent, jint slope, jint width, jint height, jintArray src, jintArray dst,
    jint foldShift, jint flatShift, jint mode) {
  if (mode == 0) return static_cast<jint>(int64_t{height} - 1);
  PinnedPair arrays(env, src, dst);
  if (!arrays.pinned()) return -1;
  const pagecurl::Frame frame{extent, slope, width, height, foldShift, flatShift, mode};
  return pagecurl::transform(arrays.first(), arrays.second(), frame);
}

namespace {

const JNINativeMethod kMethods[] = {
    {const_cast<char *>("resize"), const_cast<char *>("(I[III[III)[I"),
     reinterpret_cast<void *>(Java_qiro_android_widget_QiroPageflipView_resize)},
    {const_cast<char *>("updateRect"), const_cast<char *>("(IIII[I[IIIIZ)V"),
     reinterpret_cast<void *>(Java_qiro_android_widget_QiroPageflipView_updateRect)},
    {const_cast<char *>("transform"), const_cast<char *>("(IIII[I[IIII)I"),
     reinterpret_cast<void *>(Java_qiro_android_widget_QiroPageflipView_transform)},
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
  return JNI_VERSION_1_4;
}
