# Three Debian packages from the install components, as Debian ships a C
# library:
#   libbrisalun-dll1     the shared library and its SONAME link, with an
#                        ldconfig trigger and a shlibs file
#   libbrisalun-dll-dev  header, unversioned link, CMake package, .pc file
#                        and brisalun_dll(3)
#   brisalun             the command-line host, brisalun(1) and the examples
# Each carries its copyright (machine-readable) and changelog.gz in
# usr/share/doc/PACKAGE.  Configure with CMAKE_INSTALL_PREFIX=/usr, so that
# GNUInstallDirs puts the library and its .pc file in the multiarch
# directory (lib/<triplet>) where the dynamic linker and pkg-config look.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "BRISALUN_DEBIAN_PACKAGES needs CMAKE_INSTALL_PREFIX=/usr")
endif()

# The day of this version, as a Debian changelog writes it.
set(BRISALUN_CHANGELOG_DATE "Wed, 16 Dec 2026 12:00:00 +0000")

# copyright: the license's text from LICENSE, in the control-file layout
# (each line indented, empty lines as " .").
file(STRINGS LICENSE license_lines)
list(FIND license_lines "Permission is hereby granted, free of charge, to any person obtaining a copy" first)
list(SUBLIST license_lines ${first} -1 license_lines)
set(BRISALUN_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND BRISALUN_LICENSE_TEXT " .\n")
  else()
    string(APPEND BRISALUN_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(STRIP "${BRISALUN_LICENSE_TEXT}" BRISALUN_LICENSE_TEXT)
set(BRISALUN_LICENSE_TEXT " ${BRISALUN_LICENSE_TEXT}")
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
configure_file(cmake/debian/copyright.in "${debian_dir}/copyright" @ONLY)
configure_file(cmake/debian/changelog.in "${debian_dir}/changelog" @ONLY)
find_program(BRISALUN_GZIP gzip REQUIRED)
execute_process(COMMAND "${BRISALUN_GZIP}" -9nf "${debian_dir}/changelog" COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE brisalun-dll)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Each package's synopsis is the first line of its own description; CPack
# puts the project's summary before it unless the summary is CPack's own
# default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(about_library
"brisalun_dll offers sixteen plain C functions that host applications call by
name: keyed line lookups and a pattern seek in FILE streams, space trimming
and item counting, file names, extensions and sizes from paths, fractional
hours split into hours, minutes and seconds, the maximum and minimum of typed
arrays, and two value popups.")

foreach(entry IN ITEMS library:libbrisalun-dll1:libs development:libbrisalun-dll-dev:libdevel
                       tool:brisalun:utils)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(GET entry 2 section)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  install(FILES "${debian_dir}/copyright" "${debian_dir}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "keyed text file, path and number utilities for C hosts
${about_library}

This package holds the shared library.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
# The debug information of the library and of the host, split off by build
# ID (/usr/lib/debug/.build-id/NN/REST.debug) into libbrisalun-dll1-dbgsym
# and brisalun-dbgsym, as Debian's own builds do.
set(CPACK_DEBIAN_LIBRARY_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_TOOL_DEBUGINFO_PACKAGE ON)
# ldconfig runs through its trigger, not from maintainer scripts.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian/finish_debs.cmake")

set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "keyed text file, path and number utilities - development files
${about_library}

This package holds the header, the link to the library for the linker, the
CMake package (find_package(brisalun_dll)), the pkg-config file and the
manual page brisalun_dll(3).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libbrisalun-dll1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line host of the brisalun_dll library
brisalun loads the brisalun_dll library at run time and calls each of its
sixteen functions by name from the command line: keyed lookups and pattern
seeks in files, trimming and counting, paths and file sizes, hours to hours,
minutes and seconds, typed-array maximum and minimum, and popups.  Its demo
subcommand tours every function on the shipped example files.")
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
# The host loads the library by name at run time, which dpkg-shlibdeps
# cannot see.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libbrisalun-dll1 (= ${PROJECT_VERSION})")
