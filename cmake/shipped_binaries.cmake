# The binaries the package ships (hdcorvid.dll, hostsim.exe): hardened, reproducible and
# stripped. hdcorvid_ship_binary(TARGET FILE_NAME FILETYPE DESCRIPTION) gives TARGET
#   - a version resource (module/hdcorvid.rc.in) naming FILE_NAME, with FILETYPE (VFT_DLL or
#     VFT_APP), DESCRIPTION, the project's version and HDCORVID_COPYRIGHT_HOLDER as company
#     and copyright, and the image version MAJOR.MINOR of the project;
#   - ASLR and DEP asked for explicitly (--dynamicbase, --nxcompat) rather than left to the
#     linker's defaults, and no link time stamp in the PE header;
#   - after the link, its DWARF in TARGET_FILE.debug beside it, the binary stripped of DWARF
#     and COFF symbols, and a .gnu_debuglink section naming the .debug file, where gdb
#     looks for it (beside the binary).
# SEH stays allowed (no --no-seh): the delivery's unwind handler lives in the DLL.

function(hdcorvid_ship_binary target file_name filetype description)
  set(HDCORVID_RC_FILENAME ${file_name})
  set(HDCORVID_RC_FILETYPE ${filetype})
  set(HDCORVID_RC_DESCRIPTION ${description})
  set(HDCORVID_COMPANY ${HDCORVID_COPYRIGHT_HOLDER})
  set(HDCORVID_COPYRIGHT "Copyright (c) ${HDCORVID_COPYRIGHT_HOLDER}")
  set(rc ${CMAKE_BINARY_DIR}/version-resource/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/module/hdcorvid.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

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
