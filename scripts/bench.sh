#!/usr/bin/env bash
# bench.sh -- builds the benchmarks, runs them on one pinned CPU and writes bench/RESULTS.md
#
#   KQ_CORPUS_DIR       the corpus (default: ../shared/corpus beside the clone)
#   KQ_BENCH_CPU        the CPU everything is pinned to (default 2)
#   KQ_BENCH_RUNS       runs per figure, the median counts (default 5, at least 5 for RESULTS.md)
#   KQ_BENCH_LARGE_MIB  size of the large generated input of the heap figures (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${KQ_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}"
cpu="${KQ_BENCH_CPU:-2}"
runs="${KQ_BENCH_RUNS:-5}"
large_mib="${KQ_BENCH_LARGE_MIB:-1024}"
for set in canterbury large silesia; do
  [ -d "$corpus/$set" ] || { echo "no corpus at $corpus (set KQ_CORPUS_DIR)" >&2; exit 2; }
done

# The peers and the tools: Debian packages only, and only for the benchmark.
scripts/install-deps.sh --bench libdeflate-dev libzstd-dev liblz4-dev valgrind gzip tar bc procps \
  util-linux

# The library's default build type, the one it ships with.
build=build-bench
cmake -S . -B "$build" -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_BENCH=ON \
  -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
  --target kq_speed_bench kq_heap_bench kq_cli >/dev/null
speed="$root/$build/bench/kq_speed_bench"
heap="$root/$build/bench/kq_heap_bench"
kq="$root/$build/cli/kq"
pin=(taskset -c "$cpu")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/RESULTS.md"

