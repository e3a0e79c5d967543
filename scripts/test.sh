#!/usr/bin/env bash
# test.sh -- builds and runs every test: a normal build, then one under ASan + UBSan; after each
# run, every skipped test with its reason
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
jobs=$(nproc)
status=0
cmake -S . -B build -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure || status=1
scripts/list-skipped.sh build
[ "$status" -eq 0 ] || exit 1
cmake -S . -B build-asan -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=ON \
  -DKQ_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
scripts/list-skipped.sh build-asan
exit "$status"
