#!/usr/bin/env bash
# Builds the whole tree (library, tool, tests, benchmarks, fuzz targets) with clang++ and
# -Wall -Wextra -Werror in build-clang, then runs the tests. scripts/test.sh does the same
# with g++.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)

cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DIOP_DB_WERROR=ON \
  -DIOP_DB_BENCH=ON -DIOP_DB_FUZZ=ON
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang --output-on-failure --no-tests=error -j"$jobs"
