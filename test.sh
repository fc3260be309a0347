#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest. Exits non-zero on any failure.
#   ./test.sh              format check, build/ (warnings as errors), every test
#   ./test.sh --no-package the same without the test of the Debian package (CTest label "package"),
#                          which makes a release build, installs the package on this machine and
#                          purges it again (.ci/run always runs it)
#   ./test.sh --sanitize   build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer, every
#                          test) and build-tsan/ (ThreadSanitizer, the tests that work on
#                          threads of their own)
#   ./test.sh --asan | --tsan   one of the two
# The sanitizer builds use the CMake presets asan and tsan; their run-time options and the
# suppression files (tools/sanitizers/, for faults inside Qt and Firebird only) come with them.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
source tools/scripts/common.sh

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$0"
}

modes=()
ctest_selection=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --no-package) ctest_selection=(-LE package) ;;
    --sanitize) modes+=(asan tsan) ;;
    --asan) modes+=(asan) ;;
    --tsan) modes+=(tsan) ;;
    *) echo "test.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

install_packages
prepare_runtime_dir
prepare_firebird_lock

# Every C++ file in the house format (.clang-format); the check names the command that fixes it.
tools/scripts/check-format.sh

if [ ${#modes[@]} -eq 0 ]; then
  build_plimsoll build -DPLIMSOLL_WERROR=ON
fi

# A Firebird server on 127.0.0.1 for the tests that reach a database through a server.
# One that was already running is left running.
if tools/firebird/server.sh status >/dev/null; then
  echo "Using the Firebird server that already answers on 127.0.0.1:3050"
else
  tools/firebird/server.sh start
  # Stopped whatever the outcome, from wherever the script is by then.
  trap '"$root/tools/firebird/server.sh" stop || true' EXIT
fi

if [ ${#modes[@]} -eq 0 ]; then
  cd build
  ctest --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_selection[@]}"
  exit 0
fi

for mode in "${modes[@]}"; do
  echo "== $mode build (build-$mode)"
  cmake --preset "$mode" >/dev/null
  cmake --build --preset "$mode" -j "$(nproc)"
  echo "== $mode tests"
  # The package is made and tested from the ordinary build only.
  ctest --preset "$mode" -j "$(nproc)" -LE package
done
