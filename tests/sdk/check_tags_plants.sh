#!/usr/bin/env bash
# check_tags.sh must fail on each planted fault, with its message, and pass the planted
# header written as the SDK writes it.
# Usage: check_tags_plants.sh INCLUDE_DIR
set -uo pipefail
include_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case name | the planted operation's comment and declaration | what the check must say
# ("" : it must pass)
plants=(
  "tagged|/// [any thread] Returns kNoError (0x00000000).
  virtual zel::ResultCode ZEL_CALL Plant() = 0;|"
  "no thread tag|/// [caller owns the result] Returns kNoError (0x00000000).
  virtual zel::ResultCode ZEL_CALL Plant() = 0;|Plant has no thread tag"
  "no comment|virtual zel::ResultCode ZEL_CALL Plant() = 0;|Plant has no thread tag"
  "table slot without a tag|/// Slot 0.
  int32_t(ZEL_CALL* Plant)(void* self);|Plant has no thread tag"
  "unknown tag|/// [some thread] Returns kNoError (0x00000000).
  virtual zel::ResultCode ZEL_CALL Plant() = 0;|unknown tag [some thread]"
  "bare result|/// [any thread] Returns 0x8000004F at once.
  virtual zel::ResultCode ZEL_CALL Plant() = 0;|result 0x8000004F without its name (kLocked (0x8000004F))"
  "result under another name|/// [any thread] Returns kLocked
  /// (0x80000046).
  virtual zel::ResultCode ZEL_CALL Plant() = 0;|kLocked is 0x8000004F, not 0x80000046"
)

status=0
for plant in "${plants[@]}"; do
  IFS='|' read -r -d '' name declaration expected <<<"$plant"
  expected=${expected%$'\n'}
  rm -rf "$work/include"
  cp -r "$include_dir" "$work/include"
  {
    printf '#pragma once\n#include "zel/abi.h"\nstruct Table {\n'
    printf '  %s\n' "$declaration"
    printf '};\n'
  } >"$work/include/plant.h"
  output=$(bash "$here/check_tags.sh" "$work/include" plant.h 2>&1)
  result=$?
  if [[ -z $expected ]]; then
    if [[ $result -ne 0 ]]; then
      echo "FAIL [$name]: the check refused a tagged operation:"
      echo "$output"
      status=1
    fi
  elif [[ $result -eq 0 || $output != *"$expected"* ]]; then
    echo "FAIL [$name]: expected the check to fail with \"$expected\", got (exit $result):"
    echo "$output"
    status=1
  fi
done
echo "${#plants[@]} planted headers checked"
exit $status
