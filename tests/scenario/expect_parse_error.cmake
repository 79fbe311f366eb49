# Runs the demo host on a scenario file with an error on line 5: it must exit with 2 and
# name the file and line, without loading the module.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${MODULE} --scenario ${SCENARIO}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 2)
  message(FATAL_ERROR "exit code ${code}, expected 2\n${out}${err}")
endif()
if(NOT err MATCHES "bad_scenario.txt:5: the value must be a 32-bit number")
  message(FATAL_ERROR "no line number in the error:\n${err}")
endif()
if(out MATCHES "loading")
  message(FATAL_ERROR "the module was loaded:\n${out}")
endif()
message(STATUS "${err}")
