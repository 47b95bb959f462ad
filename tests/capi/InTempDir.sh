#!/usr/bin/env bash
# InTempDir.sh PROGRAM [ARGS...]: runs the program in a new temporary directory, which is
# removed afterwards; exits with the program's exit code.
set -uo pipefail
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" && "$@"
