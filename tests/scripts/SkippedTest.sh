#!/usr/bin/env bash
# scripts/skipped on a ctest log with a skipped test, a test program run whole that
# skipped two tests inside, and a test that passed: it names each skip with its reason,
# and under CI (CI=true) it fails; on a log without a skip it passes under CI too.
#
# SkippedTest.sh SOURCE_ROOT
set -euo pipefail
root=$1
fixture=$root/tests/fixtures/skiplog/LastTest.log
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(env -u CI bash "$root/scripts/skipped" "$fixture") || fail "without CI the skips failed the run"
expected="3 tests skipped:
  about files on a local disk: 2 (ServerBackend.EngineTests at EncryptionTest.cpp:88, ...)
  permissions do not bind root: 1 (RmTest.UnreadableFileGives46)"
[ "$out" = "$expected" ] || fail "printed: $out"

if CI=true bash "$root/scripts/skipped" "$fixture" >/dev/null 2>&1; then
  fail "under CI a skipped test did not fail the run"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The passing test alone.
awk '/^2\/3 Testing:/ { exit } { print }' "$fixture" >"$work/LastTest.log"
out=$(CI=true bash "$root/scripts/skipped" "$work/LastTest.log") || fail "under CI a run without skips failed"
[ "$out" = "no test skipped" ] || fail "printed: $out"
echo "skips are counted, named and fail CI"
