#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench"), runs them all and prints one Markdown
# table: each cost beside its floor from the same run, the ratio and the budget.
#   ./bench.sh [--quick] [--one-cpu] [-- extra Google Benchmark flags]
# The raw figures go to build/bench/bench-results.json, progress to stderr. --quick runs
# one short repetition of each benchmark, to check that everything runs; figures from it
# are not for judging budgets. --one-cpu runs the benchmark and its peers on one CPU, which
# takes the cost of waking a process on another CPU out of the cross-process figures and
# leaves the stack's own work (its concurrency rows then mean nothing; its JSON goes to
# build/bench/bench-results-one-cpu.json). A full run takes about three minutes.
set -euo pipefail
cd "$(dirname "$0")"
repetitions=20
min_time=0.1
extra=()
pin=()
suffix=
while (($#)); do
  case "$1" in
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0;;
    --quick) repetitions=1; min_time=0.05;;
    --one-cpu) pin=(taskset -c "$(($(nproc) - 1))"); suffix=-one-cpu;;
    --) shift; extra=("$@"); break;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2;;
  esac
  shift
done
bash scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench >&2
out=build/bench/bench-results$suffix.json
# Repetitions are interleaved at random so that a figure and its floor see the same drift
# of a shared machine; the table takes the median of each.
"${pin[@]}" build/bench/bench/orvek_bench \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_color=false \
  --benchmark_out="$out" --benchmark_out_format=json \
  "${extra[@]}"
echo "Raw figures: $out" >&2
