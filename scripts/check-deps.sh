#!/usr/bin/env bash
# Fails, naming the package and a file that needs it, when a build or a script uses a Debian
# package that no install line of the project brings, so a fresh machine cannot lack it.
#   scripts/check-deps.sh BUILD_DIR [--without PACKAGE]...
# What counts as used: the files outside the tree that CMake found (the paths in the
# cache), the system headers the compiler read (ninja's dependency log, so build first) and
# the programs the project's scripts run that are on PATH. Each maps to its package by
# dpkg's database. Allowed: the packages the install lines name (scripts/install-deps.sh
# and each configuration's own call of it) and what they pull in, the compiler toolchain
# (g++, libc6-dev, libstdc++-12-dev and what they pull in) and Debian's base system (the
# Essential and Priority: required packages). --without leaves a package off the install
# lines, to see what would break without it.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h | --help | "")
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  [ -n "${1:-}" ] && exit 0 || exit 2
  ;;
esac
build_dir=$(realpath "$1")
shift
without=()
while (($#)); do
  case "$1" in
    --without) without+=("$2"); shift 2 ;;
    *) echo "check-deps: unknown argument: $1 (try --help)" >&2; exit 2 ;;
  esac
done
[ -f "$build_dir/CMakeCache.txt" ] || { echo "check-deps: $build_dir is not a configured build" >&2; exit 2; }
source_dir=$PWD
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)

# --- the install lines ------------------------------------------------------------------
# The default list, then the packages every script names on its call of install-deps.sh.
lines=$(bash scripts/install-deps.sh --list)
for s in "${scripts[@]}"; do
  lines+=" $(sed -n '/^[[:space:]]*#/d; s/^.*scripts\/install-deps\.sh\( [^>|;&]*\).*$/\1/p' "$s")"
done
declare -A dropped=()
for p in "${without[@]}"; do dropped[$p]=1; done
named=()
for p in $lines; do
  [[ "$p" =~ ^[a-z0-9][a-z0-9+.-]+$ ]] && [ -z "${dropped[$p]:-}" ] && named+=("$p")
done

# What a package list pulls in, the lists themselves included; alternatives count whole.
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null |
    sed -n -e 's/^\([^ <][^ ]*\)$/\1/p' -e 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \([^<][^ ]*\)$/\2/p' |
    sed 's/:[a-z0-9]*$//'
}
declare -A allowed=()
while read -r p; do allowed[$p]=1; done < <(
  closure "${named[@]}" g++ libc6-dev libstdc++-12-dev
  dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
)

# --- what is used -----------------------------------------------------------------------
outside() {
  [[ "$1" == /* && "$1" != "$source_dir" && "$1" != "$source_dir"/* && "$1" != "$build_dir" &&
    "$1" != "$build_dir"/* ]]
}
used=()
# The paths CMake found, from its cache; a folder stands for the files in it. Left out: the
# install folders, the tools CTest finds for dashboard runs (memory check, coverage, version
# control), which nothing here runs, and CMAKE_LINKER, which a compiler-driven link (every
# link of this build) never calls.
while IFS= read -r path; do
  outside "$path" || continue
  if [ -d "$path" ]; then
    while IFS= read -r -d '' f; do used+=("$f"); done < <(find "$path" -maxdepth 1 -type f -print0)
  elif [ -e "$path" ]; then
    used+=("$path")
  fi
done < <(sed -n -E '/^(CMAKE_INSTALL_|CMAKE_LINKER:|MEMORYCHECK_COMMAND|COVERAGE_COMMAND|[A-Z0-9]+COMMAND:)/d; s/^[A-Za-z0-9_]+:(FILEPATH|PATH)=(\/.*)$/\2/p; s/^[A-Za-z0-9_]+_DIR:[A-Z]+=(\/.*)$/\1/p' \
  "$build_dir/CMakeCache.txt" | sort -u)
# The headers the compiler read.
if [ -f "$build_dir/.ninja_deps" ]; then
  while read -r path; do
    outside "$path" && used+=("$path")
  done < <(ninja -C "$build_dir" -t deps | awk '/^    \// { print $1 }' | sort -u)
fi
# The programs the scripts run: the first word of each command, where it names a program
# on PATH (builtins, keywords, the scripts' own functions and paths into the tree are not).
while read -r program; do
  path=$(type -P "$program" || true)
  [ -n "$path" ] && used+=("$path")
done < <(for s in "${scripts[@]}"; do
  functions=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_-]*\)() *{.*/\1/p' "$s" | tr '\n' ' ')
  sed -e 's/^[[:space:]]*#.*//' -e 's/[[:space:]]#.*//' "$s" |
    sed -E 's/(\$\(|&&|\|\||[|;(`{!])/\n/g; s/(^|\n)[[:space:]]*(then|do|else|elif|if|while|until|time|exec|sudo|\$sudo)[[:space:]]/\n/g' |
    awk -v functions=" $functions " '{
      for (i = 1; i <= NF && $i ~ /^[A-Za-z_][A-Za-z0-9_]*=/; i++) {}
      if (i <= NF && $i ~ /^[A-Za-z0-9][A-Za-z0-9_.+-]*$/ && index(functions, " " $i " ") == 0) print $i
    }'
done | sort -u | while read -r word; do
  [ "$(type -t "$word" || true)" = file ] && echo "$word"
done)

# --- who owns each --------------------------------------------------------------------
# dpkg's database names some files by their path before /usr was merged, or through links.
owner() {
  local path=$1 candidate out
  for candidate in "$path" "$(realpath -m "$path")" "${path#/usr}" "/usr$path"; do
    out=$(dpkg-query -S "$candidate" 2>/dev/null | sed -n "s|^\(.*\): $candidate\$|\1|p" | head -1)
    [ -n "$out" ] && { echo "$out"; return; }
  done
  true
}
declare -A reported=()
status=0
mapfile -t used < <(printf '%s\n' "${used[@]}" | sort -u)
# One query for all; the rest, whose first name dpkg does not know, one at a time.
declare -A package_of=()
while IFS= read -r line; do
  package_of[${line#*: }]=${line%%: *}
done < <(dpkg-query -S "${used[@]}" 2>/dev/null | grep -v '^diversion ')
for path in "${used[@]}"; do
  packages=${package_of[$path]:-$(owner "$path")}
  if [ -z "$packages" ]; then
    echo "check-deps: $path is used but belongs to no Debian package (installed by hand?)" >&2
    status=1
    continue
  fi
  ok=""
  IFS=', ' read -ra list <<<"$packages"
  for p in "${list[@]}"; do [ -n "${allowed[${p%%:*}]:-}" ] && ok=1; done
  p=${list[0]%%:*}
  if [ -z "$ok" ] && [ -z "${reported[$p]:-}" ]; then
    reported[$p]=1
    echo "check-deps: package $p is used ($path) but no install line brings it: add it to scripts/install-deps.sh" >&2
    status=1
  fi
done
if ((status == 0)); then
  echo "check-deps: ${#used[@]} files and programs outside the tree, each from a package the install lines bring"
fi
exit "$status"
