#!/usr/bin/env bash
# The include check passes on this checkout and catches a host-only header in the library.
#   include_check_test.sh SOURCE_DIR
set -euo pipefail
top="$1"
"$top/scripts/check-includes.sh" "$top"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvek-includes-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r "$top/src" "$top/interfaces" "$top/ndk" "$work/"
victim="$(find "$work/src" -name '*.cpp' | sort | head -n 1)"
sed -i '1i #include <binder_host/testing.h>' "$victim"
if output="$("$top/scripts/check-includes.sh" "$work" 2>&1)"; then
  echo "the check accepted <binder_host/testing.h> in ${victim#"$work"/}" >&2
  exit 1
fi
grep -qF "${victim#"$work"/}:1: includes <binder_host/testing.h>" <<<"$output" ||
  { echo "the check failed without naming the include: $output" >&2; exit 1; }
echo "include check: clean tree accepted, host-only include refused"
