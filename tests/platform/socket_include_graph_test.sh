#!/usr/bin/env bash
# The socket transport's modules include each other without a cycle, beyond those recorded.
#   socket_include_graph_test.sh SOCKET_DIR KNOWN_CYCLES [--print]
# A module is a source and its header (x.cpp, include/socket/x.h); module x depends on y
# when a file of x has `#include "socket/y.h"`. Every set of modules that reach each other
# (a strongly connected component of more than one) is a cycle. KNOWN_CYCLES lists the
# cycles still to break, one a line, its modules sorted and separated by spaces (empty: no
# cycle may exist). The test fails naming each cycle found that is not listed, and each
# listed that is gone (so the list shrinks as they break). --print prints the graph too.
# Then a copy of the folder with a planted include that closes a loop must fail.
set -euo pipefail
socket=$1
known=$2
print=${3:-}

fail() {
  echo "socket_include_graph_test: $*" >&2
  exit 1
}

# Prints "module dependency" lines for the folder $1.
edges() {
  local f m
  for f in "$1"/*.cpp "$1"/include/socket/*.h; do
    m=$(basename "$f")
    m=${m%.*}
    sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"socket/([^"]+)\.h".*@\1@p' "$f" |
      while read -r d; do [[ "$d" == "$m" ]] || echo "$m $d"; done
  done | sort -u
}

# Prints each cycle of the graph on stdin ("a b" edges), its modules sorted, one a line.
cycles() {
  declare -A next=()
  local a b v w nodes=()
  while read -r a b; do
    next[$a]+=" $b"
    nodes+=("$a" "$b")
  done
  mapfile -t nodes < <(printf '%s\n' "${nodes[@]}" | sort -u)
  declare -A reach=()
  for v in "${nodes[@]}"; do
    # Everything v reaches, by a walk of the edges.
    declare -A seen=()
    local queue=("$v") head=0
    while ((head < ${#queue[@]})); do
      for w in ${next[${queue[head]}]:-}; do
        [[ -n "${seen[$w]:-}" ]] && continue
        seen[$w]=1
        queue+=("$w")
      done
      ((head += 1))
    done
    reach[$v]=" ${!seen[*]} "
    unset seen
  done
  for v in "${nodes[@]}"; do
    [[ "${reach[$v]}" == *" $v "* ]] || continue
    local members=()
    for w in "${nodes[@]}"; do
      [[ "${reach[$v]}" == *" $w "* && "${reach[$w]}" == *" $v "* ]] && members+=("$w")
    done
    echo "${members[*]}"
  done | sort -u
}

graph=$(edges "$socket")
[[ -n "$graph" ]] || fail "no includes found under $socket"
if [[ "$print" == --print ]]; then
  awk '{ deps[$1] = deps[$1] " " $2 } END { for (m in deps) print m " ->" deps[m] }' \
    <<<"$graph" | sort
fi
found=$(cycles <<<"$graph")
expected=$(grep -v '^[[:space:]]*\(#\|$\)' "$known" || true)
new=$(comm -23 <(echo "$found" | sed '/^$/d') <(echo "$expected" | sed '/^$/d'))
gone=$(comm -13 <(echo "$found" | sed '/^$/d') <(echo "$expected" | sed '/^$/d'))
[[ -z "$new" ]] || fail "include cycle among: $new"
[[ -z "$gone" ]] || fail "a recorded cycle is gone or changed, remove it from $known: $gone"

# The check sees a loop closed by one planted include.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include/socket"
printf '#include "socket/b.h"\n' >"$work/a.cpp"
printf '#include "socket/c.h"\n' >"$work/include/socket/b.h"
printf '#include "socket/a.h"\n' >"$work/c.cpp"
printf '#include "socket/b.h"\n' >"$work/d.cpp"
[[ "$(edges "$work" | cycles)" == "a b c" ]] || fail "the check missed a planted cycle a b c"
