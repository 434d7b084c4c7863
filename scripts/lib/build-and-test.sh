# Sourced by the stages of scripts/test.sh: what every test build shares, and build_and_test,
# which configures, builds and runs the whole test suite in one build directory, so that every
# stage builds and tests the same way.
#
#   build_and_test SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]
#
# JOBS in the environment bounds the parallel jobs of every stage (compiles, tests, clang-tidy);
# it defaults to the number of processors.
#
# The test builds are Checked (optimised, assert live) with warnings as errors; later CMAKE_ARGS
# may override either. ctest's --no-tests=error makes a build that registered no tests (a broken
# cross setup, a configure without IOP_DB_TESTS) fail instead of passing. A stage may set
# ctest_args before the call, e.g. to leave out a label.
build_jobs=${JOBS:-$(nproc)}
test_build_args=(-DCMAKE_BUILD_TYPE=Checked -DIOP_DB_WERROR=ON)
ctest_args=()

build_and_test() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" "${test_build_args[@]}" "$@"
  cmake --build "$build" -j"$build_jobs"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$build_jobs" "${ctest_args[@]}"
}
