#!/usr/bin/env bash
# fuzz.sh SECONDS [--parallel] -- builds the libFuzzer targets with clang and runs each for SECONDS
# on a copy of its seeds; with --parallel all targets run at once (one CPU each), as for a campaign
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=0
[ "${2:-}" = "--parallel" ] && parallel=1
root=$(pwd)
build="$root/build-fuzz"
scripts/install-deps.sh --fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DKQ_WERROR=ON -DKQ_BUILD_FUZZ=ON \
  -DKQ_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Each target with the longest input it is given: archives larger than a few kilobytes add no
# new paths through the readers, only time; argument lists and patterns stay shorter still.
targets_and_lengths=(decode_fuzz:4096 roundtrip_fuzz:20000 header_fuzz:4096 member_fuzz:4096
  pattern_fuzz:1024 extract_fuzz:4096 options_fuzz:1024)
cmake --build "$build" --target "${targets_and_lengths[@]%%:*}" -j 8

# New corpus entries go to a scratch copy, never into the repository; crash
# reproducers are kept in the build directory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

run() {
  local target=$1 max_len=$2
  mkdir -p "$work/$target"
  cp "$root/fuzz/corpus/$target/"* "$work/$target/"
  echo "fuzzing $target for ${seconds}s"
  # The fuzzer's running log goes to a file; only its summary, or the tail
  # of the log on a failure, is shown.
  local log="$build/artifacts/$target.log"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$work/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $target FAILED"
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
}

status=0
if [ "$parallel" = 1 ]; then
  pids=()
  for entry in "${targets_and_lengths[@]}"; do
    run "${entry%%:*}" "${entry##*:}" >"$work/${entry%%:*}.summary" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$work"/*.summary
else
  for entry in "${targets_and_lengths[@]}"; do
    run "${entry%%:*}" "${entry##*:}" || status=1
  done
fi
exit $status
