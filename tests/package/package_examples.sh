#!/usr/bin/env bash
# Installs the package into a prefix of its own, packs it with cpack, checks that both hold
# exactly the expected files, then configures and builds examples/ against the prefix alone,
# runs the example host under wine, and runs the workbench from the unpacked zip (its bin/
# alone) on the example subscriber module and examples/scenarios/*.txt.
# Usage: package_examples.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE VERSION WINE_RUN HEADER...
set -euo pipefail
build=$1 source=$2 toolchain=$3 version=$4 wine_run=$5
shift 5
headers=("$@")

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

expected() {
  printf '%s\n' bin/hdcorvid.dll bin/hostsim.exe lib/hdcorvid.lib lib/libhdcorvid.dll.a \
    lib/cmake/hdcorvid/hdcorvidConfig.cmake lib/cmake/hdcorvid/hdcorvidConfigVersion.cmake \
    share/doc/hdcorvid/README.md share/doc/hdcorvid/design.md \
    share/doc/hdcorvid/scenario-format.md
  printf 'include/%s\n' "${headers[@]}"
}

# Compares a list of files with the expected one; prints both differences.
same_files() {
  local what=$1 actual=$2
  if ! diff <(expected | sort) <(sort <<<"$actual") >"$work/$what.diff"; then
    echo "FAIL: $what does not hold exactly the expected files (< missing, > extra):"
    grep '^[<>]' "$work/$what.diff"
    return 1
  fi
  echo "$what holds exactly the $(expected | wc -l) expected files"
}

echo "== install"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
same_files "install prefix" "$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||')"

echo "== cpack"
(cd "$build" && cpack -G ZIP -B "$work/cpack" >"$work/cpack.log")
zip=$work/cpack/hdcorvid-$version-win32.zip
[ -f "$zip" ] || { echo "FAIL: no $zip"; ls "$work/cpack"; exit 1; }
listing=$(cmake -E tar tf "$zip" | grep -v '/$')
echo "$listing" | sed 's/^/  /'
same_files "$(basename "$zip")" "$listing"

echo "== examples"
cmake -S "$source/examples" -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra" >"$work/examples-configure.log" ||
  { cat "$work/examples-configure.log"; exit 1; }
cmake --build "$work/examples" 2>&1 | tee "$work/examples-build.log"
if grep -q 'warning:' "$work/examples-build.log"; then
  echo "FAIL: the examples build with warnings"
  exit 1
fi

cp "$prefix/bin/hdcorvid.dll" "$work/examples/"
status=0
# msvcrt's text-mode stdout ends lines with CR LF.
output=$(cd "$work/examples" && "$wine_run" ./example_host.exe | tr -d '\r') || status=$?
echo "$output"
if [ "$status" -ne 0 ]; then
  echo "FAIL: example_host exited with $status"
  exit 1
fi
for line in "subscriber: message 0x21/1, Celsius = 31" "host: delivered Celsius = 31, processing result 1" \
  "host: allocator balanced, every reference released, module can unload"; do
  grep -qxF "$line" <<<"$output" || { echo "FAIL: no line \"$line\""; exit 1; }
done
echo "example_host ran as expected"

echo "== the workbench from the unpacked zip"
unpacked=$work/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
for scenario in "$source"/examples/scenarios/*.txt; do
  status=0
  # The module by a path relative to the current directory; hdcorvid.dll is the one beside
  # hostsim.exe.
  output=$(cd "$work/examples" && "$wine_run" "$unpacked/bin/hostsim.exe" \
    --subscriber-module leaf_subscribers.dll --scenario "$scenario" | tr -d '\r') || status=$?
  echo "$output" | grep -E '^(hdcorvid workbench|Subscribers called|PROBLEM|Result)'
  if [ "$status" -ne 0 ]; then
    echo "FAIL: the workbench exited with $status on $(basename "$scenario")"
    exit 1
  fi
  for line in 'unpacked\bin\hdcorvid.dll' "Result: no problem found"; do
    grep -qF "$line" <<<"$output" || { echo "FAIL: no \"$line\" on $(basename "$scenario")"; exit 1; }
  done
done
echo "the workbench ran from the unpacked zip"
