#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every C++ file the build compiles
# (library, tool, tests, benchmarks, fuzz targets) and the headers they include. Any finding
# fails. The compile commands come from a clang configure in build-lint; nothing is built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo="$(pwd)"

cmake -S . -B build-lint -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DIOP_DB_BENCH=ON -DIOP_DB_FUZZ=ON >/dev/null
run-clang-tidy -quiet -p build-lint -j"$(nproc)" \
  -header-filter="^$repo/(include|src|tools|tests|bench|fuzz)/" \
  "^$repo/(src|tools|tests|bench|fuzz)/"
echo "lint.sh: no findings"
