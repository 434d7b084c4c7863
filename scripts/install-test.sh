#!/usr/bin/env bash
# Installs the module into a temporary prefix and builds and runs a host program against it,
# outside the source tree, through find_package(iop_db) and through pkg-config; then the commands
# of docs/host-guide.md's "Building a host with pkg-config", as written there, for a prefix
# outside the loader's path; then builds the example host of examples/host/ against it as a host
# team would, and runs its unit test against the installed testing build.
#
#   scripts/install-test.sh              configure and build a fresh tree first
#   scripts/install-test.sh BUILD_DIR    install an already built tree (the ctest does this)
#
# A cross build's host program runs under the toolchain's emulator; the guide's commands are for
# a native build and are skipped there. A sanitized build's hosts are built with its sanitizers.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/iop_db-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$repo/scripts/lib/build-and-test.sh"

if [[ $# -gt 0 ]]; then
  build="$(cd "$1" && pwd)"
else
  build="$work/build"
  cmake -S "$repo" -B "$build" -DIOP_DB_TESTS=OFF -DIOP_DB_WERROR=ON
  cmake --build "$build" -j"$build_jobs"
fi
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix"
if [[ -e "$repo/docs/iop-db.1" && -z "$(find "$prefix" -path '*/man1/iop-db.1')" ]]; then
  echo "install-test.sh: the man page was not installed" >&2
  exit 1
fi

# Builds the host tree $1 in $work/$2 the way the module was built (same compiler, toolchain and
# sanitizers) and runs its tests; further arguments go to its configure step.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain="$(cached CMAKE_TOOLCHAIN_FILE)"
sanitize="$(cached IOP_DB_SANITIZE)"
PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name iop_db.pc)")"
export PKG_CONFIG_PATH
host_build() {
  local source="$1" dir="$work/$2" flags="$3"
  shift 3
  cp -R "$source" "$dir-src"
  cmake -S "$dir-src" -B "$dir" "$@" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
    -DCMAKE_CXX_FLAGS="$flags${sanitize:+ -fsanitize=$sanitize}" \
    ${sanitize:+-DCMAKE_EXE_LINKER_FLAGS=-fsanitize="$sanitize"}
  cmake --build "$dir" -j"$build_jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error
}

host_build "$repo/tests/install" host ""
echo "install-test.sh: a host program builds and runs against the installed package"

if [[ -z "$toolchain" ]]; then
  # The guide's commands, with the build's compiler for c++ and its sanitizers added.
  c++() { "$(cached CMAKE_CXX_COMPILER)" ${sanitize:+-fsanitize="$sanitize"} "$@"; }
  mkdir "$work/pkg-config" && cd "$work/pkg-config"
  c++ -std=c++17 "$repo/tests/install/host.cpp" $(pkg-config --cflags --libs iop_db) \
    -Wl,-rpath,$(pkg-config --variable=libdir iop_db) -o host
  ./host
  example="$repo/examples/host"
  c++ -std=c++17 "$example/interop_checker_test.cpp" "$example/interop_checker.cpp" \
    $(pkg-config --cflags iop_db_testing gtest_main) $(pkg-config --libs gtest_main) -ldl \
    -DIOP_DB_TESTING_LIBRARY="\"$(pkg-config --variable=library iop_db_testing)\"" \
    -DTESTDATA_DIR="\"$example/testdata\"" -o interop_checker_test
  ./interop_checker_test
  cd - >/dev/null
  echo "install-test.sh: the guide's pkg-config commands build hosts that start"
fi

# The example host's two commands, its code held to the project's warnings.
host_build "$repo/examples/host" example "-Wall -Wextra -Werror"
echo "install-test.sh: the example host builds from the installed package and passes its test"
