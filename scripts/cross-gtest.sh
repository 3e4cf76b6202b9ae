#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock from Debian's googletest sources into a prefix, once, with
# the compiler and C++ runtime of a toolchain file (default: the aarch64 GCC one). Debian
# ships them built by GCC against libstdc++ for the host only, and a test program must link
# a GoogleTest of its own target and runtime.
#   scripts/cross-gtest.sh PREFIX [TOOLCHAIN_FILE [CMAKE_ARGUMENT...]]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$1"
toolchain="${2:-$top/cmake/aarch64-linux-gnu.cmake}"
shift $(($# < 2 ? $# : 2))
[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && exit 0
work="$(mktemp -d "${TMPDIR:-/tmp}/orvek-gtest-XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "Building GoogleTest with $(basename "$toolchain") into $prefix"
cmake -S /usr/src/googletest -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
cmake --build "$work" >/dev/null
cmake --install "$work" >/dev/null
