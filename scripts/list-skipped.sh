#!/usr/bin/env bash
# list-skipped.sh BUILD_DIR -- after a ctest run, one line per skipped test with its reason, read
# from the run's log (ctest itself prints only "***Skipped")
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
# A GoogleTest skip prints "FILE:LINE: Skipped", the reason, then "[  SKIPPED ] NAME (...)";
# pytest run with -rs prints "SKIPPED [N] FILE:LINE: reason"; the script-driven tests print
# "SKIPPED: NAME: reason".
awk '
  /: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \] [^ ]+ \(/ {
    sub(/^\[  SKIPPED \] /, ""); sub(/ \(.*$/, "")
    printf "skipped: %s: %s\n", $0, (reason == "" ? "(no reason given)" : reason)
    reading = 0; next
  }
  reading { reason = (reason == "" ? $0 : reason " " $0); next }
  /^SKIPPED \[[0-9]+\] / { sub(/^SKIPPED \[[0-9]+\] /, ""); printf "skipped: python: %s\n", $0 }
  /^SKIPPED: / { sub(/^SKIPPED: /, ""); printf "skipped: %s\n", $0 }
' "$log" | sort -u
