#!/usr/bin/env bash
# scripts/check-deps.sh against this build: it passes as the tree stands, names each package
# its install lines would lack (with a file that needs it) when packages are taken off them,
# and names a file that no package owns.
#   check_deps_test.sh CHECKOUT BUILD_TREE
set -euo pipefail
source_dir=$1
build_dir=$2
check="$source_dir/scripts/check-deps.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvek-check-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_deps_test: $*" >&2
  exit 1
}

bash "$check" "$build_dir" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "the tree as it stands fails"; }

# Headers nfcctl and its tests read, and a program the format check runs.
bash "$check" "$build_dir" --without libcli11-dev --without nlohmann-json3-dev --without git \
  >"$work/out" 2>&1 && fail "passed with CLI11, nlohmann-json and git off the install lines"
for expected in "package libcli11-dev is used (/usr/include/CLI/" \
  "package nlohmann-json3-dev is used (/usr/include/nlohmann/" "package git is used (/usr/bin/git)"; do
  grep -qF "$expected" "$work/out" || { cat "$work/out" >&2; fail "did not say: $expected"; }
done
[ "$(grep -c '^check-deps: package ' "$work/out")" -eq 3 ] || { cat "$work/out" >&2; fail "named other packages too"; }

# The program the build runs to make nfcctl's man page.
bash "$check" "$build_dir" --without help2man >"$work/out" 2>&1 &&
  fail "passed with help2man off the install lines"
grep -qF "package help2man is used (/usr/bin/help2man)" "$work/out" ||
  { cat "$work/out" >&2; fail "did not name help2man"; }

# A folder CMake found that no package owns, as a hand install would leave.
mkdir -p "$work/build" "$work/by-hand"
touch "$work/by-hand/FooConfig.cmake"
echo "Foo_DIR:PATH=$work/by-hand" >"$work/build/CMakeCache.txt"
bash "$check" "$work/build" >"$work/out" 2>&1 && fail "passed with a file no package owns"
grep -qF "$work/by-hand/FooConfig.cmake is used but belongs to no Debian package" "$work/out" ||
  { cat "$work/out" >&2; fail "did not name the file no package owns"; }
echo "check_deps_test: passes as it stands; names the packages taken off and a file no package owns"
