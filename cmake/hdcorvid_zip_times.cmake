# cpack's post-build script: writes the zip again from the staged files with `zip -X -D`:
# sorted by name, every entry with one time (in UTC), no folder entries and no extra fields
# (libarchive's, which cpack uses, store each file's access and change times), so that the zip
# depends neither on when its files were built nor on the order a folder lists them in. The
# time is SOURCE_DATE_EPOCH when set, else the time of the commit checked out in
# CPACK_HDCORVID_SOURCE_DIR, else 1980-01-01 (the earliest a zip entry holds).
find_program(HDCORVID_ZIP zip REQUIRED)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CPACK_HDCORVID_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()

set(staging ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB_RECURSE staged RELATIVE ${staging} ${staging}/*)
list(SORT staged)
list(JOIN staged "\n" staged_lines)
set(file_list ${CPACK_TOPLEVEL_DIRECTORY}/hdcorvid-zip-files.txt)
file(WRITE ${file_list} "${staged_lines}\n")
execute_process(COMMAND touch -d @${epoch} ${staged} WORKING_DIRECTORY ${staging}
                RESULT_VARIABLE touch_status)
if(NOT touch_status EQUAL 0)
  message(FATAL_ERROR "could not set the times of the files in ${staging}")
endif()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${zip})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${HDCORVID_ZIP} -X -D -q -9 ${zip} -@
                  INPUT_FILE ${file_list} WORKING_DIRECTORY ${staging} RESULT_VARIABLE zip_status)
  if(NOT zip_status EQUAL 0)
    message(FATAL_ERROR "could not write ${zip} again from ${staging}")
  endif()
endforeach()
