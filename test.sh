#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
source tools/scripts/common.sh

install_packages
prepare_runtime_dir
prepare_firebird_lock

# Every C++ file in the house format (.clang-format); the check names the command that fixes it.
tools/scripts/check-format.sh

build_plimsoll build -DPLIMSOLL_WERROR=ON

# A Firebird server on 127.0.0.1 for the tests that reach a database through a server.
# One that was already running is left running.
if tools/firebird/server.sh status >/dev/null; then
  echo "Using the Firebird server that already answers on 127.0.0.1:3050"
else
  tools/firebird/server.sh start
  # Stopped whatever the outcome, from wherever the script is by then.
  trap '"$root/tools/firebird/server.sh" stop || true' EXIT
fi

cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
