#!/bin/sh
# Runs one GoogleTest test as many copies at once, round after round, and reports every copy
# that failed: timing faults that hide on an idle machine show when the copies compete for it.
#
#   tools/stress-test.sh [-x] <test-executable> <gtest-filter> [copies] [rounds]
#
# -x runs each copy under an X server of its own (tools/with-xvfb.sh), for tests that open
# windows. Copies default to 8, rounds to 5. Each copy runs in a folder of its own (also its
# TMPDIR); the output of failed copies is kept and named, the rest is removed. The exit status
# is 0 only when every copy of every round passed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
xvfb=""
if [ "${1:-}" = "-x" ]; then
  xvfb="$here/with-xvfb.sh"
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [-x] <test-executable> <gtest-filter> [copies] [rounds]" >&2
  exit 2
fi
executable=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
filter=$2
copies=${3:-8}
rounds=${4:-5}
if [ ! -x "$executable" ]; then
  echo "stress-test: $executable is not an executable" >&2
  exit 2
fi
case "$copies:$rounds" in
  *[!0-9:]* | :* | *: | 0*:* | *:0*) echo "stress-test: copies and rounds are whole numbers from 1" >&2; exit 2 ;;
esac

logs=$(mktemp -d /tmp/qel-stress-XXXXXX)
failed=0
round=1
while [ "$round" -le "$rounds" ]; do
  pids=""
  copy=1
  while [ "$copy" -le "$copies" ]; do
    folder="$logs/round$round-copy$copy"
    mkdir -p "$folder/tmp"
    (
      cd "$folder" || exit 1
      TMPDIR="$folder/tmp" exec $xvfb "$executable" --gtest_filter="$filter" >"$folder/output" 2>&1
    ) &
    pids="$pids $!:$copy"
    copy=$((copy + 1))
  done
  roundFailed=0
  for entry in $pids; do
    pid=${entry%%:*}
    copy=${entry#*:}
    folder="$logs/round$round-copy$copy"
    if wait "$pid" && grep -q "^\[  PASSED  \] [1-9]" "$folder/output"; then
      rm -rf "$folder"
    else
      roundFailed=$((roundFailed + 1))
      echo "round $round, copy $copy failed: $folder/output"
      grep -q "^\[  PASSED  \] 0 tests" "$folder/output" && echo "    no test matches $filter"
      grep -E "Failure|Expected|Which is|actual|FAILED|error" "$folder/output" | head -n 12 | sed 's/^/    /'
    fi
  done
  echo "round $round: $((copies - roundFailed)) of $copies passed"
  failed=$((failed + roundFailed))
  round=$((round + 1))
done

total=$((copies * rounds))
echo "$filter: $((total - failed)) of $total runs passed ($copies copies at once, $rounds rounds)"
if [ "$failed" -eq 0 ]; then
  rm -rf "$logs"
  exit 0
fi
echo "the output of the failed runs is in $logs"
exit 1
