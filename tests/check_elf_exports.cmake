# Checks that the dynamic symbol table of an ELF shared library defines
# exactly the names listed in EXPORTS_FILE ("name bytes" lines).
# Usage: cmake -DNM=nm -DLIBRARY=lib.so -DEXPORTS_FILE=exports.txt -P check_elf_exports.cmake
file(STRINGS "${EXPORTS_FILE}" lines)
set(expected "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[A-Za-z_0-9]+" name "${line}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" table_lines "${table}")
set(actual "")
foreach(line IN LISTS table_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT actual)

if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "export table differs\n  expected: ${expected}\n  actual:   ${actual}")
endif()
list(LENGTH actual count)
message(STATUS "export table holds exactly the ${count} expected names")
