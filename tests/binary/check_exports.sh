#!/usr/bin/env bash
# Checks what the shipped library exports (and, for the DLL, imports):
#   check_exports.sh pe  DLL objdump   - exactly the two entry points, undecorated;
#                                        only KERNEL32.dll and msvcrt.dll imported
#   check_exports.sh elf SO  nm        - exactly the two entry points, nothing else defined
set -euo pipefail
kind=$1 library=$2 tool=$3
expected=$'zelCanUnloadModule\nzelGetObjectFactory'

if [ "$kind" = pe ]; then
  dump=$("$tool" -p "$library")
  # The rows "[ n] name" under the header "[Ordinal/Name Pointer] Table", up to a blank line.
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
                 inside && /^[[:space:]]*$/ { inside = 0 }
                 inside && match($0, /^[[:space:]]*\[ *[0-9]+\] +/) { print substr($0, RLENGTH + 1) }' \
            <<<"$dump" | sort)
  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | sort -u)
  allowed=$'KERNEL32.dll\nmsvcrt.dll'
  extra=$(comm -23 <(echo "$imports") <(echo "$allowed"))
  if [ -n "$extra" ]; then
    echo "imports beyond KERNEL32.dll and msvcrt.dll:" $extra
    exit 1
  fi
else
  exports=$("$tool" -D --defined-only "$library" | awk '{ print $NF }' | sort)
fi

if [ "$exports" != "$expected" ]; then
  echo "exports of $library:" $exports
  echo "expected exactly:" $expected
  exit 1
fi
echo "exports of $library:" $exports
