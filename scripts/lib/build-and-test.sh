# Sourced by the build stages: configures, builds and runs the whole test suite in one build
# directory, so that every stage builds and tests the same way.
#
#   build_and_test SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]
#
# ctest's --no-tests=error makes a build that registered no tests (a broken cross setup, a
# configure without IOP_DB_TESTS) fail instead of passing.
build_and_test() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" "$@"
  cmake --build "$build" -j"$(nproc)"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
}
