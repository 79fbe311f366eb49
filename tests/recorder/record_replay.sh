#!/usr/bin/env bash
# Runs a scenario through the recorder and replays what it recorded:
#   record_replay.sh RUNNER HOSTSIM MODULE RECORDER SCENARIO WORK
# RUNNER is the emulator (wine) or "-"; standard error (wine's own lines) is left out. The scenario's output through the recorder, recording
# off and on, must be the module's alone but for the line naming what was loaded. The
# recording, with the scenario's subscribers, must replay: each subscriber reads what it read
# live (the same step lines) and Corvid receives the recorded result (its expect lines).
set -euo pipefail
runner=$1 hostsim=$2 module=$3 recorder=$4 scenario=$5 work=$6
run() { if [ "$runner" = - ]; then "$@"; else "$runner" "$@"; fi; }

rm -rf "$work" && mkdir -p "$work"
scenario_copy=$work/scenario.txt
cp "$scenario" "$scenario_copy"
run "$hostsim" "$module" --scenario "$scenario_copy" >"$work/alone.txt" 2>"$work/alone.err"
run "$hostsim" "$recorder" --scenario "$scenario_copy" >"$work/off.txt" 2>"$work/off.err"
HDCORVID_RECORD=$work/recorded.txt run "$hostsim" "$recorder" --scenario "$scenario_copy" \
  >"$work/on.txt" 2>"$work/on.err"

same_but_loading() {
  if ! diff <(tail -n +2 "$1") <(tail -n +2 "$2") >"$work/diff.txt"; then
    echo "FAIL: $2 differs from $1:"; cat "$work/diff.txt"; exit 1
  fi
}
same_but_loading "$work/alone.txt" "$work/off.txt"
same_but_loading "$work/alone.txt" "$work/on.txt"
[ -s "$work/recorded.txt" ] || { echo "FAIL: nothing recorded"; exit 1; }
head -n 1 "$work/recorded.txt" | grep -qx 'recording 1' || { echo "FAIL: no version line"; exit 1; }

# The replay: the recorded deliveries to the scenario's own subscriber blocks.
{
  cat "$work/recorded.txt"
  awk '/^[ \t]*(struct|message|resolve|run)([ \t]|$)/ { inside = 0 }
       /^[ \t]*subscriber([ \t]|$)/ { inside = 1 }
       inside' "$scenario_copy"
} >"$work/replay.txt"
status=0
run "$hostsim" "$module" --scenario "$work/replay.txt" >"$work/replayed.txt" 2>"$work/replayed.err" || status=$?
if [ "$status" != 0 ] || grep -q 'PROBLEM' "$work/replayed.txt"; then
  echo "FAIL: the replay gave exit code $status:"; grep 'PROBLEM' "$work/replayed.txt" || cat "$work/replayed.err"
  exit 1
fi
# What each subscriber did, delivery by delivery, and what Corvid received. The node an item
# shows is the simulated Corvid's own name, which no module reads: a recording names it anew.
steps() { grep -E '^  [^ ]+: |^Subscribers called: ' "$1" | sed -E 's/ showing "[^"]*"(\r)?$//'; }
if ! diff <(steps "$work/on.txt") <(steps "$work/replayed.txt") >"$work/diff.txt"; then
  echo "FAIL: the replay's subscribers did otherwise than live:"; cat "$work/diff.txt"; exit 1
fi
echo "recorded $(grep -c '^message ' "$work/recorded.txt") deliveries; the replay's $(steps "$work/replayed.txt" | wc -l) step lines are the live run's"
