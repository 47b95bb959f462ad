#!/usr/bin/env bash
# What the wrapper scripts/histconv costs on a call with nothing to build: N paired runs
# (default 200), each of `scripts/histconv --version` and of the built program
# build-run/convert/histconv --version called directly, alternating which goes first.
# Prints the min / median / max of each side and of the paired differences, in ms.
# Run by hand: bash bench/wrapper_cost.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
bash "$root/scripts/histconv" --version >/dev/null  # builds when needed
wrapper=("$root/scripts/histconv" --version)
direct=("$root/build-run/convert/histconv" --version)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# One run's wall time in microseconds.
once() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

: >"$dir/w" && : >"$dir/d" && : >"$dir/diff"
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    w=$(once bash "${wrapper[@]}"); d=$(once "${direct[@]}")
  else
    d=$(once "${direct[@]}"); w=$(once bash "${wrapper[@]}")
  fi
  echo "$w" >>"$dir/w"; echo "$d" >>"$dir/d"; echo $((w - d)) >>"$dir/diff"
done
summary() {
  sort -n "$1" | awk -v what="$2" '{ v[NR] = $1 }
    END { printf "%-28s min %6.2f  median %6.2f  max %6.2f ms\n", what, v[1] / 1000,
          v[int((NR + 1) / 2)] / 1000, v[NR] / 1000 }'
}
echo "$runs paired runs"
summary "$dir/w" "bash scripts/histconv"
summary "$dir/d" "build-run/convert/histconv"
summary "$dir/diff" "the wrapper's cost (paired)"