# Median wall time of a command line (run in bash) over $runs runs.
median_seconds() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    [ -n "${before_each:-}" ] && eval "$before_each"
    start=$(date +%s.%N)
    "${pin[@]}" bash -c "$1" >/dev/null
    end=$(date +%s.%N)
    times+=("$(printf '%.3f' "$(echo "$end - $start" | bc -l)")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}
mbps() { printf "%.1f" "$(echo "$1 / $2 / 1000000" | bc -l)"; }
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

echo "in memory..." >&2
"${pin[@]}" "$speed" --runs "$runs" "$corpus" >"$work/speed.md"
mem_c=$(sed -n 's/^- kq compress .*(\([0-9.]*\) \/ .*/\1/p' "$work/speed.md")
mem_x=$(sed -n 's/^- kq expand .*(\([0-9.]*\) \/ .*/\1/p' "$work/speed.md")
hl_c=$(sed -n 's/^- kq compress [^*]*\*\*\([0-9.]*\)\*\*.*/\1/p' "$work/speed.md")
hl_x=$(sed -n 's/^- kq expand [^*]*\*\*\([0-9.]*\)\*\*.*/\1/p' "$work/speed.md")
hl_crc=$(sed -n 's/^- kq CRC-32 [^*]*\*\*\([0-9.]*\)\*\*.*/\1/p' "$work/speed.md")

echo "file to file..." >&2
sets=(canterbury large silesia)
bytes=$(cd "$corpus" && cat ${sets[@]/%//*} | wc -c)
mkdir -p "$work/x" "$work/t"
before_each="rm -f '$work/c.arq'"
kq_a=$(median_seconds "cd '$corpus' && '$kq' a -q '$work/c.arq' ${sets[*]}")
before_each="rm -f '$work/c.tar.gz'"
gz_c=$(median_seconds "cd '$corpus' && tar -c ${sets[*]} | gzip -6 >'$work/c.tar.gz'")
before_each="rm -rf '$work/x' && mkdir '$work/x'"
kq_x=$(median_seconds "'$kq' x -q -y -o '$work/x' '$work/c.arq'")
before_each="rm -rf '$work/t' && mkdir '$work/t'"
gz_x=$(median_seconds "gunzip <'$work/c.tar.gz' | tar -x -C '$work/t'")
# What extraction pays that the in-memory figure does not: the same decoding
# with nothing written, the files written with nothing to decode (a plain
# tar from the page cache), and the timing's own cost.
before_each=""
kq_t=$(median_seconds "'$kq' t -q '$work/c.arq'")
(cd "$corpus" && tar -cf "$work/c.tar" ${sets[*]})
before_each="rm -rf '$work/p' && mkdir '$work/p'"
tar_x=$(median_seconds "tar -x -f '$work/c.tar' -C '$work/p'")
before_each=""
empty=$(median_seconds "true")
diff -r "$work/x" "$work/t" >/dev/null || { echo "the extracted trees differ" >&2; exit 1; }
arq_size=$(stat -c %s "$work/c.arq")
tgz_size=$(stat -c %s "$work/c.tar.gz")
rm -rf "$work/x" "$work/t" "$work/p" "$work/c.tar"

echo "instruction counts..." >&2
head -c 1048576 "$corpus/silesia/dickens" >"$work/dickens-1MiB"
declare -A instr
for job in kq-c kq-x zlib6-c zlib6-x kq-crc zlib-crc; do
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredJob \
    --callgrind-out-file="$work/cg.$job" "$speed" --once "$job" "$work/dickens-1MiB" \
    >/dev/null 2>&1
  instr[$job]=$(sed -n 's/^summary: *//p; s/^totals: *//p' "$work/cg.$job" | head -1)
done
per_byte() { printf "%.2f" "$(echo "$1 / 1048576" | bc -l)"; }

echo "peak heap (large input: $large_mib MiB)..." >&2
"${pin[@]}" "$heap" "$large_mib" >"$work/heap.md"

{
  echo "# Benchmark results"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); commit" \
    "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo
  echo "- Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
    "$(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB; pinned to CPU $cpu;" \
    "$(uname -sr)"
  echo "- Compiler: $(g++ --version | head -1); the library built RelWithDebInfo (-O2 -g)"
  arch=$(dpkg --print-architecture)
  echo "- Peers: $(dpkg-query -W -f='${Package} ${Version}, ' zlib1g:"$arch" libdeflate0:"$arch" \
    libzstd1:"$arch" liblz4-1:"$arch" 2>/dev/null | sed 's/, $//')"
  echo
  echo "## In memory"
  echo
  cat "$work/speed.md"
  echo
  echo "The 32-bit Windows build's figures under Wine are in" \
    "[RESULTS-windows.md](RESULTS-windows.md) (\`scripts/bench-windows.sh\`)."
  echo
  echo "## File to file (the whole corpus, $(mbps "$bytes" 1) MB; median of $runs runs)"
  echo
  echo "| job | seconds | MB/s | size | in memory MB/s | in memory ÷ file |"
  echo "|---|---:|---:|---:|---:|---:|"
  echo "| kq a | $kq_a | $(mbps "$bytes" "$kq_a") | $arq_size | $mem_c |" \
    "$(ratio "$mem_c" "$(mbps "$bytes" "$kq_a")") |"
  echo "| tar -c \\| gzip -6 | $gz_c | $(mbps "$bytes" "$gz_c") | $tgz_size | | |"
  echo "| kq x | $kq_x | $(mbps "$bytes" "$kq_x") | | $mem_x |" \
    "$(ratio "$mem_x" "$(mbps "$bytes" "$kq_x")") |"
  echo "| gunzip \\| tar -x | $gz_x | $(mbps "$bytes" "$gz_x") | | | |"
  echo "| kq t (kq x without writing) | $kq_t | $(mbps "$bytes" "$kq_t") | | $mem_x |" \
    "$(ratio "$mem_x" "$(mbps "$bytes" "$kq_t")") |"
  echo "| tar -x of a plain tar (the files written, nothing decoded) | $tar_x | $(mbps "$bytes" "$tar_x") | | | |"
  echo "| an empty command (the timing's own cost) | $empty | | | | |"
  echo
  echo "kq a ÷ gzip -6 speed: **$(ratio "$gz_c" "$kq_a")**;" \
    "kq x ÷ gunzip speed: **$(ratio "$gz_x" "$kq_x")**."
  mem_x_s=$(echo "$bytes / $mem_x / 1000000" | bc -l)
  echo "In memory, expanding the corpus takes $(printf '%.3f' "$mem_x_s") s; unpacking its" \
    "files from a plain tar, less the empty command, takes" \
    "$(printf '%.3f' "$(echo "$tar_x - $empty" | bc -l)") s, and kq x takes" \
    "$(printf '%.3f' "$(echo "$kq_x - $kq_t" | bc -l)") s more than kq t."
  echo
  echo "## Instruction counts (callgrind, first 1 MiB of silesia/dickens)"
  echo
  echo "| job | instructions | per byte |"
  echo "|---|---:|---:|"
  for job in kq-c zlib6-c kq-x zlib6-x kq-crc zlib-crc; do
    echo "| $job | ${instr[$job]} | $(per_byte "${instr[$job]}") |"
  done
  echo
  echo "zlib-6 ÷ kq instructions: compress **$(ratio "${instr[zlib6-c]}" "${instr[kq-c]}")**," \
    "expand **$(ratio "${instr[zlib6-x]}" "${instr[kq-x]}")**, CRC-32" \
    "**$(ratio "${instr[zlib-crc]}" "${instr[kq-crc]}")** (beside the timing ratios $hl_c," \
    "$hl_x and $hl_crc over the whole corpus)."
  echo
  echo "## Peak heap (all of malloc, during one job)"
  echo
  cat "$work/heap.md"
} >"$out"
cp "$out" bench/RESULTS.md
echo "wrote bench/RESULTS.md" >&2
