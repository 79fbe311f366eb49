# Compiles one-line sources with a client target's own include path: an SDK header and one of
# the client rooms it may include must be found, a header of each module room (and of
# include/zel beyond the SDK) must not.
#   -DCOMPILER=... -DINCLUDES=a|b|... -DALLOWED=room/header.h -DTREE=folder -DROOT=repository
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags -std=c++17 -fsyntax-only)
foreach(folder IN LISTS includes)
  list(APPEND flags "-I${folder}")
endforeach()
# An existing header of each room (the module's floors and their ground); the check that it
# exists keeps the list honest.
set(refused bridge/corvid_calls.h module/boundary.h module/plugin_object.h
            bridge/hdcorvid_plugin.h access/message_view.h wrappers/corvid_wrappers.h
            platform/testing.h zel/system/sync/lock_traits.h zel/ref_ptr.h)
file(MAKE_DIRECTORY ${TREE})
function(compile header outcome)
  set(source ${TREE}/include_test.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${source} RESULT_VARIABLE code
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${outcome} ${code} PARENT_SCOPE)
  set(diagnostic "${out}${err}" PARENT_SCOPE)
endfunction()
foreach(header hdcorvid/plugin.h ${ALLOWED})
  compile(${header} code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${header} must compile with the target's include path:\n${diagnostic}")
  endif()
endforeach()
foreach(header IN LISTS refused)
  if(NOT EXISTS ${ROOT}/${header} AND NOT EXISTS ${ROOT}/include/${header})
    message(FATAL_ERROR "${header} is no header of the repository: name an existing one")
  endif()
  compile(${header} code)
  if(code EQUAL 0 OR NOT diagnostic MATCHES "No such file")
    message(FATAL_ERROR "${header} was reached through the target's include path:\n${diagnostic}")
  endif()
  message(STATUS "refused: ${header}")
endforeach()
