#!/usr/bin/env bash
# Builds and runs every test: the Windows DLL under wine, the native Linux build and the
# Linux build with AddressSanitizer and UndefinedBehaviorSanitizer, and with ThreadSanitizer.
# HDCORVID_PRESETS overrides the list (for example "linux linux-tsan"). Then a bounded run
# of every fuzz target (HDCORVID_FUZZ_SECONDS in all, 120 by default, 0 to leave it out).
# HDCORVID_JOBS sets the parallel jobs of builds and tests (all cores by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tools/setup.sh

read -r -a presets <<<"${HDCORVID_PRESETS:-win32 linux linux-asan linux-tsan}"
jobs=${HDCORVID_JOBS:-$(nproc)}

for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in "${presets[@]}"; do
  echo "== test $preset"
  if [ "$preset" = win32 ]; then
    source tools/wine-env.sh
    start_wine
    trap stop_wine EXIT
    ctest --preset "$preset" -j "$jobs" || status=1
    stop_wine
  else
    ctest --preset "$preset" -j "$jobs" || status=1
  fi
done

# A bounded run of the fuzz targets, sharing the time; HDCORVID_FUZZ_SECONDS=0 leaves it out.
fuzz_seconds=${HDCORVID_FUZZ_SECONDS:-120}
if [ "$fuzz_seconds" != 0 ]; then
  FUZZ_SECONDS=$fuzz_seconds FUZZ_BUILD_JOBS=$jobs tools/fuzz.sh || status=1
fi
exit $status
