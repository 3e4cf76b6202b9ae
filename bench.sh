#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench"), runs them all and prints one Markdown
# table: each cost beside its floor from the same run, the ratio and the budget.
#   ./bench.sh [--quick] [--one-cpu] [-- extra Google Benchmark flags]
# The raw figures go to build/bench/bench-results.json, progress to stderr. --quick runs
# one short repetition of each benchmark and fails unless the table printed with a figure
# in every row, to check that everything runs (CI's smoke); its budgets are not judged.
# --one-cpu runs the benchmark and its peers on one CPU, which takes the cost of waking a
# process on another CPU out of the cross-process figures and leaves the stack's own work
# (its concurrency rows then mean nothing; its JSON goes to
# build/bench/bench-results-one-cpu.json). A full run takes about three minutes.
set -euo pipefail
cd "$(dirname "$0")"
repetitions=20
min_time=0.1
quick=""
extra=()
pin=()
suffix=
while (($#)); do
  case "$1" in
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0;;
    --quick) repetitions=1; min_time=0.05; quick=1;;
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
table=build/bench/bench-table$suffix.md
# Repetitions are interleaved at random so that a figure and its floor see the same drift
# of a shared machine; the table takes the median of each.
"${pin[@]}" build/bench/bench/orvek_bench \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_color=false \
  --benchmark_out="$out" --benchmark_out_format=json \
  "${extra[@]}" | tee "$table"
echo "Raw figures: $out" >&2
if [ -n "$quick" ]; then
  grep -q '^| row | operation | stack | floor |' "$table" || { echo "bench: no table printed" >&2; exit 1; }
  if grep 'not run' "$table" >&2; then
    echo "bench: the rows above have no figure: a benchmark did not run" >&2
    exit 1
  fi
  echo "bench: every row has its figures (quick run: budgets not judged)" >&2
fi
