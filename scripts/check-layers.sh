#!/usr/bin/env bash
# Fails if an #include under src/ points up or sideways out of its layer, or one under tools/ out
# of its room. The layers, from the bottom: text/ (no module state), store/ (the state and the
# scans), boundary/ (what the host calls). A file may include its own layer, the layers below it
# and include/iop_db.h, and nothing of tools/, tests/, bench/ or fuzz/. Of store/, boundary/
# includes only the interface.
# The rooms of tools/, from the bottom: base/ (what every command shares: display and quoting of
# text, the option loop and its usage errors, the exit statuses, file I/O, the hash of texts),
# database/ (a database loaded through the module, its lines and the scans' walk), proof/ (effective
# lines, database diff, walk cost, witness search and report: the proof of equal answers), check/
# (the linter and its fixes), compare/ (diff and test), query/ (query and explain), lsp/ (the
# language server) and cli/ (main and the command table). A room's files include their own room, the
# rooms below it, text/ and iop_db.h; only database/ reaches the store, the boundary and
# support/logcapture/. A folder under support/ stands beside the module and may include only itself
# and include/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

status=0
# check_includes DIR ALLOWED: every quoted #include in DIR/* must match ALLOWED.
check_includes() {
  local dir=$1 allowed=$2
  while IFS= read -r hit; do
    echo "check-layers.sh: $hit: not allowed in $dir/ (may include: ${allowed//|/, })"
    status=1
  done < <(grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"/* |
    grep -Ev "#[[:space:]]*include[[:space:]]*\"($allowed)\"" || true)
}
# unknown_folders DIR NAMES...: folders of DIR that are none of NAMES.
unknown_folders() {
  local dir=$1
  shift
  local unknown
  unknown=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | sort | sed "s#^$dir/##" |
    grep -vxE "$(IFS='|'; echo "$*")" || true)
  if [[ -n "$unknown" ]]; then
    echo "check-layers.sh: folders under $dir/ that are not known: $unknown"
    status=1
  fi
}

layers=(text store boundary)
for ((level = 0; level < ${#layers[@]}; ++level)); do
  allowed="iop_db.h"
  for ((below = 0; below <= level; ++below)); do allowed+="|${layers[below]}/[^/\"]+"; done
  check_includes "src/${layers[level]}" "$allowed"
done
# The store's state stays in store/: the layer above reaches it only through its interface
# (store/store.h) and, for the testing build's entry, the path switch (store/db_path.h).
while IFS= read -r hit; do
  echo "check-layers.sh: $hit: src/boundary/ may include of store/ only store.h and db_path.h"
  status=1
done < <(grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"store/' src/boundary/* |
  grep -Ev '"store/(store|db_path)\.h"' || true)
# private_to HEADER FILES WHO: no file includes HEADER but FILES (an extended regex of paths),
# which WHO names.
private_to() {
  local header=$1 files=$2 who=$3
  while IFS= read -r hit; do
    echo "check-layers.sh: $hit: only $who include $header"
    status=1
  done < <(grep -rEHn "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"${header//./\\.}\"" \
    src tools tests bench fuzz support | grep -Ev "^($files):" || true)
}
# The store's record is private to the store's own two files (and the planted access of
# tests/thread_safety/, which must be refused by the compiler).
private_to store/store_private.h \
  'src/store/store(_hooks)?\.cpp|tests/thread_safety/planted_access\.cpp' "store.cpp and store_hooks.cpp"
# The scan loop is instantiated in two files only: the module's scans, and the observed one of the
# tools' hooks, which must stay out of the module's library.
private_to store/scan_loop.h 'src/store/(exception_scan|store_hooks)\.cpp' \
  "exception_scan.cpp and store_hooks.cpp"
unknown_folders src "${layers[@]}"

rooms=(base database proof check compare query lsp cli)
below="iop_db.h|text/[^/\"]+"
for room in "${rooms[@]}"; do
  below+="|$room/[^/\"]+"
  allowed=$below
  [[ $room == database ]] && allowed+="|store/[^/\"]+|boundary/[^/\"]+|logcapture/[^/\"]+"
  check_includes "tools/$room" "$allowed"
done
unknown_folders tools "${rooms[@]}"
loose=$(find tools -maxdepth 1 -type f ! -name CMakeLists.txt | sort)
if [[ -n "$loose" ]]; then
  echo "check-layers.sh: files in tools/ outside every room: $loose"
  status=1
fi
# The shared support libraries sit beside the module, not on it: a file there includes only its
# own folder and include/ (the platform's headers come in <...>).
while IFS= read -r hit; do
  echo "check-layers.sh: $hit: not allowed in support/ (may include: its own folder, include/)"
  status=1
done < <(for dir in support/*/; do
  own=$(basename "$dir")
  files=$(cd "$dir" && ls | sed 's/\./\\./g' | paste -sd '|')
  grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"* |
    grep -Ev "#[[:space:]]*include[[:space:]]*\"(iop_db\.h|iop_db_host\.h|($own/)?($files))\"" ||
    true
done)
[[ $status == 0 ]] && echo "check-layers.sh: every include under src/ points down, every one under tools/ stays in its room or below it"
exit $status
