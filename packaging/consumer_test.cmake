# Installs a build tree into a scratch prefix, builds the consumer project
# against it, and checks what the consumer prints for a sample.
#
#   cmake -DBUILD_DIR=<velmo build> -DSOURCE_DIR=<velmo source> -DWORK_DIR=<scratch>
#         [-DTOOLCHAIN=<toolchain file> -DEMULATOR=<runner>] -P consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# A plain prefix gets nothing that only Debian's tools read.
if(EXISTS ${prefix}/share/lintian)
  message(FATAL_ERROR "installed into a plain prefix: share/lintian")
endif()
foreach(installed include/velmo/image/read/image.h include/velmo/image/format/field_layouts.h include/velmo/report/report.h
                  include/velmo/scan/scan_api.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# Wherever the library folder is (lib, lib64, lib/<multiarch>).
file(GLOB_RECURSE config ${prefix}/*/velmo-config.cmake)
if(NOT config)
  message(FATAL_ERROR "not installed: velmo-config.cmake")
endif()
list(GET config 0 config)
get_filename_component(config_dir ${config} DIRECTORY)
set(toolchain)
if(TOOLCHAIN)
  set(toolchain --toolchain ${TOOLCHAIN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/packaging/consumer -B ${WORK_DIR}/build ${toolchain}
                        -Dvelmo_DIR=${config_dir} -DCMAKE_BUILD_TYPE=Release
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build COMMAND_ERROR_IS_FATAL ANY)
set(program ${WORK_DIR}/build/report_one)
if(EXISTS ${program}.exe)
  set(program ${program}.exe)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${EMULATOR} ${program} ${SOURCE_DIR}/samples/x64.exe
                OUTPUT_VARIABLE report RESULT_VARIABLE status)
# The scan library's record of the sample is velmo-scan's JSON line.
set(scanner ${WORK_DIR}/build/scan_one)
if(EXISTS ${scanner}.exe)
  set(scanner ${scanner}.exe)
endif()
execute_process(COMMAND ${EMULATOR} ${scanner} samples/x64.exe WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE scanned RESULT_VARIABLE scan_status)
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed with ${status}")
endif()
if(NOT scan_status EQUAL 0)
  message(FATAL_ERROR "the scan consumer failed with ${scan_status}")
endif()
file(STRINGS ${SOURCE_DIR}/scan/tests/golden/samples.jsonl golden REGEX "\"path\":\"samples/x64.exe\"")
string(STRIP "${scanned}" scanned)
if(NOT scanned STREQUAL golden)
  message(FATAL_ERROR "the scan consumer's record differs from scan/tests/golden/samples.jsonl:\n${scanned}")
endif()
string(REPLACE "\r\n" "\n" report "${report}")
file(READ ${SOURCE_DIR}/report/tests/golden/x64.txt expected)
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "the consumer's report differs from report/tests/golden/x64.txt:\n${report}")
endif()
message(STATUS "the consumers built against the installed libraries report and scan the sample exactly")
