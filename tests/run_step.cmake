# run() for the test scripts run with cmake -P:
#   run(COMMAND ... [WORKING_DIRECTORY DIR] [ENV NAME=VALUE...] [OUTPUT VAR] [EXPECT REGEX])
# Fails the test, showing the command's output, when the command fails or
# its standard output does not match EXPECT.  Runs in WORK_DIR by default.
function(run)
  cmake_parse_arguments(RUN "" "WORKING_DIRECTORY;OUTPUT;EXPECT" "COMMAND;ENV" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY "${WORK_DIR}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${RUN_ENV} -- ${RUN_COMMAND}
    WORKING_DIRECTORY "${RUN_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${RUN_COMMAND}\n${out}\n${err}")
  endif()
  if(RUN_EXPECT AND NOT out MATCHES "${RUN_EXPECT}")
    message(FATAL_ERROR "unexpected output of ${RUN_COMMAND}:\n${out}\nexpected: ${RUN_EXPECT}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()
