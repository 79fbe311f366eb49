#!/usr/bin/env bash
# Reads the SDK headers' comments: every operation of an interface (a pure virtual function),
# of an operation table (a function-pointer member or a ReservedOperation slot), every
# function-pointer type and every extern "C" entry point must carry at least one thread tag of
# the vocabulary that zel/abi.h defines (its "- `[tag]` meaning" lines under "Thread tags:",
# "Ownership tags:" and "Report tag:"); a tag in square brackets that is not in the
# vocabulary fails; a result written in a comment must be written as its name in
# zel/rtl/error_handling/result_codes.h with its value beside it, kLocked (0x8000004F).
# An operation's comment is the block of /// lines right above it (read as one text, so a
# name and its value may stand on two lines) and a ///< after it on its first line.
# Usage: check_tags.sh INCLUDE_DIR HEADER...
set -uo pipefail
include_dir=$1
shift

vocabulary=$(awk '
  /^\/\/\/ Thread tags:/ { kind = "thread"; next }
  /^\/\/\/ (Ownership|Report) tags?:/ { kind = "other"; next }
  kind != "" && /^\/\/\/ - `\[[^]]+\]`/ {
    start = index($0, "`[") + 1
    rest = substr($0, start)
    print kind "\t" substr(rest, 1, index(rest, "]"))
  }
' "$include_dir/zel/abi.h")
if ! grep -q '^thread' <<<"$vocabulary"; then
  echo "FAIL: zel/abi.h defines no thread tags"
  exit 1
fi
results=$(sed -n 's/^constexpr ResultCode \(k[A-Za-z0-9]*\) = .*0x\([0-9A-Fa-f]\{8\}\).*/\1\t\2/p' \
  "$include_dir/zel/rtl/error_handling/result_codes.h")
if [[ $(wc -l <<<"$results") -ne $(grep -c '^constexpr ResultCode ' \
  "$include_dir/zel/rtl/error_handling/result_codes.h") ]]; then
  echo "FAIL: a result code of zel/rtl/error_handling/result_codes.h is not on one line"
  exit 1
fi

status=0
operations=0
for header in "$@"; do
  output=$(awk -v header="$header" -v vocabulary="$vocabulary" -v results="$results" '
    BEGIN {
      n = split(vocabulary, lines, "\n")
      for (i = 1; i <= n; i++) {
        split(lines[i], field, "\t")
        known[field[2]] = 1
        if (field[1] == "thread") thread[field[2]] = 1
      }
      n = split(results, lines, "\n")
      for (i = 1; i <= n; i++) {
        split(lines[i], field, "\t")
        value[field[1]] = toupper(field[2])
        name_of[toupper(field[2])] = field[1]
      }
      failures = 0
      count = 0
    }
    function fail(text) { printf "FAIL: %s:%d: %s\n", header, FNR, text; failures++ }
    # Every [tag] of a comment must be in the vocabulary; returns 1 when one is a thread tag.
    function tags_of(text, quiet,    rest, tag, has_thread) {
      has_thread = 0
      rest = text
      while (match(rest, /\[[A-Za-z][A-Za-z -]*\]/)) {
        tag = substr(rest, RSTART, RLENGTH)
        if (!quiet && !(tag in known)) fail("unknown tag " tag)
        if (tag in thread) has_thread = 1
        rest = substr(rest, RSTART + RLENGTH)
      }
      return has_thread
    }
    # A result value in a comment comes as "kName (0xVALUE)", the name that value has.
    function results_of(text,    rest, hex, before, named) {
      rest = text
      while (match(rest, /0x[0-9A-Fa-f]+/)) {
        hex = toupper(substr(rest, RSTART + 2, RLENGTH - 2))
        before = substr(rest, 1, RSTART - 1)
        rest = substr(rest, RSTART + RLENGTH)
        if (length(hex) != 8 || !(hex in name_of)) continue
        named = ""
        if (match(before, /k[A-Za-z0-9]+ +\($/)) {
          named = substr(before, RSTART, RLENGTH - 1)
          sub(/ +$/, "", named)
        }
        if (named == "") {
          fail("result 0x" hex " without its name (" name_of[hex] " (0x" hex "))")
        } else if (!(named in value)) {
          fail(named " is not a result code of zel/rtl/error_handling/result_codes.h")
        } else if (value[named] != hex) {
          fail(named " is 0x" value[named] ", not 0x" hex)
        }
      }
    }
    # The declaration an operation is: its name, or "" when the line declares none.
    function operation_of(line,    rest) {
      if (line ~ /^[ \t]*virtual .*ZEL_CALL [A-Za-z0-9_]+\(/) {
        rest = substr(line, index(line, "ZEL_CALL ") + 9)
        return substr(rest, 1, index(rest, "(") - 1)
      }
      if (match(line, /\((ZEL_CALL)?\* ?[A-Za-z0-9_]+\)\(/)) {
        rest = substr(line, RSTART + 1, RLENGTH - 3)
        sub(/^ZEL_CALL/, "", rest)
        sub(/^\* ?/, "", rest)
        return rest
      }
      if (match(line, /^[ \t]*ReservedOperation [A-Za-z0-9_]+/)) {
        rest = substr(line, RSTART, RLENGTH)
        sub(/^[ \t]*ReservedOperation /, "", rest)
        return rest
      }
      if (line ~ /^zel::ResultCode ZEL_CALL [A-Za-z0-9_]+\(/) {
        rest = substr(line, index(line, "ZEL_CALL ") + 9)
        return substr(rest, 1, index(rest, "(") - 1)
      }
      return ""
    }
    /^[ \t]*\/\/\// {
      text = $0
      sub(/^[ \t]*\/\/\/<? ?/, "", text)
      block = block " " text
      next
    }
    {
      name = operation_of($0)
      own = ""
      if (index($0, "///<") > 0) own = substr($0, index($0, "///<") + 4)
      if (block != "" && !checked) {
        tags_of(block)
        if (header != "zel/rtl/error_handling/result_codes.h") results_of(block)
        checked = 1
      }
      tags_of(own)
      if (header != "zel/rtl/error_handling/result_codes.h") results_of(own)
      if (name != "") {
        count++
        if (!tags_of(block " " own, 1)) fail(name " has no thread tag")
      }
      # A declaration continued on the next lines keeps its comment; a blank line or the end
      # of a declaration ends it.
      if ($0 !~ /[,(]$/) {
        block = ""
        checked = 0
      }
    }
    END { printf "%d operations\n", count; exit failures > 0 }
  ' "$include_dir/$header")
  result=$?
  grep '^FAIL' <<<"$output"
  operations=$((operations + $(sed -n 's/^\([0-9]*\) operations$/\1/p' <<<"$output")))
  [[ $result -eq 0 ]] || status=1
done
echo "$operations operations in $# SDK headers, tags of $(wc -l <<<"$vocabulary") kinds"
exit $status
