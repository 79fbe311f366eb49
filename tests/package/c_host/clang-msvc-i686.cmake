# clang in MSVC mode for 32-bit Windows with lld-link, freestanding: no C runtime and no
# Windows SDK here, so programs bring their own entry point (Start) and link nothing by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
find_program(HDCORVID_TEST_CLANG NAMES clang-14 clang REQUIRED)
set(CMAKE_C_COMPILER ${HDCORVID_TEST_CLANG})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
# The compiler check would link a program against the C runtime, which is not here.
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:Start")
