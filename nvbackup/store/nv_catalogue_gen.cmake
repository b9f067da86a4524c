# Turns the NV item catalogue data file into the C++ source of
# nvim_item_info_table. Run at build time:
#   cmake -DIN=nv_item_catalogue.txt -DOUT=nv_item_catalogue.cpp -P nv_catalogue_gen.cmake
# The data file is checked line by line; any fault stops the build with the
# line number, so a replaced catalogue can never produce a short or shuffled
# table.
cmake_minimum_required(VERSION 3.20)

set(ITEM_COUNT 7233)

if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=<catalogue.txt> -DOUT=<table.cpp> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "NV item catalogue ${IN} not found")
endif()

file(STRINGS "${IN}" lines)
set(body "")
set(expected_id 0)
set(line_no 0)
foreach(line IN LISTS lines)
  math(EXPR line_no "${line_no} + 1")
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[ \t]*$")
    message(FATAL_ERROR "${IN}:${line_no}: expected \"<id> <size> <array_count>\", got \"${line}\"")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(size "${CMAKE_MATCH_2}")
  set(count "${CMAKE_MATCH_3}")
  # Digits only, so a length check keeps the arithmetic below in range.
  string(LENGTH "${size}" size_digits)
  string(LENGTH "${count}" count_digits)
  string(LENGTH "${id}" id_digits)
  if(id_digits GREATER 9 OR NOT id EQUAL expected_id)
    message(FATAL_ERROR "${IN}:${line_no}: item id ${id} out of order, expected ${expected_id}")
  endif()
  if(size_digits GREATER 10 OR size GREATER 4294967295)
    message(FATAL_ERROR "${IN}:${line_no}: size ${size} of item ${id} does not fit 32 bits")
  endif()
  if(count_digits GREATER 5 OR count GREATER 65535)
    message(FATAL_ERROR "${IN}:${line_no}: array count ${count} of item ${id} does not fit 16 bits")
  endif()
  if(size EQUAL 0 AND NOT count EQUAL 0)
    message(FATAL_ERROR "${IN}:${line_no}: undefined item ${id} has an array count")
  endif()
  if(size EQUAL 0)
    set(defined 0)
  else()
    set(defined 1)
  endif()
  string(APPEND body "    {${size}u, ${count}u, ${defined}u, 0u},\n")
  math(EXPR expected_id "${expected_id} + 1")
endforeach()

if(NOT expected_id EQUAL ITEM_COUNT)
  message(FATAL_ERROR "${IN}: ${expected_id} items, expected ${ITEM_COUNT} (ids 0 to 7232)")
endif()

get_filename_component(in_name "${IN}" NAME)
set(source "// Generated from ${in_name} by nv_catalogue_gen.cmake. Do not edit.
#include \"store/nv_catalogue.h\"

extern \"C\" const nvim_item_info nvim_item_info_table[NVIM_ITEM_INFO_TABLE_SIZE] = {
${body}};
")

# Rewrite only on change, so that an untouched catalogue does not relink.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${source}")
