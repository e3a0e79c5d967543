#!/usr/bin/env bash
# bench-windows.sh -- cross-builds the speed benchmark for 32-bit Windows against mingw-w64's zlib,
# runs it under Wine on one pinned CPU beside the Linux build on another, and writes
# bench/RESULTS-windows.md
#
#   KQ_CORPUS_DIR         the corpus (default: ../shared/corpus beside the clone)
#   KQ_BENCH_CPU          the CPU the Windows build runs on (default 2)
#   KQ_BENCH_LINUX_CPU    the CPU the Linux build runs on at the same time (default 4)
#   KQ_BENCH_RUNS         runs per figure, the median counts (default 5)
#   KQ_BENCH_CPUS         the CPUs kq.exe a -T N runs on (default 0-3); -T 1 takes the first
#   KQ_BENCH_TREE         the many-file tree kq.exe archives (default /usr/include)
#
# valgrind does not run Wine's programs, so the instruction counts come from
# the same sources built for 32-bit x86 Linux with the Windows build's code
# generation, beside the 64-bit build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${KQ_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}"
cpu="${KQ_BENCH_CPU:-2}"
linux_cpu="${KQ_BENCH_LINUX_CPU:-4}"
runs="${KQ_BENCH_RUNS:-5}"
cpus="${KQ_BENCH_CPUS:-0-3}"
first_cpu="${cpus%%[-,]*}"
tree_source="${KQ_BENCH_TREE:-/usr/include}"
for set in canterbury large silesia; do
  [ -d "$corpus/$set" ] || { echo "no corpus at $corpus (set KQ_CORPUS_DIR)" >&2; exit 2; }
done
[ "$cpu" != "$linux_cpu" ] || { echo "KQ_BENCH_CPU and KQ_BENCH_LINUX_CPU must differ" >&2; exit 2; }

# The cross compiler, 32-bit Wine and zlib built for mingw-w64; the Linux
# build's peers as scripts/bench.sh has them.  Debian packages only.
scripts/install-deps.sh --bench --windows libz-mingw-w64-dev libdeflate-dev libzstd-dev liblz4-dev \
  util-linux bc valgrind g++-multilib lib32z1-dev
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The Windows build: the library's default build type, the one
# scripts/test-windows.sh ships kq.dll with, and zlib's static library, so
# that the program needs no DLL beyond Windows' own.
mingw=/usr/i686-w64-mingw32
build=build-win-bench
cmake -S . -B "$build" -G Ninja -DKQ_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_BENCH=ON -DKQ_BUILD_TESTS=OFF \
  -DKQ_BUILD_TOOLS=OFF -DKQ_INSTALL=OFF \
  -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include" >/dev/null
cmake --build "$build" -j "$jobs" --target kq kq_speed_bench >/dev/null
win_speed="$root/$build/bench/kq_speed_bench.exe"

