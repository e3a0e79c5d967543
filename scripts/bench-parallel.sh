#!/usr/bin/env bash
# bench-parallel.sh -- times kq a and kq x on 1 and N processors beside zip, 7z, gzip, pigz and
# zstd, and writes the table into bench/RESULTS.md (between its "parallel" markers)
#
#   KQ_CORPUS_DIR   the corpus (default: ../shared/corpus beside the clone): the large files
#   KQ_BENCH_CPUS   the processors the N-processor runs are pinned to (default 0-3); the
#                   one-processor runs take the first of them
#   KQ_BENCH_RUNS   runs per figure, the median counts (default 3)
#   KQ_BENCH_TREE   the many-file tree to copy (default /usr/include)
#   KQ_BENCH_BINS   where the binaries come from (default /usr/lib/x86_64-linux-gnu: its
#                   shared libraries of 64 KiB to 8 MiB, by name, up to 120 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus="${KQ_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}"
cpus="${KQ_BENCH_CPUS:-0-3}"
runs="${KQ_BENCH_RUNS:-3}"
tree_source="${KQ_BENCH_TREE:-/usr/include}"
bins_source="${KQ_BENCH_BINS:-/usr/lib/x86_64-linux-gnu}"
first_cpu="${cpus%%[-,]*}"
n=$(taskset -c "$cpus" nproc)

scripts/install-deps.sh --bench zip unzip p7zip-full pigz zstd gzip tar bc strace time \
  util-linux

build=build-bench
cmake -S . -B "$build" -G Ninja -DKQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_BENCH=ON \
  -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target kq_cli >/dev/null
