#!/usr/bin/env bash
# Installs the package into a prefix of its own, packs it with cpack, checks that both hold
# exactly the expected files, then unpacks the zip into an empty folder and uses it as a user
# would: the unpacked files are the installed ones, every relative link of every shipped
# Markdown file resolves inside it, its examples/ builds with its own toolchain file against
# it alone, the example host runs under wine, bin/hostsim.exe runs the showcase, it and
# bin/hdcorvid-workbench.exe run the workbench on the example subscriber module with every
# other examples/scenarios/*.txt, the CI example script writes a clean JUnit report, and a C
# host links the DLL, in MSVC mode (clang, lld-link) and with mingw.
# Usage: package_examples.sh BUILD_DIR SOURCE_DIR VERSION WINE_RUN HEADER...
set -euo pipefail
build=$1 source=$2 version=$3 wine_run=$4
shift 4
headers=("$@")

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

expected() {
  printf '%s\n' README.md LICENSE CHANGELOG.md \
    bin/hdcorvid.dll bin/hdcorvid.dll.debug bin/hostsim.exe bin/hostsim.exe.debug \
    bin/hdcorvid-recorder.dll bin/hdcorvid-recorder.dll.debug \
    bin/hdcorvid-workbench.exe bin/hdcorvid-workbench.exe.debug \
    lib/hdcorvid.lib lib/libhdcorvid.dll.a \
    lib/cmake/hdcorvid/hdcorvidConfig.cmake lib/cmake/hdcorvid/hdcorvidConfigVersion.cmake \
    cmake/i686-w64-mingw32.cmake docs/design.md docs/scenario-format.md \
    examples/scenarios/showcase.txt
  printf 'include/%s\n' "${headers[@]}"
  (cd "$source" && find examples -type f)
  (cd "$build/api/html" && find . -type f | sed 's|^\./|docs/api/|')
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

# Every relative link target [text](target) of the Markdown files under a folder must exist
# inside that folder; an anchor (#...) is cut off, web links and pure anchors are left alone.
check_links() {
  local top=$1 failed=0 file target path
  top=$(realpath "$top")
  while IFS= read -r file; do
    while IFS= read -r target; do
      target=${target%%#*}
      [ -n "$target" ] || continue
      case $target in http://* | https://* | mailto:*) continue ;; esac
      path=$(realpath -m "$(dirname "$file")/$target")
      if [ ! -e "$path" ] || [[ "$path" != "$top"/* ]]; then
        echo "FAIL: ${file#"$top"/} links $target, which is not in the package"
        failed=1
      fi
    done < <(grep -o '\]([^)]*)' "$file" | sed 's/^](//; s/)$//; s/ .*//')
  done < <(find "$top" -name '*.md')
  [ "$failed" -eq 0 ] || return 1
  echo "every relative link of the $(find "$top" -name '*.md' | wc -l) Markdown files resolves inside the package"
}

# Runs a program under wine in a folder; its output without msvcrt's CR.
run_in() {
  local dir=$1
  shift
  (cd "$dir" && "$wine_run" "$@" | tr -d '\r')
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

echo "== the unpacked zip"
unpacked=$work/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
diff -r "$prefix" "$unpacked" || { echo "FAIL: the zip's files differ from the installed ones"; exit 1; }
echo "the unpacked zip holds the installed files"
check_links "$unpacked"

echo "== examples from the unpacked zip"
cmake -S "$unpacked/examples" -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$unpacked/cmake/i686-w64-mingw32.cmake" -DCMAKE_PREFIX_PATH="$unpacked" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra" >"$work/examples-configure.log" ||
  { cat "$work/examples-configure.log"; exit 1; }
cmake --build "$work/examples" 2>&1 | tee "$work/examples-build.log"
if grep -q 'warning:' "$work/examples-build.log"; then
  echo "FAIL: the examples build with warnings"
  exit 1
fi

cp "$unpacked/bin/hdcorvid.dll" "$work/examples/"
status=0
output=$(run_in "$work/examples" ./example_host.exe) || status=$?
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

echo "== bin/hostsim.exe and bin/hdcorvid-workbench.exe of the unpacked zip"
# The scenarios and the module by paths relative to the current directory; hdcorvid.dll is
# the one beside the program. The showcase's subscribers are built in, the others' come from
# the example module, run by hostsim and by the workbench of its own.
run_zip_program() {
  local program=$1 name=$2
  shift 2
  local status=0 output
  output=$(run_in "$work/examples" "$unpacked/bin/$program" "$@") || status=$?
  echo "$output" | grep -E '^(hdcorvid workbench|Subscribers called|PROBLEM|Result|Module)' || true
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $program exited with $status on $name"
    exit 1
  fi
  grep -qF 'unpacked\bin\hdcorvid.dll' <<<"$output" || { echo "FAIL: not the zip's DLL on $name"; exit 1; }
}
for scenario in "$unpacked"/examples/scenarios/*.txt; do
  name=$(basename "$scenario")
  arguments=(--scenario "../unpacked/examples/scenarios/$name")
  if [ "$name" = showcase.txt ]; then
    run_zip_program hostsim.exe "$name" "${arguments[@]}"
  else
    arguments+=(--subscriber-module leaf_subscribers.dll)
    run_zip_program hostsim.exe "$name" "${arguments[@]}"
    run_zip_program hdcorvid-workbench.exe "$name" "${arguments[@]}"
  fi
done
echo "hostsim and hdcorvid-workbench ran every scenario of the unpacked zip"

echo "== examples/ci/workbench-ci.sh of the unpacked zip"
ci_status=0
(cd "$work/examples" && HDCORVID_WINE=$wine_run bash "$unpacked/examples/ci/workbench-ci.sh" \
  leaf_subscribers.dll ../unpacked/examples/scenarios/readings.txt ci-report.xml) \
  >"$work/ci.log" 2>&1 || ci_status=$?
tr -d '\r' <"$work/ci.log" | grep -E '^(Seed|Result|JUnit report|workbench:)' || true
if [ "$ci_status" -ne 0 ] || ! grep -q '<testsuite name="readings" tests="[0-9]*" failures="0">' \
  "$work/examples/ci-report.xml"; then
  echo "FAIL: the CI example exited with $ci_status or wrote no clean report"
  exit 1
fi
echo "the CI example ran clean and wrote its JUnit report"

echo "== a C host linking the DLL"
# toolchain file | import library the package must choose
c_hosts=(
  "$source/tests/package/c_host/clang-msvc-i686.cmake|hdcorvid.lib"
  "$unpacked/cmake/i686-w64-mingw32.cmake|libhdcorvid.dll.a"
)
for entry in "${c_hosts[@]}"; do
  toolchain=${entry%%|*} library=${entry##*|}
  dir=$work/c_host-${library%%.*}
  cmake -S "$source/tests/package/c_host" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$unpacked" \
    -DCMAKE_C_FLAGS="-Wall -Wextra" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  grep -qxF -- "-- hdcorvid import library: $unpacked/lib/$library" "$dir.configure.log" ||
    { echo "FAIL: $(basename "$toolchain") did not get lib/$library:"; grep 'import library' "$dir.configure.log"; exit 1; }
  cmake --build "$dir" 2>&1 | tee "$dir.build.log"
  if grep -q 'warning:' "$dir.build.log"; then
    echo "FAIL: the C host builds with warnings ($(basename "$toolchain"))"
    exit 1
  fi
  cp "$unpacked/bin/hdcorvid.dll" "$dir/"
  status=0
  run_in "$dir" ./c_host.exe || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: the C host with lib/$library exited with $status"; exit 1; }
  echo "the C host linked through lib/$library ran as expected"
done
