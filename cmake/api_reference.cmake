# The API reference: Doxygen's HTML of the SDK headers (the staged copies of
# HDCORVID_SDK_HEADERS), in HDCORVID_API_HTML (build/win32/api/html), which the package
# installs as docs/api/. Target api_reference, built by default. Doxygen runs with
# WARN_AS_ERROR: an undocumented SDK declaration, or a comment it cannot read, fails the build
# and its warnings are printed. Paths are stripped to the include folder and the pages carry
# no time stamp; Doxygen names a folder's page after a hash of its absolute path, so
# run_doxygen.cmake renames each after its folder (dir_zel_rtl.html): two build folders give
# the same bytes.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/cmake/sdk_headers.cmake)

find_program(HDCORVID_DOXYGEN NAMES doxygen REQUIRED)

set(HDCORVID_API_OUTPUT ${CMAKE_BINARY_DIR}/api)
set(HDCORVID_API_HTML ${HDCORVID_API_OUTPUT}/html)
set(HDCORVID_API_WARNINGS ${HDCORVID_API_OUTPUT}/warnings.log)
set(api_inputs)
set(api_headers)
foreach(header IN LISTS HDCORVID_SDK_HEADERS)
  list(APPEND api_inputs ${HDCORVID_SDK_STAGE}/${header})
  list(APPEND api_headers "\"@API_SOURCE@/include/${header}\"")
endforeach()
# Doxygen reads a copy of the headers and the main page that run_doxygen.cmake makes in a
# folder of its own, named at run time (@API_SOURCE@), whose path is plain ASCII: Doxygen 1.9
# strips no path that holds a non-ASCII letter, so a build folder such as "an dé" would leave
# its absolute path in every page.
list(JOIN api_headers " " HDCORVID_API_INPUT)
set(HDCORVID_API_SOURCE "@API_SOURCE@")
set(HDCORVID_API_MAINPAGE ${CMAKE_SOURCE_DIR}/docs/api/mainpage.md)
configure_file(${CMAKE_SOURCE_DIR}/docs/api/Doxyfile.in ${HDCORVID_API_OUTPUT}/Doxyfile.in @ONLY)

add_custom_command(
  OUTPUT ${HDCORVID_API_HTML}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${HDCORVID_API_HTML}
  COMMAND ${CMAKE_COMMAND} -DDOXYGEN=${HDCORVID_DOXYGEN} -DDOXYFILE_IN=${HDCORVID_API_OUTPUT}/Doxyfile.in
          -DDOXYFILE=${HDCORVID_API_OUTPUT}/Doxyfile -DSTAGE=${HDCORVID_SDK_STAGE}
          -DMAINPAGE=${HDCORVID_API_MAINPAGE} -DWARNINGS=${HDCORVID_API_WARNINGS}
          -DHTML=${HDCORVID_API_HTML} -P ${CMAKE_SOURCE_DIR}/cmake/run_doxygen.cmake
  DEPENDS ${api_inputs} ${HDCORVID_API_MAINPAGE} ${HDCORVID_API_OUTPUT}/Doxyfile.in ${CMAKE_SOURCE_DIR}/cmake/run_doxygen.cmake
  WORKING_DIRECTORY ${HDCORVID_API_OUTPUT}
  COMMENT "API reference (Doxygen) of the SDK headers"
  VERBATIM)
add_custom_target(api_reference ALL DEPENDS ${HDCORVID_API_HTML}/index.html)
