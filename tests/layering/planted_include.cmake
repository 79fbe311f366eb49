# A tree of three rooms whose client includes a module header (line 3 of client/bad.cpp) and
# whose stray room has no row: the check must fail naming both, and nothing else.
file(REMOVE_RECURSE ${TREE})
file(WRITE ${TREE}/design.md
     "## Rooms and their include arrows\n\n| room | holds | may include |\n|---|---|---|\n"
     "| `sdk` | the SDK | `sdk` |\n| `module` | the module | `sdk` |\n"
     "| `client` | a client | `sdk`, `module/allowed.h` |\n")
file(WRITE ${TREE}/include/api/public.h "#pragma once\n")
file(WRITE ${TREE}/module/internal.h "#pragma once\n#include \"api/public.h\"\n")
file(WRITE ${TREE}/module/allowed.h "#pragma once\n")
file(WRITE ${TREE}/client/good.cpp
     "#include \"api/public.h\"\n#include \"module/allowed.h\"\n#include <stdio.h>\n")
file(WRITE ${TREE}/client/bad.cpp
     "#include \"api/public.h\"\n\n#include \"module/internal.h\"\n")
file(WRITE ${TREE}/stray/file.cpp "#include \"api/public.h\"\n")
execute_process(COMMAND ${CHECKER} ${TREE} ${TREE}/design.md api/public.h
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
set(expected "client/bad.cpp:3: client may not include module/internal.h \\(room module\\)\n"
             "stray/file.cpp:1: room stray has no row in the rooms table\n"
             "6 sources read, 2 includes against the rooms table\n")
string(CONCAT expected ${expected})
if(NOT code EQUAL 1)
  message(FATAL_ERROR "exit code ${code}, expected 1")
endif()
if(NOT out MATCHES "^${expected}$")
  message(FATAL_ERROR "expected the planted include and the stray room, and nothing else")
endif()
