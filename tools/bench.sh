#!/usr/bin/env bash
# Builds hdcorvid_bench in the native Linux and the Windows build and runs both, the
# Windows one under wine, printing their figures. Arguments go to both programs; both take
# --benchmark_filter=REGEX and --benchmark_min_time=SECONDS. HDCORVID_PRESETS overrides
# the list of presets ("linux win32"), HDCORVID_JOBS the build's parallel jobs (4).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tools/setup.sh

read -r -a presets <<<"${HDCORVID_PRESETS:-linux win32}"
jobs=${HDCORVID_JOBS:-4}
# Google Benchmark's own: the median of five runs, as the Windows build's driver reports.
google_options=(--benchmark_repetitions=5 --benchmark_min_time=0.2
  --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true)

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target hdcorvid_bench -j "$jobs"
done

for preset in "${presets[@]}"; do
  echo "== bench $preset"
  if [ "$preset" = win32 ]; then
    source tools/wine-env.sh
    start_wine
    trap stop_wine EXIT
    tools/wine-run.sh build/win32/hdcorvid_bench.exe "$@"
    stop_wine
    trap - EXIT
  elif grep -q '^benchmark_DIR:PATH=/' "build/$preset/CMakeCache.txt"; then
    "build/$preset/hdcorvid_bench" "${google_options[@]}" "$@"
  else
    "build/$preset/hdcorvid_bench" "$@"
  fi
done
