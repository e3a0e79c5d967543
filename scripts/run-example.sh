#!/usr/bin/env bash
# run-example.sh -- builds everything and runs the kq archiver on the repository's own source
# tree: add, list, test, extract into a temporary directory, and compare the trees
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
kq=build/cli/kq

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders=()
for folder in include core engine member archive util library cli examples scripts tests bench fuzz; do
  [ -d "$folder" ] && folders+=("$folder")
done

echo "== kq a $work/source.arq ${folders[*]}"
"$kq" a "$work/source.arq" "${folders[@]}" README.md CMakeLists.txt
echo "== kq l"
"$kq" l "$work/source.arq" | tail -n 4
echo "== kq t"
"$kq" t "$work/source.arq"
echo "== kq x -o $work/out"
"$kq" x "$work/source.arq" -o "$work/out"
for item in "${folders[@]}" README.md CMakeLists.txt; do
  diff -r "$item" "$work/out/$item"
done
echo "== the extracted tree is identical to the source tree"
