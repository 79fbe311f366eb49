#!/usr/bin/env bash
# Measures, on one core (taskset -c 0) under wine, the workbench's deliveries per second for
# the correct example module: the plain deliveries of examples/scenarios/readings.txt (its
# messages --repeat times over, in one process) and the deliveries a --fuzz run generates from
# it (generation, the text of its own, the supervised run over it), each from the start of the
# command to its end. Prints both figures and their ratio (see docs/performance.md).
#
# Usage: tools/fuzz_rate.sh [COUNT]   COUNT deliveries of each kind (20000)
# Environment: HDCORVID_WIN32_BUILD, the Windows build (build/win32), built with its targets
# hdcorvid_workbench and leaf_subscribers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
count=${1:-20000}
build=${HDCORVID_WIN32_BUILD:-$root/build/win32}
source tools/wine-env.sh
start_wine
trap stop_wine EXIT
workbench=("$build/hdcorvid-workbench.exe" --subscriber-module
  "$build/tests/workbench/leaf_subscribers.dll" --scenario examples/scenarios/readings.txt
  --seed 1)
findings=$(mktemp -d)
trap 'rm -rf "$findings" "$findings.out"; stop_wine' EXIT

# The wall-clock seconds of the command, its output into a file: under wine, writes to
# /dev/null cost several times the run's own time.
seconds() {
  local start end
  start=$(date +%s.%N)
  taskset -c 0 wine "$@" >"$findings.out" 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

messages=$(grep -c '^message ' examples/scenarios/readings.txt)
repeat=$((count / messages))
plain=$(seconds "${workbench[@]}" --in-process --repeat "$repeat")
generated=$(seconds "${workbench[@]}" --fuzz "$count" --findings "$findings")
plain_rate=$(echo "$messages * $repeat / $plain" | bc -l)
generated_rate=$(echo "$count / $generated" | bc -l)
printf 'plain deliveries: %d in %.2f s, %.0f per second\n' $((messages * repeat)) "$plain" "$plain_rate"
printf 'generated deliveries: %d in %.2f s, %.0f per second\n' "$count" "$generated" "$generated_rate"
printf 'generated over plain: %.2f\n' "$(echo "$generated_rate / $plain_rate" | bc -l)"
