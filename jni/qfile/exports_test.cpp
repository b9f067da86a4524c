// The library's C surface as other native code and the JVM find it.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(QfileExports, EveryFunctionIsExportedUnderItsName) {
  // RTLD_NOW binds every symbol while loading, so an unresolved reference inside the library fails
  // here instead of at a first call.
  void *lib = dlopen(QIRO_LIB_DIR "/libqfile.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char *name : {"JNI_OnLoad", "qiro_file_scandir", "qiro_file_filter", "qiro_file_name_sort",
                           "qiro_file_type_sort", "qiro_file_time_sort", "qiro_file_revs_time_sort",
                           "qiro_file_size_sort", "qiro_file_strcmp", "digit_strcmp", "getSortValue", "isDigit",
                           "hanZiCompare", "checkAttribute", "getFileSize", "getFileTime", "getFilePath",
                           "convertToPlatform", "getFileType", "native_init", "listOrderImpl",
                           "checkAttributeImpl"}) {
    // dlsym sees only exported symbols under their plain names, so a hidden function or one left
    // with C++ linkage gives null.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}
