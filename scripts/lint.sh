#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every C++ file the build compiles
# (library, support libraries, tool, tests, benchmarks, fuzz targets) and the headers they
# include. Any finding fails. The compile commands come from a clang configure in build-lint;
# nothing is built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"
source scripts/lib/build-and-test.sh

cmake -S . -B build-lint "${test_build_args[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DIOP_DB_BENCH=ON -DIOP_DB_FUZZ=ON >/dev/null
tidy() {
  run-clang-tidy -quiet -p build-lint -j"$build_jobs" \
    -header-filter="^$repo/(include|src|support|tools|tests|bench|fuzz)/" "$@"
}
# The module and the programs built on it: every check.
tidy "^$repo/(src|support|tools|bench|fuzz)/"
# The tests without the path-sensitive analyzer: it walks every path through GoogleTest's
# assertion macros, some 20 s a file, in code that owns none of the module's memory. Nor the
# function size: a test's body is its table of cases, read as one.
tidy -checks=-clang-analyzer-*,-readability-function-size "^$repo/tests/"
# The host kit in include/ is compiled only by its tests: its functions' size is checked there.
run-clang-tidy -quiet -p build-lint -j"$build_jobs" -checks=-*,readability-function-size \
  -header-filter="^$repo/include/" "^$repo/tests/host_kit"
echo "lint.sh: no findings"
