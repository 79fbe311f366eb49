# Runs hostsim once (the showcase host or the workbench) and checks what it gave:
#   EMULATOR PROGRAM  how to run the program (EMULATOR empty natively): hostsim, or
#                     hdcorvid-workbench
#   ARGS              its arguments, separated by |
#   EXIT              the exit status it must end with
#   LINES             texts, separated by |, that its output (standard output and error) holds
#   ONCE              (optional) texts, separated by |, that the output holds exactly once
#   PROBLEMS          (optional) how many lines begin with "PROBLEM:"
#   SAME_AS           (optional) a second subscriber module: the run again with it must print
#                     the same, but for the module's path and the times taken
string(REPLACE "|" ";" arguments "${ARGS}")

function(run_hostsim module out_text)
  set(args ${arguments})
  if(module)
    list(APPEND args --subscriber-module ${module})
  endif()
  # The output goes to files, not pipes: a helper process wine starts on the program's behalf
  # (for a subscriber's first COM apartment, say) inherits its standard output and error and
  # can hold a pipe open long after the program ended.
  string(RANDOM LENGTH 12 token)
  set(capture "${CMAKE_CURRENT_BINARY_DIR}/run_hostsim_${token}")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} RESULT_VARIABLE code
                  OUTPUT_FILE "${capture}.out" ERROR_FILE "${capture}.err")
  file(READ "${capture}.out" out)
  file(READ "${capture}.err" err)
  file(REMOVE "${capture}.out" "${capture}.err")
  # msvcrt's text-mode output ends lines with CR LF.
  string(REPLACE "\r" "" text "${out}${err}")
  if(NOT code STREQUAL "${EXIT}")
    message(FATAL_ERROR "${PROGRAM} ${args}: exit status ${code}, expected ${EXIT}\n${text}")
  endif()
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_hostsim("" text)
string(REPLACE "|" ";" lines "${LINES}")
foreach(line IN LISTS lines)
  string(FIND "${text}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no \"${line}\" in the output:\n${text}")
  endif()
endforeach()
string(REPLACE "|" ";" once_lines "${ONCE}")
foreach(line IN LISTS once_lines)
  string(FIND "${text}" "${line}" first)
  string(FIND "${text}" "${line}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "\"${line}\" is not in the output exactly once:\n${text}")
  endif()
endforeach()
if(DEFINED PROBLEMS)
  string(REGEX MATCHALL "(^|\n)PROBLEM:" problem_lines "${text}")
  list(LENGTH problem_lines problem_count)
  if(NOT problem_count EQUAL PROBLEMS)
    message(FATAL_ERROR "${problem_count} PROBLEM line(s), expected ${PROBLEMS}:\n${text}")
  endif()
endif()

# The module's path, the times taken and the seed differ between two runs; the rest must not.
function(normalized text out_text)
  string(REGEX REPLACE "Subscriber module: [^\n]*" "Subscriber module: PATH" text "${text}")
  string(REGEX REPLACE "[0-9]+\\.[0-9]+ ms" "T ms" text "${text}")
  string(REGEX REPLACE "Seed: [0-9]+ \\(--seed [0-9]+" "Seed: N (--seed N" text "${text}")
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

if(SAME_AS)
  run_hostsim(${SAME_AS} second)
  normalized("${text}" first_normalized)
  normalized("${second}" second_normalized)
  if(NOT first_normalized STREQUAL second_normalized)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/first.txt "${first_normalized}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/second.txt "${second_normalized}")
    message(FATAL_ERROR "the run with ${SAME_AS} printed otherwise; see "
                        "${CMAKE_CURRENT_BINARY_DIR}/first.txt and second.txt")
  endif()
endif()
message(STATUS "${text}")
