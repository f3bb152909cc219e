# Runs quorvex-inspect MODE on INPUT and compares what it prints with EXPECTED.
execute_process(COMMAND ${INSPECT} ${MODE} ${INPUT} OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quorvex-inspect ${MODE} exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "quorvex-inspect ${MODE} printed\n${printed}\ninstead of\n${expected}")
endif()
