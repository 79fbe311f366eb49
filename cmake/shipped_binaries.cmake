# The binaries the package ships (hdcorvid.dll, hostsim.exe): hardened, reproducible and
# stripped. hdcorvid_ship_binary(TARGET FILE_NAME FILETYPE DESCRIPTION) gives TARGET
#   - a version resource (module/hdcorvid.rc.in) naming FILE_NAME, with FILETYPE (VFT_DLL or
#     VFT_APP), DESCRIPTION, the project's version and HDCORVID_COPYRIGHT_HOLDER as company
#     and copyright, and the image version MAJOR.MINOR of the project;
#   - ASLR and DEP asked for explicitly (--dynamicbase, --nxcompat) rather than left to the
#     linker's defaults, and no link time stamp in the PE header;
#   - its code and that of every library it links compiled with -g (only those: it costs the
#     whole build 70 % more time), which leaves the code unchanged;
#   - after the link, its DWARF in TARGET_FILE.debug beside it, the binary stripped of DWARF
#     and COFF symbols, and a .gnu_debuglink section naming the .debug file, where gdb
#     looks for it (beside the binary).
# SEH stays allowed (no --no-seh): the delivery's unwind handler lives in the DLL.

# Adds -g to target and, recursively, to the libraries of this project it links.
function(hdcorvid_add_debug_information target)
  get_property(done GLOBAL PROPERTY HDCORVID_DEBUG_INFORMATION_${target})
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(done OR imported OR type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set_property(GLOBAL PROPERTY HDCORVID_DEBUG_INFORMATION_${target} TRUE)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-g>")
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      hdcorvid_add_debug_information(${library})
    endif()
  endforeach()
endfunction()

function(hdcorvid_ship_binary target file_name filetype description)
  set(HDCORVID_RC_FILENAME ${file_name})
  set(HDCORVID_RC_FILETYPE ${filetype})
  set(HDCORVID_RC_DESCRIPTION ${description})
  set(HDCORVID_COMPANY ${HDCORVID_COPYRIGHT_HOLDER})
  set(HDCORVID_COPYRIGHT "Copyright (c) ${HDCORVID_COPYRIGHT_HOLDER}")
  set(rc ${CMAKE_BINARY_DIR}/version-resource/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/module/hdcorvid.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

  # Once every library the target links is known: at the end of the top directory.
  # (A deferred call reads its variables when it runs: the name goes in as text.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
                            CALL hdcorvid_add_debug_information [[${target}]])")

  target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
  # CMake's link line ends its own part with --major-image-version,0,--minor-image-version,0
  # (from the VERSION property, which would also rename an executable); the link libraries
  # come after it, and the last value wins.
  target_link_libraries(${target} PRIVATE
    -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})

  # objcopy and strip write the PE time stamp anew, from SOURCE_DATE_EPOCH when it is set.
  set(binary ${file_name})
  set(binutils ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${binutils} ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${binary}.debug
    COMMAND ${binutils} ${CMAKE_STRIP} --strip-all ${binary}
    COMMAND ${binutils} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${binary}.debug ${binary}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}: its debug information goes to ${binary}.debug"
    VERBATIM)
endfunction()
