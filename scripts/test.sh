#!/usr/bin/env bash
# Builds the project and runs every test and check: the g++ build and its tests, formatting and
# the include layers, the clang build and its tests, clang-tidy, the suite under AddressSanitizer
# and UndefinedBehaviorSanitizer (and the threaded tests under ThreadSanitizer), short fuzz runs,
# the arm64 build under qemu, and the install test. Needs the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/build-and-test.sh

# Each stage's header says when it began, so that a log shows where the time goes.
stage() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

stage "g++ build and tests"
build_and_test . build -DIOP_DB_BENCH=ON

stage "format, layers, and the parser without vectors"
bash scripts/check-format.sh
bash scripts/check-layers.sh
# Where the platform has no 16-byte vectors, the parser reads every token and the index's walk
# classifies every block a byte at a time; that build must still compile cleanly.
g++ -std=c++17 -Wall -Wextra -Werror -Iinclude -Isrc -U__SSE2__ -fsyntax-only src/text/line_parser.cpp \
  src/store/line_index.cpp
stage "clang build and tests"
bash scripts/build-clang.sh
stage "clang-tidy"
bash scripts/lint.sh
stage "sanitizers"
bash scripts/sanitize.sh
stage "fuzzing, 20 s a target"
bash scripts/fuzz.sh 20
stage "arm64 under qemu"
bash scripts/arm64-test.sh
stage "install"
bash scripts/install-test.sh
