# CMake toolchain file for building 32-bit Windows hosts and subscriber modules against the
# hdcorvid package with mingw-w64 on Linux (Debian: g++-mingw-w64-i686-posix):
#   cmake -S SRC -B BUILD -DCMAKE_TOOLCHAIN_FILE=PACKAGE/cmake/i686-w64-mingw32.cmake \
#         -DCMAKE_PREFIX_PATH=PACKAGE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
