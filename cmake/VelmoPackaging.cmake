# Installation of the libraries for other projects, and the packages.
include(CMakePackageConfigHelpers)

set(VELMO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)
install(EXPORT velmo-targets NAMESPACE velmo:: DESTINATION ${VELMO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmo-config.cmake.in
                              ${PROJECT_BINARY_DIR}/velmo-config.cmake INSTALL_DESTINATION ${VELMO_CMAKE_DIR})
# 0.x releases may change the interface with every minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmo-config-version.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmo-config.cmake ${PROJECT_BINARY_DIR}/velmo-config-version.cmake
        DESTINATION ${VELMO_CMAKE_DIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/velmo-scan.md
        DESTINATION ${VELMO_INSTALL_DOCDIR} COMPONENT runtime)
if(NOT WIN32)
  # Where Debian's tools look for them: doc/velmo/copyright and changelog.gz,
  # the latter in Debian's own form (the project's changelog is CHANGELOG.md).
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VELMO_INSTALL_DOCDIR} RENAME copyright COMPONENT runtime)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-changelog.in ${PROJECT_BINARY_DIR}/debian-changelog @ONLY)
  velmo_install_gzipped(${PROJECT_BINARY_DIR}/debian-changelog ${VELMO_INSTALL_DOCDIR} changelog runtime)
endif()

set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "Velmo developers")
set(CPACK_PACKAGE_CONTACT "Velmo developers <velmo@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME velmo-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

# Debian: one package with the program, its manual page and the libraries
# for other projects; dependencies computed from the binary.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# velmo-scan loads libcrypto when it reads a signature, and libfuzzy and
# libtlsh for the content part (dlopen), which the
# libraries' scan of the programs cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, libfuzzy2, libtlsh0, libexpat1")
# The Python module, when it is built, goes in the same package, for the
# interpreter it was built for.
if(VELMO_BUILD_PYTHON)
  math(EXPR velmo_python_next "${VELMO_MODULE_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= ${VELMO_MODULE_PYTHON_MAJOR}.${VELMO_MODULE_PYTHON_MINOR}~), \
python3 (<< ${VELMO_MODULE_PYTHON_MAJOR}.${velmo_python_next})")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
endif()
set(CPACK_PACKAGE_DESCRIPTION "Velmo prints the COFF file header and the optional header of Portable
Executable images (x86 PE32 and x64 PE32+), one field per line in a fixed
text layout for scripts and people.")

# Windows: a zip of the program, the README and the licence.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME velmo-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  if(VELMO_BUILD_PYTHON)
    # The module's bytecode made on installation and removed with it.
    set(VELMO_PYTHON_PACKAGE_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${VELMO_PYTHON_INSTALL_DIR}/velmo)
    foreach(script postinst prerm)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-${script}.in ${PROJECT_BINARY_DIR}/debian/${script} @ONLY)
      list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/${script})
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  endif()
endif()
include(CPack)
