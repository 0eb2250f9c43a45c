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

include(GoogleTest)

# One test executable per layer; each of its tests is a ctest test of its
# own, so that one that skips (GTEST_SKIP) shows as skipped. The tests are
# listed when ctest runs, which also works through an emulator.
function(velmo_add_gtest name)
  add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/testkit/scratch_cleanup.cpp ${VELMO_UTF8_MANIFEST})
  velmo_use_own_manifest(${name})
  target_link_libraries(${name} PRIVATE velmo_testkit GTest::gtest_main velmo_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
