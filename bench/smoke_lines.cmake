# Runs ${BENCH} ${ARGS}; fails unless it exits 0 and prints a line starting with each word of
# ${LINES}. No timing is checked.
execute_process(COMMAND ${BENCH} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BENCH} exited with ${status}")
endif()
foreach(word ${LINES})
  if(NOT out MATCHES "(^|\n)${word} ")
    message(FATAL_ERROR "no ${word} line")
  endif()
endforeach()
