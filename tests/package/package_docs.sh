#!/usr/bin/env bash
# Runs the zip's documentation as a user would, in the zip unpacked under a folder whose path
# holds a space and a non-ASCII letter:
#   - every ```sh and ```bash block of its Markdown files (README.md, examples/README.md, then
#     the others, each file's blocks in order), each with bash -e -o pipefail in the unpacked
#     folder, then the "#   wine ..." command lines of the shipped scenarios' comments;
#   - a ```text block is the output the shell block above it shows: its lines ("..." stands
#     for lines left out; times in ms are not compared) must appear in that output, in order;
#   - ```bat and ```powershell blocks, and the scenarios' Windows command lines, cannot run
#     here: every path they name must be in the zip (below a folder the Windows blocks build
#     into with -B, their own output), and every Visual Studio configure (-A Win32) runs with
#     Ninja and clang in MSVC mode instead, which must find the package and take hdcorvid.lib;
#   - every path of the Markdown files and scenario comments that begins with a folder of the
#     source tree or of the zip must name a file of the unpacked zip (or of what its commands
#     built).
# Usage: package_docs.sh BUILD_DIR SOURCE_DIR VERSION CLANG_MSVC_TOOLCHAIN
set -euo pipefail
build=$1 source=$2 version=$3 msvc_toolchain=$4

export WINEPREFIX=${WINEPREFIX:-$build/.wine}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}

work=$build/package-docs-test
rm -rf "$work"
mkdir -p "$work/blocks"
top="$work/an dé/hdcorvid-$version-win32"
mkdir -p "$top"

(cd "$build" && cpack -G ZIP -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
(cd "$top" && cmake -E tar xf "$work/cpack/hdcorvid-$version-win32.zip")
echo "unpacked into $top"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The Markdown files in reading order: the top README, the examples', then the rest.
markdown_files() {
  local first=(README.md examples/README.md) file
  for file in "${first[@]}"; do [ -f "$top/$file" ] && echo "$file"; done
  (cd "$top" && find . -name '*.md' | sed 's|^\./||' | LC_ALL=C sort) | grep -vxF -e README.md -e examples/README.md || true
}

# Splits a Markdown file into its fenced blocks: $work/blocks/NNNN.LANGUAGE, numbered on from
# the count in $work/blocks/count, and a line "NNNN LANGUAGE FILE:LINE" per block in the index.
split_blocks() {
  local file=$1
  awk -v dir="$work/blocks" -v file="$file" -v start="$(cat "$work/blocks/count" 2>/dev/null || echo 0)" '
    BEGIN { n = start; inside = 0 }
    !inside && /^ *```/ {
      fence = $0; sub(/^ *```/, "", fence); split(fence, words, /[ \t]/)
      language = words[1] == "" ? "plain" : words[1]
      indent = $0; sub(/```.*/, "", indent)
      n++; name = sprintf("%s/%04d.%s", dir, n, language); inside = 1
      printf "" > name
      printf "%04d %s %s:%d\n", n, language, file, NR >> (dir "/index")
      next
    }
    inside && /^ *``` *$/ { inside = 0; close(name); next }
    inside { line = $0; if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1); print line >> name }
    END { print n > (dir "/count") }
  ' "$top/$file"
}

# A block's logical command lines: continuations joined, comments and blank lines left out.
commands_of() {
  awk '
    { line = (pending == "" ? "" : pending " ") $0 }
    /\\$/ { sub(/\\$/, "", line); pending = line; next }
    { pending = ""; sub(/^[ \t]+/, "", line) }
    line != "" && line !~ /^#/ { print line }
  ' "$1"
}

shell_blocks=0 shell_commands=0 wine_commands=0
last_output=""
run_shell() {
  local script=$1 where=$2 output=$1.out status=0 count wine_count
  (cd "$top" && bash -e -o pipefail "$script") </dev/null >"$output" 2>&1 || status=$?
  tr -d '\r' <"$output" >"$output.lf" && mv "$output.lf" "$output"
  count=$(commands_of "$script" | wc -l)
  wine_count=$(commands_of "$script" | grep -c '^wine ' || true)
  shell_blocks=$((shell_blocks + 1)) shell_commands=$((shell_commands + count))
  wine_commands=$((wine_commands + wine_count))
  echo "ran $where: $count command(s), $wine_count under wine, exit status $status"
  if [ "$status" -ne 0 ]; then
    sed 's/^/  | /' "$script"
    tail -n 30 "$output" | sed 's/^/  > /'
    fail "the block at $where exits with $status"
  fi
  last_output=$output
}

