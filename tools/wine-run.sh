#!/usr/bin/env bash
# Runs one Windows program under wine with the build's own 32-bit prefix.
# The prefix is build/win32/.wine unless WINEPREFIX is set.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win32/.wine}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
