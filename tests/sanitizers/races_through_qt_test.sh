#!/usr/bin/env bash
# Runs tests/sanitizers/races_through_qt.cpp in each mode, under the thread sanitizer with the
# options and suppressions of the run: each deliberate race must be reported, each hand-off
# through Qt's queue or pool must pass without a report. A suppression that hides a whole Qt
# library, or Qt libraries the sanitizer cannot see into, fail one side or the other.
set -uo pipefail
program=$1
# The reports are read from the program's own output, wherever the run sends them otherwise.
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:log_path=stderr"
failures=0
check() {  # mode, expected: race | clean, text the report must name
  local mode=$1 expected=$2 named=${3:-}
  local output status
  output=$("$program" "$mode" 2>&1)
  status=$?
  if [ "$expected" = race ]; then
    if ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$output" || ! grep -q "$named" <<<"$output"; then
      echo "FAIL: $mode: no data race naming '$named' was reported (exit $status)"
      failures=$((failures + 1))
    fi
  elif [ "$status" -ne 0 ] || grep -q 'ThreadSanitizer' <<<"$output"; then
    echo "FAIL: $mode: expected no report, exit $status:"
    echo "$output" | head -40
    failures=$((failures + 1))
  fi
}
check qt-copies-while-a-thread-writes race "Location is global '.*buffer"
check two-threads-append-to-one-string race 'QString::append'
check qt-copies-after-a-queued-call clean
check qt-copies-after-the-pool-is-done clean
[ "$failures" -eq 0 ] && echo "All four modes behaved as expected."
exit "$failures"