# The library in the benchmark must be the code kq.dll ships: every one of
# its objects disassembles to the same instructions as the DLL's own.
objdump=i686-w64-mingw32-objdump
same=0
total=0
while IFS= read -r dll_object; do
  rel=${dll_object#"$build/CMakeFiles/kq.dir/"}
  bench_object="$build/bench/CMakeFiles/kq_bench_library.dir/__/$rel"
  total=$((total + 1))
  if cmp -s <("$objdump" -d --no-show-raw-insn "$dll_object" | tail -n +4) \
    <("$objdump" -d --no-show-raw-insn "$bench_object" | tail -n +4); then
    same=$((same + 1))
  else
    echo "the benchmark's $rel differs from kq.dll's" >&2
  fi
done < <(find "$build/CMakeFiles/kq.dir" -name '*.cpp.obj' | sort)
[ "$same" -eq "$total" ] && [ "$total" -gt 0 ] || exit 1
# The flags both are compiled with, as the build gave them for the decoder.
flags=$(python3 - "$build/compile_commands.json" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("engine/decode/decoder.cpp") and "/kq.dir/" in entry["command"]:
        words = shlex.split(entry["command"])[1:]
        keep = [w for w in words if w.startswith(("-O", "-g", "-m", "-f", "-std", "-DNDEBUG"))]
        print(" ".join(keep))
EOF
)
imports=$("$objdump" -p "$win_speed" | sed -n 's/^\tDLL Name: //p' | sort -f | paste -sd, - |
  sed 's/,/, /g')
clmul=$("$objdump" -d "$build/kq.dll" | grep -c pclmul || true)
target=$(i686-w64-mingw32-g++-posix -Q --help=target)
march=$(awk '$1 == "-march=" {print $2}' <<<"$target")
sse2=$(awk '$1 == "-msse2" {print $2}' <<<"$target")
baseline="-march=$march, SSE2 $sse2"

# The Linux build, as scripts/bench.sh makes it.
linux_build=build-bench
cmake -S . -B "$linux_build" -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_BENCH=ON \
  -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$linux_build" -j "$jobs" --target kq_speed_bench >/dev/null
linux_speed="$root/$linux_build/bench/kq_speed_bench"

# The 32-bit x86 Linux build for the instruction counts: the Windows build's
# target baseline, stack realignment and position-dependent code, zlib alone.
m32_build=build-m32-bench
m32_flags="-m32 -march=$march -mstackrealign -fno-pie"
[ "$sse2" = "[enabled]" ] && m32_flags+=" -msse2"
cmake -S . -B "$m32_build" -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_BENCH=ON \
  -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_INSTALL=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DCMAKE_C_FLAGS="$m32_flags" -DCMAKE_CXX_FLAGS="$m32_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-m32 -no-pie" -DZLIB_LIBRARY=/usr/lib32/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/include >/dev/null
cmake --build "$m32_build" -j "$jobs" --target kq_speed_bench >/dev/null
m32_speed="$root/$m32_build/bench/kq_speed_bench"

work=$(mktemp -d)
export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

# Both at once, each on its own CPU, so that they see the same machine.
echo "in memory, Windows under Wine on CPU $cpu and Linux on CPU $linux_cpu..." >&2
taskset -c "$cpu" wine "$win_speed" --runs "$runs" "$(winepath -w "$corpus")" \
  >"$work/windows.raw" &
win_pid=$!
taskset -c "$linux_cpu" "$linux_speed" --runs "$runs" "$corpus" >"$work/linux.md" &
linux_pid=$!
status=0
wait "$win_pid" || status=$?
wait "$linux_pid" || status=$?
[ "$status" -eq 0 ] || { echo "a benchmark failed" >&2; exit 1; }
tr -d '\r' <"$work/windows.raw" >"$work/windows.md"

echo "instruction counts..." >&2
head -c 1048576 "$corpus/silesia/dickens" >"$work/dickens-1MiB"
declare -A instr
jobs_counted=(kq-c zlib6-c kq-x zlib6-x kq-crc zlib-crc)
for bits in 64 32; do
  program=$linux_speed
  [ "$bits" = 32 ] && program=$m32_speed
  for job in "${jobs_counted[@]}"; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredJob \
      --callgrind-out-file="$work/cg.$bits.$job" "$program" --once "$job" "$work/dickens-1MiB" \
      >/dev/null 2>&1
    instr[$bits.$job]=$(sed -n 's/^summary: *//p; s/^totals: *//p' "$work/cg.$bits.$job" | head -1)
  done
done
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

# The archiver under Wine: kq a with one worker on one CPU and one worker
# per CPU on the others, on the corpus's large files and a header tree.
echo "the archiver, kq.exe a -T 1 and -T N..." >&2
cli_build=build-win-bench-cli
cmake -S . -B "$cli_build" -G Ninja -DKQ_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKQ_BUILD_TESTS=OFF -DKQ_INSTALL=OFF >/dev/null
cmake --build "$cli_build" -j "$jobs" --target kq_cli >/dev/null
mkdir -p "$work/bin" "$work/trees/large" "$work/trees/many"
cp "$cli_build/cli/kq.exe" "$cli_build/kq.dll" "$work/bin/"
cp "$corpus"/large/* "$corpus"/silesia/* "$work/trees/large/"
cp -r "$tree_source/." "$work/trees/many/"
find "$work/trees/many" -type l -delete
find "$work/trees/many" -depth -type d -empty -delete
n=$(taskset -c "$cpus" nproc)
# Wine's server answers every file call of every thread: started afresh
# outside the pinning (the runs above left it on their CPU), it serves both
# worker counts alike.
wineserver -k >/dev/null 2>&1 || true
wineserver -w || true
wineserver -p >/dev/null 2>&1
median_wine() {  # CPUs, worker count, tree, archive (beside the trees): median seconds
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/$4"
    start=$(date +%s.%N)
    (cd "$work/trees" && taskset -c "$1" wine "$work/bin/kq.exe" a -q -T "$2" "../$4" "$3" \
      >/dev/null 2>&1) || { echo "kq.exe a -T $2 $3 failed" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(printf '%.2f' "$(echo "$end - $start" | bc -l)")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}
archiver="$work/archiver.md"
{
  echo "| tree | files | MB | kq.exe a -T 1 (CPU $first_cpu) | kq.exe a -T $n (CPUs $cpus) | speed-up |" \
    "archives |"
  echo "|---|---:|---:|---:|---:|---:|---|"
} >"$archiver"
for tree in large many; do
  one=$(median_wine "$first_cpu" 1 "$tree" one.arq)
  many=$(median_wine "$cpus" "$n" "$tree" many.arq)
  alike=$(cmp -s "$work/one.arq" "$work/many.arq" && echo "identical" || echo "DIFFER")
  files=$(find "$work/trees/$tree" -type f | wc -l)
  mb=$(printf "%.1f" "$(echo "$(du -sb "$work/trees/$tree" | cut -f1) / 1000000" | bc -l)")
  echo "| $tree | $files | $mb | $one | $many | $(ratio "$one" "$many") | $alike |" >>"$archiver"
done

per_byte() { printf "%.2f" "$(echo "$1 / 1048576" | bc -l)"; }

# The figures of one headline line: its ratio, then kq's and the peer's MB/s.
headline() {
  sed -n "s/^- $2 [^*]*\*\*\([0-9.]*\)\*\* (\([0-9.]*\) \/ \([0-9.]*\) MB\/s).*/\1 \2 \3/p" "$1"
}
compare_row() {
  local w l
  read -r -a w <<<"$(headline "$work/windows.md" "$2")"
  read -r -a l <<<"$(headline "$work/linux.md" "$2")"
  echo "| $1 | ${w[1]} | ${l[1]} | $(ratio "${w[1]}" "${l[1]}") | ${w[2]} | ${l[2]} |" \
    "$(ratio "${w[2]}" "${l[2]}") | **${w[0]}** | **${l[0]}** |"
}

