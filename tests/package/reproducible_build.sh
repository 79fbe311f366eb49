#!/usr/bin/env bash
# Builds the shipped files once more from this source tree, in a folder of another name and
# path length than BUILD_DIR: only what the package holds that is built (hdcorvid.dll,
# hdcorvid-recorder.dll, hostsim.exe, hdcorvid-workbench.exe, their .debug files, both import
# libraries, the API reference), and packs the zip there and from BUILD_DIR. Every one must be
# byte-identical between the two folders. Prints size and SHA-256 of each.
# Usage: reproducible_build.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE VERSION
set -euo pipefail
build=$1 source=$2 toolchain=$3 version=$4

work=$build/reproducible
rm -rf "$work"
mkdir -p "$work"
second=$work/second-build-folder
built=(hdcorvid.dll hdcorvid.dll.debug hostsim.exe hostsim.exe.debug hdcorvid-workbench.exe
  hdcorvid-workbench.exe.debug hdcorvid-recorder.dll hdcorvid-recorder.dll.debug hdcorvid.lib
  libhdcorvid.dll.a)
zip=hdcorvid-$version-win32.zip
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

started=$SECONDS
cmake -S "$source" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF >"$second.configure.log" 2>&1 ||
  { cat "$second.configure.log"; exit 1; }
cmake --build "$second" -j "$jobs" --target hdcorvid hdcorvid-recorder hostsim hdcorvid_workbench \
  api_reference >"$second.build.log" 2>&1 ||
  { tail -30 "$second.build.log"; exit 1; }
(cd "$second" && cpack -G ZIP >"$second.cpack.log" 2>&1) || { cat "$second.cpack.log"; exit 1; }
# The build's own zip, packed beside the work rather than into the build folder.
first=$work/first-build-zip
(cd "$build" && cpack -G ZIP -B "$first" >"$first.cpack.log" 2>&1) || { cat "$first.cpack.log"; exit 1; }
echo "a second build and two packs took $((SECONDS - started)) s"

status=0
compare() {
  printf '%-28s %9s bytes  %s\n' "$(basename "$1")" "$(stat -c %s "$1")" \
    "$(sha256sum "$1" | cut -d' ' -f1)"
  if ! cmp -s "$1" "$2"; then
    echo "FAIL: $(basename "$1") differs between $build and $second: $(cmp "$1" "$2" || true)"
    status=1
  fi
}
for file in "${built[@]}"; do compare "$build/$file" "$second/$file"; done
if diff -r "$build/api/html" "$second/api/html" >/dev/null; then
  echo "api/html: $(find "$build/api/html" -type f | wc -l) files, the same in both folders"
else
  echo "FAIL: the API reference differs between $build and $second:"
  diff -rq "$build/api/html" "$second/api/html" | head -n 10
  status=1
fi
compare "$first/$zip" "$second/$zip"
[ "$status" -eq 0 ] && echo "both build folders gave the same bytes"
exit $status
