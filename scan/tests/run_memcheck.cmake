# Runs velmo-scan under valgrind's memcheck over inputs, and fails on any
# report of memcheck (its exit status 99) or an exit status other than the
# scan's own 0 and 1. Its records are not looked at: other tests do that.
#
#   -DVALGRIND=<valgrind> -DPROGRAM=<velmo-scan> "-DARGS=<words, ;-separated>"

cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${VALGRIND} -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible
          --show-leak-kinds=definite,indirect,possible ${PROGRAM} ${ARGS}
  OUTPUT_FILE /dev/null
  ERROR_VARIABLE err
  RESULT_VARIABLE status)
# valgrind's own notes (--PID-- lines) are not reports.
string(REGEX REPLACE "--[0-9]+-- [^\n]*\n" "" err "${err}")
string(REGEX MATCHALL "==[0-9]+==[^\n]*" reports "${err}")
if(NOT (status EQUAL 0 OR status EQUAL 1) OR reports)
  list(JOIN reports "\n" reports)
  message(FATAL_ERROR "exit status ${status}\n${reports}\n${err}")
endif()
