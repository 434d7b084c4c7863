#!/usr/bin/env bash
# Fails if an #include under src/ points up or sideways out of its layer. The layers, from the
# bottom: text/ (no module state), store/ (the state and the scans), boundary/ (what the host
# calls). A file may include its own layer, the layers below it and include/iop_db.h, and nothing
# of tools/, tests/, bench/ or fuzz/. A folder under support/ stands beside the module and may
# include only itself and include/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

layers=(text store boundary)
status=0
for ((level = 0; level < ${#layers[@]}; ++level)); do
  layer=${layers[level]}
  allowed="iop_db.h"
  for ((below = 0; below <= level; ++below)); do allowed+="|${layers[below]}/[^/\"]+"; done
  while IFS= read -r hit; do
    echo "check-layers.sh: $hit: not allowed in src/$layer/ (may include: ${allowed//|/, })"
    status=1
  done < <(grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "src/$layer"/* |
    grep -Ev "#[[:space:]]*include[[:space:]]*\"($allowed)\"" || true)
done
unknown=$(find src -mindepth 1 -maxdepth 1 -type d | sort | sed 's#^src/##' |
  grep -vxE "$(IFS='|'; echo "${layers[*]}")" || true)
if [[ -n "$unknown" ]]; then
  echo "check-layers.sh: folders under src/ that are no layer: $unknown"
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
[[ $status == 0 ]] && echo "check-layers.sh: every include under src/ points down"
exit $status
