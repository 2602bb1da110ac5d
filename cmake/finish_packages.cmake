# CPack post-build step of every package: the archives written again with
# their entries sorted, each with the build's time (SOURCE_DATE_EPOCH),
# mode 644 or 755 and no owner (cmake/release_files.py), so that the same
# source gives the same archive whatever the clock, user and umask.  Beside
# a Windows ZIP, the -symbols ZIP with the DLL's PDB (written straight into
# the output folder: CPack copies only the packages it made itself).
set(release_files "${CPACK_BRISALUN_PYTHON}" "${CPACK_BRISALUN_RELEASE_FILES}")
set(epoch --time "${CPACK_BRISALUN_SOURCE_DATE_EPOCH}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND ${release_files} zip "${package}" ${epoch} COMMAND_ERROR_IS_FATAL ANY)
    if(CPACK_BRISALUN_SYMBOLS_NAME)
      execute_process(COMMAND ${release_files} symbols-zip
                              "${CPACK_PACKAGE_DIRECTORY}/${CPACK_BRISALUN_SYMBOLS_NAME}.zip"
                              ${epoch} --root "${CPACK_BRISALUN_SYMBOLS_NAME}" ${CPACK_BRISALUN_SYMBOLS}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  elseif(package MATCHES "\\.tar\\.gz$")
    execute_process(COMMAND ${release_files} tgz "${package}" ${epoch} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
