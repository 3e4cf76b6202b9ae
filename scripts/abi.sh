#!/usr/bin/env bash
# The exported ABI of vendor.orvek.hardware.nfc-V1-ndk.so against its baseline in abi/.
#   scripts/abi.sh check  LIBRARY   compare a build with the baseline of its architecture
#   scripts/abi.sh update LIBRARY   write the baseline anew from that build
# The library must come from a Debug build (debug information, nothing inlined away); the
# baseline of each architecture and C++ runtime is abi/<machine>.abi against libstdc++ (GCC
# builds) and abi/<machine>-libcxx.abi against libc++ (Clang builds, the device's runtime),
# told apart by the runtime the library needs. Regenerate it only for a new interface
# version, never for a fix: a change that the check reports breaks binaries already built
# against the library.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
usage() { sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h|--help) usage; exit 0;;
  check|update) [ $# -eq 2 ] || { usage >&2; exit 2; };;
  *) usage >&2; exit 2;;
esac
mode="$1"; library="$2"
[ -f "$library" ] || { echo "abi: no such library: $library" >&2; exit 2; }
for tool in abidw abidiff readelf; do
  command -v "$tool" >/dev/null || { echo "abi: $tool is missing (Debian: abigail-tools, binutils)" >&2; exit 2; }
done
case "$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')" in
  *X86-64*) machine=x86_64;;
  *AArch64*) machine=aarch64;;
  *) echo "abi: no baseline for the architecture of $library" >&2; exit 2;;
esac
runtime=""
grep -qF '[libc++.so.1]' <<<"$(readelf -d "$library")" && runtime="-libcxx"
baseline="$top/abi/$machine$runtime.abi"
grep -q '\.debug_info' <<<"$(readelf -S "$library")" ||
  { echo "abi: $library has no debug information; use a Debug build" >&2; exit 2; }

if [ "$mode" = update ]; then
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --drop-undefined-syms \
    --suppressions "$top/abi/suppressions.ini" --out-file "$baseline" "$library"
  echo "abi: wrote $baseline"
  exit 0
fi

[ -f "$baseline" ] || { echo "abi: no baseline $baseline (scripts/abi.sh update)" >&2; exit 1; }
set +e
report="$(abidiff --no-show-locs --suppressions "$top/abi/suppressions.ini" "$baseline" "$library")"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "abi: $library differs from $baseline (abidiff exit $status):" >&2
  echo "$report" >&2
  echo "abi: a deliberate change for a new interface version: scripts/abi.sh update $library" >&2
  exit 1
fi
echo "abi: $library matches $baseline"
