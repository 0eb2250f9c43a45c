# Installs a build tree into a scratch prefix, builds the consumer project
# against it, and checks what the consumer prints for a sample.
#
#   cmake -DBUILD_DIR=<velmo build> -DSOURCE_DIR=<velmo source> -DWORK_DIR=<scratch> -P consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(installed include/velmo/image/image.h include/velmo/report/report.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/packaging/consumer -B ${WORK_DIR}/build
                        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${WORK_DIR}/build/report_one ${SOURCE_DIR}/samples/x64.exe
                OUTPUT_FILE ${WORK_DIR}/report.txt RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/report.txt
                        ${SOURCE_DIR}/report/tests/golden/x64.txt RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the consumer's report differs from report/tests/golden/x64.txt")
endif()
message(STATUS "the consumer built against the installed libraries reports the sample exactly")
