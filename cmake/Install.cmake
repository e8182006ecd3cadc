# What `cmake --install` puts where, in two components: kodr (the library with its headers,
# CMake package and pkg-config file, its private files in lib/kodr/, kodr-sim, the tools,
# their manual pages) and programs (the Qt programs with their menu entries and icons).
include(CMakePackageConfigHelpers)

set(KODR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kodr)
# The installed tools load libkodr.so, and busprobe's dlopen finds it, from wherever the
# prefix is, without LD_LIBRARY_PATH or ldconfig.
set(KODR_TOOLS kodr-dump kodr-send kodr-socketcand kodr-gen kodr-stat kodr-link kodr-play)
set(KODR_LIBRARY_USERS ${KODR_TOOLS})
if(TARGET busprobe)
  set(KODR_PROGRAMS busprobe BusTalk BusTalkNotify)
  list(APPEND KODR_LIBRARY_USERS ${KODR_PROGRAMS})
endif()
if(NOT DEFINED CMAKE_INSTALL_RPATH)
  file(RELATIVE_PATH KODR_LIB_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${KODR_LIBRARY_USERS} PROPERTIES INSTALL_RPATH "$ORIGIN/${KODR_LIB_FROM_BIN}")
endif()

install(TARGETS kodr EXPORT kodrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kodr NAMELINK_COMPONENT kodr
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kodr.h ${PROJECT_SOURCE_DIR}/include/kodr_results.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT kodr)
# The installed library's system directory, lib/kodr/, keeps what only the library uses out
# of the linker's directory: the transport library, the driver file, and a link to the
# library itself for the version check and the diagnosis report.
set(KODR_SYSTEM_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kodr)
install(TARGETS rnx LIBRARY DESTINATION ${KODR_SYSTEM_INSTALL_DIR} COMPONENT kodr)
install(FILES ${CMAKE_BINARY_DIR}/lib/drivers/kodr.sys
  DESTINATION ${KODR_SYSTEM_INSTALL_DIR}/drivers COMPONENT kodr)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KODR_SYSTEM_INSTALL_DIR}/libkodr.so\")
  message(STATUS \"Installing: \${link}\")
  file(CREATE_LINK ../libkodr.so.${PROJECT_VERSION_MAJOR} \"\${link}\" SYMBOLIC)
" COMPONENT kodr)
install(TARGETS kodr-sim ${KODR_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT kodr)
# The manual pages carry the release version.
function(kodr_install_manual page component)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endfunction()
foreach(page kodr-sim ${KODR_TOOLS})
  kodr_install_manual(${page} kodr)
endforeach()

if(TARGET busprobe)
  install(TARGETS ${KODR_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  foreach(program ${KODR_PROGRAMS})
    kodr_install_manual(${program} programs)
    install(FILES ${PROJECT_SOURCE_DIR}/share/applications/${program}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/share/icons/kodr.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
endif()

# find_package(kodr): the imported target kodr::kodr.
install(EXPORT kodrTargets NAMESPACE kodr:: DESTINATION ${KODR_CMAKE_PACKAGE_DIR} COMPONENT kodr)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kodrConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/kodrConfig.cmake INSTALL_DESTINATION ${KODR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/kodrConfigVersion.cmake
  VERSION ${KODR_RELEASE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/kodrConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/kodrConfigVersion.cmake
  DESTINATION ${KODR_CMAKE_PACKAGE_DIR} COMPONENT kodr)

# kodr.pc names the prefix it is installed under, which is known only then: a package
# build installs under /usr whatever CMAKE_INSTALL_PREFIX was at configure time. Each
# prefix gets a file of its own, so that installs into several prefixes may run at once.
set(KODR_PC_PREFIX "@KODR_PC_PREFIX@")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KODR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KODR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KODR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KODR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kodr.pc.in ${CMAKE_BINARY_DIR}/generated/kodr.pc.in @ONLY)
install(CODE "
  set(KODR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 staged \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(pc_file \"${CMAKE_BINARY_DIR}/generated/pc/\${staged}/kodr.pc\")
  configure_file(\"${CMAKE_BINARY_DIR}/generated/kodr.pc.in\" \"\${pc_file}\" @ONLY)
  file(INSTALL \"\${pc_file}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
" COMPONENT kodr)
