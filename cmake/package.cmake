# The SDK package of the Windows build: `cmake --install BUILD --prefix P` and, in the build
# directory, `cpack -G ZIP` (hdcorvid-<version>-win32.zip, tools/package.sh) hold exactly
#   README.md, LICENSE, CHANGELOG.md              the package's own README (docs/package/)
#   bin/hdcorvid.dll, bin/hdcorvid.dll.debug      stripped, with their debug information
#   bin/hostsim.exe, bin/hostsim.exe.debug        beside them (found through .gnu_debuglink):
#   bin/hdcorvid-workbench.exe and its .debug      the demo host and the workbench, the
#                                                 simulated host and Corvid linked in; each
#                                                 loads the DLL beside it
#   lib/hdcorvid.lib, lib/libhdcorvid.dll.a
#   lib/cmake/hdcorvid/hdcorvidConfig.cmake, hdcorvidConfigVersion.cmake
#   include/...                                   the headers of HDCORVID_SDK_HEADERS
#   cmake/i686-w64-mingw32.cmake                  a mingw toolchain file for CMake users
#   docs/design.md, docs/scenario-format.md
#   docs/api/...                                  the API reference (cmake/api_reference.cmake)
#   examples/...                                  examples/ as it is, and the showcase scenario
#                                                 as examples/scenarios/showcase.txt
# The zip is reproducible: written again by zip, sorted, of one time (hdcorvid_zip_times.cmake).
include(CMakePackageConfigHelpers)
include(${CMAKE_SOURCE_DIR}/cmake/sdk_headers.cmake)

set(HDCORVID_INSTALL_BINDIR bin)
set(HDCORVID_INSTALL_LIBDIR lib)
set(HDCORVID_INSTALL_INCLUDEDIR include)
set(package_config_dir ${HDCORVID_INSTALL_LIBDIR}/cmake/hdcorvid)

get_target_property(msvc_import_library hdcorvid_import_libraries HDCORVID_MSVC_IMPORT_LIBRARY)
get_target_property(mingw_import_library hdcorvid_import_libraries HDCORVID_MINGW_IMPORT_LIBRARY)
set(built_files $<TARGET_FILE:hdcorvid> $<TARGET_FILE:hdcorvid>.debug
                $<TARGET_FILE:hdcorvid-recorder> $<TARGET_FILE:hdcorvid-recorder>.debug
                $<TARGET_FILE:hostsim>
                $<TARGET_FILE:hostsim>.debug $<TARGET_FILE:hdcorvid_workbench>
                $<TARGET_FILE:hdcorvid_workbench>.debug ${msvc_import_library}
                ${mingw_import_library} ${HDCORVID_API_HTML}/index.html)
# Nothing is copied unless every built file is there: a build of one target alone (hdcorvid
# without hostsim) stops the install before it starts instead of leaving half of it.
# Each path is written as a bracket argument: a build folder whose path holds a space or a
# semicolon stays one item.
set(built_file_arguments "")
foreach(built IN LISTS built_files)
  string(APPEND built_file_arguments " [==[${built}]==]")
