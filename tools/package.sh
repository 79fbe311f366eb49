#!/usr/bin/env bash
# Makes the release package: installs what is missing, builds the win32 preset (hdcorvid.dll,
# its import libraries, hdcorvid-recorder.dll, hostsim.exe and hdcorvid-workbench.exe, stripped,
# their .debug files beside them, the API reference) and writes build/win32/hdcorvid-<version>-win32.zip with cpack; prints the
# zip's path. The zip is
# reproducible: the same commit gives the same bytes (entries of the commit's time).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tools/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target hdcorvid hdcorvid-recorder hostsim \
  hdcorvid_workbench api_reference
build=$root/build/win32
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/hdcorvid-$version-win32.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP >"$build/cpack.log") || { cat "$build/cpack.log"; exit 1; }
[ -f "$zip" ] || { echo "no $zip; see $build/cpack.log" >&2; exit 1; }
echo "$zip"
