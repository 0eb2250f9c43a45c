# Fails when the program has static constructors or pulls in iostreams.
#   cmake -DNM=<nm> -DPROGRAM=<binary> -P check_startup.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*(_GLOBAL__sub_I|ios_base::Init)[^\n]*" found "${symbols}")
# The C++ run time's emergency pool for exceptions (eh_alloc.cc), made at
# every start, in the shared run time as in the one linked in.
list(FILTER found EXCLUDE REGEX "_GLOBAL__sub_I_eh_alloc\\.cc$")
if(found)
  message(FATAL_ERROR "start-up work in ${PROGRAM}:\n${found}")
endif()
