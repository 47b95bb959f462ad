#!/usr/bin/env bash
# The COBOL example examples/cobol/LISTFILE.cbl, built with GnuCOBOL against the built
# library, lists a file made by recfile along key 0 and key 1, and fails with the status
# for a file that is not there. Without cobc (scripts/setup installs it) it fails.
# CobolExampleTest.sh SOURCE_ROOT LIBRARY_DIR RECFILE
# COBOL_LDFLAGS, when set, go to the link of the COBOL program (the sanitizers, whose
# runtime a library built with them needs first).
set -euo pipefail
src=$1 libdir=$2 recfile=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v cobc >/dev/null ||
  fail "cobc is not installed (Debian package gnucobol; scripts/setup installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
link=()
for flag in ${COBOL_LDFLAGS:-}; do link+=(-Q "$flag"); done

cobc -x -fstatic-call "$src/examples/cobol/LISTFILE.cbl" -L "$libdir" -l protr \
  -Q "-Wl,-rpath,$libdir" "${link[@]}" -o listfile >cobc.log 2>&1 || { cat cobc.log >&2; fail "cobc"; }

printf '%s' "00000003Carol           " "00000001Alice           " \
            "00000004Bob             " "00000002Bob             " >people.flat
"$recfile" create PEOPLE.DAT --record-length 24 --key 1:8:2 --key 9:16:1 >/dev/null
"$recfile" load PEOPLE.DAT people.flat --format flat >/dev/null

out=$(./listfile PEOPLE.DAT) || fail "listfile along key 0"
[ "$out" = "00000001Alice           
00000002Bob             
00000003Carol           
00000004Bob             " ] || fail "listfile along key 0 printed: $out"
out=$(./listfile PEOPLE.DAT 1) || fail "listfile along key 1"
[ "$out" = "00000001Alice           
00000004Bob             
00000002Bob             
00000003Carol           " ] || fail "listfile along key 1 printed: $out"

status=0
err=$(./listfile MISSING.DAT 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "listfile of a missing file: exit code $status"
[ "$err" = "listfile: open: status 00012" ] || fail "listfile of a missing file said: $err"
echo "the COBOL example lists the file along its keys"
