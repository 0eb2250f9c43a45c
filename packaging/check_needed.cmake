# Fails when a program needs a shared library other than the C library:
# libc.so.6 and the C library's own loader, which the kernel maps as the
# program's interpreter whether it is named or not (the C++ run time's
# thread-local exception state, linked in, names it). Each library more is
# loaded and relocated at every start.
#   cmake -DREADELF=<readelf> -DPROGRAM=<binary> [-DSANITIZE=ON] -P check_needed.cmake
cmake_minimum_required(VERSION 3.25)
if(SANITIZE)
  # Matched by the test's SKIP_REGULAR_EXPRESSION.
  message("skipped: the sanitizers' run times need the shared C++ run time, which sanitizer builds link")
  return()
endif()
execute_process(COMMAND ${READELF} -W -d -l ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}: ${err}")
endif()
set(loader "")
if(out MATCHES "Requesting program interpreter: ([^]\n]+)\\]")
  get_filename_component(loader "${CMAKE_MATCH_1}" NAME)
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${out}")
set(others "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]\n]+)\\]$" "\\1" library "${entry}")
  if(NOT library STREQUAL "libc.so.6" AND NOT library STREQUAL loader)
    list(APPEND others ${library})
  endif()
endforeach()
if(others)
  list(JOIN others ", " others)
  message(FATAL_ERROR "${PROGRAM} needs shared libraries besides the C library: ${others}")
endif()
message("${PROGRAM} needs no shared library but the C library")
