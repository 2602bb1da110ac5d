# Windows build of brisalun_dll.dll: export table from a module-definition
# file, a version resource, no runtime DLLs beyond those every Windows has,
# and import libraries for hosts that link against the DLL.

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(BRISALUN_STDCALL_DECORATED TRUE CACHE INTERNAL "")
  set(BRISALUN_DLLTOOL_KILL_AT -k CACHE INTERNAL "")
  set(BRISALUN_LLVM_MACHINE i386 CACHE INTERNAL "")
else()
  set(BRISALUN_STDCALL_DECORATED FALSE CACHE INTERNAL "")
  set(BRISALUN_DLLTOOL_KILL_AT "" CACHE INTERNAL "")
  set(BRISALUN_LLVM_MACHINE i386:x86-64 CACHE INTERNAL "")
endif()
# The C runtime whose FILE streams the stream functions read (the
# toolchain's BRISALUN_WINDOWS_CRT): a host opens them with this DLL's fopen.
if(BRISALUN_WINDOWS_CRT STREQUAL "ucrt")
  set(BRISALUN_CRT_DLL ucrtbase.dll CACHE INTERNAL "")
elseif(BRISALUN_WINDOWS_CRT STREQUAL "engine")
  set(BRISALUN_CRT_DLL cvirte.dll CACHE INTERNAL "")
else()
  set(BRISALUN_CRT_DLL msvcrt.dll CACHE INTERNAL "")
endif()
find_program(BRISALUN_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool dlltool REQUIRED)
endif()
set(BRISALUN_DEF_FILE "${CMAKE_CURRENT_BINARY_DIR}/brisalun_dll.def" CACHE INTERNAL "")
brisalun_write_def("${BRISALUN_DEF_FILE}" ${BRISALUN_STDCALL_DECORATED})

if(BRISALUN_ENGINE)
  # Import libraries for the run-time engine, made from our own list of
  # what cvirte.dll supplies: attach, detach and the popup (stdcall), and
  # the stream functions (cdecl), all imported under their plain names.
  #  - libcvirte.a, for the library and everything built with it: the
  #    stream functions under names of their own (engine_fgets ...), see
  #    platform/engine_streams.h;
  #  - libcvirte_host.a, for a host linked as the engine's hosts are: its
  #    fopen, fgets ... are the engine's.
  brisalun_module_definition_lines(entries ${BRISALUN_STDCALL_DECORATED} ${BRISALUN_ENGINE_FUNCTIONS})
  set(library_entries "${entries}")
  set(host_entries "${entries}")
  foreach(name IN LISTS BRISALUN_ENGINE_STREAM_FUNCTIONS)
    string(APPEND library_entries "  engine_${name} == ${name}\n")
    string(APPEND host_entries "  ${name}\n")
  endforeach()
  foreach(kind library host)
    set(suffix "")
    if(kind STREQUAL "host")
      set(suffix "_host")
    endif()
    set(def "${CMAKE_CURRENT_BINARY_DIR}/cvirte${suffix}.def")
    set(lib "${CMAKE_CURRENT_BINARY_DIR}/libcvirte${suffix}.a")
    file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY cvirte.dll\nEXPORTS\n${${kind}_entries}" @ONLY)
    # GNU dlltool names the symbols and members of an import library after
    # the output path as given: a bare file name keeps the build folder out.
    execute_process(COMMAND "${CMAKE_DLLTOOL}" ${BRISALUN_DLLTOOL_KILL_AT} -d "${def}" -l "libcvirte${suffix}.a"
                    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  add_library(brisalun_engine_imports INTERFACE)
  target_link_libraries(brisalun_engine_imports INTERFACE "${CMAKE_CURRENT_BINARY_DIR}/libcvirte.a")
  add_library(brisalun_engine_host_imports INTERFACE)
  target_link_libraries(brisalun_engine_host_imports INTERFACE
                        "${CMAKE_CURRENT_BINARY_DIR}/libcvirte_host.a")
endif()

# Every DLL of the library's code: the C and C++ runtimes linked in, DLL
# name without the "lib" prefix.
function(brisalun_windows_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  # Nothing is exported unless a module-definition file names it.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                      "LINKER:--exclude-all-symbols")
  if(BRISALUN_ENGINE)
    # The engine attaches the library, shows its popups and reads its
    # streams.  The loader calls DllMain itself: no C runtime start-up code
    # is linked in, and with it none of the runtime's locks or streams (the
    # library has no constructors, destructors or thread-local data, and
    # imports no data that would need the runtime's relocation).
    target_link_libraries(${target} PRIVATE brisalun_engine_imports)
    if(BRISALUN_STDCALL_DECORATED)
      set(entry _DllMain@12)
    else()
      set(entry DllMain)
    endif()
    target_link_options(${target} PRIVATE -nostartfiles "LINKER:--entry,${entry}"
                        "LINKER:--disable-runtime-pseudo-reloc" "LINKER:--disable-auto-import")
  else()
    target_link_libraries(${target} PRIVATE user32)
  endif()
endfunction()

# The shipped DLL: export table, version resource and import libraries.
function(brisalun_windows_exports target)
  target_sources(${target} PRIVATE "${BRISALUN_DEF_FILE}"
                 "${PROJECT_SOURCE_DIR}/src/brisalun_dll.rc")
  set_target_properties(${target} PROPERTIES IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  if(BRISALUN_STDCALL_DECORATED)
    # The DLL exports the plain names; decorated names stay out of its table.
    target_link_options(${target} PRIVATE "LINKER:--kill-at")
  endif()

  # Two import libraries from the same .def, both resolving the decorated
  # names on 32-bit x86 (_GetStringItem@12) to imports of the plain names:
  #  - libbrisalun_dll.dll.a for MinGW, by GNU dlltool (the linker's own
  #    loses the decorated names under --kill-at), run in the output folder
  #    with the bare file name, which it writes into its symbol names;
  #  - brisalun_dll.lib for Visual Studio-style linkers, by llvm-dlltool,
  #    which writes short import objects as lib.exe does.  GNU dlltool's
  #    members are not marked safe for /SAFESEH, which those linkers turn on
  #    for 32-bit x86 by default.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E chdir "$<TARGET_LINKER_FILE_DIR:${target}>"
            "${CMAKE_DLLTOOL}" -d "${BRISALUN_DEF_FILE}" -D brisalun_dll.dll ${BRISALUN_DLLTOOL_KILL_AT}
            -l "$<TARGET_LINKER_FILE_NAME:${target}>"
    COMMAND "${BRISALUN_LLVM_DLLTOOL}" -m ${BRISALUN_LLVM_MACHINE} -d "${BRISALUN_DEF_FILE}"
            -D brisalun_dll.dll ${BRISALUN_DLLTOOL_KILL_AT}
            -l "$<TARGET_LINKER_FILE_DIR:${target}>/brisalun_dll.lib"
    VERBATIM)
endfunction()