# Times vary between runs; everything else of a shown output must be printed as shown.
normalised() { sed -E 's/[0-9]+\.[0-9]+ ms/T ms/g; s/[ \t]+$//'; }

compared_outputs=0
compare_output() {
  local shown=$1 where=$2
  if [ -z "$last_output" ]; then
    fail "the output at $where follows no shell block"
    return
  fi
  compared_outputs=$((compared_outputs + 1))
  awk -v where="$where" '
    NR == FNR { printed[++count] = $0; next }
    { sub(/^[ \t]+$/, "") }
    $0 == "" || $0 ~ /^[ \t]*\.\.\.[ \t]*$/ { next }
    {
      while (at < count && printed[++at] != $0) {}
      if (printed[at] != $0) { print "FAIL: " where " shows a line the command does not print: " $0; missing = 1; exit }
    }
    END { exit missing }
  ' <(normalised <"$last_output") <(normalised <"$shown") || failures=$((failures + 1))
  last_output=""
}

# Folders the Windows blocks build into (cmake -B DIR): what lies below them is their output.
windows_build_dirs=()
collect_windows_build_dirs() {
  local block dir
  for block in "$work"/blocks/*.bat "$work"/blocks/*.powershell; do
    [ -f "$block" ] || continue
    while read -r dir; do windows_build_dirs+=("$dir"); done < <(grep -oE -- '-B [^ ]+' "$block" | cut -c4-)
  done
}

# Every path a Windows command line names must be in the zip.
check_windows_paths() {
  local line=$1 where=$2 word words path dir skip
  read -ra words <<<"$line"
  for word in "${words[@]}"; do
    word=${word//\"/}
    case $word in -* | *%* | *'$'* | *'://'*) continue ;; esac
    [[ $word == *\\* || $word == */* ]] || continue
    path=${word//\\//}
    path=${path#./}
    path=${path%/}
    skip=false
    for dir in "${windows_build_dirs[@]}"; do [[ $path == "$dir" || $path == "$dir"/* ]] && skip=true; done
    $skip && continue
    windows_paths=$((windows_paths + 1))
    [ -e "$top/$path" ] || fail "$where names $word, which is not in the zip"
  done
}

# A Visual Studio configure of the package for 32 bits, run with Ninja and clang in MSVC mode.
msvc_configures=0
run_msvc_configure() {
  local line=$1 where=$2 word words arguments=() dir
  [[ $line == *" -A Win32"* ]] || { fail "$where configures without -A Win32: $line"; return; }
  msvc_configures=$((msvc_configures + 1))
  dir=$work/msvc-configure-$msvc_configures
  read -ra words <<<"$line"
  set -- "${words[@]:1}"
  while [ $# -gt 0 ]; do
    word=$1
    shift
    case $word in
      -A) shift ;;
      -B) arguments+=(-B "$dir"); shift ;;
      -S) arguments+=(-S "${1//\\//}"); shift ;;
      -DCMAKE_PREFIX_PATH=\"%CD%\" | -DCMAKE_PREFIX_PATH=\"\$PWD\") arguments+=("-DCMAKE_PREFIX_PATH=$top") ;;
      *\"* | *%* | *'$'*) fail "$where: cannot translate $word for the configure here"; return ;;
      *) arguments+=("$word") ;;
    esac
  done
  if ! (cd "$top" && cmake "${arguments[@]}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$msvc_toolchain") \
    >"$dir.log" 2>&1; then
    tail -n 20 "$dir.log" | sed 's/^/  > /'
    fail "the configure of $where fails in MSVC mode"
    return
  fi
  if ! grep -qF "$top/lib/hdcorvid.lib" "$dir/build.ninja" || grep -qF libhdcorvid.dll.a "$dir/build.ninja"; then
    fail "the configure of $where in MSVC mode does not link lib/hdcorvid.lib"
    return
  fi
  echo "configured $where with Ninja and clang in MSVC mode: it links lib/hdcorvid.lib"
}

windows_blocks=0 windows_paths=0
check_windows_block() {
  local block=$1 where=$2 line
  windows_blocks=$((windows_blocks + 1))
  while IFS= read -r line; do
    check_windows_paths "$line" "$where"
    if [[ $line == "cmake -S "* && $line == *" -B "* ]]; then run_msvc_configure "$line" "$where"; fi
  done < <(commands_of "$block")
}

echo "== the Markdown files' blocks"
while IFS= read -r file; do split_blocks "$file"; done < <(markdown_files)
collect_windows_build_dirs
if [ -f "$work/blocks/index" ]; then
  while read -r number language where; do
    block=$work/blocks/$number.$language
    case $language in
      sh | bash) run_shell "$block" "$where" ;;
      text) compare_output "$block" "$where" ;;
      bat | powershell) check_windows_block "$block" "$where" ;;
    esac
  done <"$work/blocks/index"
fi

echo "== the command lines of the scenarios' comments"
scenario_comments=$work/scenario-comments
: >"$scenario_comments"
for scenario in "$top"/examples/scenarios/*.txt; do
  name=${scenario#"$top"/}
  grep -n '^#' "$scenario" | sed "s|^|$name:|" >>"$scenario_comments" || true
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    case $line in
      '#   wine '*)
        script=$work/blocks/${name//\//_}.$number.sh
        sed -E 's/^#   //; s/[[:space:]]+\(Linux\)$//' <<<"$line" >"$script"
        run_shell "$script" "$name:$number"
        ;;
      '#   bin\'*)
        check_windows_paths "$(sed -E 's/^#   //; s/[[:space:]]+\(Windows\)$//' <<<"$line")" "$name:$number"
        ;;
    esac
  done <"$scenario"
done

echo "== paths named by the docs"
# First folders of the source tree and of the zip; a path that begins with one leads into one
# of them and must be in the zip.
folders=$( (ls -A "$source"; ls -A "$top"; echo build) | LC_ALL=C sort -u)
named_paths=0
check_named_path() {
  local token=$1 where=$2 base=$3 first candidate found=false
  first=${token%%/*}
  [[ $token == ../* ]] && first=..
  grep -qxF -- "$first" <<<"$folders$(printf '\n..')" || return 0
  named_paths=$((named_paths + 1))
  for candidate in "$base/$token" "$top/$token" "$top/include/$token"; do
    if [[ $candidate == *'*'* ]]; then
      compgen -G "${candidate// /\\ }" >/dev/null && found=true
    fi
    [ -e "$candidate" ] && found=true
  done
  $found || fail "$where names $token, which is not in the unpacked zip"
}
path_pattern='(\.\./)*[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]+)+/?'
while IFS= read -r file; do
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    line=$(sed -E 's#[a-z]+://[^ )>]*##g' <<<"$line")
    while IFS= read -r token; do
      token=$(sed -E 's#[./]+$##' <<<"$token")
      [ -z "$token" ] || check_named_path "$token" "$file:$number" "$(dirname "$top/$file")"
    done < <(grep -oE "$path_pattern" <<<"$line" || true)
  done <"$top/$file"
done < <(markdown_files)
while IFS= read -r entry; do
  where=${entry%%:#*} line=${entry#*:#}
  while IFS= read -r token; do
    token=$(sed -E 's#[./]+$##' <<<"$token")
    [ -z "$token" ] || check_named_path "$token" "$where" "$top/examples/scenarios"
  done < <(grep -oE "$path_pattern" <<<"$line" || true)
done <"$scenario_comments"

echo "== summary"
echo "shell blocks and command lines run: $shell_blocks, with $shell_commands command(s), $wine_commands of them under wine"
echo "shown outputs compared: $compared_outputs"
echo "Windows blocks checked: $windows_blocks ($windows_paths path(s) found in the zip, $msvc_configures Visual Studio configure(s) run in MSVC mode with clang)"
echo "paths into the package's folders checked: $named_paths"
[ "$shell_blocks" -gt 0 ] || fail "the zip's docs hold no shell block"
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every documented command ran as written"
