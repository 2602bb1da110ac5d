# CPack post-build step of the Debian packages.  Each package is unpacked
# and built again with dpkg-deb, which orders the entries, gives them to
# root and clamps their times to SOURCE_DATE_EPOCH; the modes are set here
# (folders and executables 755, other files 644), whatever the umask of the
# build.  Along the way:
#  - CPack gives every package with a shared library under /usr/lib a
#    postinst and a postrm that call ldconfig.  The library package runs
#    ldconfig through its dpkg trigger instead, as Debian packages do, so
#    those two scripts come out again, and only they: a script of any other
#    content stops the build.
#  - every package but the debug symbol packages carries the SHA-256 of
#    the files it installs (usr/share/doc/PACKAGE/SHA256SUMS);
#  - CPack's debug symbol packages (PACKAGE-dbgsym, *.ddeb) get what
#    Debian's have: the documentation folder as a link to that of PACKAGE
#    (its copyright and changelog), debug files of mode 644, and md5sums
#    of the files they hold (CPack lists its own staging paths there).
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_BRISALUN_SOURCE_DATE_EPOCH}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script_and_action IN ITEMS postinst:configure postrm:remove)
    string(REPLACE ":" ";" script_and_action "${script_and_action}")
    list(GET script_and_action 0 script)
    list(GET script_and_action 1 action)
    set(path "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" content)
    set(written_by_cpack "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"${action}\" ]; then\n\tldconfig\nfi\n")
    if(NOT content STREQUAL written_by_cpack)
      message(FATAL_ERROR "${package}: unexpected ${script}:\n${content}")
    endif()
    file(REMOVE "${path}")
  endforeach()
  file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" name "${name}")
  if(name MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${CMAKE_MATCH_1}" "${tree}/usr/share/doc/${name}" SYMBOLIC)
    execute_process(COMMAND find "${tree}/usr/lib/debug" -type f -exec chmod 0644 {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT name MATCHES "-dbgsym$")
    # The SHA-256 of every file the package installs, in its documentation
    # folder, for brisalun check to verify an installation against.
    set(sums_file "usr/share/doc/${name}/SHA256SUMS")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    list(REMOVE_ITEM files "${sums_file}")
    list(SORT files)
    set(sha256sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK "${tree}/${file}")
        file(SHA256 "${tree}/${file}" sum)
        string(APPEND sha256sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/${sums_file}" "${sha256sums}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  execute_process(COMMAND find "${tree}" -type d -exec chmod 0755 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find "${tree}" -type f -perm /111 -exec chmod 0755 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find "${tree}" -type f ! -perm /111 -exec chmod 0644 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${package}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
