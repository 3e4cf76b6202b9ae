#!/usr/bin/env bash
# The platform's core builds without the socket transport: binder_host_core holds every
# source of platform/src/ outside src/socket/, no file there includes a header of the
# transport, and its sources compile in a build of their own that has only the core's
# include path.
#   core_alone_test.sh PLATFORM_DIR WORK_DIR CMAKE CXX_COMPILER CORE_SOURCES
# CORE_SOURCES: the core target's sources, relative to PLATFORM_DIR, separated by ':'. Then
# a copy of the core with an include of a transport header planted must fail both checks.
set -euo pipefail
platform=$1
work=$2
cmake=$3
cxx=$4
IFS=: read -ra core <<<"$5"

fail() {
  echo "core_alone_test: $*" >&2
  exit 1
}

listed=$(printf '%s\n' "${core[@]}" | sort)
present=$(cd "$platform" && printf '%s\n' src/*.cpp | sort)
rm -rf "$work"
mkdir -p "$work"
[[ "$listed" == "$present" ]] ||
  fail "binder_host_core's sources differ from src/*.cpp: $(diff <(echo "$listed") <(echo "$present") | tr '\n' ' ')"

# Any spelling that reaches the transport's folder, "socket/x.h" or "../socket/...".
socket_includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*socket/' "$1"/src/*.h "$1"/src/*.cpp
}

# Compiles the core sources found under $1 in a build of their own, in $2.
build_core() {
  rm -rf "$2"
  "$cmake" -S "$(dirname "$0")/core_alone" -B "$2" -DCMAKE_CXX_COMPILER="$cxx" \
    -DPLATFORM_DIR="$1" -DCORE_SOURCES="$(IFS=';'; echo "${core[*]}")" >/dev/null &&
    "$cmake" --build "$2" -j 4 >"$2.log" 2>&1
}

if found=$(socket_includes "$platform"); then
  fail "the core includes the socket transport: $found"
fi
build_core "$platform" "$work/core" || {
  cat "$work/core.log" >&2
  fail "the core does not build on its own"
}
[[ $(find "$work/core" -name '*.o' | wc -l) -eq ${#core[@]} ]] || fail "not every core source was compiled"

# Both guards catch a core source that includes a transport header: the check above, and
# the compiler, because the core's include path does not reach the transport's headers.
mkdir -p "$work/planted"
cp -r "$platform/include" "$platform/src" "$work/planted/"
sed -i '1i #include "socket/transport.h"' "$work/planted/${core[0]}"
socket_includes "$work/planted" >/dev/null || fail "the check missed an include of socket/transport.h"
if build_core "$work/planted" "$work/planted-build"; then
  fail "the core compiled with an include of socket/transport.h"
fi
grep -q 'socket/transport.h' "$work/planted-build.log" ||
  fail "the planted core failed for another reason: $(tail -n 5 "$work/planted-build.log")"
