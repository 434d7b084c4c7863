#!/usr/bin/env bash
# Builds the library, the tool, the tests and the benchmarks with clang++ and
# -Wall -Wextra -Werror in build-clang, then runs the tests. scripts/test.sh does the same with
# g++. The fuzz targets are clang builds already, with their sanitizers (fuzz/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/build-and-test.sh

build_and_test . build-clang -DCMAKE_CXX_COMPILER=clang++ -DIOP_DB_BENCH=ON
