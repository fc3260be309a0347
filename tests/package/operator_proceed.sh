#!/usr/bin/env bash
# "Proceed" as the operator does it, run as that operator with the installed program: an X server
# of the operator's own (Xvfb), /usr/bin/plimsoll started as from the menu, the first department
# ticked with Space, "Proceed" clicked, the question answered with Enter ("&Yes"), the backup
# made, "Done." answered, the program closed by itself.
#   operator_proceed.sh <work folder the operator may write>
# Writes the program's output to <work>/plimsoll.log; exit 0 once the program ended with 0 after
# both dialogs.
set -euo pipefail

work=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
app_pid=""
cleanup() {
  # The program outlives SIGTERM while the Firebird client holds a connection.
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

fail_with() {
  echo "FAIL $1"
  [ -f "$work/plimsoll.log" ] && { echo "--- plimsoll output:"; cat "$work/plimsoll.log"; }
  xvfb_report
  exit 1
}

# wait_for <seconds> <what> <command...>: runs the command every 0.1 s until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail_with "timed out after ${limit}s waiting for $what"
    sleep 0.1
  done
}

app_alive() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  fail_with "plimsoll ended early (exit code $rc)"
}

# The main window shows once the hierarchy is loaded; it is named after the shop.
main=""
start_program() {
  /usr/bin/plimsoll >"$work/plimsoll.log" 2>&1 &
  app_pid=$!
  local deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ]; do
    main=$(xdotool search --onlyvisible --name '^Tamarisk$' 2>/dev/null | head -1 || true)
    [ -n "$main" ] && return 0
    if ! kill -0 "$app_pid" 2>/dev/null; then
      local rc=0
      wait "$app_pid" || rc=$?
      app_pid=""
      fail_with "plimsoll ended with $rc before its main window was seen"
    fi
    sleep 0.1
  done
  fail_with "timed out after 90s waiting for the main window"
}
start_xvfb "$work" || fail_with "no X server"
start_program
eval "$(xdotool getwindowgeometry --shell "$main")"

# The first department's text (2 px frame, 40 px banner, 2 px, 40 px column header): a click puts
# the focus in the tree, Space ticks the department with everything below it.
xdotool mousemove --sync $((X + 2 + 120)) $((Y + 2 + 40 + 2 + 40 + 9)) click 1
xdotool windowfocus "$main" 2>/dev/null || true
focused_tree() { app_alive; [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$main" ]; }
wait_for 30 "the main window to have the focus" focused_tree
xdotool key space

# "Proceed": 100 x 45, left of "Close" at the right of the bottom bar.
xdotool mousemove --sync $((X + WIDTH - 2 - 8 - 100 - 3 - 2 - 50)) $((Y + HEIGHT - 2 - 61 + 8 + 22)) click 1

# Each dialog is a window of its own with the program's title. Each new one is answered with Enter
# once it has been up a moment, and again when it is still up 5 s later (a key that reaches a
# window before it takes input is lost); a window that is closing is never pressed again, so no
# Enter can reach the next dialog. First the question, then (after the backup) "Done."; then the
# program ends by itself.
# The key goes in as the keyboard's (XTEST) to the focused dialog: a key event sent to a window
# (xdotool key --window, XSendEvent) was seen to answer the next dialog as well.
press() {
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key Return 2>/dev/null || true
}
declare -A polls=() sent=()
answered=0
deadline=$((SECONDS + 300))
while kill -0 "$app_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail_with "plimsoll did not end within 300 s ($answered dialogs answered)"
  for w in $(xdotool search --onlyvisible --name '^Plimsoll 2023$' 2>/dev/null || true); do
    polls[$w]=$((${polls[$w]:-0} + 1))
    if [ -z "${sent[$w]:-}" ]; then
      [ "${polls[$w]}" -ge 3 ] || continue
      answered=$((answered + 1))
      [ "$answered" -le 2 ] || fail_with "a third dialog came up"
      echo "dialog $answered: Enter"
      press "$w"
      sent[$w]=$SECONDS
    elif [ $((SECONDS - ${sent[$w]})) -ge 5 ]; then
      echo "dialog $answered still up: Enter again"
      press "$w"
      sent[$w]=$SECONDS
    fi
  done
  sleep 0.1
done
set +e; wait "$app_pid"; rc=$?; set -e
app_pid=""
[ "$rc" -eq 0 ] || fail_with "plimsoll exit code $rc"
[ "$answered" -eq 2 ] || fail_with "plimsoll ended after $answered dialogs, expected the question and \"Done.\""
echo "plimsoll ended with 0 after both dialogs"
