# Sourced by the scripts that run Windows programs: one 32-bit prefix of the build's own
# and one persistent wineserver for the whole run.
wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$wine_root/build/win32/.wine}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No prompts for the .NET and HTML engines when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  # A wineserver that already runs for this prefix (another run's) serves this run too; only
  # a server started here is stopped by stop_wine.
  wine_started_here=false
  if wineserver -p; then wine_started_here=true; fi
  # The first process starts wine's helper processes; they must not hold CTest's output.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  if [ "${wine_started_here:-true}" = true ]; then wineserver -k 2>/dev/null || true; fi
}
