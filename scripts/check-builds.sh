#!/usr/bin/env bash
# check-builds.sh -- builds every build type (Debug, Release, RelWithDebInfo, MinSizeRel) with g++
# and with clang 14, tests included, warnings as errors: what a user's build of any type would
# warn about fails here first
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test --fuzz
jobs=$(nproc)
for compiler in g++:gcc clang++-14:clang-14; do
  cxx=${compiler%%:*} cc=${compiler#*:}
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    build="build-check/$cc-$type"
    echo "== $cxx $type"
    CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKQ_WERROR=ON \
      -DKQ_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
  done
done
echo "every build type is clean with g++ and clang 14"
