#!/usr/bin/env bash
# Builds the Windows DLL and the demo host, and runs the host under wine: it loads
# hdcorvid.dll through its two exports with the simulated host and Corvid.
# Arguments go to the demo host (--help lists them); a relative --scenario FILE or
# --subscriber-module PATH (the workbench) is taken from the directory the script is called
# from.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(
  cd "$root"
  tools/setup.sh
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$(nproc)" --target hdcorvid hostsim
)
source "$root/tools/wine-env.sh"
start_wine
trap stop_wine EXIT
status=0
"$root/tools/wine-run.sh" "$root/build/win32/hostsim.exe" "$root/build/win32/hdcorvid.dll" "$@" ||
  status=$?
exit $status
