#!/usr/bin/env bash
# Builds the library, the tool, the tests and the benchmarks with clang++ and
# -Wall -Wextra -Werror in build-clang, then runs the tests. scripts/test.sh does the same with
# g++. The fuzz targets are clang builds already, with their sanitizers (fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)

cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DIOP_DB_WERROR=ON -DIOP_DB_BENCH=ON
cmake --build build-clang -j"$jobs"
ctest --test-dir build-clang --output-on-failure --no-tests=error -j"$jobs"
