# cpack's post-build script: writes the zip again from the staged files, sorted by name, every
# entry with one time, so that the zip does not depend on when its files were built or on
# the order a folder lists them in. The time is SOURCE_DATE_EPOCH when set, else the time of
# the commit checked out in CPACK_HDCORVID_SOURCE_DIR, else 1980-01-01 (the earliest a zip
# entry holds).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_HDCORVID_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH.
string(TIMESTAMP entry_time "%Y-%m-%d %H:%M:%S UTC" UTC)

set(staging ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB_RECURSE staged RELATIVE ${staging} ${staging}/*)
list(SORT staged)
list(JOIN staged "\n" staged_lines)
set(file_list ${CPACK_TOPLEVEL_DIRECTORY}/hdcorvid-zip-files.txt)
file(WRITE ${file_list} "${staged_lines}\n")
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${zip})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip "--mtime=${entry_time}"
                          --files-from=${file_list}
                  WORKING_DIRECTORY ${staging} RESULT_VARIABLE tar_status)
  if(NOT tar_status EQUAL 0)
    message(FATAL_ERROR "could not write ${zip} again from ${staging}")
  endif()
endforeach()
