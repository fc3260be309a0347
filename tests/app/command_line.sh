#!/usr/bin/env bash
# The program's command line, without any display: --help and --version answer on standard output
# with exit code 0; an unknown option is refused on standard error with exit code 2, before any
# window or database is touched; and the program itself, without a display or with one that does
# not answer, says that it needs a graphical session, with exit code 2.
#   command_line.sh <plimsoll> <version>
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
display=()   # a display for the next run (as env arguments); none by default
run() {  # run <expected exit code> <expected standard output start> <expected standard error start> <args...>
  local code=$1 out=$2 err=$3 rc=0
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb PLIMSOLL_REGISTRY="$work/registry" "${display[@]}" \
    "$program" "$@" >"$work/out" 2>"$work/err" || rc=$?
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
mkdir -m 0700 "$work/registry"
run 2 "" "plimsoll: needs a graphical session (an X11 or Wayland display), and none could be opened"
display=(DISPLAY="$work/no-x-server:0")   # a display whose socket is not there
run 2 "" "plimsoll: needs a graphical session (an X11 or Wayland display), and none could be opened"
grep -q "no-x-server" "$work/err" || { echo "FAIL the message does not name the display"; cat "$work/err"; fail=1; }
grep -q "Reinstalling" "$work/err" && { echo "FAIL the toolkit's advice to reinstall is shown"; fail=1; }
exit $fail
