#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and runs
# the test suite there, leaks included, but for iop_db_scan_memory_test, whose allocation counter
# would replace the sanitizer's allocator (it is not built); then, with ThreadSanitizer in
# build-tsan, the stress test, the host kit's misuse and thread tests and the example host
# (through the install test). Any sanitizer report fails the run. Needs clang and its runtime
# (Debian: clang, libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib/build-and-test.sh

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1

build_and_test . build-asan -DCMAKE_CXX_COMPILER=clang++ -DIOP_DB_SANITIZE=address,undefined

cmake -S . -B build-tsan "${test_build_args[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DIOP_DB_SANITIZE=thread
cmake --build build-tsan -j"$build_jobs" --target iop_db_stress_test
build-tsan/tests/hostile/iop_db_stress_test
# The host kit's misuse cases, its Store under 8 and 32 asking threads and an ask overtaken by a
# close, and the example host's asking threads with a stop and a restart.
cmake --build build-tsan -j"$build_jobs" --target iop_db_host_kit_test iop_db_testing iop-db
build-tsan/tests/iop_db_host_kit_test --gtest_filter='HostKitMisuse.*:HostKitThreads.*:HostKitGap.*'
bash scripts/install-test.sh build-tsan
