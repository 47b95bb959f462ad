#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout, and builds a small
# program against the installed files alone: with pkg-config (shared and static) and
# with find_package(protr) (protr::protr and protr::protr_static). Each program runs in
# a directory of its own, creates a record file there and reads it back.
#
# InstallTest.sh BUILD_DIR CXX_COMPILER [EXTRA_FLAGS]
# EXTRA_FLAGS go to the compiler and the linker (the sanitizers of the build under test).
# CMAKE, PKG_CONFIG, CC and PYTHON name the tools (default: from the PATH); PYTHON_PRELOAD,
# when set, is what the interpreter preloads (the sanitizers' runtime); CMAKE_GENERATOR, when set,
# is the generator of the program's CMake build.
set -euo pipefail
cmake=${CMAKE:-cmake}
pkg_config=${PKG_CONFIG:-pkg-config}
cc=${CC:-cc}
python=${PYTHON:-python3}
build=$1
cxx=$2
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command quietly; shows its output only when it fails.
quiet() {
  local log=$work/step.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

quiet "$cmake" --install "$build" --prefix "$prefix"

# The layout.
pc=$(find "$prefix" -name protr.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no pkgconfig/protr.pc under the prefix"
libdir=$(dirname "$(dirname "$pc")")
for f in bin/histconv bin/recfile \
         include/qavhist/protr/PROTR.h include/qavhist/recmgr/RecMgrCall.h \
         include/qavhist/recmgr/RecMgrCodes.h include/qavhist/recmgr/RecordManager.h \
         include/qavhist/recmgr/StatusText.h include/qavhist/recmgr/recmgr.h \
         include/qavhist/dos/RunError.h lib/python3/dist-packages/qavrec/__init__.py \
         share/man/man1/histconv.1 share/man/man1/recfile.1 share/man/man3/protr.3; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for f in libprotr.a libprotr.so libprotr.so.1 cmake/protr/protrConfig.cmake \
         cmake/protr/protrConfigVersion.cmake; do
  [ -e "$libdir/$f" ] || fail "$(basename "$libdir")/$f is not installed"
done
headers=$(cd "$prefix/include/qavhist" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./dos/RunError.h ./protr/PROTR.h ./recmgr/RecMgrCall.h ./recmgr/RecMgrCodes.h ./recmgr/RecordManager.h ./recmgr/StatusText.h ./recmgr/recmgr.h " ] ||
  fail "installed headers other than the public ones: $headers"
soname=$(readelf -d "$libdir/libprotr.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libprotr.so.1 ] || fail "soname is '$soname', not libprotr.so.1"
# The manual pages format without a warning.
for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man3/*.3; do
  warnings=$(groff -ww -z -t -man "$page" 2>&1) || fail "groff failed on $(basename "$page")"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
# The library's manual page names every procedure of PROTR.h and every status.
man3=$prefix/share/man/man3/protr.3
for name in $(grep -o '^void Btr[A-Za-z]*' "$prefix/include/qavhist/protr/PROTR.h" | cut -c6-) \
            $(grep -o 'X(St[A-Za-z]*' "$prefix/include/qavhist/recmgr/RecMgrCodes.h" | cut -c3-); do
  grep -q "\b$name\b" "$man3" || fail "protr.3 does not mention $name"
done
"$prefix/bin/histconv" --help >/dev/null || fail "the installed histconv --help"
"$prefix/bin/recfile" --help >/dev/null || fail "the installed recfile --help"

# Runs a built program in a fresh directory and checks what it printed.
expected="00000001Alice           
00000002Bob             
00000003Carol           
caught: Illegal function call
ok"
run() {
  local program=$1 dir
  dir=$(mktemp -d "$work/run.XXXX")
  local out
  out=$(cd "$dir" && "$program") || fail "$(basename "$program") failed"
  [ "$out" = "$expected" ] || fail "$(basename "$program") printed: $out"
  [ -f "$dir/PEOPLE.DAT" ] || fail "$(basename "$program") made no PEOPLE.DAT"
}
uses_shared() { readelf -d "$1" | grep -q 'NEEDED.*libprotr\.so\.1'; }

# pkg-config: the shared library, then the static one with the private libraries.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a cflags <<<"$("$pkg_config" --cflags protr)"
read -r -a libs <<<"$("$pkg_config" --libs protr)"
read -r -a static_libs <<<"$("$pkg_config" --static --libs protr | sed 's/-lprotr\b/-l:libprotr.a/')"
read -r -a extra <<<"$flags"
# As the README says: the library's directory as the program's run path, from pkg-config.
quiet "$cxx" -std=c++20 "${extra[@]}" "${cflags[@]}" "$here/consumer/Consumer.cpp" \
  -o "$work/pc_shared" "${libs[@]}" "-Wl,-rpath,$("$pkg_config" --variable=libdir protr)"
quiet "$cxx" -std=c++20 "${extra[@]}" "${cflags[@]}" "$here/consumer/Consumer.cpp" \
  -o "$work/pc_bare" "${libs[@]}"
quiet "$cxx" -std=c++20 "${extra[@]}" "${cflags[@]}" "$here/consumer/Consumer.cpp" \
  -o "$work/pc_static" "${static_libs[@]}"
uses_shared "$work/pc_shared" || fail "the pkg-config program does not use libprotr.so.1"
uses_shared "$work/pc_static" && fail "the static pkg-config program uses libprotr.so.1"
run "$work/pc_shared"
run "$work/pc_static"
# Without a run path the loader does not find the library in a prefix of its own (the
# README's ~/.local case); LD_LIBRARY_PATH gives it.
dir=$(mktemp -d "$work/run.XXXX")
if (cd "$dir" && env -u LD_LIBRARY_PATH "$work/pc_bare") >/dev/null 2>"$work/bare.err"; then
  fail "a program without a run path found libprotr.so.1 in $libdir by itself"
fi
grep -q 'libprotr.so.1' "$work/bare.err" || fail "without a run path: $(cat "$work/bare.err")"
LD_LIBRARY_PATH=$libdir run "$work/pc_bare"

# C: the example of the C interface, C99, with the pkg-config flags.
quiet "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "${extra[@]}" "${cflags[@]}" \
  "$here/../../examples/c/people.c" -o "$work/c_people" "${libs[@]}" "-Wl,-rpath,$libdir"
dir=$(mktemp -d "$work/run.XXXX")
out=$(cd "$dir" && "$work/c_people") || fail "the C example failed"
[ "$out" = "$(printf '%s\n' "${expected}" | head -n 3)" ] || fail "the C example printed: $out"

# Python: the installed module finds the installed library by itself.
out=$(cd "$dir" && env -u QAVREC_LIBRARY PYTHONPATH="$prefix/lib/python3/dist-packages" \
        ${PYTHON_PRELOAD:+LD_PRELOAD="$PYTHON_PRELOAD"} ASAN_OPTIONS=detect_leaks=0 \
        "$python" "$here/../../examples/python/to_csv.py" people.dat) ||
  fail "the Python example failed against the installed module"
[ "$out" = "$(printf 'key,name\r\n00000001,Alice\r\n00000002,Bob\r\n00000003,Carol\r')" ] ||
  fail "the Python example printed: $out"

# CMake: find_package(protr) with the prefix on CMAKE_PREFIX_PATH.
quiet "$cmake" -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_INSTALL_RPATH_USE_LINK_PATH=ON
quiet "$cmake" --build "$work/cmake"
quiet "$cmake" --install "$work/cmake" --prefix "$work/consumer-prefix"
uses_shared "$work/cmake/consumer_shared" || fail "protr::protr does not use libprotr.so.1"
uses_shared "$work/cmake/consumer_static" && fail "protr::protr_static uses libprotr.so.1"
run "$work/cmake/consumer_shared"
run "$work/cmake/consumer_static"
run "$work/consumer-prefix/bin/consumer_shared"
echo "installed, and built against with pkg-config and with CMake"
