#!/usr/bin/env bash
# Compiles every SDK header alone, and all of them in list order and in reverse order, in
# each mode a host or subscriber author may use: g++ and clang with pedantic warnings as
# errors, clang in MSVC mode (i686-pc-windows-msvc) without exceptions, RTTI or any
# library header beyond the compiler's own freestanding ones, each of these as C++11 (the
# headers' minimum) and C++20, and mingw g++ as C++11 and C++17. Below C++11 each header
# must stop with its own message. The Windows modes also compile every header after
# windows.h (mingw's own; in MSVC mode the declarations of tests/sdk/windows_like.h).
# Usage: compile_headers.sh INCLUDE_DIR HEADER...
set -uo pipefail
include_dir=$1
shift
headers=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

strict=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only)
# -nostdlibinc drops every system include directory but the compiler's own (stdint.h,
# stddef.h); -nostdinc++ drops the C++ library's.
msvc=(--target=i686-pc-windows-msvc -ffreestanding -fno-exceptions -fno-rtti
  -fno-delayed-template-parsing -nostdlibinc -nostdinc++)
declare -A modes=(
  [g++11]="g++ -std=c++11"
  [g++17]="g++ -std=c++17"
  [g++20]="g++ -std=c++20"
  [clang11]="clang++-14 -std=c++11"
  [clang17]="clang++-14 -std=c++17"
  [clang20]="clang++-14 -std=c++20"
  [mingw11]="i686-w64-mingw32-g++-posix -std=c++11"
  [mingw17]="i686-w64-mingw32-g++-posix -std=c++17"
  [msvc11]="clang++-14 -std=c++11 ${msvc[*]}"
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

# After windows.h: what a Windows program includes first must not clash with the SDK's own
# declarations of the same functions.
windows_first() {
  local first=$1 header=$2
  printf '#include %s\n#include "%s"\n' "$first" "$header"
}
for header in "${headers[@]}"; do
  windows_first '<windows.h>' "$header" >"$work/mingw_windows_$(echo "$header" | tr / _).cpp"
  windows_first "\"$here/windows_like.h\"" "$header" \
    >"$work/msvc_windows_$(echo "$header" | tr / _).cpp"
done

# One compilation: its failure, if any, into a file of its own. Up to 4 at once.
compile_one() {
  local mode=$1 source=$2 log=$3
  read -r -a compiler <<<"${modes[$mode]}"
  if ! output=$("${compiler[@]}" "${strict[@]}" -I "$include_dir" "$source" 2>&1); then
    { echo "FAIL [$mode] $(basename "$source" .cpp):"; echo "$output" | head -n 20; } >"$log"
  fi
}
mkdir "$work/logs"
compiles=0
for mode in $(printf '%s\n' "${!modes[@]}" | sort); do
  for source in "$work"/*.cpp; do
    case $(basename "$source") in
      mingw_windows_*) [[ $mode == mingw* ]] || continue ;;
      msvc_windows_*) [[ $mode == msvc* ]] || continue ;;
    esac
    compiles=$((compiles + 1))
    while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
    compile_one "$mode" "$source" "$work/logs/$compiles" &
  done
done
wait
if compgen -G "$work/logs/*" >/dev/null; then
  cat "$work"/logs/*
  status=1
fi

# Below the minimum level every header says why; version.h holds macros only, for resource
# scripts and C too.
for header in "${headers[@]}"; do
  [[ $header == hdcorvid/version.h ]] && continue
  for old in "g++ -std=c++03" "clang++-14 -std=c++03 ${msvc[*]}"; do
    read -r -a compiler <<<"$old"
    compiles=$((compiles + 1))
    output=$("${compiler[@]}" -fsyntax-only -I "$include_dir" -x c++ - <<<"#include \"$header\"" 2>&1)
    if [[ $? -eq 0 || $output != *"the hdcorvid SDK headers need C++11 or later"* ]]; then
      echo "FAIL [$old] $header does not stop below C++11 with its message:"
      echo "$output" | head -n 5
      status=1
    fi
  done
done
echo "$compiles compilations of ${#headers[@]} SDK headers in ${#modes[@]} modes"
exit $status
