#!/usr/bin/env bash
# test-readmes.sh -- runs the commands that README.md and bindings/python/README.md print, as a
# new user would: in a fresh clone of the committed tree with nothing beside it (no ../shared).
# Each ```sh block runs as one shell script, each ```python block as one program; a command
# that .ci/run runs itself is checked to be there, word for word. A block under a heading this
# script does not know fails the test, so that a command added to a README is added here too.
#
# What is changed in the commands: the install prefix /usr/local becomes a temporary prefix (the
# library is found through LD_LIBRARY_PATH there, where ldconfig would find it in /usr/local),
# sudo is dropped when running as root, and the benchmarks make one run a figure.
#   KQ_CORPUS_DIR  the benchmark corpus, for the benchmark commands (skipped, saying so, without)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh --test --python --windows

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone="$work/fresh/kq"
prefix="$work/prefix"
git clone -q "$root" "$clone"
echo "README commands, in a fresh clone of commit $(git -C "$clone" rev-parse --short HEAD)"
ran=0
# Failures are counted in a file: some are found in subshells.
: >"$work/failures"
fail() {
  echo "FAILED: $*"
  echo "$*" >>"$work/failures"
}

# FILE -> one line per fenced block: "KIND<TAB>HEADING<TAB>LINES", the lines joined by \x1f;
# sh blocks lose their comments, and continued lines are joined.
blocks() {
  awk -v OFS='\t' '
    /^#+ / && !inside { heading = $0; sub(/^#+ /, "", heading); next }
    /^```/ && !inside { inside = 1; kind = substr($0, 4); text = ""; pending = ""; next }
    /^```/ && inside { inside = 0; print kind, heading, text; next }
    !inside { next }
    kind == "sh" {
      line = $0
      sub(/[ \t]+#.*$/, "", line)
      sub(/^[ \t]*#.*$/, "", line)
      if (line ~ /\\$/) { pending = pending substr(line, 1, length(line) - 1); next }
      line = pending line
      pending = ""
      if (line ~ /[^ \t]/) text = (text == "" ? line : text "\037" line)
      next
    }
    { text = (text == "" ? $0 : text "\037" $0) }
  ' "$1"
}

# Runs a shell block as one script in DIR: each line is shown, then run; the block fails at the
# first line that fails, or when a build in it printed a compiler warning (a user's build shows
# warnings, and the READMEs' builds must have none to show).
run_sh() {
  local dir=$1 lines=$2 script="" line shown
  while IFS= read -r line; do
    shown=$line
    line=${line//\/usr\/local/$prefix}
    [ "$(id -u)" -eq 0 ] && line=${line//sudo /}
    printf -v script '%secho %q\n%s\n' "$script" "\$ $shown" "$line"
  done < <(tr '\037' '\n' <<<"$lines")
  ran=$((ran + 1))
  if ! (cd "$dir" && PATH="$prefix/bin:$PATH" LD_LIBRARY_PATH="$prefix/lib" \
        bash -euo pipefail -c "$script") >"$work/out" 2>&1; then
    grep '^\$ ' "$work/out" | head -n -1 || true
    tail -n 40 "$work/out"
    fail "the block above, in $dir"
    return 0
  fi
  grep '^\$ ' "$work/out"
  if grep -E '(^|: )warning:' "$work/out" >/dev/null; then
    grep -E -B2 -A4 '(^|: )warning:' "$work/out" | head -n 40
    fail "compiler warnings in the block above"
  fi
}

# The lines of a block less those .ci/run runs itself (each checked to be in .ci/run) and the
# benchmarks (run once a figure where the corpus is).
without_ci_lines() {
  local line kept=""
  while IFS= read -r line; do
    case "$line" in
      scripts/test.sh | scripts/test-windows.sh | scripts/fuzz.sh*)
        if grep -qxF -- "$line" .ci/run; then
          echo "\$ $line    (run by .ci/run)" >&2
        else
          fail "'$line' is printed by a README, but .ci/run does not run it" >&2
        fi
        continue ;;
      scripts/bench.sh | scripts/bench-windows.sh)
        if [ -z "${KQ_CORPUS_DIR:-}" ] || [ ! -d "$KQ_CORPUS_DIR" ]; then
          echo "\$ $line    (skipped: the benchmarks need the corpus; set KQ_CORPUS_DIR)" >&2
          continue
        fi
        line="KQ_BENCH_RUNS=1 KQ_BENCH_LARGE_MIB=16 $line" ;;
    esac
    kept=${kept:+$kept$'\037'}$line
  done < <(tr '\037' '\n' <<<"$1")
  printf '%s' "$kept"
}

# The tree the archiver's and the Python page's examples work on.
sandbox="$work/sandbox"
mkdir -p "$sandbox/src/old" "$sandbox/docs" "$sandbox/big"
fixtures=tests/fixtures/canterbury
cp "$fixtures/fields.c" "$sandbox/src/main.c"
cp "$fixtures/fields.c" "$sandbox/src/old/main.c"
printf '#define KQ_EXAMPLE 1\n' >"$sandbox/src/example.h"
cp "$fixtures/alice29.txt" "$sandbox/docs/notes.txt"
cp "$fixtures/alice29.txt" "$fixtures/cp.html" "$sandbox/"
cp "$fixtures/cp.html" "$fixtures/ptt5" "$sandbox/big/"

# Every block, in the order a reader meets them; those that need the installed package wait.
archiver=() python=() cmake=() python_install=""
while IFS=$'\t' read -r file kind heading text; do
  case "$kind:$file:$heading" in
    sh:README.md:"Quick start" | sh:README.md:Windows)
      text=$(without_ci_lines "$text")
      [ -n "$text" ] && run_sh "$clone" "$text" ;;
    sh:README.md:"Installing and using the library")
      run_sh "$clone" "$text"
      # The same build without the tests, as the page offers, in a clone of its own.
      git clone -q "$root" "$work/fresh-no-tests/kq"
      run_sh "$work/fresh-no-tests/kq" "$(sed 's/\(cmake -S [^\x1f]*\)/\1 -DKQ_BUILD_TESTS=OFF/' <<<"$text")" ;;
    sh:README.md:"The archiver") archiver+=("$text") ;;
    cmake:README.md:"Installing and using the library") cmake+=("$text") ;;
    sh:bindings/python/README.md:Installing) python_install=$text ;;
    python:*) python+=("$file"$'\t'"$text") ;;
    c:README.md:"The C interface in brief")
      echo "(the C fragment under '$heading': examples/ holds whole programs, built by the tests)" ;;
    *) fail "$file has a $kind block under '$heading' that no step here runs" ;;
  esac
