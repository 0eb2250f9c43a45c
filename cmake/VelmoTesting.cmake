# GoogleTest: the installed package when building for this machine, else
# built from the sources that the system ships (needed when cross-building).
set(VELMO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources used when no installed package fits")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
  if(NOT EXISTS ${VELMO_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest is needed for the tests: install it (Debian: libgtest-dev googletest), "
                        "set VELMO_GTEST_SOURCE_DIR to its sources, or configure with -DVELMO_BUILD_TESTS=OFF")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VELMO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# One test executable per layer, registered with ctest as one test.
function(velmo_add_gtest name)
  add_executable(${name} ${ARGN} ${VELMO_UTF8_MANIFEST})
  velmo_use_own_manifest(${name})
  target_link_libraries(${name} PRIVATE velmo_testkit GTest::gtest_main velmo_warnings)
  add_test(NAME ${name} COMMAND ${name})
endfunction()
