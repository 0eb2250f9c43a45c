# Cross-builds the 32-bit Windows program with Debian's mingw-w64; there is
# no 32-bit Wine here, so its tests are built but not run.
#   cmake -S . -B build-windows32 --toolchain cmake/mingw-w64-i686.cmake
set(VELMO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
