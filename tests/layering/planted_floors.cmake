# Three floors above a ground whose files sit in the top floor's folder. The check must refuse
# the middle floor's include of the top one, the ground file's include of a floor file beside
# it, a row that lets a lower floor include an upper one through a file, a floor without a row
# and a ground file the tree does not hold, and nothing else: includes down the floors and into
# the ground pass.
file(REMOVE_RECURSE ${TREE})
file(WRITE ${TREE}/design.md
     "## Rooms and their include arrows\n\nFloors, top down: `top`, `middle`, `low`, `base`, "
     "`cellar`.\n\n| room | holds | may include |\n|---|---|---|\n"
     "| `sdk` | the SDK | `sdk` |\n| `top` | the top floor | `sdk`, `middle`, `base` |\n"
     "| `middle` | the middle floor | `sdk`, `base` |\n"
     "| `low` | the low floor | `sdk`, `base`, `middle/step.h` |\n"
     "| `base` | the ground, `top/shared.*` and `top/renamed.h` | `sdk` |\n")
file(WRITE ${TREE}/include/api/public.h "#pragma once\n")
file(WRITE ${TREE}/top/entry.h
     "#pragma once\n#include \"middle/step.h\"\n#include \"top/shared.h\"\n")
file(WRITE ${TREE}/top/shared.h "#pragma once\n#include \"api/public.h\"\n")
file(WRITE ${TREE}/top/shared.cpp "#include \"top/shared.h\"\n#include \"top/entry.h\"\n")
file(WRITE ${TREE}/middle/step.h
     "#pragma once\n#include \"top/shared.h\"\n#include \"top/entry.h\"\n")
file(WRITE ${TREE}/middle/step.cpp "#include \"middle/step.h\"\n")
file(WRITE ${TREE}/low/part.cpp "#include \"top/shared.h\"\n#include \"api/public.h\"\n")
execute_process(COMMAND ${CHECKER} ${TREE} ${TREE}/design.md api/public.h
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
set(expected "design.md: the row of low lets it include middle, a floor above it\n"
             "design.md: floor cellar has no row in the rooms table\n"
             "design.md: the row of base names top/renamed.h, no source of the tree\n"
             "middle/step.h:3: middle may not include top/entry.h \\(room top\\)\n"
             "top/shared.cpp:2: base may not include top/entry.h \\(room top\\)\n"
             "3 rows against the floors or the tree\n"
             "7 sources read, 2 includes against the rooms table\n")
string(CONCAT expected ${expected})
if(NOT code EQUAL 1)
  message(FATAL_ERROR "exit code ${code}, expected 1")
endif()
if(NOT out MATCHES "^${expected}$")
  message(FATAL_ERROR "expected the two wrong-way includes and the three rows, and nothing else")
endif()
