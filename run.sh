#!/usr/bin/env bash
# Installs what is missing, builds, makes a demo shop (embedded Firebird) and starts Plimsoll on it.
set -euo pipefail
cd "$(dirname "$0")"
source tools/scripts/common.sh

install_packages
prepare_runtime_dir
prepare_firebird_lock

build_plimsoll build -- plimsoll mkshop vaultline

demo="$PWD/demo"
if [ -x build/bin/mkshop ] && [ ! -f "$demo/shop.fdb" ]; then
  mkdir -p "$demo"
  build/bin/mkshop --database "$demo/shop.fdb" --registry "$demo/registry" --preselect-newspapers
fi

# The registry stand-in of this demo lives in demo/registry (both hives).
export PLIMSOLL_REGISTRY="$demo/registry"
exec build/bin/plimsoll
