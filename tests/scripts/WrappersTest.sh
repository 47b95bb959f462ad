#!/usr/bin/env bash
# The wrappers scripts/histconv and scripts/recfile in a tree of their own, with a
# stand-in for scripts/build that counts its calls and "builds" two programs that print
# their arguments: a call builds only when a program is missing or a file of the tree is
# newer than the last build; a call with nothing to build prints nothing but the
# program's output; the wrappers work by path, from the scripts folder and on the PATH.
# WrappersTest.sh SOURCE_ROOT
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/convert" "$tree/build-old"
cp "$src/scripts/histconv" "$src/scripts/recfile" "$src/scripts/programs" "$tree/scripts/"
echo "int main() {}" >"$tree/convert/main.cpp"
cat >"$tree/scripts/build" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$1" = --programs ] || exit 9
echo built >>"$root/../builds"
mkdir -p "$root/build-run/convert" "$root/build-run/tools/recfile"
for p in convert/histconv tools/recfile/recfile; do
  printf '#!/bin/sh\necho %s "$@"\n' "${p##*/}" >"$root/build-run/$p"
  chmod +x "$root/build-run/$p"
done
touch "$root/build-run/.built"
echo "$root/build-run"
STUB
find "$tree" -exec touch -d '-120 seconds' {} +
builds() { [ -f "$work/builds" ] && wc -l <"$work/builds" || echo 0; }
# Runs a wrapper from an empty directory; checks its whole output and the builds so far.
expect() {
  local want_out=$1 want_builds=$2
  shift 2
  local dir out
  dir=$(mktemp -d "$work/run.XXXX")
  out=$(cd "$dir" && "$@" 2>&1) || fail "$* failed: $out"
  [ "$out" = "$want_out" ] || fail "$* printed '$out', not '$want_out'"
  [ "$(builds)" -eq "$want_builds" ] || fail "after $*: $(builds) builds, not $want_builds"
}

expect "histconv a b" 1 bash "$tree/scripts/histconv" a b           # nothing built yet
expect "histconv" 1 bash "$tree/scripts/histconv"                   # up to date
expect "recfile stat x" 1 bash "$tree/scripts/recfile" stat x       # the same build
touch "$tree/convert/main.cpp"
expect "histconv" 2 bash "$tree/scripts/histconv"                   # a source changed
expect "histconv" 2 bash "$tree/scripts/histconv"
touch "$tree/build-old/stale.o"                     # build folders do not count
expect "histconv" 2 bash "$tree/scripts/histconv"
rm "$tree/build-run/tools/recfile/recfile"
expect "recfile" 3 bash "$tree/scripts/recfile"                     # a program missing
rm "$tree/build-run/.built"
expect "histconv" 4 bash "$tree/scripts/histconv"                   # no record of a build
expect "histconv --help" 4 env -C "$tree/scripts" bash histconv --help  # from the folder
chmod +x "$tree/scripts/histconv"
expect "histconv x" 4 env PATH="$tree/scripts:$PATH" histconv x         # on the PATH
echo "wrappers: all checks passed"
