# Windows build of brisalun_dll.dll: export table from a module-definition
# file, a version resource, no runtime DLLs beyond those every Windows has,
# and import libraries for hosts that link against the DLL.

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(BRISALUN_STDCALL_DECORATED TRUE)
else()
  set(BRISALUN_STDCALL_DECORATED FALSE)
endif()
set(BRISALUN_DEF_FILE "${CMAKE_CURRENT_BINARY_DIR}/brisalun_dll.def")
brisalun_write_def("${BRISALUN_DEF_FILE}" ${BRISALUN_STDCALL_DECORATED})

# Every DLL of the project: the C and C++ runtimes linked in, DLL name
# without the "lib" prefix.
function(brisalun_windows_library target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_libraries(${target} PRIVATE user32)
  # Nothing is exported unless a module-definition file names it.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                      "LINKER:--exclude-all-symbols")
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

  # The linker's own import library loses the decorated names under
  # --kill-at.  dlltool makes one from the same .def that keeps them
  # (_GetStringItem@12 resolves, GetStringItem is imported); the .lib is the
  # same archive under the name other toolchains look for.
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool dlltool REQUIRED)
  endif()
  set(kill_at "")
  if(BRISALUN_STDCALL_DECORATED)
    set(kill_at "-k")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_DLLTOOL}" -d "${BRISALUN_DEF_FILE}" -D brisalun_dll.dll ${kill_at}
            -l "$<TARGET_LINKER_FILE:${target}>"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_LINKER_FILE:${target}>"
            "$<TARGET_LINKER_FILE_DIR:${target}>/brisalun_dll.lib"
    VERBATIM)
endfunction()
