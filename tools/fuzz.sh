#!/usr/bin/env bash
# Builds the field-access fuzzer (preset linux-fuzz: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for FUZZ_SECONDS seconds (default 60). Exits
# non-zero on a finding; the input that caused it is left in build/linux-fuzz/findings/.
# The corpus in build/linux-fuzz/corpus/ is kept from run to run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_BUILD_JOBS:-4}
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (apt-get install clang)" >&2
  exit 2
fi

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$jobs"

corpus=build/linux-fuzz/corpus/field_access
findings=build/linux-fuzz/findings
mkdir -p "$corpus" "$findings"
echo "== fuzz field access for ${seconds} s"
build/linux-fuzz/field_access_fuzzer -max_total_time="$seconds" -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
