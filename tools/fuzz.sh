#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them: first on its kept regression inputs
# (tests/fuzz/regressions/<target>/), then fuzzing for an equal share of FUZZ_SECONDS, the
# total over all targets (default 120: 30 s each, at least 1 s each). Exits non-zero on a finding; the input that
# caused it is left in <build>/findings/<target>/. The build directory is FUZZ_BUILD_DIR
# (default build/linux-fuzz); its corpus/<target>/ is kept from run to run. Targets run side
# by side, as many at once as there are cores (FUZZ_PARALLEL overrides), each for its share.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

targets=(field_access_fuzzer scenario_parser_fuzzer context_properties_fuzzer conversion_fuzzer)
seconds=${FUZZ_SECONDS:-120}
jobs=${FUZZ_BUILD_JOBS:-4}
build=${FUZZ_BUILD_DIR:-build/linux-fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (apt-get install clang)" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: FUZZ_SECONDS must be a whole number of seconds" >&2
  exit 2
fi
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1

cmake --preset linux-fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

# What each target starts from besides its own corpus: seed files and a dictionary.
seeds_of() {
  case "$1" in
    scenario_parser_fuzzer)
      echo scenario/builtin/*.txt tests/scenario/bad_scenario.txt tests/workbench/scenarios/*.txt tests/scenario/recording.txt
      ;;
  esac
}
options_of() {
  case "$1" in
    scenario_parser_fuzzer) echo -dict=tests/fuzz/scenario_parser.dict ;;
  esac
}

# One target: its regressions, then its share of fuzzing. Output to its own log.
run_target() {
  local target=$1
  local regressions=tests/fuzz/regressions/$target
  local corpus=$build/corpus/$target
  local findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $target: replay $regressions"
    "$build/$target" -artifact_prefix="$findings/" "$regressions"/* || return 1
  fi
  for seed in $(seeds_of "$target"); do
    cp "$seed" "$corpus/seed-$(basename "$seed")"
  done
  echo "== $target: fuzz for ${share} s"
  # shellcheck disable=SC2046  # options_of gives whole words
  "$build/$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -print_final_stats=1 -artifact_prefix="$findings/" $(options_of "$target") "$corpus"
}

parallel=${FUZZ_PARALLEL:-$(nproc)}
[ "$parallel" -ge 1 ] || parallel=1
logs=$build/logs
mkdir -p "$logs"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  (if run_target "$target" >"$logs/$target.log" 2>&1; then echo 0; else echo $?; fi \
    >"$logs/$target.status") &
done
wait

status=0
for target in "${targets[@]}"; do
  cat "$logs/$target.log"
  result=$(cat "$logs/$target.status" 2>/dev/null || echo missing)
  if [ "$result" != 0 ]; then
    echo "== $target: FAILED ($result)"
    status=1
  fi
done
exit $status
