# cpack's pre-build script: gives every file and folder staged for the zip one time, so that
# the zip does not depend on when its files were built. The time is SOURCE_DATE_EPOCH when
# set, else the time of the commit checked out in CPACK_HDCORVID_SOURCE_DIR, else
# 1980-01-01 (the earliest a zip entry holds). The zip stores local times: run cpack with
# the same TZ to get the same bytes (tools/package.sh uses UTC).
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
execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${epoch} {} +
                RESULT_VARIABLE touch_status)
if(NOT touch_status EQUAL 0)
  message(FATAL_ERROR "could not set the times of the files in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