endforeach()
install(CODE "
  foreach(built IN ITEMS ${built_file_arguments})
    if(NOT EXISTS \"\${built}\")
      message(FATAL_ERROR \"\${built} is missing: build the win32 preset (its default targets) first\")
    endif()
  endforeach()")

# The DLL alone: install(TARGETS) would also install ld's own import library.
install(FILES $<TARGET_FILE:hdcorvid> $<TARGET_FILE:hdcorvid>.debug
        DESTINATION ${HDCORVID_INSTALL_BINDIR})
# The recorder a host loads in the module's place, beside the DLL it loads.
install(FILES $<TARGET_FILE:hdcorvid-recorder> $<TARGET_FILE:hdcorvid-recorder>.debug
        DESTINATION ${HDCORVID_INSTALL_BINDIR})
install(FILES ${msvc_import_library} ${mingw_import_library}
        DESTINATION ${HDCORVID_INSTALL_LIBDIR})
# Linked statically like the DLL: they import only system DLLs (KERNEL32, msvcrt; the
# workbench dbghelp as well).
install(PROGRAMS $<TARGET_FILE:hostsim> $<TARGET_FILE:hdcorvid_workbench>
        DESTINATION ${HDCORVID_INSTALL_BINDIR})
install(FILES $<TARGET_FILE:hostsim>.debug $<TARGET_FILE:hdcorvid_workbench>.debug
        DESTINATION ${HDCORVID_INSTALL_BINDIR})

foreach(header IN LISTS HDCORVID_SDK_HEADERS)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/include/${header}
          DESTINATION ${HDCORVID_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()

get_filename_component(HDCORVID_MSVC_IMPORT_LIBRARY_NAME ${msvc_import_library} NAME)
get_filename_component(HDCORVID_MINGW_IMPORT_LIBRARY_NAME ${mingw_import_library} NAME)
set(HDCORVID_DLL_NAME hdcorvid.dll)
configure_file(${CMAKE_SOURCE_DIR}/cmake/hdcorvidConfig.cmake.in
               ${CMAKE_BINARY_DIR}/cmake-package/hdcorvidConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake-package/hdcorvidConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake-package/hdcorvidConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake-package/hdcorvidConfigVersion.cmake
        DESTINATION ${package_config_dir})

install(FILES ${CMAKE_SOURCE_DIR}/docs/package/README.md ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/sdk/i686-w64-mingw32.cmake DESTINATION cmake)

# The scenario format links the showcase where the repository keeps it; the package keeps
# it with the examples.
set(showcase_repository_link "[`scenario/builtin/showcase.txt`](../scenario/builtin/showcase.txt)")
set(showcase_package_link "[`examples/scenarios/showcase.txt`](../examples/scenarios/showcase.txt)")
set(scenario_format ${CMAKE_SOURCE_DIR}/docs/scenario-format.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scenario_format})
file(READ ${scenario_format} scenario_format_text)
string(FIND "${scenario_format_text}" "${showcase_repository_link}" showcase_link_at)
if(showcase_link_at EQUAL -1)
  message(FATAL_ERROR "${scenario_format} no longer links ${showcase_repository_link}")
endif()
string(REPLACE "${showcase_repository_link}" "${showcase_package_link}" scenario_format_text
               "${scenario_format_text}")
# Written through a copy so that an unchanged text keeps its time stamp.
file(WRITE ${CMAKE_BINARY_DIR}/package-docs/scenario-format.md.new "${scenario_format_text}")
configure_file(${CMAKE_BINARY_DIR}/package-docs/scenario-format.md.new
               ${CMAKE_BINARY_DIR}/package-docs/scenario-format.md COPYONLY)
# The package's design notes are written for its users; their list of what the module cannot
# promise is the repository's own, taken whole, so that the two never say otherwise.
set(package_design ${CMAKE_SOURCE_DIR}/docs/package/design.md)
set(repository_design ${CMAKE_SOURCE_DIR}/docs/design.md)
set(limits_heading "## What the module cannot promise\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_design} ${repository_design})
file(READ ${repository_design} repository_design_text)
string(FIND "${repository_design_text}" "${limits_heading}" limits_at)
if(limits_at EQUAL -1)
  message(FATAL_ERROR "${repository_design} has no section \"${limits_heading}\"")
endif()
string(SUBSTRING "${repository_design_text}" ${limits_at} -1 limits_text)
string(LENGTH "${limits_heading}" limits_heading_length)
string(SUBSTRING "${limits_text}" ${limits_heading_length} -1 limits_after_heading)
string(FIND "${limits_after_heading}" "\n## " next_section_at)
if(NOT next_section_at EQUAL -1)
  math(EXPR limits_length "${limits_heading_length} + ${next_section_at} + 1")
  string(SUBSTRING "${limits_text}" 0 ${limits_length} limits_text)
endif()
file(READ ${package_design} package_design_text)
string(FIND "${package_design_text}" "<!-- limits -->\n" limits_marker_at)
if(limits_marker_at EQUAL -1)
  message(FATAL_ERROR "${package_design} has no line <!-- limits --> for the limits")
endif()
string(REPLACE "<!-- limits -->\n" "${limits_text}" package_design_text "${package_design_text}")
file(WRITE ${CMAKE_BINARY_DIR}/package-docs/design.md.new "${package_design_text}")
configure_file(${CMAKE_BINARY_DIR}/package-docs/design.md.new
               ${CMAKE_BINARY_DIR}/package-docs/design.md COPYONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-docs/design.md
              ${CMAKE_BINARY_DIR}/package-docs/scenario-format.md
        DESTINATION docs)

install(DIRECTORY ${HDCORVID_API_HTML}/ DESTINATION docs/api)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples)

# The showcase's comment says how to run it from the repository; the package's copy says how
# from the unpacked zip, on Linux and on Windows.
set(showcase ${CMAKE_SOURCE_DIR}/scenario/builtin/showcase.txt)
set(showcase_repository_run "#   tools/demo.sh --scenario scenario/builtin/showcase.txt\n")
set(showcase_package_run
    "#   wine bin/hostsim.exe --scenario examples/scenarios/showcase.txt    (Linux)\n"
    "#   bin\\hostsim.exe --scenario examples\\scenarios\\showcase.txt          (Windows)\n")
string(CONCAT showcase_package_run ${showcase_package_run})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${showcase})
file(READ ${showcase} showcase_text)
string(FIND "${showcase_text}" "${showcase_repository_run}" showcase_run_at)
if(showcase_run_at EQUAL -1)
  message(FATAL_ERROR "${showcase} no longer says: ${showcase_repository_run}")
endif()
string(REPLACE "${showcase_repository_run}" "${showcase_package_run}" showcase_text
               "${showcase_text}")
file(WRITE ${CMAKE_BINARY_DIR}/package-docs/showcase.txt.new "${showcase_text}")
configure_file(${CMAKE_BINARY_DIR}/package-docs/showcase.txt.new
               ${CMAKE_BINARY_DIR}/package-docs/showcase.txt COPYONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-docs/showcase.txt DESTINATION examples/scenarios)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
# README.md, bin/, lib/, include/ ... at the top of the zip, as in the install prefix.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The zip is written again with its entries sorted and of one time, so that two builds of
# one commit give the same zip.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/hdcorvid_zip_times.cmake)
set(CPACK_HDCORVID_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
