# Runs the velmo binary once and compares its standard output, standard
# error and exit status with what a test expects.
#
#   -DVELMO=<binary> -DEMULATOR=<runner or empty> -DWORKDIR=<dir>
#   -DARGS=<words, ;-separated> -DEXPECTED_EXIT=<n>
#   -DGOLDEN=<files, ;-separated, concatenated in order> -DIMAGES=<dir>
#   -DWINDOWS=<ON for a Windows program>
#   -DSTDOUT_TO=<file>: send standard output there and check only the exit
#    status and standard error (for /dev/full)
#
# Golden files may say @ARGV0@ for the program path as the program received
# it. A Windows program must end its lines with CRLF, which is then compared
# as LF.

cmake_minimum_required(VERSION 3.25)

set(words)
foreach(word IN LISTS ARGS)
  string(REPLACE "@IMAGES@" "${IMAGES}" word "${word}")
  list(APPEND words "${word}")
endforeach()

# Through files, read once as bytes: output variables and text reads drop
# the CR of CRLF.
string(RANDOM LENGTH 12 run)
set(out_file ${WORKDIR}/../run-${run}.out)
if(STDOUT_TO)
  set(out_file ${STDOUT_TO})
endif()
set(err_file ${WORKDIR}/../run-${run}.err)
execute_process(
  COMMAND ${EMULATOR} ${VELMO} ${words}
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE status
  OUTPUT_FILE ${out_file}
  ERROR_FILE ${err_file})
set(out "")
set(out_hex "")
if(NOT STDOUT_TO)
  file(READ ${out_file} out)
  file(READ ${out_file} out_hex HEX)
  file(REMOVE ${out_file})
endif()
file(READ ${err_file} err)
file(REMOVE ${err_file})
# valgrind's own notes (--PID-- lines, such as one for a system call it does
# not know and answers with ENOSYS) are not the program's; its errors come
# as ==PID== lines and fail the run through its exit status.
if(EMULATOR MATCHES "valgrind")
  string(REGEX REPLACE "--[0-9]+-- [^\n]*\n" "" err "${err}")
endif()

set(expected "")
foreach(file IN LISTS GOLDEN)
  file(READ ${file} piece)
  string(APPEND expected "${piece}")
endforeach()
set(failed FALSE)
set(argv0 "${VELMO}")
if(WINDOWS)
  set(line_end CRLF)
else()
  set(line_end LF)
endif()
# Line ends: a Windows program writes text-mode CRLF on every line, any
# other writes LF and never CR.
string(REGEX MATCHALL ".." out_bytes "${out_hex}")
set(previous "")
set(bad_line_end FALSE)
foreach(byte IN LISTS out_bytes)
  if(WINDOWS AND ((byte STREQUAL "0a" AND NOT previous STREQUAL "0d") OR
                  (previous STREQUAL "0d" AND NOT byte STREQUAL "0a")))
    set(bad_line_end TRUE)
  elseif(NOT WINDOWS AND byte STREQUAL "0d")
    set(bad_line_end TRUE)
  endif()
  set(previous "${byte}")
endforeach()
if(bad_line_end)
  message(SEND_ERROR "standard output has line ends other than ${line_end}")
  set(failed TRUE)
endif()
if(WINDOWS)
  # An emulator passes the program path in its own form (Wine: a drive
  # path); take what the program printed, if it names this program.
  if(out MATCHES "\t -f\t([^\n]*) <PE file path>\n")
    set(argv0 "${CMAKE_MATCH_1}")
    if(NOT argv0 MATCHES "[/\\]velmo\\.exe$")
      message(SEND_ERROR "the usage text names \"${argv0}\", not velmo.exe")
      set(failed TRUE)
    endif()
  endif()
endif()
string(REPLACE "\r\n" "\n" expected "${expected}")
string(REPLACE "@ARGV0@" "${argv0}" expected "${expected}")

if(NOT "${status}" STREQUAL "${EXPECTED_EXIT}")
  message(SEND_ERROR "exit status ${status}, expected ${EXPECTED_EXIT}")
  set(failed TRUE)
endif()
if(NOT STDOUT_TO AND NOT "${out}" STREQUAL "${expected}")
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