out="$work/RESULTS-windows.md"
{
  echo "# Benchmark results: the 32-bit Windows build under Wine"
  echo
  echo "Written by \`scripts/bench-windows.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); commit" \
    "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo
  echo "- Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
    "$(nproc) CPUs; Windows build pinned to CPU $cpu, Linux build to CPU $linux_cpu, both" \
    "running at once; $(uname -sr); $(wine --version)"
  echo "- Windows build: $(i686-w64-mingw32-g++-posix --version | head -1), RelWithDebInfo as" \
    "kq.dll ships (\`$flags\`; target baseline $baseline); zlib" \
    "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev) for mingw-w64, linked statically;" \
    "the program imports $imports only"
  echo "- The library objects in the benchmark disassemble to the same instructions as" \
    "kq.dll's ($same of $total); kq.dll holds $clmul carry-less multiplies (the CRC's" \
    "folding path, chosen at run time by CPUID)"
  echo "- Linux build: $(g++ --version | head -1), RelWithDebInfo (-O2 -g), 64-bit, as" \
    "\`scripts/bench.sh\` builds it"
  echo "- libdeflate, zstd and lz4 have no mingw-w64 packages: the Windows table leaves them out"
  echo
  echo "## Windows vs Linux, whole corpus in memory (MB/s)"
  echo
  echo "| job | kq Windows | kq Linux | kq Windows ÷ Linux | peer Windows | peer Linux |" \
    "peer Windows ÷ Linux | kq ÷ peer Windows | kq ÷ peer Linux |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  compare_row "compress (peer: zlib-6)" "kq compress"
  compare_row "expand (peer: zlib inflate)" "kq expand"
  compare_row "CRC-32 (peer: zlib crc32)" "kq CRC-32"
  echo
  echo "## Instruction counts (callgrind, first 1 MiB of silesia/dickens)"
  echo
  echo "valgrind does not run Wine's programs: the 32-bit column is the same sources built" \
    "for 32-bit x86 Linux with the Windows build's code generation (\`$m32_flags -O2\`)."
  echo "Its CPU model has no carry-less multiply, so its kq-crc counts the sliced fallback;" \
    "under Wine the folding path runs (the CRC speeds above)."
  echo
  echo "| job | 64-bit per byte | 32-bit per byte | 32 ÷ 64 |"
  echo "|---|---:|---:|---:|"
  for job in "${jobs_counted[@]}"; do
    echo "| $job | $(per_byte "${instr[64.$job]}") | $(per_byte "${instr[32.$job]}") |" \
      "$(ratio "${instr[32.$job]}" "${instr[64.$job]}") |"
  done
  echo
  echo "zlib-6 ÷ kq instructions, 64-bit / 32-bit: compress" \
    "**$(ratio "${instr[64.zlib6-c]}" "${instr[64.kq-c]}")** /" \
    "**$(ratio "${instr[32.zlib6-c]}" "${instr[32.kq-c]}")**, expand" \
    "**$(ratio "${instr[64.zlib6-x]}" "${instr[64.kq-x]}")** /" \
    "**$(ratio "${instr[32.zlib6-x]}" "${instr[32.kq-x]}")**."
  echo
  echo "## The archiver under Wine: kq.exe a with 1 and $n workers"
  echo
  echo "Wall seconds, Wine's start included, median of $runs runs; the archives of both" \
    "worker counts compared byte for byte."
  echo
  cat "$archiver"
  echo
  echo "## Windows (32-bit, Wine)"
  echo
  cat "$work/windows.md"
  echo
  echo "## Linux (64-bit, the same moment)"
  echo
  cat "$work/linux.md"
} >"$out"
cp "$out" bench/RESULTS-windows.md
echo "wrote bench/RESULTS-windows.md" >&2
