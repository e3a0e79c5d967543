#!/usr/bin/env bash
# run-example.sh -- builds the library and prints the CRC-32 of a corpus file through it
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kq_crc32
file=${1:-../shared/corpus/canterbury/alice29.txt}
[ -f "$file" ] || file=README.md
build/kq_crc32 "$file"
