#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Run as root (or with sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake g++ clang clang-format \
  libicu-dev android-liblog-dev libgtest-dev libgmock-dev libbenchmark-dev \
  util-linux
