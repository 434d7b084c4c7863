#!/usr/bin/env bash
# Installs every Debian package that building and testing need, amd64 and the arm64 cross
# build alike. Run as root (or with sudo) on Debian 12.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export DEBIAN_FRONTEND=noninteractive
apt-get update
# clang and its runtime (libclang-rt-14-dev) for the sanitizer and fuzz builds; llvm for
# llvm-symbolizer in their reports; clang-format, clang-tidy and blueprint-tools (bpfmt) for
# the checks; pkg-config for the install test; python3 for the tool tests; time (/usr/bin/time)
# for the tool's memory test and scripts/bench-tools.sh; lcov (lcov, genhtml) to read back
# the coverage tracefile of `iop-db test`; patch and git to apply the diffs of `check --fix
# --dry-run`, strace to slow or fail the rewrite's system calls in its tests; nlohmann-json3-dev
# for the language server's JSON, and neovim, whose built-in client the language server's tests
# drive.
apt-get install -y --no-install-recommends \
  build-essential cmake g++ make clang libclang-rt-14-dev llvm \
  clang-format clang-tidy blueprint-tools pkg-config python3 \
  libicu-dev android-liblog-dev libgtest-dev libgmock-dev libbenchmark-dev \
  binutils util-linux time lcov patch git strace nlohmann-json3-dev neovim
bash scripts/install-arm64-deps.sh
