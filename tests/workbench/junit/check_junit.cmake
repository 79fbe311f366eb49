# Runs the workbench once with --junit and checks the report it wrote:
#   EMULATOR PROGRAM  how to run hdcorvid-workbench (EMULATOR empty natively)
#   ARGS              its arguments but --junit, separated by |
#   EXIT              the exit status it must end with
#   REPORT            where the report is to be written (removed first)
#   XMLLINT SCHEMA    the report must validate against SCHEMA
#   HOLDS             texts, separated by |, the report must hold
#   FAILURES          how many failure elements it must hold
#   PROBLEMS          (optional) how many PROBLEM lines the output holds; FAILURES by default:
#                     each PROBLEM line is one failure
string(REPLACE "|" ";" arguments "${ARGS}")
file(REMOVE "${REPORT}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${arguments} --junit ${REPORT}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" text "${out}${err}")
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit status ${code}, expected ${EXIT}\n${text}")
endif()
if(NOT EXISTS "${REPORT}")
  message(FATAL_ERROR "no report written to ${REPORT}\n${text}")
endif()
execute_process(COMMAND ${XMLLINT} --noout --schema ${SCHEMA} ${REPORT}
                RESULT_VARIABLE valid OUTPUT_VARIABLE lint ERROR_VARIABLE lint)
file(READ "${REPORT}" report)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the report does not validate:\n${lint}\n${report}")
endif()
string(REPLACE "|" ";" holds "${HOLDS}")
foreach(held IN LISTS holds)
  string(FIND "${report}" "${held}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no \"${held}\" in the report:\n${report}\nOutput:\n${text}")
  endif()
endforeach()
string(REGEX MATCHALL "<failure " failures "${report}")
list(LENGTH failures failure_count)
string(REGEX MATCHALL "(^|\n)PROBLEM:" problem_lines "${text}")
list(LENGTH problem_lines problem_count)
if(NOT DEFINED PROBLEMS)
  set(PROBLEMS ${FAILURES})
endif()
if(NOT failure_count EQUAL FAILURES OR NOT problem_count EQUAL PROBLEMS)
  message(FATAL_ERROR "${failure_count} failure(s) in the report and ${problem_count} PROBLEM "
                      "line(s) in the output, expected ${FAILURES} and ${PROBLEMS}:\n${report}\n"
                      "Output:\n${text}")
endif()
string(FIND "${text}" "##hdcorvid-workbench-case##" tag)
if(NOT tag EQUAL -1)
  message(FATAL_ERROR "a tag line reached the output:\n${text}")
endif()
