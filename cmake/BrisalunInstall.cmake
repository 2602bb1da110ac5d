# Installed layout: the header, the library (versioned), the brisalun host,
# a CMake package (find_package(brisalun_dll CONFIG) gives
# brisalun_dll::brisalun_dll), brisalun_dll.pc, the manual pages and the
# examples.  Three components, as Debian splits a C library:
#   library      the shared library and its SONAME link
#   development  header, unversioned link, CMake package, .pc, brisalun_dll(3)
#   tool         the brisalun host, brisalun(1) and the examples
# CPack packs it as a .tar.gz (a .zip on Windows), and with
# BRISALUN_DEBIAN_PACKAGES as three Debian packages (BrisalunDebian.cmake).
include(CMakePackageConfigHelpers)

set(BRISALUN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/brisalun_dll")

install(TARGETS brisalun_dll EXPORT brisalun_dllTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT library
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
if(WIN32)
  install(FILES "$<TARGET_LINKER_FILE_DIR:brisalun_dll>/brisalun_dll.lib"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()
if(TARGET brisalun)
  install(TARGETS brisalun RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
endif()
install(FILES examples/station.cfg examples/host.c examples/host_ctypes.py
        DESTINATION "${CMAKE_INSTALL_DATADIR}/brisalun_dll/examples" COMPONENT tool)

# Manual pages, written from the host's --help and the header's own text
# (tools/make_manpage.py), where the host runs on the build machine.
if(TARGET brisalun AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(man1 "${PROJECT_BINARY_DIR}/man/brisalun.1.gz")
  set(man3 "${PROJECT_BINARY_DIR}/man/brisalun_dll.3.gz")
  add_custom_command(OUTPUT "${man1}" "${man3}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/make_manpage.py" brisalun
            $<TARGET_FILE:brisalun> ${PROJECT_VERSION} ${BRISALUN_RELEASE_DATE} "${man1}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/make_manpage.py" library
            "${PROJECT_SOURCE_DIR}/include/brisalun_dll.h" ${PROJECT_VERSION} ${BRISALUN_RELEASE_DATE}
            "${man3}"
    DEPENDS brisalun brisalun_dll "${PROJECT_SOURCE_DIR}/tools/make_manpage.py"
            "${PROJECT_SOURCE_DIR}/include/brisalun_dll.h"
    COMMENT "Manual pages brisalun(1) and brisalun_dll(3)")
  add_custom_target(manpages ALL DEPENDS "${man1}" "${man3}")
  install(FILES "${man1}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
  install(FILES "${man3}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT development)
endif()

if(WIN32)
  # The release ZIP: the license and a note on the C runtime at its top.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(BRISALUN_WINDOWS_BITS 32)
  else()
    set(BRISALUN_WINDOWS_BITS 64)
  endif()
  if(BRISALUN_WINDOWS_CRT STREQUAL "engine")
    set(BRISALUN_CRT_TITLE "the run-time engine (cvirte.dll)")
    set(BRISALUN_CRT_INTRO
"bin\\brisalun_dll.dll is the DLL for the hosts of the CVI Run-Time Engine,
and the run-time engine must be installed to use it.  When it is loaded it
attaches to the engine (cvirte.dll; Windows refuses to load the DLL where
cvirte.dll cannot be found, and the load fails where the engine cannot
attach it), and it detaches when it is unloaded.  It reads the host's
streams only with the engine's own fgets, fgetc, fseek and ftell, and shows
its popups with the engine's MessagePopup.  Everything else is its own, on
msvcrt.dll.  bin\\brisalun.exe opens its files with the engine's fopen and
needs the engine too.")
    set(BRISALUN_CRT_HOSTS
"  - programs that run on the CVI Run-Time Engine and open their files with
    its fopen: their FILE is the engine's, which no C runtime can read.
For hosts that open their streams with a C runtime of their own use the
msvcrt or ucrt flavour of this release.")
    set(BRISALUN_CRT_OLDEST
"whichever the installed run-time engine supports; of
Windows itself the DLL imports only msvcrt.dll functions that Windows XP
has.")
  elseif(BRISALUN_WINDOWS_CRT STREQUAL "ucrt")
    set(BRISALUN_CRT_TITLE "the Universal C Runtime (ucrt)")
    set(BRISALUN_CRT_INTRO
"bin\\brisalun_dll.dll uses the C runtime of Visual Studio 2015 and later, the
Universal C Runtime (ucrtbase.dll, reached through the api-ms-win-crt-*.dll
names).")
    set(BRISALUN_CRT_HOSTS
"  - programs built with Visual Studio 2015, 2017, 2019, 2022 or later
    (and clang-cl) on the dynamic C runtime (/MD), whose streams are the
    Universal C Runtime's FILE (a program linked with the static runtime,
    /MT, keeps a FILE of its own that no DLL can read);
  - MSYS2's ucrt64 and clang64 programs, and other MinGW-w64 builds on UCRT;
  - Python on Windows when it opens streams with ucrtbase.dll's fopen
    (ctypes.CDLL(\"ucrtbase\").fopen).
For hosts built on msvcrt.dll (MinGW-w64's default, MSYS2 mingw32/mingw64)
use the msvcrt flavour of this release.")
    set(BRISALUN_CRT_OLDEST
"Windows 10; Windows 7 SP1, 8 and 8.1 with the Universal C Runtime
update (KB2999226 or later) installed.")
  else()
    set(BRISALUN_CRT_TITLE "msvcrt.dll")
    set(BRISALUN_CRT_INTRO "bin\\brisalun_dll.dll uses the C runtime msvcrt.dll, the system's own C runtime.")
    set(BRISALUN_CRT_HOSTS
"  - programs built with MinGW-w64 on its default runtime: MSYS2's mingw32
    and mingw64 environments, Debian's and most Linux distributions'
    mingw-w64 cross compilers;
  - programs that open their streams with msvcrt.dll's fopen, such as
    Python with ctypes.CDLL(\"msvcrt\").fopen.
For hosts built with Visual Studio 2015 or later use the ucrt flavour of
this release: their FILE is the Universal C Runtime's.")
    set(BRISALUN_CRT_OLDEST
"Windows XP: the DLL imports only msvcrt.dll, USER32 and functions
of KERNEL32 that Windows XP has.")
  endif()
  configure_file(cmake/windows-runtime.txt.in "${PROJECT_BINARY_DIR}/RUNTIME.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/RUNTIME.txt" DESTINATION . COMPONENT library)
  install(FILES LICENSE DESTINATION . COMPONENT library)
elseif(BRISALUN_DEBIAN_PACKAGES)
  include(cmake/BrisalunDebian.cmake)
else()
  install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT library)
endif()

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
set(CPACK_PACKAGE_CONTACT "${BRISALUN_CONTACT}")
if(NOT BRISALUN_DEBIAN_PACKAGES)  # each Debian package has a synopsis of its own
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
endif()
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(WIN32)
  # brisalun_dll-1.0.0-win32-msvcrt.zip and its three siblings.
  set(CPACK_GENERATOR "ZIP")
  set(BRISALUN_ZIP_NAME "brisalun_dll-${PROJECT_VERSION}-win${BRISALUN_WINDOWS_BITS}-${BRISALUN_WINDOWS_CRT}")
  set(CPACK_PACKAGE_FILE_NAME "${BRISALUN_ZIP_NAME}")
elseif(BRISALUN_DEBIAN_PACKAGES)
  set(CPACK_GENERATOR "DEB")
else()
  set(CPACK_GENERATOR "TGZ")
endif()
# Windows images are linked stripped (a strip afterwards would write a new
# time into them, and break a signature); the Debian packages split the
# debug information off into their -dbgsym packages instead.
if(NOT WIN32 AND NOT BRISALUN_DEBIAN_PACKAGES)
  set(CPACK_STRIP_FILES ON)
endif()

# Every package is finished by cmake/finish_packages.cmake: entries in a
# fixed order with fixed times, owners and modes, and beside each Windows
# ZIP its -symbols ZIP.  CPack itself takes its times from SOURCE_DATE_EPOCH
# (cmake/cpack_release.cmake sets it for CPack).
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_release.cmake")
list(APPEND CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/finish_packages.cmake")
set(CPACK_BRISALUN_SOURCE_DATE_EPOCH "${BRISALUN_SOURCE_DATE_EPOCH}")
set(CPACK_BRISALUN_PYTHON "${BRISALUN_PYTHON}")
set(CPACK_BRISALUN_RELEASE_FILES "${PROJECT_SOURCE_DIR}/cmake/release_files.py")
if(WIN32)
  set(CPACK_BRISALUN_SYMBOLS_NAME "${BRISALUN_ZIP_NAME}-symbols")
  set(CPACK_BRISALUN_SYMBOLS "${PROJECT_BINARY_DIR}/bin/brisalun_dll.pdb=bin/brisalun_dll.pdb"
                             "${PROJECT_SOURCE_DIR}/LICENSE=LICENSE")
endif()
include(CPack)
