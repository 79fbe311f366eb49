# cmake -DDOXYGEN=... -DDOXYFILE_IN=... -DDOXYFILE=... -DSTAGE=... -DMAINPAGE=... -DWARNINGS=...
#       -DHTML=... -P run_doxygen.cmake
# Copies the staged SDK headers (STAGE) and the main page into a fresh folder with a plain
# ASCII path, writes DOXYFILE from DOXYFILE_IN with that folder for @API_SOURCE@, and runs
# Doxygen; on failure (a warning, with WARN_AS_ERROR) prints its warnings and stops.
# Then renames each folder page, which Doxygen names dir_<hash of the folder's absolute
# path>.html, after the folder's path below the include folder (dir_zel_rtl.html), in every
# page that links it: the reference no longer depends on where it was built.
set(temporary "$ENV{TMPDIR}")
if(NOT temporary OR NOT temporary MATCHES "^[A-Za-z0-9_./-]+$")
  set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 token)
set(source "${temporary}/hdcorvid-api-${token}")
file(REMOVE_RECURSE "${source}")
file(COPY "${STAGE}/" DESTINATION "${source}/include")
file(COPY "${MAINPAGE}" DESTINATION "${source}")
file(READ "${DOXYFILE_IN}" doxyfile)
string(REPLACE "@API_SOURCE@" "${source}" doxyfile "${doxyfile}")
file(WRITE "${DOXYFILE}" "${doxyfile}")
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
file(REMOVE_RECURSE "${source}")
if(NOT result EQUAL 0)
  if(EXISTS ${WARNINGS})
    file(READ ${WARNINGS} warnings)
  endif()
  message(FATAL_ERROR "Doxygen failed (${result}): an SDK declaration lacks its comment or a "
                      "comment does not read:\n${output}${warnings}")
endif()

# A folder page's navigation path ends with the folder itself: zel > rtl > error_handling.
file(GLOB folder_pages RELATIVE ${HTML} ${HTML}/dir_*.html)
set(renames)
foreach(page IN LISTS folder_pages)
  file(READ ${HTML}/${page} text)
  string(REGEX MATCHALL "<li class=\"navelem\"><a class=\"el\" href=\"dir_[0-9a-f]+\\.html\">[^<]+</a>"
               steps "${text}")
  set(path)
  foreach(step IN LISTS steps)
    string(REGEX REPLACE ".*\">([^<]+)</a>$" "\\1" name "${step}")
    list(APPEND path ${name})
  endforeach()
  if(NOT path)
    message(FATAL_ERROR "${page}: no navigation path to name the folder page after")
  endif()
  list(JOIN path "_" joined)
  list(APPEND renames "${page}|dir_${joined}.html")
endforeach()
file(GLOB pages ${HTML}/*.html ${HTML}/*.js)
foreach(file IN LISTS pages)
  file(READ ${file} text)
  set(renamed "${text}")
  foreach(rename IN LISTS renames)
    string(REPLACE "|" ";" rename "${rename}")
    list(GET rename 0 from)
    list(GET rename 1 to)
    string(REPLACE "${from}" "${to}" renamed "${renamed}")
  endforeach()
  if(NOT renamed STREQUAL text)
    file(WRITE ${file} "${renamed}")
  endif()
endforeach()
foreach(rename IN LISTS renames)
  string(REPLACE "|" ";" rename "${rename}")
  list(GET rename 0 from)
  list(GET rename 1 to)
  file(RENAME ${HTML}/${from} ${HTML}/${to})
endforeach()
