#!/usr/bin/env bash
# Runs a host that installs no runtime-check handler and expects the module's report to end
# it: the step it was in printed, "survived" never, and wine's exit code for an unhandled
# exception 0x42849FD0 (its low byte, 208).
# Usage: expect_unhandled_report.sh EMULATOR PROGRAM ARGUMENT...
set -uo pipefail
emulator=$1
shift
# No debugger for the unhandled exception, as on a machine without one: wine's winedbg, when it
# attaches, ends the process itself and now and then with exit code 0 (measured: 1 run in 30).
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winedbg.exe=d"
output=$("$emulator" "$@" 2>&1 </dev/null)
status=$?
# The host's own lines and wine's one-line verdict; winedbg's dump is left out.
grep -E '^(step: |survived|FAIL|wine: )' <<<"$output"
fail=0
grep -q '^step: ' <<<"$output" || { echo "FAIL: the host did not reach its step"; fail=1; }
if ! grep -qi 'unhandled exception 0x42849fd0' <<<"$output"; then
  echo "FAIL: wine reported no unhandled exception 0x42849fd0"
  fail=1
fi
if grep -q '^survived' <<<"$output"; then
  echo "FAIL: the host survived a runtime-check report without a handler"
  fail=1
fi
if [[ $status -ne 208 ]]; then
  echo "FAIL: exit code $status, expected 208 (unhandled exception 0x42849fd0)"
  fail=1
fi
[[ $fail -eq 0 ]] && echo "the report ended the host (exit code $status)"
exit $fail
