# Installs a build into a scratch prefix, then builds and runs a consumer
# against it with find_package and with pkg-config, runs the installed host,
# and packs the build with CPack.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release_tree.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE libraries "${prefix}/*/libbrisalun_dll.so.1.0.0")
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "libbrisalun_dll.so.1.0.0 not installed once: ${libraries}")
endif()
get_filename_component(libdir "${libraries}" DIRECTORY)
foreach(file "${libdir}/libbrisalun_dll.so.1" "${libdir}/libbrisalun_dll.so"
             "${prefix}/include/brisalun_dll.h" "${libdir}/pkgconfig/brisalun_dll.pc"
             "${libdir}/cmake/brisalun_dll/brisalun_dllConfig.cmake" "${prefix}/bin/brisalun")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
message(STATUS "installed layout complete under ${prefix}")

set(expected "consumer: a b 3 .log 12:20:42")

# find_package(brisalun_dll CONFIG REQUIRED)
run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${WORK_DIR}/cmake-consumer"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-consumer")
run(COMMAND "${WORK_DIR}/cmake-consumer/consumer" EXPECT "${expected}")
message(STATUS "find_package consumer built and ran")

# pkg-config
run(COMMAND pkg-config --cflags --libs brisalun_dll ENV PKG_CONFIG_PATH=${libdir}/pkgconfig
    OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND "${C_COMPILER}" "${SOURCE_DIR}/tests/consumer/consumer.c" ${flags}
            -o "${WORK_DIR}/pkg-consumer")
run(COMMAND "${WORK_DIR}/pkg-consumer" ENV LD_LIBRARY_PATH=${libdir} EXPECT "${expected}")
message(STATUS "pkg-config consumer built and ran")

# The installed host finds the installed library and examples by itself.
run(COMMAND "${prefix}/bin/brisalun" hms 12.345 EXPECT "^12 20 42\n$")
run(COMMAND "${prefix}/bin/brisalun" demo EXPECT "Keyed lookups")
message(STATUS "installed brisalun ran")

# CPack: the .tar.gz (the Debian packages have a leg of their own).
run(COMMAND cpack -G TGZ -B "${WORK_DIR}/packages" WORKING_DIRECTORY "${BUILD_DIR}")
file(GLOB tgzs "${WORK_DIR}/packages/*.tar.gz")
if(NOT tgzs)
  message(FATAL_ERROR "cpack made no .tar.gz")
endif()
run(COMMAND "${CMAKE_COMMAND}" -E tar tzf ${tgzs} OUTPUT listing)
foreach(entry "libbrisalun_dll.so.1.0.0" "include/brisalun_dll.h" "bin/brisalun" "brisalun_dll.pc"
              "brisalun_dllConfig.cmake" "share/doc/brisalun_dll/LICENSE" "share/man/man1/brisalun.1.gz"
              "share/man/man3/brisalun_dll.3.gz")
  string(FIND "${listing}" "${entry}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR ".tar.gz lacks ${entry}:\n${listing}")
  endif()
endforeach()
message(STATUS "package: ${tgzs}")

# Unpacked: its list of hashes, and the check of the library in it.
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
run(COMMAND "${CMAKE_COMMAND}" -E tar xzf ${tgzs} WORKING_DIRECTORY "${WORK_DIR}/unpacked")
file(GLOB top LIST_DIRECTORIES true "${WORK_DIR}/unpacked/*")
check_release_sums("${top}")
check_no_test_fixtures("${top}")
check_release_check("${top}/bin/brisalun" "${WORK_DIR}/check.json")
