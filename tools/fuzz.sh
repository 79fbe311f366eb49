#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them: first on its kept regression inputs
# (tests/fuzz/regressions/<target>/), then fuzzing for an equal share of FUZZ_SECONDS, the
# total over all targets (default 120: 30 s each, at least 1 s each). Exits non-zero on a finding; the input that
# caused it is left in <build>/findings/<target>/. The build directory is FUZZ_BUILD_DIR
# (default build/linux-fuzz); its corpus/<target>/ is kept from run to run.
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
    scenario_parser_fuzzer) echo demo/scenarios/example.txt tests/demo/bad_scenario.txt ;;
  esac
}
options_of() {
  case "$1" in
    scenario_parser_fuzzer) echo -dict=tests/fuzz/scenario_parser.dict ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  regressions=tests/fuzz/regressions/$target
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $target: replay $regressions"
    if ! "$build/$target" -artifact_prefix="$findings/" "$regressions"/*; then
      status=1
      continue
    fi
  fi
  for seed in $(seeds_of "$target"); do
    cp "$seed" "$corpus/seed-$(basename "$seed")"
  done
  echo "== $target: fuzz for ${share} s"
  # shellcheck disable=SC2046  # options_of gives whole words
  "$build/$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -print_final_stats=1 -artifact_prefix="$findings/" $(options_of "$target") "$corpus" ||
    status=1
done
exit $status
