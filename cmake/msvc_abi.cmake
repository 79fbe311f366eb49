# Freestanding Windows programs for the MSVC ABI, built beside the mingw build with clang in
# MSVC mode and lld-link: the module as hosts and subscriber modules built with Microsoft's
# compiler see it. There is no C runtime and no Windows SDK: a program brings its own entry
# point, the memcpy/memset/memmove/memcmp the compiler may call, _purecall when a class of
# it has pure virtual functions, no dynamic initialisers, and import libraries for the
# system functions it calls.
#
# hdcorvid_add_msvc_import_library(NAME DEF def_file)
#   NAME.lib in the current binary directory, made by `llvm-dlltool -m i386 -k` from a .def
#   file that lists decorated __stdcall names (LIBRARY KERNEL32.dll, EXPORTS GetStdHandle@4),
#   and a target NAME for it, to name in LIBS.
#
# hdcorvid_add_msvc_program(NAME
#                           SOURCES source...
#                           [DLL]
#                           [EXPORTS symbol...]
#                           [ENTRY symbol]
#                           [INCLUDE_DIRECTORIES dir...]
#                           [DEFINITIONS name[=value]...]
#                           [COMPILE_OPTIONS option...]
#                           [LIBS library...]
#                           [LINK_OPTIONS option...])
#   NAME.exe in the runtime output directory (the build directory's top, beside
#   hdcorvid.dll), and a target NAME built by default, whose property HDCORVID_PROGRAM holds
#   the path of NAME.exe (or NAME.dll).
#   SOURCES              C++ files, relative to the current source directory or absolute.
#   DLL                  NAME.dll instead (lld-link /dll; it also writes NAME.lib beside it).
#   EXPORTS              names the DLL exports (/export:symbol: an undecorated name finds its
#                        __stdcall function).
#   ENTRY                the entry point, an extern "C" function (default: Start).
#   INCLUDE_DIRECTORIES  -I directories; the compiler's own freestanding headers (stdint.h,
#                        stddef.h) are always there, no system or C++ library header is.
#   DEFINITIONS          -D definitions.
#   COMPILE_OPTIONS      added after the fixed ones: clang++ --target=i686-pc-windows-msvc
#                        -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
#                        -fno-delayed-template-parsing -nostdlibinc -Wall -Wextra -O2.
#   LIBS                 import libraries: targets of hdcorvid_add_msvc_import_library,
#                        hdcorvid_import_libraries (its hdcorvid.lib), or paths of .lib files.
#   LINK_OPTIONS         added to lld-link's (/debug writes NAME.pdb beside the program).
#   Linked with lld-link /entry:ENTRY /subsystem:console /nodefaultlib.
include_guard(GLOBAL)

find_program(HDCORVID_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(HDCORVID_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(HDCORVID_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

function(hdcorvid_add_msvc_import_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF" "")
  if(NOT arg_DEF)
    message(FATAL_ERROR "hdcorvid_add_msvc_import_library(${name}): DEF is required")
  endif()
  get_filename_component(def ${arg_DEF} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(library ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${library}
                     COMMAND ${HDCORVID_LLVM_DLLTOOL} -m i386 -k -d ${def} -l ${library}
                     DEPENDS ${def}
                     COMMENT "MSVC import library ${name}.lib"
                     VERBATIM)
  add_custom_target(${name} DEPENDS ${library})
  set_target_properties(${name} PROPERTIES HDCORVID_MSVC_IMPORT_LIBRARY ${library})
endfunction()

# The path of an import library named in LIBS, and the target that makes it (if any).
function(hdcorvid_resolve_msvc_library library out_path out_target)
  if(TARGET ${library})
    get_target_property(path ${library} HDCORVID_MSVC_IMPORT_LIBRARY)
    if(NOT path)
      message(FATAL_ERROR "${library} is not an MSVC import library target")
    endif()
    set(${out_path} ${path} PARENT_SCOPE)
    set(${out_target} ${library} PARENT_SCOPE)
  else()
    get_filename_component(path ${library} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(${out_path} ${path} PARENT_SCOPE)
    set(${out_target} "" PARENT_SCOPE)
  endif()
endfunction()

function(hdcorvid_add_msvc_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DLL" "ENTRY"
                        "SOURCES;EXPORTS;INCLUDE_DIRECTORIES;DEFINITIONS;COMPILE_OPTIONS;LIBS;LINK_OPTIONS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "hdcorvid_add_msvc_program(${name}): SOURCES is required")
  endif()
  if(NOT arg_ENTRY)
    set(arg_ENTRY Start)
  endif()
  set(output_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT output_dir)
    set(output_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(program ${output_dir}/${name}.exe)
  set(kind_options)
  if(arg_DLL)
    set(program ${output_dir}/${name}.dll)
    set(kind_options /dll)
  endif()
  foreach(export IN LISTS arg_EXPORTS)
    list(APPEND kind_options /export:${export})
  endforeach()
  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)

  set(flags --target=i686-pc-windows-msvc -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
            -fno-delayed-template-parsing -nostdlibinc -Wall -Wextra -O2)
  foreach(directory IN LISTS arg_INCLUDE_DIRECTORIES)
    get_filename_component(directory ${directory} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND flags -I${directory})
  endforeach()
  foreach(definition IN LISTS arg_DEFINITIONS)
    list(APPEND flags -D${definition})
  endforeach()
  list(APPEND flags ${arg_COMPILE_OPTIONS})

  # One object per source; header dependencies through the compiler's depfile.
  set(objects)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    string(REGEX REPLACE "[/.]" "_" stem "${relative}")
    set(object ${object_dir}/${stem}.obj)
    add_custom_command(OUTPUT ${object}
                       COMMAND ${HDCORVID_CLANGXX} ${flags} -MD -MF ${object}.d -c ${source}
                               -o ${object}
                       DEPENDS ${source}
                       DEPFILE ${object}.d
                       COMMENT "MSVC-ABI object ${name}: ${relative}"
                       VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(libraries)
  set(library_targets)
  foreach(library IN LISTS arg_LIBS)
    hdcorvid_resolve_msvc_library(${library} path target)
    list(APPEND libraries ${path})
    if(target)
      list(APPEND library_targets ${target})
    endif()
  endforeach()

  add_custom_command(OUTPUT ${program}
                     COMMAND ${HDCORVID_LLD_LINK} /entry:${arg_ENTRY} /subsystem:console
                             /nodefaultlib ${kind_options} ${arg_LINK_OPTIONS} /out:${program}
                             ${objects} ${libraries}
                     DEPENDS ${objects} ${libraries} ${library_targets}
                     COMMENT "MSVC-ABI program ${name}"
                     VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})
  if(library_targets)
    add_dependencies(${name} ${library_targets})
  endif()
  set_target_properties(${name} PROPERTIES HDCORVID_PROGRAM ${program})
endfunction()
