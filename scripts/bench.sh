#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them, and refreshes the plot and the tables of
# docs/performance.md from the run.
#
#   scripts/bench.sh [BENCHMARK_ARGS...]     e.g. --benchmark_filter=compare/
#
# Needs libbenchmark-dev (scripts/install-deps.sh) and, for the plot only, Debian's
# python3-matplotlib. The build goes to build-bench/, the raw figures to build-bench/bench.json.
# A run that leaves out any table's benchmarks (a filter) refreshes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DIOP_DB_BENCH=ON
cmake --build build-bench -j"$(nproc)" --target iop_db_bench
./build-bench/bench/iop_db_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out=build-bench/bench.json --benchmark_out_format=json "$@"
"$python" bench/plot.py build-bench/bench.json docs/performance.png docs/performance.md
