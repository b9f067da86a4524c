# Java for the JNI libraries: the JDK's headers, javac for the Java classes
# of the tests and programs, and the environment in which a JVM loads a
# library built with the sanitizers.
include_guard(GLOBAL)

find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  # The JDK whose javac is on PATH, not whichever FindJNI meets first.
  file(REAL_PATH ${Java_JAVAC_EXECUTABLE} _qiro_javac)
  get_filename_component(_qiro_jdk_bin ${_qiro_javac} DIRECTORY)
  get_filename_component(JAVA_HOME ${_qiro_jdk_bin} DIRECTORY)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)

add_library(qiro_jni_headers INTERFACE)
target_include_directories(qiro_jni_headers SYSTEM INTERFACE ${JNI_INCLUDE_DIRS})

# A sanitized library needs the sanitizer runtimes loaded before the JVM.
# The JVM catches SIGSEGV on purpose (null checks, safepoints) and keeps
# memory until exit, so the sanitizer leaves those signals and leaks to it;
# every access the library makes is still checked.
set(QIRO_JVM_ENVIRONMENT "")
if(QIRO_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _qiro_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE _qiro_ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QIRO_JVM_ENVIRONMENT
      "LD_PRELOAD=${_qiro_asan}:${_qiro_ubsan}"
      "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
# Kept in the cache so that every directory that includes this file sees it.
set(QIRO_JVM_ENVIRONMENT "${QIRO_JVM_ENVIRONMENT}" CACHE INTERNAL "environment of a JVM that loads our libraries")

# qiro_add_java_classes(TARGET OUTPUT_DIR dir SOURCES a.java... [CLASSPATH dir...] [DEPENDS target...])
# compiles the sources into dir as part of the build.
function(qiro_add_java_classes target)
  cmake_parse_arguments(J "" "OUTPUT_DIR" "SOURCES;CLASSPATH;DEPENDS" ${ARGN})
  set(stamp ${J_OUTPUT_DIR}.stamp)
  set(cp_args "")
  if(J_CLASSPATH)
    string(REPLACE ";" ":" cp "${J_CLASSPATH}")
    set(cp_args -cp ${cp})
  endif()
  set(dep_stamps "")
  foreach(dep IN LISTS J_DEPENDS)
    list(APPEND dep_stamps $<TARGET_PROPERTY:${dep},QIRO_JAVA_STAMP>)
  endforeach()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${J_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${J_OUTPUT_DIR}
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror ${cp_args} -d ${J_OUTPUT_DIR} ${J_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${J_SOURCES} ${dep_stamps}
    COMMENT "Compiling the Java classes of ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
  set_target_properties(${target} PROPERTIES QIRO_JAVA_STAMP ${stamp} QIRO_JAVA_CLASSES ${J_OUTPUT_DIR})
  if(J_DEPENDS)
    add_dependencies(${target} ${J_DEPENDS})
  endif()
endfunction()

# qiro_add_jvm_test(NAME CLASSPATH dir... MAIN class [ARGS ...]) runs the
# class's main in a JVM that finds the project's libraries in build/lib.
# The JVM checks every JNI call; any warning from that check (misuse in a
# native method, local references past the capacity, calls inside a critical
# region, replaced signal handlers), or a sanitizer report, fails the test.
function(qiro_add_jvm_test name)
  if(NOT QIRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "MAIN" "CLASSPATH;ARGS" ${ARGN})
  string(REPLACE ";" ":" cp "${T_CLASSPATH}")
  set(tmpdir "")
  if(QIRO_JVM_TMPDIR)
    set(tmpdir -Djava.io.tmpdir=${QIRO_JVM_TMPDIR})
  endif()
  add_test(NAME ${name}
           COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${CMAKE_LIBRARY_OUTPUT_DIRECTORY} ${tmpdir}
                   -cp ${cp} ${T_MAIN} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${QIRO_JVM_ENVIRONMENT}"
    FAIL_REGULAR_EXPRESSION "WARNING;Warning:;FATAL ERROR in native method;ERROR: AddressSanitizer;runtime error:;[1-9][0-9]* failed"
    TIMEOUT 300)
endfunction()

# qiro_add_java_program(NAME CLASSPATH dir... MAIN class) writes the launcher
# build/bin/NAME, which runs the class's main with the given arguments in a
# JVM that loads the project's libraries.
function(qiro_add_java_program name)
  cmake_parse_arguments(P "" "MAIN" "CLASSPATH" ${ARGN})
  string(REPLACE ";" ":" cp "${P_CLASSPATH}")
  set(env_args "")
  foreach(assignment IN LISTS QIRO_JVM_ENVIRONMENT)
    string(APPEND env_args " '${assignment}'")
  endforeach()
  set(launcher ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  file(WRITE ${launcher}
       "#!/bin/sh\n"
       "# ${name}: runs ${P_MAIN} in a JVM with the project's JNI libraries.\n"
       "exec env${env_args} '${Java_JAVA_EXECUTABLE}' -Djava.library.path='${CMAKE_LIBRARY_OUTPUT_DIRECTORY}' "
       "-cp '${cp}' ${P_MAIN} \"$@\"\n")
  file(CHMOD ${launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endfunction()
