#!/usr/bin/env bash
# test-windows.sh -- cross-builds kq.dll, its programs and the tests for 32-bit Windows
# and runs the tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-win32"

# Debian's cross compiler and 32-bit Wine; Wine needs the i386 architecture.
packages=(g++-mingw-w64-i686 wine32 libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

toolchain="$root/cmake/mingw-w64-i686.cmake"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# GoogleTest from Debian's sources, built once per build tree with the
# -posix compiler.
gtest_root="$build/googletest-root"
if [ ! -f "$gtest_root/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_root" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON \
  -DGTest_DIR="$gtest_root/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"

# Wine keeps its state inside the build tree; it is made once, before the
# tests start in parallel.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
