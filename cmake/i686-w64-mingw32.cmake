# Cross build of the 32-bit Windows module with the posix-thread mingw-w64 compiler: the
# toolchain file the package ships for its users, and wine to run what the build made.
include(${CMAKE_CURRENT_LIST_DIR}/sdk/i686-w64-mingw32.cmake)
# Tests and tools run under wine with a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
