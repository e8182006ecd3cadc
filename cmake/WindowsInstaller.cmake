# The Windows installer, built on Linux with wixl: `cmake --build build-win --target msi`
# makes kodr-<version>-x64.msi. It puts kodr.dll, RNX.DLL and drivers\kodr.sys into the
# system folder, where the library and the programs look for them, and below
# "Program Files\kodr" the programs and tools, the headers, an import library for MinGW
# (libkodr.dll.a) and one for Microsoft's linker (kodr.lib, made from dll/kodr.def by
# dlltool), the CMake package and a python wheel of kodr_can; Start-menu entries for the
# three programs.
find_program(KODR_WIXL wixl)
find_program(KODR_DLLTOOL ${KODR_MINGW_TRIPLE}-dlltool)
find_program(KODR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KODR_WIXL OR NOT KODR_DLLTOOL OR NOT KODR_SYSTEM_PYTHON OR NOT TARGET busprobe)
  message(STATUS "No Windows installer: it needs wixl, dlltool, python3 and the programs")
  return()
endif()
include(CMakePackageConfigHelpers)
set(KODR_MSI_DIR ${CMAKE_BINARY_DIR}/msi)
set(KODR_MSI ${CMAKE_BINARY_DIR}/kodr-${KODR_RELEASE_VERSION}-x64.msi)

add_custom_command(OUTPUT ${KODR_MSI_DIR}/kodr.lib
  COMMAND ${KODR_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/dll/kodr.def -D kodr.dll -l ${KODR_MSI_DIR}/kodr.lib
  DEPENDS ${PROJECT_SOURCE_DIR}/dll/kodr.def VERBATIM)
set(KODR_WHEEL ${KODR_MSI_DIR}/kodr_can-${KODR_RELEASE_VERSION}-py3-none-any.whl)
file(GLOB KODR_PYTHON_SOURCES ${PROJECT_SOURCE_DIR}/python/kodr_can/*.py)
add_custom_command(OUTPUT ${KODR_WHEEL}
  COMMAND ${KODR_SYSTEM_PYTHON} -m pip wheel --quiet --no-deps --no-build-isolation --no-index
          --wheel-dir ${KODR_MSI_DIR} ${CMAKE_BINARY_DIR}/python
  DEPENDS ${KODR_PYTHON_SOURCES} ${PROJECT_SOURCE_DIR}/python/pyproject.toml.in VERBATIM)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/windows/kodrConfig.cmake.in
  ${KODR_MSI_DIR}/kodrConfig.cmake INSTALL_DESTINATION lib/cmake/kodr NO_SET_AND_CHECK_MACRO
  NO_CHECK_REQUIRED_COMPONENTS_MACRO)
write_basic_package_version_file(${KODR_MSI_DIR}/kodrConfigVersion.cmake
  VERSION ${KODR_RELEASE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

# wixl takes only paths relative to where it runs, the build folder.
file(RELATIVE_PATH KODR_MSI_SOURCE ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
set(KODR_MSI_TOOLS kodr-sim kodr-dump kodr-send kodr-socketcand kodr-gen kodr-stat kodr-play
  kodr-link)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/kodr.wxs.in ${KODR_MSI_DIR}/kodr.wxs.in @ONLY)
file(GENERATE OUTPUT ${KODR_MSI_DIR}/kodr.wxs INPUT ${KODR_MSI_DIR}/kodr.wxs.in)
add_custom_command(OUTPUT ${KODR_MSI}
  COMMAND ${KODR_WIXL} --arch x64 -o ${KODR_MSI} ${KODR_MSI_DIR}/kodr.wxs
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${KODR_MSI_DIR}/kodr.wxs ${KODR_MSI_DIR}/kodr.lib ${KODR_WHEEL} kodr rnx kodr_driver_file
          busprobe BusTalk BusTalkNotify ${KODR_MSI_TOOLS} VERBATIM)
add_custom_target(msi DEPENDS ${KODR_MSI})