done < <(for f in README.md bindings/python/README.md; do blocks "$f" | sed "s|^|$f\t|"; done)

# The archiver's examples with the installed kq, on the sandbox tree.
for block in "${archiver[@]}"; do
  run_sh "$sandbox" "$block"
done

# A program outside the project, built against the installed package with the README's CMake
# lines, and with its pkg-config line (app.c: one of the examples).
consumer="$work/consumer"
mkdir -p "$consumer"
cp examples/crc32_file.c "$consumer/app.c"
for block in "${cmake[@]}"; do
  {
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(app C)"
    echo "add_executable(app app.c)"
    tr '\037' '\n' <<<"$block"
  } >"$consumer/CMakeLists.txt"
  run_sh "$consumer" "cmake -S . -B build -DCMAKE_PREFIX_PATH=/usr/local"$'\037'"cmake --build build"$'\037'"build/app app.c"
done
pc_line=$(grep -o 'cc app\.c \$(pkg-config --cflags --libs kq)' README.md | head -n 1)
if [ -n "$pc_line" ]; then
  # Under /usr/local pkg-config looks on its own; the temporary prefix must be named.
  run_sh "$consumer" "export PKG_CONFIG_PATH=\$(dirname \$(find /usr/local -name kq.pc))"$'\037'"$pc_line"$'\037'"./a.out app.c"
else
  fail "README.md no longer shows the pkg-config line this test runs"
fi

# The Python recipe, exactly as its page gives it, under the python3 that comes first on PATH
# and under Debian's own where that is another; then every Python block of both pages, each a
# program of its own, in the environment the recipe made.
[ -n "$python_install" ] || fail "bindings/python/README.md has no install block"
tried=()
for interpreter in "$(command -v python3)" /usr/bin/python3; do
  [ -x "$interpreter" ] || continue
  for seen in "${tried[@]}"; do [ "$interpreter" -ef "$seen" ] && continue 2; done
  tried+=("$interpreter")
  echo "== Python: $interpreter, $("$interpreter" --version 2>&1)"
  rm -rf "$clone/env" "$sandbox/backup.arq" "$sandbox/restored"
  PATH="$(dirname "$interpreter"):$PATH" run_sh "$clone" "$python_install"
  for entry in "${python[@]}"; do
    tr '\037' '\n' <<<"${entry#*$'\t'}" >"$work/block.py"
    echo "\$ python3 <<'EOF'  (a block of ${entry%%$'\t'*})"
    sed 's/^/  /' "$work/block.py"
    ran=$((ran + 1))
    if ! (cd "$sandbox" && env -u KQ_LIBRARY LD_LIBRARY_PATH="$prefix/lib" \
          "$clone/env/bin/python3" "$work/block.py") >"$work/out" 2>&1; then
      tail -n 20 "$work/out"
      fail "the Python block above"
    fi
  done
done

failures=$(wc -l <"$work/failures")
echo "README commands: $ran blocks run, $failures failed"
[ "$failures" -eq 0 ]
