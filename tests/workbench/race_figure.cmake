# The race of tests/workbench/faulty/races.cpp, run over seeds 1 .. SEEDS with the shaken
# interleavings and again with --no-shake: prints how many runs of each found it (its result
# varies) and fails only when no shaken run did. A figure, not a timing: the scheduler decides
# each run.
#   EMULATOR PROGRAM MODULE SCENARIO THREADS SEEDS
function(count_found mode out_found)
  set(found 0)
  foreach(seed RANGE 1 ${SEEDS})
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} --subscriber-module ${MODULE}
                            --scenario ${SCENARIO} --threads ${THREADS} --in-process
                            --seed ${seed} ${mode}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code MATCHES "^[01]$")
      message(FATAL_ERROR "seed ${seed} ${mode}: exit status ${code}\n${out}${err}")
    endif()
    string(FIND "${out}" "the result it set differs between deliveries" at)
    if(NOT at EQUAL -1)
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  set(${out_found} ${found} PARENT_SCOPE)
endfunction()

count_found("" shaken)
count_found("--no-shake" plain)
message(STATUS "race found over ${SEEDS} seeds, --threads ${THREADS}: shaken ${shaken}, "
               "plain (--no-shake) ${plain}")
if(shaken EQUAL 0)
  message(FATAL_ERROR "no shaken run of ${SEEDS} found the race")
endif()
