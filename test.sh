#!/usr/bin/env bash
# Builds and runs every test suite in each configuration named (default: debug).
#   ./test.sh [debug|release|asan|tsan|aarch64|clang-libcxx|clang-libcxx-aarch64|fuzz]...
# aarch64 cross-builds for 64-bit Arm and runs every test under qemu-aarch64; clang-libcxx
# builds with Clang 14 against libc++, the device's compiler and C++ runtime, and
# clang-libcxx-aarch64 the same for 64-bit Arm under qemu; fuzz builds the fuzz targets, runs
# every kept regression input and fuzzes each target 30 s, two at a time. After each build,
# scripts/check-deps.sh fails if the build or a script uses a package no install line brings.
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
bash scripts/install-deps.sh
configs=("$@"); ((${#configs[@]})) || configs=(debug)
echo "=== format ==="
bash scripts/check-format.sh
for c in "${configs[@]}"; do
  started=$SECONDS
  case "$c" in
    debug|release|asan|tsan|fuzz) ;;
    aarch64)
      bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user googletest
      bash scripts/cross-gtest.sh "$PWD/build/aarch64-deps";;
    clang-libcxx)
      bash scripts/install-deps.sh clang-14 libc++-14-dev libc++abi-14-dev googletest
      bash scripts/cross-gtest.sh "$PWD/build/clang-libcxx-deps" "$PWD/cmake/clang-libcxx.cmake";;
    clang-libcxx-aarch64)
      bash scripts/install-deps.sh clang-14 g++-aarch64-linux-gnu qemu-user googletest
      bash scripts/arm64-libcxx.sh "$PWD/build/clang-libcxx-aarch64-deps"
      bash scripts/cross-gtest.sh "$PWD/build/clang-libcxx-aarch64-deps" \
        "$PWD/cmake/aarch64-clang-libcxx.cmake" -DORVEK_AARCH64_LIBCXX="$PWD/build/clang-libcxx-aarch64-deps/root";;
    *) echo "unknown configuration: $c" >&2; exit 2;;
  esac
  echo "=== $c ==="
  if [ "$c" = fuzz ]; then
    FUZZ_JOBS="${FUZZ_JOBS:-2}" bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}" \
      frame_reader serve_calls endpoint ov_nfc_stub client_callback_stub
    bash scripts/check-deps.sh build/fuzz
    echo "=== $c: passed in $((SECONDS - started)) s ==="
    continue
  fi
  cmake --preset "$c" >/dev/null
  cmake --build --preset "$c"
  bash scripts/check-deps.sh "build/$c"
  ctest --preset "$c"
  echo "=== $c: passed in $((SECONDS - started)) s ==="
done
