# Cross-builds the Windows x64 program with Debian's mingw-w64 and runs its
# tests under Wine:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
set(VELMO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

find_program(VELMO_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(VELMO_WINE64 NAMES wine64 wine)
if(VELMO_WINE64)
  # Wine's own diagnostics would mix with the program's standard error.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${VELMO_WINE64})
endif()
