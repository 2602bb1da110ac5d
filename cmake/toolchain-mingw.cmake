# Shared part of the Windows cross toolchains (Debian mingw-w64, the -posix
# compiler variants: the -win32 ones have no std::mutex).  Expects
# BRISALUN_MINGW_TRIPLE, and BRISALUN_ARCH_FLAGS for the compilers.  CMake
# reads a toolchain file more than once per build tree, so every flag
# variable here is set whole, never appended to.
#
# BRISALUN_WINDOWS_CRT picks the C runtime that everything is built on:
#   msvcrt  msvcrt.dll, the toolchain's default (MinGW-w64 hosts);
#   ucrt    the Universal C Runtime, ucrtbase.dll through the api-ms-win-crt
#           DLLs (Visual Studio 2015 and later);
#   engine  msvcrt.dll beneath, but the DLL attaches to the run-time engine
#           (cvirte.dll) and reads a host's streams only through the
#           engine's own stream functions: the hosts of the engine open
#           their files with the engine's fopen.
# A FILE belongs to the runtime that opened it, so the DLL's stream
# functions read only streams that a host of the same runtime opened.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BRISALUN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISALUN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISALUN_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${BRISALUN_MINGW_TRIPLE}-dlltool)
set(CMAKE_NM ${BRISALUN_MINGW_TRIPLE}-nm)
set(CMAKE_FIND_ROOT_PATH /usr/${BRISALUN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BRISALUN_WINDOWS_CRT msvcrt CACHE STRING "C runtime of the Windows build: msvcrt, ucrt or engine")
set_property(CACHE BRISALUN_WINDOWS_CRT PROPERTY STRINGS msvcrt ucrt engine)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISALUN_WINDOWS_CRT)
if(BRISALUN_WINDOWS_CRT STREQUAL "ucrt")
  # The toolchain's lib folder holds the UCRT import library beside
  # msvcrt's.  Compile against the headers' UCRT declarations, and link with
  # the compiler's own specs in which the runtime libraries name ucrt
  # (moldname's old POSIX names are msvcrt's alone).
  execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE specs
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "-lmsvcrt" "-lucrt" specs "${specs}")
  string(REPLACE "-lmoldname" "" specs "${specs}")
  set(specs_file "${CMAKE_BINARY_DIR}/brisalun-ucrt.specs")
  file(WRITE "${specs_file}" "${specs}")
  set(crt_compile_flags "-D_UCRT -D__MSVCRT_VERSION__=0x0E00")
  set(crt_link_flags "-specs=${specs_file}")
  set(crt_program_flags "")
  if(BRISALUN_MINGW_TRIPLE MATCHES "^x86_64")
    # The toolchain's winpthread was built for msvcrt.dll and calls its
    # _setjmp; the Universal C Runtime has the same function, with the same
    # arguments, as __intrinsic_setjmpex.  Programs only: the DLL has no
    # threads of its own.
    set(crt_program_flags "-Wl,--defsym,_setjmp=__intrinsic_setjmpex")
  endif()
elseif(BRISALUN_WINDOWS_CRT STREQUAL "msvcrt" OR BRISALUN_WINDOWS_CRT STREQUAL "engine")
  set(crt_compile_flags "")
  set(crt_link_flags "")
  set(crt_program_flags "")
else()
  message(FATAL_ERROR "BRISALUN_WINDOWS_CRT must be msvcrt, ucrt or engine, not '${BRISALUN_WINDOWS_CRT}'")
endif()

set(CMAKE_C_FLAGS_INIT "${BRISALUN_ARCH_FLAGS} ${crt_compile_flags}")
set(CMAKE_CXX_FLAGS_INIT "${BRISALUN_ARCH_FLAGS} ${crt_compile_flags}")
# No libgcc, libstdc++ or winpthread DLLs: every program and DLL links them in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${crt_link_flags} ${crt_program_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static ${crt_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static ${crt_link_flags}")
