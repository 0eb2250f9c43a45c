# Runs a program and compares its standard output with a golden file byte
# for byte, and its exit status. With VELMO_UPDATE_GOLDEN=1 in the
# environment, as for the other goldens, the output is written there instead.
#   -DPROGRAM= -DEMULATOR= -DWORKDIR= -DARGS=<;-list> -DGOLDEN= -DEXPECTED_EXIT=
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 12 run)
set(out_file ${CMAKE_CURRENT_BINARY_DIR}/exact-${run}.out)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_FILE ${out_file} RESULT_VARIABLE status)
if("$ENV{VELMO_UPDATE_GOLDEN}" STREQUAL "1" AND status STREQUAL EXPECTED_EXIT)
  file(COPY_FILE ${out_file} ${GOLDEN})
endif()
file(READ ${out_file} actual HEX)
file(READ ${GOLDEN} expected HEX)
file(REMOVE ${out_file})
if(NOT status STREQUAL EXPECTED_EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECTED_EXIT}")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "the output differs from ${GOLDEN} (compared as bytes)")
endif()
message(STATUS "the output is byte for byte ${GOLDEN}")
