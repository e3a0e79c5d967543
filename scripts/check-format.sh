#!/usr/bin/env bash
# check-format.sh -- fails when a tracked C or C++ file differs from the repository's .clang-format
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --format
format=$(command -v clang-format-14 || command -v clang-format)
files=$(git ls-files '*.c' '*.cpp' '*.h' ':!:tests/fixtures/')  # fixtures are data, kept as published
if ! "$format" --dry-run --Werror $files; then
  echo "some files are not formatted: run $format -i on them"
  exit 1
fi
echo "formatting: all files match .clang-format"
