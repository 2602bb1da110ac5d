# The Windows release ZIP: packs the build with CPack, checks the archive's
# name and contents, and those of the -symbols ZIP beside it (the PDB that
# belongs to the DLL of the ZIP), unpacks it into a scratch folder, builds the CMake
# consumer against the unpacked files with the build's own toolchain, and
# runs it (under the emulator, where this machine runs the build's programs).
# The engine flavour's consumer runs against the stand-in engine, copied
# beside it as the installed engine would be found.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DZIP_NAME=...
#              -DTOOLCHAIN=... -DCRT=... [-DEMULATOR=wine-run|win64]
#              -DPYTHON=... -DPDBUTIL=... [-DENGINE_STANDIN=.../cvirte.dll] -P zip_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release_tree.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
run(COMMAND cpack -G ZIP -B "${WORK_DIR}/packages" WORKING_DIRECTORY "${BUILD_DIR}")
set(zip "${WORK_DIR}/packages/${ZIP_NAME}.zip")
if(NOT EXISTS "${zip}")
  file(GLOB made "${WORK_DIR}/packages/*.zip")
  message(FATAL_ERROR "cpack made ${made}, not ${zip}")
endif()

run(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${WORK_DIR}/unpacked")
set(root "${WORK_DIR}/unpacked/${ZIP_NAME}")
foreach(file bin/brisalun_dll.dll bin/brisalun.exe lib/brisalun_dll.lib lib/libbrisalun_dll.dll.a
             include/brisalun_dll.h lib/cmake/brisalun_dll/brisalun_dllConfig.cmake
             lib/cmake/brisalun_dll/brisalun_dllTargets.cmake LICENSE RUNTIME.txt)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "${ZIP_NAME}.zip lacks ${file}")
  endif()
endforeach()
file(READ "${root}/RUNTIME.txt" note)
if(NOT note MATCHES "built on [^\n]*${CRT}")
  message(FATAL_ERROR "RUNTIME.txt does not name the ${CRT} runtime:\n${note}")
endif()
if(CRT STREQUAL "engine" AND NOT note MATCHES "run-time engine must be installed")
  message(FATAL_ERROR "RUNTIME.txt does not say that the run-time engine must be installed:\n${note}")
endif()
if(EXISTS "${root}/bin/cvirte.dll")
  message(FATAL_ERROR "${ZIP_NAME}.zip holds a cvirte.dll")
endif()
message(STATUS "${ZIP_NAME}.zip holds the DLL, the host, both import libraries, the header, "
               "the CMake package, LICENSE and RUNTIME.txt")
check_release_sums("${root}")
check_no_test_fixtures("${root}")

set(symbols "${WORK_DIR}/packages/${ZIP_NAME}-symbols.zip")
if(NOT EXISTS "${symbols}")
  message(FATAL_ERROR "cpack made no ${ZIP_NAME}-symbols.zip")
endif()
run(COMMAND "${CMAKE_COMMAND}" -E tar xf "${symbols}" WORKING_DIRECTORY "${WORK_DIR}/unpacked")
set(symbols_root "${WORK_DIR}/unpacked/${ZIP_NAME}-symbols")
foreach(file bin/brisalun_dll.pdb LICENSE)
  if(NOT EXISTS "${symbols_root}/${file}")
    message(FATAL_ERROR "${ZIP_NAME}-symbols.zip lacks ${file}")
  endif()
endforeach()
run(COMMAND "${PYTHON}" "${SOURCE_DIR}/tests/check_pdb.py" "${root}/bin/brisalun_dll.dll"
            "${symbols_root}/bin/brisalun_dll.pdb" --exports "${SOURCE_DIR}/tests/exports.txt"
            --pdbutil "${PDBUTIL}" OUTPUT matched)
message(STATUS "${ZIP_NAME}-symbols.zip holds the PDB of the ZIP's DLL and LICENSE:\n${matched}")

# find_package from the unpacked folder; a cross build looks for packages
# only below its find root, so the package's own folder is named.
run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${WORK_DIR}/consumer"
            "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DBRISALUN_WINDOWS_CRT=${CRT}"
            "-Dbrisalun_dll_DIR=${root}/lib/cmake/brisalun_dll" -DCMAKE_BUILD_TYPE=Release)
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
message(STATUS "find_package consumer built against the unpacked ZIP")
if(EMULATOR)
  if(ENGINE_STANDIN)
    file(COPY "${ENGINE_STANDIN}" DESTINATION "${WORK_DIR}/consumer")
  endif()
  run(COMMAND ${EMULATOR} "${WORK_DIR}/consumer/consumer.exe"
      EXPECT "consumer: a b 3 .log 12:20:42")
  message(STATUS "consumer ran with the DLL from the ZIP")
  # brisalun check from the unpacked ZIP, as a site runs it (the engine
  # flavour with the stand-in engine where the installed engine would be
  # found: in a copy, so that the unpacked files stay the ZIP's own).
  set(site "${root}")
  if(ENGINE_STANDIN)
    set(site "${WORK_DIR}/site")
    file(COPY "${root}/" DESTINATION "${site}")
    file(COPY "${ENGINE_STANDIN}" DESTINATION "${site}/bin")
  endif()
  check_release_check("${site}/bin/brisalun.exe" "${WORK_DIR}/check.json" ${EMULATOR})
endif()
