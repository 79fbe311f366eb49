# A --fuzz run of hdcorvid-workbench and what it keeps:
#   EMULATOR PROGRAM  how to run hdcorvid-workbench (EMULATOR empty natively)
#   MODULE SCENARIO   the subscriber module and its author's scenario
#   FOLDER            the findings folder, emptied first
#   LINES             texts, separated by |, the --fuzz run's output must hold
#   FINDINGS          0: the run must find nothing; otherwise it must keep reproducers, each of
#                     which fails alone with --scenario, and the next run must replay them
function(run_workbench expected out_text)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} --subscriber-module ${MODULE} ${ARGN}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" text "${out}${err}")
  if(NOT code STREQUAL "${expected}")
    message(FATAL_ERROR "hdcorvid-workbench ${ARGN}: exit status ${code}, expected ${expected}\n"
                        "${text}")
  endif()
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

function(expect_lines text)
  foreach(line IN LISTS ARGN)
    string(FIND "${text}" "${line}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "no \"${line}\" in the output:\n${text}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE ${FOLDER})
string(REPLACE "|" ";" lines "${LINES}")
if(FINDINGS EQUAL 0)
  run_workbench(0 text --scenario ${SCENARIO} --fuzz --findings ${FOLDER})
  expect_lines("${text}" "findings: 0 kept" ${lines})
  return()
endif()

# The author's scenario alone is clean.
run_workbench(0 text --scenario ${SCENARIO})
run_workbench(1 text --scenario ${SCENARIO} --fuzz --findings ${FOLDER})
expect_lines("${text}" "Reproducer: " ${lines})
file(GLOB reproducers ${FOLDER}/*.txt)
if(NOT reproducers)
  message(FATAL_ERROR "no reproducer in ${FOLDER}:\n${text}")
endif()
foreach(reproducer IN LISTS reproducers)
  file(STRINGS ${reproducer} messages REGEX "^message ")
  list(LENGTH messages count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${reproducer} holds ${count} messages, not one")
  endif()
  run_workbench(1 alone --scenario ${reproducer})
  expect_lines("${alone}" "PROBLEM: faulty, ")
endforeach()
# The next run replays each kept reproducer before anything else, and fails on it.
run_workbench(1 again --scenario ${SCENARIO} --fuzz 1 --findings ${FOLDER})
foreach(reproducer IN LISTS reproducers)
  expect_lines("${again}" "== Replaying the kept reproducer")
endforeach()
string(FIND "${again}" "== Replaying the kept reproducer" replayed)
string(FIND "${again}" "== Generated deliveries, batch 1" generated)
if(replayed GREATER generated)
  message(FATAL_ERROR "the kept reproducers were not replayed first:\n${again}")
endif()
