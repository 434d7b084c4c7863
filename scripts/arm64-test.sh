#!/usr/bin/env bash
# Cross-builds for 64-bit ARM Linux and runs the tests under qemu-aarch64, but for those labelled
# heavy (tests/tools/CMakeLists.txt), which the native builds run.
#
#   scripts/arm64-test.sh [SOURCE_DIR [CMAKE_ARGS...]]
#
# SOURCE_DIR defaults to the repository root; the build goes to
# SOURCE_DIR/build-arm64. Further arguments go to the configure step.
# Packages: scripts/install-arm64-deps.sh.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$(cd "${1:-$repo}" && pwd)"
shift $(( $# > 0 ? 1 : 0 ))
build="$src/build-arm64"
toolchain="$repo/cmake/toolchain-aarch64-linux-gnu.cmake"

for tool in cmake ctest aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null; then
    echo "arm64-test.sh: $tool not found; run scripts/install-arm64-deps.sh" >&2
    exit 1
  fi
done

source "$repo/scripts/lib/build-and-test.sh"
ctest_args=(-LE heavy)
build_and_test "$src" "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
