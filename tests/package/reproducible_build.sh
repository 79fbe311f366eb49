#!/usr/bin/env bash
# Builds the shipped files twice from this source tree, in two folders of different names and
# path lengths: only what the package holds that is built (hdcorvid.dll, hostsim.exe, their
# .debug files, both import libraries) and the zip. Every one must be byte-identical between
# the two, and the built ones identical to those of BUILD_DIR. Prints size and SHA-256 of each.
# Usage: reproducible_build.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE VERSION
set -euo pipefail
build=$1 source=$2 toolchain=$3 version=$4

work=$build/reproducible
rm -rf "$work"
mkdir -p "$work"
folders=("$work/a" "$work/second-build-folder")
built=(hdcorvid.dll hdcorvid.dll.debug hostsim.exe hostsim.exe.debug hdcorvid.lib libhdcorvid.dll.a)
zip=hdcorvid-$version-win32.zip
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

started=$SECONDS
for folder in "${folders[@]}"; do
  cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF >"$folder.configure.log" 2>&1 ||
    { cat "$folder.configure.log"; exit 1; }
  cmake --build "$folder" -j "$jobs" --target hdcorvid hostsim >"$folder.build.log" 2>&1 ||
    { tail -30 "$folder.build.log"; exit 1; }
  (cd "$folder" && cpack -G ZIP >"$folder.cpack.log" 2>&1) || { cat "$folder.cpack.log"; exit 1; }
done
echo "two builds and packs took $((SECONDS - started)) s"

status=0
first=${folders[0]} second=${folders[1]}
for file in "${built[@]}" "$zip"; do
  printf '%-28s %9s bytes  %s\n' "$file" "$(stat -c %s "$first/$file")" \
    "$(sha256sum "$first/$file" | cut -d' ' -f1)"
  if ! cmp -s "$first/$file" "$second/$file"; then
    echo "FAIL: $file differs between $(basename "$first") and $(basename "$second"): $(cmp "$first/$file" "$second/$file" || true)"
    status=1
  fi
done
for file in "${built[@]}"; do
  if ! cmp -s "$first/$file" "$build/$file"; then
    echo "FAIL: $file of $(basename "$first") differs from the one in $build"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "both builds gave the same bytes, and the same as $build"
exit $status
