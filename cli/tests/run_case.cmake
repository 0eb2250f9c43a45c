# Runs the velmo binary once and compares its standard output, standard
# error and exit status with what a test expects.
#
#   -DVELMO=<binary> -DEMULATOR=<runner or empty> -DWORKDIR=<dir>
#   -DARGS=<words, ;-separated> -DEXPECTED_EXIT=<n>
#   -DGOLDEN=<files, ;-separated, concatenated in order> -DIMAGES=<dir>
#
# Golden files may say @ARGV0@ for the program path as the program received
# it; CRLF line ends are compared as LF.

cmake_minimum_required(VERSION 3.25)

set(words)
foreach(word IN LISTS ARGS)
  string(REPLACE "@IMAGES@" "${IMAGES}" word "${word}")
  list(APPEND words "${word}")
endforeach()

execute_process(
  COMMAND ${EMULATOR} ${VELMO} ${words}
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(expected "")
foreach(file IN LISTS GOLDEN)
  file(READ ${file} piece)
  string(APPEND expected "${piece}")
endforeach()
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" expected "${expected}")
string(REPLACE "@ARGV0@" "${VELMO}" expected "${expected}")

set(failed FALSE)
if(NOT "${status}" STREQUAL "${EXPECTED_EXIT}")
  message(SEND_ERROR "exit status ${status}, expected ${EXPECTED_EXIT}")
  set(failed TRUE)
endif()
if(NOT "${out}" STREQUAL "${expected}")
  message(SEND_ERROR "standard output differs.\n--- expected\n${expected}--- actual\n${out}---")
  set(failed TRUE)
endif()
if(NOT "${err}" STREQUAL "")
  message(SEND_ERROR "unexpected standard error:\n${err}")
  set(failed TRUE)
endif()
if(NOT failed)
  message(STATUS "ok: velmo ${words}")
endif()
