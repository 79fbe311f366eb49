#!/usr/bin/env bash
# Compiles every SDK header alone, and all of them in list order and in reverse order, in
# each mode a host or subscriber author may use: g++ and clang with pedantic warnings as
# errors, clang in MSVC mode (i686-pc-windows-msvc) without exceptions, RTTI or any
# library header beyond the compiler's own freestanding ones, and each of these as C++20.
# Usage: compile_headers.sh INCLUDE_DIR HEADER...
set -uo pipefail
include_dir=$1
shift
headers=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

strict=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only)
# -nostdlibinc drops every system include directory but the compiler's own (stdint.h,
# stddef.h); -nostdinc++ drops the C++ library's.
msvc=(--target=i686-pc-windows-msvc -ffreestanding -fno-exceptions -fno-rtti
  -fno-delayed-template-parsing -nostdlibinc -nostdinc++)
declare -A modes=(
  [g++17]="g++ -std=c++17"
  [g++20]="g++ -std=c++20"
  [clang17]="clang++-14 -std=c++17"
  [clang20]="clang++-14 -std=c++20"
  [mingw17]="i686-w64-mingw32-g++-posix -std=c++17"
  [msvc17]="clang++-14 -std=c++17 ${msvc[*]}"
  [msvc20]="clang++-14 -std=c++20 ${msvc[*]}"
)

# Every public header folder is part of the SDK as a whole.
status=0
for header in "$include_dir"/hdcorvid/*.h "$include_dir"/corvid/*.h; do
  relative=${header#"$include_dir"/}
  if ! printf '%s\n' "${headers[@]}" | grep -qx "$relative"; then
    echo "FAIL: $relative is a public header but not in the SDK list"
    status=1
  fi
done

# An SDK header includes only other SDK headers, so the installed set is complete.
for header in "${headers[@]}"; do
  for included in $(sed -n 's/^#include "\(.*\)"$/\1/p' "$include_dir/$header"); do
    if ! printf '%s\n' "${headers[@]}" | grep -qx "$included"; then
      echo "FAIL: $header includes $included, which is not in the SDK list"
      status=1
    fi
  done
done

for header in "${headers[@]}"; do
  printf '#include "%s"\n' "$header" >"$work/$(echo "$header" | tr / _).cpp"
done
for header in "${headers[@]}"; do printf '#include "%s"\n' "$header"; done >"$work/all_in_order.cpp"
for ((i = ${#headers[@]} - 1; i >= 0; i--)); do printf '#include "%s"\n' "${headers[i]}"; done \
  >"$work/all_reversed.cpp"

compiles=0
for mode in $(printf '%s\n' "${!modes[@]}" | sort); do
  read -r -a compiler <<<"${modes[$mode]}"
  for source in "$work"/*.cpp; do
    compiles=$((compiles + 1))
    if ! output=$("${compiler[@]}" "${strict[@]}" -I "$include_dir" "$source" 2>&1); then
      echo "FAIL [$mode] $(basename "$source" .cpp):"
      echo "$output" | head -n 20
      status=1
    fi
  done
done
echo "$compiles compilations of ${#headers[@]} SDK headers in ${#modes[@]} modes"
exit $status
