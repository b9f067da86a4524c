// The library's JNI entry points as the JVM finds them.
#include <dlfcn.h>

#include <gtest/gtest.h>

// Each of the four names must resolve through dlsym in the loaded library, which is how the JVM
// binds the native methods.
TEST(PagecurlExports, JniNamesAreExported) {
  void *lib = dlopen(QIRO_LIB_DIR "/libpagecurl.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"JNI_OnLoad", "Java_qiro_android_widget_QiroPageflipView_resize",
                           "Java_qiro_android_widget_QiroPageflipView_updateRect",
                           "Java_qiro_android_widget_QiroPageflipView_transform"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  // The handle from the probe is released.
  dlclose(lib);
}
