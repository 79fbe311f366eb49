# The SDK package of the Windows build: `cmake --install BUILD --prefix P` and, in the build
# directory, `cpack -G ZIP` (hdcorvid-<version>-win32.zip) hold exactly
#   bin/hdcorvid.dll
#   bin/hostsim.exe                               the demo host and workbench, the simulated
#                                                 host and Corvid linked in; it loads the DLL
#                                                 beside it
#   lib/hdcorvid.lib, lib/libhdcorvid.dll.a
#   include/...                                   the headers of HDCORVID_SDK_HEADERS
#   lib/cmake/hdcorvid/hdcorvidConfig.cmake, hdcorvidConfigVersion.cmake
#   share/doc/hdcorvid/README.md, design.md, scenario-format.md
include(CMakePackageConfigHelpers)
include(${CMAKE_SOURCE_DIR}/cmake/sdk_headers.cmake)

set(HDCORVID_INSTALL_BINDIR bin)
set(HDCORVID_INSTALL_LIBDIR lib)
set(HDCORVID_INSTALL_INCLUDEDIR include)
set(package_config_dir ${HDCORVID_INSTALL_LIBDIR}/cmake/hdcorvid)

# The DLL alone: install(TARGETS) would also install ld's own import library.
install(FILES $<TARGET_FILE:hdcorvid> DESTINATION ${HDCORVID_INSTALL_BINDIR})
get_target_property(msvc_import_library hdcorvid_import_libraries HDCORVID_MSVC_IMPORT_LIBRARY)
get_target_property(mingw_import_library hdcorvid_import_libraries HDCORVID_MINGW_IMPORT_LIBRARY)
install(FILES ${msvc_import_library} ${mingw_import_library}
        DESTINATION ${HDCORVID_INSTALL_LIBDIR})
# Linked statically like the DLL: it imports only KERNEL32 and msvcrt.
install(PROGRAMS $<TARGET_FILE:hostsim> DESTINATION ${HDCORVID_INSTALL_BINDIR})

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

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/design.md
              ${CMAKE_SOURCE_DIR}/docs/scenario-format.md
        DESTINATION share/doc/hdcorvid)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
# bin/, lib/, include/ and share/ at the top of the zip, as in the install prefix.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
