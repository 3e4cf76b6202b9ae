#!/usr/bin/env bash
# Builds and runs every test suite in each configuration named (default: debug).
#   ./test.sh [debug|release|asan|tsan]...
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in -h|--help) sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
bash scripts/install-deps.sh
configs=("$@"); ((${#configs[@]})) || configs=(debug)
echo "=== format ==="
bash scripts/check-format.sh
for c in "${configs[@]}"; do
  case "$c" in debug|release|asan|tsan) ;; *) echo "unknown configuration: $c" >&2; exit 2;; esac
  echo "=== $c ==="
  cmake --preset "$c" >/dev/null
  cmake --build --preset "$c"
  ctest --preset "$c"
done
