#!/usr/bin/env bash
# Builds GoogleTest and GoogleMock for aarch64 from Debian's googletest sources into a
# prefix, once: the aarch64 test build links them (Debian ships them for the host only).
#   scripts/cross-gtest.sh PREFIX
set -euo pipefail
prefix="$1"
[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && exit 0
top="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvek-gtest-XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "Building GoogleTest for aarch64 into $prefix"
cmake -S /usr/src/googletest -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work" >/dev/null
cmake --install "$work" >/dev/null
