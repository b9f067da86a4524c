# Third-party libraries, found once for the whole tree.
include(GNUInstallDirs)
set(QIRO_ANDROID_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)

# Debian's host builds of Android's liblog and libutils.
find_library(ANDROID_LOG_LIBRARY NAMES log PATHS ${QIRO_ANDROID_LIBDIR} NO_DEFAULT_PATH REQUIRED)
add_library(android::log SHARED IMPORTED GLOBAL)
set_target_properties(android::log PROPERTIES
  IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES /usr/include/android
  INTERFACE_LINK_OPTIONS "LINKER:-rpath,${QIRO_ANDROID_LIBDIR}")

find_library(ANDROID_UTILS_LIBRARY NAMES utils PATHS ${QIRO_ANDROID_LIBDIR} NO_DEFAULT_PATH)
if(ANDROID_UTILS_LIBRARY)
  add_library(android::utils SHARED IMPORTED GLOBAL)
  set_target_properties(android::utils PROPERTIES
    IMPORTED_LOCATION ${ANDROID_UTILS_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES /usr/include/android
    INTERFACE_LINK_OPTIONS "LINKER:-rpath,${QIRO_ANDROID_LIBDIR}")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3)
if(QIRO_BUILD_MEDIA)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswresample)
  pkg_check_modules(AVFORMAT IMPORTED_TARGET libavformat libswscale)
endif()
