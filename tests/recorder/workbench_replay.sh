#!/usr/bin/env bash
# Records a scenario's deliveries through the recorder under the workbench and replays them:
#   workbench_replay.sh RUNNER WORKBENCH HOSTSIM MODULE RECORDER SUBSCRIBERS SCENARIO WORK
# RUNNER is the emulator (wine) or "-". The live run goes through the recorder in one process;
# the replay (--messages, --expect-recorded) through the module alone must show each subscriber
# making the same calls with the same results (--trace-view), and exit 0; so must a live run
# from 4 Corvid threads, delivery for delivery. A recording whose
# result differs is reported under --expect-recorded only; hostsim hands both options over.
set -euo pipefail
runner=$1 workbench=$2 hostsim=$3 module=$4 recorder=$5 subscribers=$6 scenario=$7 work=$8
run() { if [ "$runner" = - ]; then "$@"; else "$runner" "$@"; fi; }
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work"
cp "$scenario" "$work/scenario.txt"
common=(--subscriber-module "$subscribers" --scenario "$work/scenario.txt" --trace-view)
HDCORVID_RECORD=$work/recorded.txt run "$workbench" --hdcorvid-module "$recorder" "${common[@]}" \
  --in-process >"$work/live.txt" 2>"$work/live.err" || fail "the live run: $(tail -5 "$work/live.txt")"
[ -s "$work/recorded.txt" ] || fail "nothing recorded"
run "$workbench" --hdcorvid-module "$module" "${common[@]}" --messages "$work/recorded.txt" \
  --expect-recorded >"$work/replayed.txt" 2>"$work/replayed.err" ||
  fail "the replay: $(grep PROBLEM "$work/replayed.txt" || cat "$work/replayed.err")"

# Each subscriber's calls and their results; the time a call took differs from run to run.
calls() { grep -E '^  [^ ]+: ' "$1" | grep -v ' took '; }
[ -n "$(calls "$work/live.txt")" ] || fail "the live run shows no calls"
diff <(calls "$work/live.txt") <(calls "$work/replayed.txt") >"$work/diff.txt" ||
  fail "the replay's calls differ from the live run's: $(cat "$work/diff.txt")"

# The workbench's checks on the replayed deliveries from several Corvid threads at once.
run "$workbench" --hdcorvid-module "$module" "${common[@]}" --messages "$work/recorded.txt" \
  --expect-recorded --threads 3 --repeat 2 >"$work/threads.txt" 2>&1 ||
  fail "the replay from 3 threads: $(grep PROBLEM "$work/threads.txt" || tail -3 "$work/threads.txt")"

# Recorded from 4 Corvid threads at once: each delivery written whole, so replayed one by one
# every delivery shows the calls the live run's threads made, as many times.
# deliveries FILE: one line per kind of delivery, its count, then its calls joined by '|'.
deliveries() {
  awk '
    function flush() { if (calls != "") count[calls] += times; calls = ""; times = 1 }
    { sub(/\r$/, "") }
    /^-- Line / || /^== / || /^Corvid calls/ { flush(); next }
    / calls, all alike:$/ { times = $2; next }
    /^  [^ ]+: / && !/ took / && !/ calls?\(s\)/ { calls = calls "|" $0 }
    END { flush(); for (c in count) print count[c] " " c }' "$1" | sort
}
HDCORVID_RECORD=$work/threaded.txt run "$workbench" --hdcorvid-module "$recorder" "${common[@]}" \
  --in-process --threads 4 --repeat 5 >"$work/threaded-live.txt" 2>&1 ||
  fail "the live run from 4 threads: $(tail -5 "$work/threaded-live.txt")"
run "$workbench" --hdcorvid-module "$module" "${common[@]}" --messages "$work/threaded.txt" \
  --expect-recorded >"$work/threaded-replayed.txt" 2>&1 ||
  fail "the replay of 4 threads: $(grep PROBLEM "$work/threaded-replayed.txt" || tail -3 "$work/threaded-replayed.txt")"
grep -q ' calls, all alike:' "$work/threaded-live.txt" || fail "the live run from 4 threads shows no repeated calls"
diff <(deliveries "$work/threaded-live.txt") <(deliveries "$work/threaded-replayed.txt") \
  >"$work/threaded-diff.txt" || fail "the replay of 4 threads differs: $(cat "$work/threaded-diff.txt")"

# A delivery whose recorded result the subscribers no longer give.
sed -E '0,/^  expect /s/^  expect .*/  expect 0x00000777/' "$work/recorded.txt" >"$work/changed.txt"
status=0
run "$workbench" --hdcorvid-module "$module" "${common[@]}" --messages "$work/changed.txt" \
  --expect-recorded >"$work/changed-out.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a changed result gave exit code $status, expected 1"
grep -q 'PROBLEM.*1911' "$work/changed-out.txt" || fail "no PROBLEM line names the recorded result 1911"
run "$hostsim" "$module" "${common[@]}" --messages "$work/changed.txt" >"$work/hostsim.txt" 2>&1 ||
  fail "hostsim without --expect-recorded: $(grep PROBLEM "$work/hostsim.txt" || tail -3 "$work/hostsim.txt")"
echo "$(grep -c '^message ' "$work/recorded.txt") deliveries recorded; the replay's $(calls "$work/replayed.txt" | wc -l) call lines are the live run's"
