# Runs the demo host on a scenario file whose expectations the module does not meet: it must
# exit with 1 and print each of LINES (separated by |), and PROBLEMS lines beginning with
# "PROBLEM:" in all.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${MODULE} --scenario ${SCENARIO}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" text "${out}${err}")
if(NOT code EQUAL 1)
  message(FATAL_ERROR "exit code ${code}, expected 1\n${text}")
endif()
string(REPLACE "|" ";" lines "${LINES}")
foreach(line IN LISTS lines)
  string(FIND "${text}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no \"${line}\" in the output:\n${text}")
  endif()
endforeach()
string(REGEX MATCHALL "(^|\n)PROBLEM:" problem_lines "${text}")
list(LENGTH problem_lines problem_count)
if(NOT problem_count EQUAL PROBLEMS)
  message(FATAL_ERROR "${problem_count} PROBLEM line(s), expected ${PROBLEMS}:\n${text}")
endif()
message(STATUS "${text}")
