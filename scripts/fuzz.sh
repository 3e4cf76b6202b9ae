#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each: first every kept regression input,
# then fuzzing from the seed corpus for SECONDS (default 60). Targets run one after the
# other, or FUZZ_JOBS at a time. New inputs go to build/fuzz/corpus/<target>/, failing
# ones to build/fuzz/artifacts/<target>/ (copy them to tests/fuzz/regressions/<target>/).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
all=(frame_reader serve_calls endpoint ov_nfc_stub client_callback_stub)
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
targets=("$@"); ((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "unknown target: $t (one of: ${all[*]})" >&2; exit 2; }
done
jobs=${FUZZ_JOBS:-1}

# llvm: CMake archives with llvm-ar when it is there beside clang; installed so that every
# machine builds the same way.
bash scripts/install-deps.sh clang libclang-rt-14-dev llvm
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/tests/fuzz
# Inputs up to 16 KiB: enough for every frame shape (a frame's claimed length needs no
# bytes behind it), and a stream that always fits a socket's buffer.
options=(-max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1

run() {
  local t=$1 log=build/fuzz/logs/$1.log
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/artifacts/$t" build/fuzz/logs
  local kept=(tests/fuzz/regressions/"$t"/*)
  if [ -e "${kept[0]}" ]; then
    if ! "$bin/${t}_fuzz" "${options[@]}" "${kept[@]}" >"$log" 2>&1; then
      echo "$t: a regression input fails again (log: $log)"; return 1
    fi
    echo "$t: ${#kept[@]} regression inputs pass"
  fi
  if ! "$bin/${t}_fuzz" "${options[@]}" -max_total_time="$seconds" \
      -artifact_prefix="build/fuzz/artifacts/$t/" \
      "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "$t: FAILED, input in build/fuzz/artifacts/$t/ (log: $log)"; tail -n 30 "$log"; return 1
  fi
  echo "$t: clean for ${seconds} s, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") executions"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  if ((jobs > 1)); then
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || failed=1; done
    run "$t" & pids+=($!)
  else
    run "$t" || failed=1
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit "$failed"
