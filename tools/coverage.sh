#!/usr/bin/env bash
# Line and branch coverage of the module's own code by the CTest tests of the linux preset,
# built with gcov instrumentation in build/coverage. A report, not a gate: no threshold is
# checked; the exit code is the tests' (0 when they passed). The per-file report is left in
# build/coverage/coverage.txt and build/coverage/coverage.json.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# gcovr from Debian, only when it is missing.
if ! dpkg-query -W -f='${Status}' gcovr 2>/dev/null | grep -q '^install ok installed$'; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: gcovr"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends gcovr
fi

build=build/coverage
jobs=$(nproc)
# Atomic counter updates: several tests run deliveries on many threads at once.
flags="--coverage -fprofile-update=atomic -O0"
echo "== build coverage"
cmake --preset linux -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
  -DCMAKE_MODULE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build" -j "$jobs"

# Counts of earlier runs would add up with this one's.
find "$build" -name '*.gcda' -delete
echo "== test coverage"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure || status=1

# Branches that exist only for exception propagation, and those gcc marks unreachable,
# would drown the decisions the code makes. CMake's compiler checks are left out.
folders=(module bridge access wrappers zel include)
filters=()
for folder in "${folders[@]}"; do filters+=(--filter "$root/$folder/"); done
echo "== coverage (gcovr)"
gcovr --root "$root" --object-directory "$build" "${filters[@]}" \
  --exclude-directories "$root/$build/CMakeFiles/[0-9]" \
  --exclude-throw-branches --exclude-unreachable-branches -j "$jobs" \
  --json "$build/coverage.json" --json-summary "$build/coverage-summary.json"
{
  gcovr --add-tracefile "$build/coverage.json"
  gcovr --add-tracefile "$build/coverage.json" --branches
} >"$build/coverage.txt"

python3 - "$build/coverage-summary.json" "${folders[@]}" <<'EOF'
import json, sys

summary = json.load(open(sys.argv[1]))
folders = sys.argv[2:]
counts = {folder: [0, 0, 0, 0] for folder in folders}
for entry in summary["files"]:
    folder = entry["filename"].split("/", 1)[0]
    if folder in counts:
        c = counts[folder]
        c[0] += entry["line_covered"]
        c[1] += entry["line_total"]
        c[2] += entry["branch_covered"]
        c[3] += entry["branch_total"]
counts["total"] = [sum(c[i] for c in counts.values()) for i in range(4)]

def cell(covered, total):
    percent = 100.0 * covered / total if total else 100.0
    return f"{covered:>5}/{total:<5} {percent:5.1f}%"

print(f"{'folder':<10} {'lines':<18} {'branches':<18}")
for folder, c in counts.items():
    print(f"{folder + ('' if folder == 'total' else '/'):<10} {cell(c[0], c[1]):<18} {cell(c[2], c[3]):<18}")
EOF
echo "per file: $build/coverage.txt"
exit $status
