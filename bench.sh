#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench"), runs them all and prints one Markdown
# table: each cost beside its floor from the same run, the ratio and the budget.
#   ./bench.sh [--quick] [-- extra Google Benchmark flags]
# The raw figures go to build/bench/bench-results.json, progress to stderr. --quick runs
# one short repetition of each benchmark, to check that everything runs; figures from it
# are not for judging budgets. A full run takes one to two minutes.
set -euo pipefail
cd "$(dirname "$0")"
repetitions=10
min_time=0.2
extra=()
while (($#)); do
  case "$1" in
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0;;
    --quick) repetitions=1; min_time=0.05;;
    --) shift; extra=("$@"); break;;
    *) echo "unknown argument: $1 (try --help)" >&2; exit 2;;
  esac
  shift
done
bash scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench >&2
out=build/bench/bench-results.json
# Repetitions are interleaved at random so that a figure and its floor see the same drift
# of a shared machine; the table takes the median of each.
build/bench/bench/orvek_bench \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_color=false \
  --benchmark_out="$out" --benchmark_out_format=json \
  "${extra[@]}"
echo "Raw figures: $out" >&2
