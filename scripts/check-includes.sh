#!/usr/bin/env bash
# The library's sources (src/, interfaces/, ndk/) build on the device: they include only the
# device platform's public binder headers, the C and C++ standard libraries and their own
# headers. Prints each other include with its place and fails.
#   scripts/check-includes.sh [TREE]   (default: this checkout)
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
tree="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$tree"

cxx_std="algorithm any array atomic bitset cassert cctype cerrno cfloat charconv chrono cinttypes
climits cmath condition_variable cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar
deque exception functional initializer_list iomanip ios iosfwd iostream istream iterator limits
list map memory mutex new numeric optional ostream queue random ratio set shared_mutex sstream
stack stdexcept streambuf string string_view system_error thread tuple type_traits typeinfo
unordered_map unordered_set utility variant vector"
c_std="assert.h ctype.h errno.h float.h inttypes.h limits.h math.h stdarg.h stdbool.h stddef.h
stdint.h stdio.h stdlib.h string.h time.h wchar.h"
android="binder_ibinder.h binder_manager.h binder_parcel.h binder_process.h binder_stability.h
binder_status.h"

allowed() {  # file include
  local dir="$(dirname "$1")" target="$2" name
  case "$target" in
    \"*\")
      name="${target:1:${#target}-2}"
      [ -f "$dir/$name" ]; return;;
    "<android/"*">")
      name="${target:9:${#target}-10}"
      [[ " ${android//$'\n'/ } " == *" $name "* ]]; return;;
    "<aidl/"*">"|"<ndk/"*">")
      name="${target:1:${#target}-2}"
      [ -f "interfaces/$name" ] || [ -f "ndk/include/$name" ] || [ -f "$name" ]; return;;
    "<"*">")
      name="${target:1:${#target}-2}"
      [[ " ${cxx_std//$'\n'/ } ${c_std//$'\n'/ } " == *" $name "* ]]; return;;
  esac
  return 1
}

failed=0
while IFS= read -r file; do
  while IFS=: read -r line text; do
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1/' <<<"$text")"
    if ! allowed "$file" "$target"; then
      echo "$file:$line: includes $target, which the device does not have" >&2
      failed=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src interfaces ndk -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit "$failed"
