#!/usr/bin/env bash
# The workbench as a CI job's step: runs bin/hdcorvid-workbench.exe of this package on a
# subscriber module over a scenario, with the deliveries from several threads, repeated, the
# module loaded and freed several times and warnings taken as problems; writes the JUnit report
# for the CI system to show and ends with the workbench's exit code: 0 nothing found, 1 a
# PROBLEM line (each a failure in the report), 2 the run could not be made.
#
# Usage, from the package's top folder:
#   bash examples/ci/workbench-ci.sh MODULE SCENARIO [REPORT [WORKBENCH OPTION...]]
# REPORT is workbench-junit.xml by default. Every run prints its seed ("Seed: N"); to ask for
# the run of a failed job again, set HDCORVID_SEED=N. On Linux the workbench runs under wine
# (HDCORVID_WINE names another way to run it); on Windows run the script with Git Bash.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 MODULE SCENARIO [REPORT [WORKBENCH OPTION...]]" >&2
  exit 2
fi
module=$1 scenario=$2 report=${3:-workbench-junit.xml}
shift $(($# < 3 ? $# : 3))

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
workbench=$top/bin/hdcorvid-workbench.exe
run=()
case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*) ;;
  *) run=("${HDCORVID_WINE:-wine}") ;;
esac
seed=()
[ -n "${HDCORVID_SEED:-}" ] && seed=(--seed "$HDCORVID_SEED")

"${run[@]}" "$workbench" --subscriber-module "$module" --scenario "$scenario" \
  --threads 4 --repeat 3 --reload 3 --strict --junit "$report" "${seed[@]}" "$@"
status=$?
case $status in
  0) echo "workbench: nothing found; the report is $report" ;;
  1) echo "workbench: problems found, each a failure in $report" ;;
  *) echo "workbench: the run could not be made (exit status $status)" ;;
esac
exit $status
