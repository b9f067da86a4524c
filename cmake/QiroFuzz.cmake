# Coverage-guided fuzzing. qiro_add_fuzz_target(NAME [DIR dir] LIBS ... [SOURCES ...]
# [INCLUDES ...] [DEPENDS ...])
# builds NAME_fuzz.cpp of the calling directory (or of its subdirectory DIR),
# whose entry is
# LLVMFuzzerTestOneInput, in one of two ways:
#   - with QIRO_FUZZ=ON (clang, scripts/fuzz.sh): the libFuzzer program
#     fuzz/NAME_fuzz of the build, instrumented with ASan and UBSan;
#   - with QIRO_FUZZ_COVERAGE=ON (clang, scripts/fuzz.sh coverage): the
#     program fuzz/NAME_fuzz that replays the inputs named on its command
#     line, built with clang's source-based coverage and no sanitizer;
#   - otherwise, with the tests: the program tests/NAME_fuzz_replay, which
#     feeds the target's seed and regression inputs through the same entry,
#     registered as the test FuzzReplay.NAME.
# The inputs lie beside the target: fuzz/NAME/seeds and fuzz/NAME/regressions.
option(QIRO_FUZZ "Build the libFuzzer targets (clang only) instead of the tests" OFF)
option(QIRO_FUZZ_COVERAGE "Build the fuzz targets as replay programs with source-based coverage (clang only)" OFF)

if(QIRO_FUZZ_COVERAGE)
  if(QIRO_FUZZ OR QIRO_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QIRO_FUZZ_COVERAGE needs clang, without QIRO_FUZZ or QIRO_SANITIZE")
  endif()
  # Everything the targets reach counts, the plug-ins they load included.
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping -Wno-error)
  add_link_options(-fprofile-instr-generate)
  add_custom_target(fuzz_targets)
endif()

if(QIRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QIRO_FUZZ needs clang (CXX=clang++-14); scripts/fuzz.sh sets it up")
  endif()
  if(QIRO_SANITIZE)
    message(FATAL_ERROR "QIRO_FUZZ brings its own sanitizers; leave QIRO_SANITIZE off")
  endif()
  # Everything the targets reach is instrumented for coverage and checked.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -Wno-error
                      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz_coverage_ignore.txt)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_targets)
endif()

set(QIRO_FUZZ_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/platform/fuzz/replay_main.cpp)

function(qiro_add_fuzz_target name)
  cmake_parse_arguments(F "" "DIR" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(F_DIR)
    set(dir ${dir}/${F_DIR})
  endif()
  set(sources ${dir}/${name}_fuzz.cpp ${F_SOURCES})
  set(inputs ${dir}/fuzz/${name})
  if(QIRO_FUZZ)
    add_executable(${name}_fuzz ${sources})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_targets ${name}_fuzz)
    set(target ${name}_fuzz)
  elseif(QIRO_FUZZ_COVERAGE)
    add_executable(${name}_fuzz ${sources} ${QIRO_FUZZ_REPLAY_MAIN})
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_targets ${name}_fuzz)
    set(target ${name}_fuzz)
  elseif(QIRO_BUILD_TESTS)
    add_executable(${name}_fuzz_replay ${sources} ${QIRO_FUZZ_REPLAY_MAIN})
    set_target_properties(${name}_fuzz_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME FuzzReplay.${name}
             COMMAND ${name}_fuzz_replay ${inputs}/seeds ${inputs}/regressions)
    set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 300)
    set(target ${name}_fuzz_replay)
  else()
    return()
  endif()
  target_link_libraries(${target} PRIVATE qirofuzz ${F_LIBS})
  target_include_directories(${target} PRIVATE ${F_INCLUDES})
  # Programs or plug-ins the target runs or loads.
  if(F_DEPENDS)
    add_dependencies(${target} ${F_DEPENDS})
  endif()
endfunction()
