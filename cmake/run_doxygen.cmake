# cmake -DDOXYGEN=... -DDOXYFILE=... -DWARNINGS=... -P run_doxygen.cmake
# Runs Doxygen; on failure (a warning, with WARN_AS_ERROR) prints its warnings and stops.
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  if(EXISTS ${WARNINGS})
    file(READ ${WARNINGS} warnings)
  endif()
  message(FATAL_ERROR "Doxygen failed (${result}): an SDK declaration lacks its comment or a "
                      "comment does not read:\n${output}${warnings}")
endif()
