# What every build does so that its release files can be checked by whoever
# receives them:
#  - the same source gives the same bytes: one date for every time stamp
#    (SOURCE_DATE_EPOCH, from the last commit unless it is set), no build
#    path in any file, and packages whose entries have a fixed order, time,
#    owner and mode (cmake/release_files.py finishes each package CPack makes);
#  - the platform's protections: Debian's hardening flags on Linux, and on
#    Windows relocatable images with DEP, high-entropy ASLR on x64 and no SEH
#    handlers on x86;
#  - symbols: on Windows a PDB beside each shipped DLL (packed into a
#    -symbols ZIP of its own), on Linux the debug information that the
#    Debian packages split off into a -dbgsym package;
#  - optionally an Authenticode signature on each shipped Windows DLL.

# The date of every time stamp: SOURCE_DATE_EPOCH when it is set, otherwise
# the time of the last commit, otherwise (a source tree without its
# history) noon of the release date.
set(BRISALUN_RELEASE_EPOCH_FALLBACK 1797422400)  # 2026-12-16 12:00:00 UTC, BRISALUN_RELEASE_DATE
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BRISALUN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
else()
  set(BRISALUN_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE BRISALUN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(BRISALUN_SOURCE_DATE_EPOCH "")
    endif()
    set(epoch_origin "the last commit")
  endif()
  if(BRISALUN_SOURCE_DATE_EPOCH STREQUAL "")
    set(BRISALUN_SOURCE_DATE_EPOCH ${BRISALUN_RELEASE_EPOCH_FALLBACK})
    set(epoch_origin "the release date")
  endif()
endif()
if(NOT BRISALUN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${BRISALUN_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Time stamps of this build: ${BRISALUN_SOURCE_DATE_EPOCH} (from ${epoch_origin})")

# No build path in any file: the source and build folders are written as
# "." and "build" in debug information, __FILE__ and the like.  The build
# folder comes last, so that it wins where it lies inside the source folder.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
# Installed folders get the same mode whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(BRISALUN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT BRISALUN_PYTHON)
  find_program(BRISALUN_PYTHON python3 REQUIRED)
endif()

# Linux: Debian's hardening flags for the library and the command (the
# Debian package build gets them from dpkg-buildflags itself).  Sanitizer
# and fuzzer builds keep their own instrumentation only: their runtimes
# replace the fortified functions' checks and do not link as position-
# independent executables with every runtime.
# Debian's bookworm flags lack the last two of them (-fcf-protection and
# -fstack-clash-protection), so the Debian package build adds them too.
set(BRISALUN_HARDEN_LINUX OFF)
if(NOT WIN32 AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT BRISALUN_SANITIZE
   AND NOT BRISALUN_BUILD_FUZZ)
  set(BRISALUN_HARDEN_LINUX ON)
endif()

# The compiler's part, for the library's code wherever it is compiled.
function(brisalun_hardened_code target)
  if(NOT BRISALUN_HARDEN_LINUX)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    target_compile_options(${target} PRIVATE -fcf-protection)
  endif()
  # The C library's checked variants of memcpy, snprintf ... where the
  # compiler knows the destination's size (it needs optimisation).
  target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE
                         $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endfunction()

# Every target that ships: the library and the brisalun command.
function(brisalun_release_target target)
  get_target_property(type ${target} TYPE)
  if(BRISALUN_HARDEN_LINUX)
    brisalun_hardened_code(${target})
    target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_link_options(${target} PRIVATE -pie)
    endif()
  endif()
  if(WIN32)
    brisalun_windows_release_image(${target})
  endif()
endfunction()

# Windows images: no link time in the header, relocatable (with a base
# relocation table even where the code needs no fixups: see
# src/platform/relocation_anchor.cpp), DEP, high-entropy ASLR on x64, and on x86
# the mark that no SEH handler lives in the image (none does: GCC unwinds
# with DWARF tables on x86, and the checks in tests/check_pe.py look for
# any handler an image installs).  Linked stripped, so that the file is
# final as linked.  Control Flow Guard needs compiler and linker support
# that GCC 12 and GNU ld 2.40 do not have.
function(brisalun_windows_release_image target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/relocation_anchor.cpp")
  endif()
  target_link_options(${target} PRIVATE -s "LINKER:--no-insert-timestamp" "LINKER:--dynamicbase"
                      "LINKER:--nxcompat" "LINKER:--enable-reloc-section")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE "LINKER:--high-entropy-va")
  else()
    target_link_options(${target} PRIVATE "LINKER:--no-seh")
  endif()
endfunction()

# Signing of the shipped Windows DLL (Authenticode, SHA-256) with
# osslsigncode, after the link and before anything is packed.  The signing
# time is fixed (SOURCE_DATE_EPOCH), so the same key and certificate give
# the same signed file; a trusted time stamp from a server is added only
# when BRISALUN_SIGN_TIMESTAMP_URL names one, and then the file differs
# from run to run.
set(BRISALUN_SIGN_CERT "" CACHE FILEPATH
    "Sign the Windows DLL with this certificate (PEM, or a PKCS#12 file that holds the key too)")
set(BRISALUN_SIGN_KEY "" CACHE FILEPATH "Private key of BRISALUN_SIGN_CERT (PEM), unless that is PKCS#12")
set(BRISALUN_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of the key, if it has one")
set(BRISALUN_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signature (the signed file is then no longer reproducible)")

function(brisalun_sign_windows_dll target)
  if(NOT BRISALUN_SIGN_CERT)
    return()
  endif()
  find_program(BRISALUN_OSSLSIGNCODE osslsigncode REQUIRED)
  set(command "${BRISALUN_PYTHON}" "${PROJECT_SOURCE_DIR}/cmake/release_files.py" sign
      --osslsigncode "${BRISALUN_OSSLSIGNCODE}" --cert "${BRISALUN_SIGN_CERT}"
      --time ${BRISALUN_SOURCE_DATE_EPOCH})
  if(BRISALUN_SIGN_KEY)
    list(APPEND command --key "${BRISALUN_SIGN_KEY}")
  endif()
  if(BRISALUN_SIGN_PASSWORD_FILE)
    list(APPEND command --password-file "${BRISALUN_SIGN_PASSWORD_FILE}")
  endif()
  if(BRISALUN_SIGN_TIMESTAMP_URL)
    list(APPEND command --timestamp-url "${BRISALUN_SIGN_TIMESTAMP_URL}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${command} "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target}.dll with osslsigncode"
    VERBATIM)
endfunction()

# The PDB of the shipped Windows DLL, written by the linker beside the
# objects and named in the DLL's CodeView entry by its file name alone.
# GNU ld writes its own clock time and the build's absolute paths into it;
# release_files.py replaces them (the time by SOURCE_DATE_EPOCH, the source
# and build folders by "." and "build"), so the PDB is reproducible too.
function(brisalun_windows_pdb target)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(link_dir "${PROJECT_BINARY_DIR}")
  else()
    set(link_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(pdb_name "${target}.pdb")
  target_link_options(${target} PRIVATE "LINKER:--build-id" "LINKER:--pdb=${pdb_name}")
  set(pdb "${PROJECT_BINARY_DIR}/bin/${pdb_name}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${BRISALUN_PYTHON}" "${PROJECT_SOURCE_DIR}/cmake/release_files.py" pdb
            "${link_dir}/${pdb_name}" "${pdb}" --time ${BRISALUN_SOURCE_DATE_EPOCH}
            --map "${PROJECT_BINARY_DIR}=build" --map "${PROJECT_SOURCE_DIR}=."
    VERBATIM)
  set_property(TARGET ${target} PROPERTY BRISALUN_PDB "${pdb}")
endfunction()
