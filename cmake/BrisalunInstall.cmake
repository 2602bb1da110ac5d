# Installed layout: the header, the library (versioned), the brisalun host,
# a CMake package (find_package(brisalun_dll CONFIG) gives
# brisalun_dll::brisalun_dll), brisalun_dll.pc and the examples.  CPack
# packs it as a .deb and a .tar.gz.
include(CMakePackageConfigHelpers)

set(BRISALUN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/brisalun_dll")

install(TARGETS brisalun_dll EXPORT brisalun_dllTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
if(WIN32)
  install(FILES "$<TARGET_LINKER_FILE_DIR:brisalun_dll>/brisalun_dll.lib"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()
if(TARGET brisalun)
  install(TARGETS brisalun RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
endif()
install(FILES examples/station.cfg examples/host.c examples/host_ctypes.py
        DESTINATION "${CMAKE_INSTALL_DATADIR}/brisalun_dll/examples" COMPONENT runtime)

install(EXPORT brisalun_dllTargets NAMESPACE brisalun_dll::
        DESTINATION "${BRISALUN_CMAKE_DIR}" COMPONENT development)
configure_package_config_file(cmake/brisalun_dllConfig.cmake.in
  "${PROJECT_BINARY_DIR}/brisalun_dllConfig.cmake"
  INSTALL_DESTINATION "${BRISALUN_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/brisalun_dllConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/brisalun_dllConfig.cmake"
              "${PROJECT_BINARY_DIR}/brisalun_dllConfigVersion.cmake"
        DESTINATION "${BRISALUN_CMAKE_DIR}" COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so an
# installed tree may be moved or installed under another --prefix.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(BRISALUN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(BRISALUN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
file(RELATIVE_PATH BRISALUN_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" BRISALUN_PC_PREFIX "${BRISALUN_PC_PREFIX}")
configure_file(cmake/brisalun_dll.pc.in "${PROJECT_BINARY_DIR}/brisalun_dll.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/brisalun_dll.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)

set(CPACK_PACKAGE_NAME brisalun-dll)
set(CPACK_PACKAGE_VENDOR "brisalun_dll developers")
set(CPACK_PACKAGE_CONTACT "brisalun_dll developers <dev@brisalun.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_GENERATOR "TGZ")
if(NOT WIN32)
  list(APPEND CPACK_GENERATOR "DEB")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
