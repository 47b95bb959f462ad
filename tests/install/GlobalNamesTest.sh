#!/usr/bin/env bash
# Every name that the project's libraries define for the linker is either published
# (declared at namespace scope in a public header) or lies in one of the project's own
# namespaces, or in a namespace of a library they use. An internal helper in the global
# namespace would clash with a program's own function of the same name at a static link.
#
# GlobalNamesTest.sh PUBLIC_HEADER_DIR LIBRARY...
# A LIBRARY ending in .so is checked by the names it exports, the others (.a) by the
# names their objects define.
set -euo pipefail
headers=$1
shift

# The namespaces the project's code lives in, and those of the libraries it builds on
# (instantiated templates of the standard library, nlohmann::json and CLI11).
namespaces=" dos recmgr protr convert recfile std __gnu_cxx __cxxabiv1 nlohmann CLI "

# The published global names: the identifiers of the public headers outside comments.
published=" $(find -L "$headers" -name '*.h' -exec sed -e 's://.*$::' {} + |
                grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b' | sort -u | tr '\n' ' ') "

# The outermost name of a mangled (Itanium C++ ABI) or plain symbol, into top: the
# namespace or class it lies in, or the name itself for a global function or variable.
# (No subshell: it runs once for every symbol.)
outermost() {
  local s=$1
  if [[ $s != _Z* ]]; then
    top=$s
    return
  fi
  s=${s#_Z}
  # Names the compiler makes for another entity: vtable, VTT, typeinfo and its name,
  # guard variable, thread-local wrappers, reference temporaries; thunks carry offsets.
  case $s in
    TV* | TT* | TI* | TS* | GV* | TH* | TW* | GR*) s=${s:2} ;;
    Th*) s=${s#Th}; s=${s#*_} ;;
    Tv*) s=${s#Tv}; s=${s#*_}; s=${s#*_} ;;
  esac
  s=${s#Z}                          # an entity local to a function: that function
  s=${s#L}                          # internal linkage marker of a local name
  if [[ $s == N* ]]; then
    s=${s#N}
    while [[ $s == [rVKRO]* ]]; do s=${s:1}; done
  fi
  case $s in
    St* | Sa* | Sb* | Ss* | Si* | So* | Sd*) top=std; return ;;
    # The standard's own operators new and delete (the placement forms are inline).
    nw* | na* | dl* | da*) top=std; return ;;
  esac
  if [[ $s =~ ^([0-9]+) ]]; then
    local n=${BASH_REMATCH[1]}
    top=${s:${#n}:$n}
  else
    top="operator:$s"               # another global operator
  fi
}

status=0
for library in "$@"; do
  if [[ $library == *.so* ]]; then
    symbols=$(nm -D --defined-only "$library")
  else
    symbols=$(nm --defined-only -g "$library")
  fi
  bad=()
  while read -r _ kind name; do
    [ -n "${name:-}" ] || continue
    # Reserved names (the compiler's and the sanitizers' own) and the linker's.
    case $name in __* | DW.ref.* | _init | _fini | _edata | _end | __bss_start) continue ;; esac
    [[ $kind == [A-Z] || $kind == [uvw] ]] || continue
    outermost "$name"
    [[ $namespaces == *" $top "* || $published == *" $top "* ]] && continue
    bad+=("$(c++filt "$name")")
  done <<<"$(awk 'NF == 3' <<<"$symbols")"
  if [ ${#bad[@]} -gt 0 ]; then
    echo "$(basename "$library") defines ${#bad[@]} global names that are not published:" >&2
    printf '  %s\n' "${bad[@]}" | sort -u >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "every global name of $# libraries is published"
exit "$status"
