# clang++ in MSVC mode for 32-bit Windows: what a Visual Studio configure of a C++ project
# (-A Win32) finds, as far as it can be had here. Neither Microsoft's C++ library nor a
# Windows SDK is here, so it configures but cannot link: the compiler check is skipped.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
find_program(HDCORVID_TEST_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${HDCORVID_TEST_CLANGXX})
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_WORKS ON)