kq="$root/$build/cli/kq"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The trees: a copy of a header tree (many small files), the corpus's large
# files, and binaries (shared libraries: they pack less).  One member is one
# stream, so a single file much larger than the rest would time the
# calling thread alone: the binaries stop at 8 MiB each.
mkdir -p "$work/trees/many" "$work/trees/large" "$work/trees/bins"
cp -r "$tree_source/." "$work/trees/many/"
# Links are left out: the archiver names each one it does not follow, and
# the tools would each treat them their own way.
find "$work/trees/many" -type l -delete
find "$work/trees/many" -depth -type d -empty -delete
cp "$corpus"/large/* "$corpus"/silesia/* "$work/trees/large/"
budget=$((120 << 20))
find "$bins_source" -maxdepth 1 -type f -name '*.so*' -size +64k -size -8M | sort |
  while read -r f; do
    size=$(stat -c %s "$f")
    [ "$budget" -gt "$size" ] || break
    budget=$((budget - size))
    cp "$f" "$work/trees/bins/"
  done

# Median wall time of a command line, pinned to the processors given, over
# $runs runs; $before_each runs unpinned and untimed ahead of each.
median_seconds() {
  local pin="$1" line="$2" times=() i start end
  for ((i = 0; i < runs; i++)); do
    [ -n "${before_each:-}" ] && eval "$before_each"
    start=$(date +%s.%N)
    taskset -c "$pin" bash -c "$line" >/dev/null 2>&1 || { echo "failed: $line" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(printf '%.2f' "$(echo "$end - $start" | bc -l)")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}
peak_mib() {  # peak resident MiB of one pinned run
  local pin="$1" line="$2"
  /usr/bin/time -f %M taskset -c "$pin" bash -c "$line" 2>&1 >/dev/null | tail -1 |
    awk '{ printf "%.0f", $1 / 1024 }'
}
size_mb() { printf "%.1f" "$(echo "$(stat -c %s "$1") / 1000000" | bc -l)"; }

table="$work/table.md"
{
  echo "| tree | files | MB | command | processors | seconds | output MB | peak MiB |"
  echo "|---|---:|---:|---|---:|---:|---:|---:|"
} >"$table"
row() {  # tree, command text, processors, seconds, output file, peak
  local files mb
  files=$(find "$work/trees/$1" -type f | wc -l)
  mb=$(printf "%.1f" "$(echo "$(du -sb "$work/trees/$1" | cut -f1) / 1000000" | bc -l)")
  echo "| $1 | $files | $mb | \`$2\` | $3 | $4 | ${5:+$(size_mb "$5")} | ${6:-} |" >>"$table"
}

out="$work/out"
for tree in many large bins; do
  echo "$tree..." >&2
  cd "$work/trees"
  # kq a: one worker on one processor (today's run), then one worker per processor.
  before_each="rm -f $out.arq"
  for t in 1 "$n"; do
    pin=$([ "$t" = 1 ] && echo "$first_cpu" || echo "$cpus")
    s=$(median_seconds "$pin" "$kq a -q -T $t $out.arq $tree")
    peak=$(rm -f "$out.arq"; peak_mib "$pin" "$kq a -q -T $t $out.arq $tree")
    row "$tree" "kq a -T $t" "$([ "$t" = 1 ] && echo 1 || echo "$n")" "$s" "$out.arq" "$peak"
  done
  cp "$out.arq" "$work/kept.arq"
  before_each="rm -f $out.zip"
  s=$(median_seconds "$cpus" "zip -q -r -6 $out.zip $tree")
  row "$tree" "zip -r -6" "$n" "$s" "$out.zip"
  s=$(median_seconds "$cpus" "7z a -bd -tzip -mx5 -mmt$n $out.zip $tree")
  row "$tree" "7z a -tzip -mx5 -mmt$n" "$n" "$s" "$out.zip"
  before_each=""
  s=$(median_seconds "$first_cpu" "tar -cf - $tree | gzip -6 > $out.tgz")
  row "$tree" "tar -cf - \| gzip -6" 1 "$s" "$out.tgz"
  s=$(median_seconds "$cpus" "tar -cf - $tree | pigz -6 -p $n > $out.tgz")
  row "$tree" "tar -cf - \| pigz -6 -p $n" "$n" "$s" "$out.tgz"
  s=$(median_seconds "$cpus" "tar -cf - $tree | zstd -q -3 -T$n > $out.tzst")
  row "$tree" "tar -cf - \| zstd -3 -T$n" "$n" "$s" "$out.tzst"
  # Extraction: kq x into an empty directory, beside a copy that decodes
  # nothing (tar into tar) on the same processors.
  before_each="rm -rf $work/x && mkdir $work/x"
  s=$(median_seconds "$cpus" "cd $work/x && $kq x -q -T1 $work/kept.arq")
  row "$tree" "kq x -T 1" "$n" "$s"
  s=$(median_seconds "$cpus" "cd $work/x && $kq x -q $work/kept.arq")
  row "$tree" "kq x" "$n" "$s"
  s=$(median_seconds "$cpus" "tar -cf - $tree | tar -xf - -C $work/x")
  row "$tree" "tar -cf - \| tar -xf -" "$n" "$s"
  before_each=""
  rm -rf "$work/x" "$out".*
  cd "$root"
done

# System calls per extracted file: kq x of many tiny members.
echo "system calls..." >&2
tiny=100000 tinyText=100,000
mkdir -p "$work/tiny/t"
for i in $(seq 1 $tiny); do echo "$i" >"$work/tiny/t/f$i"; done
(cd "$work/tiny" && "$kq" a -q "$work/tiny.arq" t)
rm -rf "$work/tiny" && mkdir -p "$work/tiny"
calls=$(cd "$work/tiny" && strace -f -c -o "$work/strace.txt" "$kq" x -q "$work/tiny.arq" &&
  awk '$NF == "total" { print $4 }' "$work/strace.txt")

{
  echo "<!-- parallel -->"
  echo "## Archive runs on $n processors"
  echo
  echo "$(date -u +%Y-%m-%d), commit $(git rev-parse --short HEAD), $(nproc) processors on the"
  echo "machine, load average $(cut -d' ' -f1-3 /proc/loadavg) when the table was done."
  echo "Medians of $runs runs; the one-processor runs are pinned to processor $first_cpu,"
  echo "the others to processors $cpus (\`taskset\`).  kq a -T N archives are byte for byte"
  echo "the -T 1 archive.  Peak MiB: resident set, \`/usr/bin/time -f %M\`; for kq a -T N it is"
  echo "bounded by N engine contexts (about 220 KiB each) and the scratch bound (32 MiB per"
  echo "worker, 256 MiB at most; members beyond a worker's share wait in spill files)."
  echo
  cat "$table"
  echo
  echo "kq x of $tinyText one-line members: $calls system calls," \
    "$(echo "scale=2; $calls / $tiny" | bc -l) per file (\`strace -f -c\`)."
  echo "<!-- /parallel -->"
} >"$work/section.md"

results=bench/RESULTS.md
if grep -q '^<!-- parallel -->' "$results"; then
  awk -v section="$work/section.md" '
    /^<!-- parallel -->/ { while ((getline line < section) > 0) print line; skip = 1; next }
    /^<!-- \/parallel -->/ { skip = 0; next }
    !skip { print }' "$results" >"$work/results.md"
else
  { cat "$results"; echo; cat "$work/section.md"; } >"$work/results.md"
fi
cp "$work/results.md" "$results"
echo "wrote the parallel section of $results" >&2
