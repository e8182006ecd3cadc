# `cpack -G DEB` in the build folder: the package kodr (the library, kodr-sim, the tools)
# and, where the Qt programs are built, kodr-programs, which depends on it. The other
# dependencies come from the binaries themselves (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_PACKAGE_NAME kodr)
set(CPACK_PACKAGE_VERSION ${KODR_RELEASE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Access library for CAN and CAN FD interface boards and network units")
set(CPACK_PACKAGE_CONTACT "kodr maintainers <kodr@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL kodr)
if(TARGET busprobe)
  list(APPEND CPACK_COMPONENTS_ALL programs)
endif()
set(CPACK_COMPONENT_PROGRAMS_DEPENDS kodr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_KODR_PACKAGE_NAME kodr)
set(CPACK_DEBIAN_KODR_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_KODR_DESCRIPTION
    "Access library for CAN and CAN FD interface boards and network units
 libkodr.so with its header, CMake package and pkg-config file, the simulated
 hardware kodr-sim with its transport library, and the tools kodr-dump and kodr-send.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kodr-programs)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Diagnosis and demonstration programs for kodr devices
 busprobe writes the diagnosis report of the computer and every registered device;
 BusTalk and BusTalkNotify put every call of the library behind a button.")
# The tools link libkodr.so.1 from the same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
