# GoogleTest under CTest. qiro_add_test(NAME SOURCES... LIBS ... [LABELS ...])
# builds one test program from the given sources and registers each of its
# cases, with the given CTest labels. The label time-size-layout marks the
# tests of times, file sizes and on-disk layouts, which the build with a
# 32-bit time_t runs (scripts/test.sh --target armhf-time32).
if(QIRO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Builds what the build with a 32-bit time_t runs: the deliverables (added
  # at the top level) and the test programs labelled time-size-layout.
  add_custom_target(time_size_layout)
endif()

function(qiro_add_test name)
  if(NOT QIRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/platform/testing/drop_inherited_sysroot.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QIRO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    QIRO_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    QIRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(properties TIMEOUT 300)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if("time-size-layout" IN_LIST T_LABELS)
    add_dependencies(time_size_layout ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
