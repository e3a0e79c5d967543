#!/usr/bin/env bash
# test-windows.sh -- cross-builds kq.dll, its programs and the tests for 32-bit Windows
# and runs the tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-win32"

# Debian's cross compiler and 32-bit Wine, beside what every build needs.
scripts/install-deps.sh --test --windows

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

cmake -S . -B "$build" -G Ninja -DKQ_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON \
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
if ! ctest --test-dir "$build" -j "$jobs" --output-on-failure; then
  # Wine now and then crashes a test program as it exits, after every test in
  # it has passed. A failure counts only if it comes back when the failed
  # tests run again one at a time; those that pass then are named.
  failed=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log")
  if ctest --test-dir "$build" --rerun-failed --output-on-failure; then
    echo "passed on a second run under Wine:" $failed
  else
    status=1
  fi
fi
scripts/list-skipped.sh "$build"

# Archives are interchangeable: the Linux archiver extracts what kq.exe
# wrote and the other way round, with the same members, sizes and CRCs, and
# the same UTF-8 names.
host_kq="$root/build/cli/kq"
if [ ! -x "$host_kq" ]; then
  cmake -S . -B "$build/host" -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build/host" -j "$jobs" --target kq_cli >/dev/null
  host_kq="$build/host/cli/kq"
fi
work="$build/interchange"
rm -rf "$work"
mkdir -p "$work/tree/sub" "$work/bin"
cp "$root"/tests/fixtures/canterbury/{alice29.txt,cp.html,fields.c,ptt5} "$work/tree/"
cp "$root"/tests/fixtures/canterbury/{sum,xargs.1,grammar.lsp} "$work/tree/sub/"
# Names beyond ASCII and beyond every old code page travel as UTF-8 both ways.
mkdir -p "$work/tree/données"
for name in привет.txt 日本.txt emoji😀.txt €uro.txt données/café.txt; do
  printf '%s\n' "$name" >"$work/tree/$name"
done
cp "$build/cli/kq.exe" "$build/kq.dll" "$work/bin/"
win_kq() { wine "$work/bin/kq.exe" "$@" 2>/dev/null | tr -d '\r'; }
# Size, packed size, ratio, method, CRC and name of each member.
members() { awk 'NF == 8 && $1 != "Size" { print $1, $2, $3, $4, $7, $8 }'; }
interchange() {
  (cd "$work/tree" && "$host_kq" a -q ../from-linux.arq . && win_kq a -q ../from-windows.arq .) &&
    (cd "$work" && win_kq x -q -o out-windows from-linux.arq && "$host_kq" x -q -o out-linux from-windows.arq) &&
    diff -r "$work/tree" "$work/out-windows" && diff -r "$work/tree" "$work/out-linux" &&
    "$host_kq" l "$work/from-linux.arq" | members >"$work/linux-lists-linux" &&
    "$host_kq" l "$work/from-windows.arq" | members >"$work/linux-lists-windows" &&
    (cd "$work" && win_kq l from-linux.arq) | members >"$work/windows-lists-linux" &&
    (cd "$work" && win_kq l from-windows.arq) | members >"$work/windows-lists-windows" &&
    [ "$(wc -l <"$work/linux-lists-linux")" -eq 12 ] &&
    cmp "$work/linux-lists-linux" "$work/linux-lists-windows" &&
    cmp "$work/linux-lists-linux" "$work/windows-lists-linux" &&
    cmp "$work/linux-lists-linux" "$work/windows-lists-windows"
}
if interchange; then
  echo "archive interchange: Linux and Windows builds read each other's archives"
else
  echo "archive interchange FAILED (files in $work)"
  status=1
fi
wineserver -k >/dev/null 2>&1 || true
exit $status
