#!/usr/bin/env bash
# Opens the API reference in headless Chromium as a reader would: a screenshot of the index
# and of one interface's page (BUILD_DIR/api-test/*.png, PNGs of the window's size), and the
# text of both pages. The index names the reference and links the interface's page; that page
# holds each operation the header declares in the interface and each tag its comments carry.
# Usage: api_reference.sh BUILD_DIR INCLUDE_DIR [INTERFACE HEADER]
set -uo pipefail
build=$(cd "$1" && pwd) include_dir=$2
interface=${3:-IMessageSubscription} header=${4:-hdcorvid/plugin.h}
html=$build/api/html
work=$build/api-test
rm -rf "$work"
mkdir -p "$work"
page=classhdcorvid_1_1$interface.html
width=1280 height=1600

chromium_run() {
  # As root Chromium needs --no-sandbox; its own profile keeps it off the user's.
  timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$work/profile" --window-size=$width,$height "$@" 2>>"$work/chromium.log"
}

# A file URL of a page of the reference (a space in the path written as %20).
url() {
  local path=$html/$1
  echo "file://${path// /%20}"
}

# The PNG's width and height from its IHDR chunk.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%d %d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

# The text of a page as Chromium laid out its DOM, tags stripped, entities of the few kinds
# Doxygen writes decoded.
page_text() {
  chromium_run --dump-dom "$(url "$1")" | sed -e 's/<[^>]*>//g' -e 's/&#160;/ /g' \
    -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' | tr -s ' \n' ' '
}

status=0
fail() {
  echo "FAIL: $*"
  status=1
}

[ -f "$html/index.html" ] || { echo "FAIL: no $html/index.html: build api_reference"; exit 1; }
[ -f "$html/$page" ] || { echo "FAIL: no page $page for $interface"; exit 1; }

for shot in index.html:index "$page:$interface"; do
  file=$work/${shot#*:}.png
  chromium_run --screenshot="$file" "$(url "${shot%%:*}")" >/dev/null
  if [ ! -s "$file" ] || [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then
    fail "no PNG screenshot of ${shot%%:*} (see $work/chromium.log)"
    continue
  fi
  size=$(png_size "$file")
  [ "$size" = "$width $height" ] || fail "$file is $size, not $width $height"
  echo "screenshot of ${shot%%:*}: $file, $size, $(stat -c %s "$file") bytes"
done

index=$(page_text index.html)
[[ $index == *"hdcorvid SDK reference"* ]] || fail "the index does not name the reference"
chromium_run --dump-dom "$(url index.html)" | grep -q "href=\"$page\"" ||
  fail "the index does not link $page"

# The interface as the header declares it: its operations and the tags of their comments.
declaration=$(sed -n "/^class ZEL_NOVTABLE $interface /,/^};/p" "$include_dir/$header")
operations=$(grep -o 'virtual [^(]*ZEL_CALL [A-Za-z0-9_]*(' <<<"$declaration" |
  sed 's/.*ZEL_CALL //; s/($//')
tags=$(grep '///' <<<"$declaration" | grep -o '\[[A-Za-z][A-Za-z -]*\]' | sort -u)
[ -n "$operations" ] || fail "$header declares no operation in $interface"
[ -n "$tags" ] || fail "$header gives $interface's operations no tags"
text=$(page_text "$page")
for operation in $operations; do
  [[ $text == *"$interface::$operation ("* ]] || fail "$page does not document $operation"
done
while IFS= read -r tag; do
  [[ $text == *"$tag"* ]] || fail "$page does not show the tag $tag"
done <<<"$tags"
echo "$page documents $(wc -w <<<"$operations") operations of $interface with" \
  "$(wc -l <<<"$tags") tags: $(tr '\n' ' ' <<<"$tags")"
exit $status
