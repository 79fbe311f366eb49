#!/usr/bin/env bash
# Installs what the build and the tests need on Debian, only what is missing:
# cmake, ninja, the native and the i686 mingw-w64 compilers, 32-bit wine, GoogleTest sources,
# Google Benchmark for the native benchmark program, clang with its sanitizer and libFuzzer
# runtimes for the fuzzer, and clang-14, lld-14 and llvm-14 (llvm-dlltool) for the import
# library hdcorvid.lib and the MSVC-ABI test programs, zip for the package, xmllint
# (libxml2-utils) that checks the workbench's JUnit reports, doxygen for the API reference and
# chromium, which opens it in a test.
set -euo pipefail

packages=(cmake ninja-build g++ googletest libbenchmark-dev clang libclang-rt-14-dev zip libxml2-utils
  clang-14 lld-14 llvm-14 g++-mingw-w64-i686-posix wine wine32:i386 doxygen chromium)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
