#!/usr/bin/env bash
# Fails if an #include under src/ points up or sideways out of its layer. The layers, from the
# bottom: text/ (no module state), store/ (the state and the scans), boundary/ (what the host
# calls). A file may include its own layer, the layers below it and include/iop_db.h, and nothing
# of tools/, tests/, bench/ or fuzz/. Of store/, boundary/ includes only the interface.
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
# The store's state stays in store/: the layer above reaches it only through its interface
# (store/store.h) and, for the testing build's entry, the path switch (store/db_path.h).
while IFS= read -r hit; do
  echo "check-layers.sh: $hit: src/boundary/ may include of store/ only store.h and db_path.h"
  status=1
done < <(grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"store/' src/boundary/* |
  grep -Ev '"store/(store|db_path)\.h"' || true)
unknown=$(find src -mindepth 1 -maxdepth 1 -type d | sort | sed 's#^src/##' |
  grep -vxE "$(IFS='|'; echo "${layers[*]}")" || true)
if [[ -n "$unknown" ]]; then
  echo "check-layers.sh: folders under src/ that are no layer: $unknown"
  status=1
fi
[[ $status == 0 ]] && echo "check-layers.sh: every include under src/ points down"
exit $status
