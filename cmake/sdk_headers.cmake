# The SDK: the headers that hosts and subscriber modules include, relative to include/.
# Each stands alone with any compiler, needs no C++ standard library and includes only
# other headers of this list. The installed package holds exactly these.
set(HDCORVID_SDK_HEADERS
    zel/abi.h
    zel/interfaces.h
    zel/string_layout.h
    zel/rtl/error_handling/result_codes.h
    corvid/corvid.h
    hdcorvid/corvid_item.h
    hdcorvid/plugin.h
    hdcorvid/runtime_check_report.h
    hdcorvid/subscriber_module.h
    hdcorvid/variant.h
    hdcorvid/variant_helpers.h
    hdcorvid/version.h)

# The version macros of hdcorvid/version.h are the project's version.
function(hdcorvid_check_sdk_version_macros)
  file(READ ${CMAKE_SOURCE_DIR}/include/hdcorvid/version.h text)
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define HDCORVID_VERSION_${part} ([0-9]+)" found "${text}")
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION_${part})
      message(FATAL_ERROR "include/hdcorvid/version.h: HDCORVID_VERSION_${part} is "
                          "'${CMAKE_MATCH_1}', the project's version is ${PROJECT_VERSION}")
    endif()
  endforeach()
  string(REGEX MATCH "#define HDCORVID_VERSION_STRING \"([^\"]*)\"" found "${text}")
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "include/hdcorvid/version.h: HDCORVID_VERSION_STRING is "
                        "'${CMAKE_MATCH_1}', the project's version is ${PROJECT_VERSION}")
  endif()
endfunction()
