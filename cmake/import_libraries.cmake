# The import libraries of hdcorvid.dll that ship with it, made by one target,
# hdcorvid_import_libraries (built by default):
#   hdcorvid.lib        for MSVC linkers and lld-link
#   libhdcorvid.dll.a   for mingw-w64 (GNU ld)
# Both resolve the decorated names that __stdcall callers reference (_zelGetObjectFactory@12,
# _zelCanUnloadModule@0) to the DLL's undecorated exports. The target's properties
# HDCORVID_MSVC_IMPORT_LIBRARY and HDCORVID_MINGW_IMPORT_LIBRARY give their paths.

find_program(HDCORVID_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "No dlltool found for the mingw import library")
endif()

function(hdcorvid_add_import_libraries)
  # The decorated names are the right-hand sides of module/hdcorvid.def.
  set(undecorated_def ${CMAKE_SOURCE_DIR}/module/hdcorvid.def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${undecorated_def})
  file(STRINGS ${undecorated_def} export_lines REGEX "=")
  set(decorated_def_text "LIBRARY hdcorvid.dll\nEXPORTS\n")
  foreach(line IN LISTS export_lines)
    string(REGEX REPLACE "^.*=[ \t]*([^ \t]+).*$" "\\1" decorated "${line}")
    string(APPEND decorated_def_text "  ${decorated}\n")
  endforeach()
  set(decorated_def ${CMAKE_BINARY_DIR}/hdcorvid-decorated.def)
  file(CONFIGURE OUTPUT ${decorated_def} CONTENT "${decorated_def_text}")

  set(msvc_import_library ${CMAKE_BINARY_DIR}/hdcorvid.lib)
  set(mingw_import_library ${CMAKE_BINARY_DIR}/libhdcorvid.dll.a)
  # Toolchain facts this relies on (binutils 2.40, llvm 14, measured):
  # - ld writes the import library of a DLL linked with module/hdcorvid.def
  #   ("zelGetObjectFactory = zelGetObjectFactory@12") with the undecorated symbols
  #   _zelGetObjectFactory and _zelCanUnloadModule: a __stdcall caller's
  #   _zelGetObjectFactory@12 stays undefined with GNU ld and with lld-link.
  # - From a .def that lists the decorated names (zelGetObjectFactory@12), -k keeps the
  #   decorated symbol and imports the name without "@12": `llvm-dlltool -m i386 -k` marks
  #   each entry "Name type: undecorate", which also drops the leading underscore;
  #   `i686-w64-mingw32-dlltool -k` writes the undecorated import name itself.
  # - GNU ld links either library. lld-link refuses GNU dlltool's objects ("not compatible
  #   with SEH") unless given /safeseh:no, so hdcorvid.lib is llvm-dlltool's.
  # - The import hints differ (GNU dlltool writes its ordinals 1 and 2, llvm-dlltool 0); the
  #   loader falls back to the name, and both resolve under wine.
  # - GNU dlltool names the archive members and their symbols after the output path
  #   (_tmp_x_build_libhdcorvid_dll_a_h.o): run in the build folder with bare names, so the
  #   library does not depend on where the build folder is.
  add_custom_command(
    OUTPUT ${msvc_import_library} ${mingw_import_library}
    COMMAND ${HDCORVID_LLVM_DLLTOOL} -m i386 -k -d hdcorvid-decorated.def -l hdcorvid.lib
    COMMAND ${CMAKE_DLLTOOL} -k -d hdcorvid-decorated.def -l libhdcorvid.dll.a
    DEPENDS ${decorated_def}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Import libraries hdcorvid.lib and libhdcorvid.dll.a"
    VERBATIM)
  add_custom_target(hdcorvid_import_libraries ALL
                    DEPENDS ${msvc_import_library} ${mingw_import_library})
  set_target_properties(hdcorvid_import_libraries PROPERTIES
    HDCORVID_MSVC_IMPORT_LIBRARY ${msvc_import_library}
    HDCORVID_MINGW_IMPORT_LIBRARY ${mingw_import_library})

  # ld's own import library of the DLL (undecorated symbols, see above) gets a name of its own,
  # so that libhdcorvid.dll.a is always the one made here.
  set_target_properties(hdcorvid PROPERTIES ARCHIVE_OUTPUT_NAME hdcorvid-ld-undecorated)
endfunction()
hdcorvid_add_import_libraries()
