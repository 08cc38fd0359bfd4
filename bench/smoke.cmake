# Runs ${BENCH} ${RECORDS} ${ROUNDS}; fails unless it exits 0 and prints the insert, walk and update
# lines, against the baseline and against the raw reference. No timing is checked.
execute_process(COMMAND ${BENCH} ${RECORDS} ${ROUNDS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BENCH} exited with ${status}")
endif()
foreach(op insert walk update)
  if(NOT out MATCHES "(^|\n)${op} engine_rps=[0-9]+ baseline_rps=[0-9]+ ratio=[0-9.]+\n")
    message(FATAL_ERROR "no ${op} line")
  endif()
  if(NOT out MATCHES "(^|\n)${op} engine_rps=[0-9]+ raw_rps=[0-9]+ ratio=[0-9.]+\n")
    message(FATAL_ERROR "no ${op} raw line")
  endif()
endforeach()
