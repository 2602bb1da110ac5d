# Signing, as a site that holds a code-signing certificate uses it: a
# throwaway self-signed certificate made here (openssl), a build of the
# library with BRISALUN_SIGN_CERT and BRISALUN_SIGN_KEY in a tree of its own,
# its release ZIP, and then:
#  - the DLL in the ZIP carries an Authenticode signature that
#    `osslsigncode verify` accepts against that certificate;
#  - signing is reproducible: the test build's DLL (same source, unsigned)
#    signed twice with the same key gives two identical files, identical to
#    the DLL in the signed ZIP;
#  - a find_package consumer built against the unpacked ZIP runs with the
#    signed DLL (under the emulator, where this machine runs the programs),
#    and brisalun check (the build's own, HOST) records its signer and the
#    machine's verdict, and verifies it against the ZIP's SHA256SUMS.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DZIP_NAME=...
#              -DTOOLCHAIN=... -DCRT=... -DDLL=... -DOSSLSIGNCODE=... -DOPENSSL=...
#              -DPYTHON=... -DEPOCH=... -DHOST=brisalun.exe [-DEMULATOR=wine-run|win64]
#              -P sign_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
set(cert "${WORK_DIR}/signer.pem")
set(key "${WORK_DIR}/signer.key")
run(COMMAND "${OPENSSL}" req -x509 -newkey rsa:2048 -nodes -keyout "${key}" -out "${cert}" -days 3650
            -subj "/CN=brisalun_dll test signer" -addext "extendedKeyUsage=codeSigning")
message(STATUS "made a throwaway self-signed code-signing certificate")

# The library alone, signed by its build, and its release ZIP.
set(build "${WORK_DIR}/build")
run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
            "-DBRISALUN_WINDOWS_CRT=${CRT}" -DCMAKE_BUILD_TYPE=Release -DBRISALUN_BUILD_TESTS=OFF
            -DBRISALUN_BUILD_TOOLS=OFF "-DBRISALUN_SIGN_CERT=${cert}" "-DBRISALUN_SIGN_KEY=${key}"
            ENV "SOURCE_DATE_EPOCH=${EPOCH}")
run(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target brisalun_dll -j 2 OUTPUT built)
if(NOT built MATCHES "Signing brisalun_dll.dll with osslsigncode")
  message(FATAL_ERROR "the build did not sign the DLL:\n${built}")
endif()
run(COMMAND cpack -G ZIP -B "${WORK_DIR}/packages" WORKING_DIRECTORY "${build}")
run(COMMAND "${CMAKE_COMMAND}" -E tar xf "${WORK_DIR}/packages/${ZIP_NAME}.zip"
    WORKING_DIRECTORY "${WORK_DIR}/unpacked")
set(root "${WORK_DIR}/unpacked/${ZIP_NAME}")
set(signed "${root}/bin/brisalun_dll.dll")

run(COMMAND "${OSSLSIGNCODE}" verify -CAfile "${cert}" -in "${signed}" OUTPUT verified)
if(NOT verified MATCHES "Signature verification: ok" OR NOT verified MATCHES "digest algorithm *: *[Ss][Hh][Aa]-?256")
  message(FATAL_ERROR "osslsigncode does not accept the SHA-256 signature:\n${verified}")
endif()
message(STATUS "the DLL in ${ZIP_NAME}.zip carries a SHA-256 Authenticode signature that verifies")

# The same DLL unsigned (this test's build), signed twice more.
foreach(copy 1 2)
  file(COPY_FILE "${DLL}" "${WORK_DIR}/again-${copy}.dll")
  run(COMMAND "${PYTHON}" "${SOURCE_DIR}/cmake/release_files.py" sign "${WORK_DIR}/again-${copy}.dll"
              --osslsigncode "${OSSLSIGNCODE}" --cert "${cert}" --key "${key}" --time ${EPOCH})
endforeach()
foreach(other "${WORK_DIR}/again-2.dll" "${signed}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/again-1.dll" "${other}"
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "signing the same DLL with the same key gave different files: "
                        "${WORK_DIR}/again-1.dll and ${other}")
  endif()
endforeach()
message(STATUS "signing twice gives identical files, identical to the signed DLL of the ZIP")

run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${WORK_DIR}/consumer"
            "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DBRISALUN_WINDOWS_CRT=${CRT}"
            "-Dbrisalun_dll_DIR=${root}/lib/cmake/brisalun_dll" -DCMAKE_BUILD_TYPE=Release)
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
if(EMULATOR)
  run(COMMAND ${EMULATOR} "${WORK_DIR}/consumer/consumer.exe" EXPECT "consumer: a b 3 .log 12:20:42")
  message(STATUS "the consumer ran with the signed DLL from the ZIP")
  # brisalun check records the signature: its signer, and this machine's
  # verdict on it (WinVerifyTrust; Wine trusts the throwaway certificate,
  # Windows would name its untrusted root).
  run(COMMAND ${EMULATOR} "${HOST}" --library "${signed}" check --seconds 0
              --report "${WORK_DIR}/signed.json" OUTPUT checked)
  file(READ "${WORK_DIR}/signed.json" record)
  string(JSON state GET "${record}" library signature state)
  string(JSON signer GET "${record}" library signature signer)
  string(JSON verdict GET "${record}" library signature verdict)
  string(JSON hash GET "${record}" library release_hash verdict)
  if(NOT state STREQUAL "signed" OR NOT signer STREQUAL "brisalun_dll test signer" OR verdict STREQUAL ""
     OR NOT hash STREQUAL "verified")
    message(FATAL_ERROR "brisalun check recorded the signed DLL as ${state}, signer '${signer}', "
                        "verdict '${verdict}', hash ${hash}:\n${checked}")
  endif()
  message(STATUS "brisalun check records the signature: signer ${signer}, this machine's verdict: ${verdict}")
else()
  message(STATUS "the consumer was built against the signed ZIP; this machine does not run it")
endif()
