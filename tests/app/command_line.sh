#!/usr/bin/env bash
# The program's command line, without any display: --help and --version answer on standard output
# with exit code 0; an unknown option is refused on standard error with exit code 2, before any
# window or database is touched.
#   command_line.sh <plimsoll> <version>
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
run() {  # run <expected exit code> <expected standard output start> <expected standard error start> <args...>
  local code=$1 out=$2 err=$3 rc=0
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" >"$work/out" 2>"$work/err" || rc=$?
  local got_out got_err
  got_out=$(head -c ${#out} "$work/out")
  got_err=$(head -c ${#err} "$work/err")
  if [ "$rc" != "$code" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ] \
    || { [ -z "$out" ] && [ -s "$work/out" ]; } || { [ -z "$err" ] && [ -s "$work/err" ]; }; then
    echo "FAIL plimsoll $*: exit $rc (expected $code)"
    echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"
    fail=1
  else
    echo "ok   plimsoll $*"
  fi
}
run 0 "Usage: plimsoll [--help | --version]" "" --help
run 0 "Usage: plimsoll [--help | --version]" "" -h
run 0 "plimsoll $version" "" --version
run 2 "" "plimsoll: unknown option '--bogus'" --bogus
run 2 "" "plimsoll: unknown option '--database=/x.fdb'" --database=/x.fdb
run 2 "" "plimsoll: plimsoll takes no arguments, not 'foo'" foo
exit $fail
