#!/usr/bin/env bash
# Installs what scripts/arm64-test.sh needs on a Debian 12 amd64 machine:
# the aarch64 cross compiler, user-mode qemu to run the test binaries, and
# the arm64 builds of ICU, liblog and GoogleTest beside the amd64 ones.
# Run as root.
set -euo pipefail

if [[ "$(id -u)" -ne 0 ]]; then
  echo "install-arm64-deps.sh: run as root" >&2
  exit 1
fi

# Idempotent; arm64 package lists are only fetched once it is added.
dpkg --add-architecture arm64
apt-get update

# No recommends: qemu-user would pull in qemu-user-binfmt, which is not
# needed (the toolchain file calls qemu-aarch64 explicitly) and cannot be
# registered inside many containers. cmake and make are listed because
# cmake only recommends make; python3 and pkg-config because the arm64
# tests include the tool tests and the install test.
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  cmake make python3 pkg-config \
  g++-aarch64-linux-gnu \
  qemu-user \
  libicu-dev:arm64 \
  android-liblog-dev:arm64 \
  libgtest-dev:arm64
