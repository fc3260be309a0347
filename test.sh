#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest. Exits non-zero on any failure.
#   ./test.sh [--no-package]
# --no-package leaves out the test of the Debian package (CTest label "package"), which makes a
# release build, installs the package on this machine and purges it again (.ci/run always runs it).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
source tools/scripts/common.sh

ctest_selection=()
case "${1:-}" in
  '') ;;
  --no-package) ctest_selection=(-LE package) ;;
  -h|--help)
    sed -n '2,5s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "test.sh: unknown option '$1'" >&2
    echo "Try './test.sh --help'." >&2
    exit 2 ;;
esac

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
ctest --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_selection[@]}"
