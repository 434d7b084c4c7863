#!/usr/bin/env bash
# Fails if any C++ file differs from what clang-format makes of it with the repository's
# .clang-format, or Android.bp from what bpfmt makes of it. Fix with `clang-format -i FILE`
# and `bpfmt -w Android.bp`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -d '' files < <(find include src support tools tests bench fuzz examples -type f \
  \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)
clang-format --dry-run --Werror "${files[@]}"
echo "check-format.sh: ${#files[@]} C++ files clean"

if [[ -n "$(bpfmt -l Android.bp)" ]]; then
  bpfmt -d Android.bp
  exit 1
fi
echo "check-format.sh: Android.bp clean"
