#!/usr/bin/env bash
# Runs the real program on an X server of its own (Xvfb): the main window comes up borderless
# at 758 x 587, a dialog that appears on the way (no database is configured) is answered with
# Enter, "Close" is clicked through real X input, and the program must end with 0.
# Pictures of the main window and of a dialog go to <build>/artifacts.
# The main window's name is "Tamarisk" alone; the dialogs are tool windows kept on top.
#   xvfb_main_window.sh <bin folder> <artifacts folder>
set -euo pipefail

bin=$1
artifacts=$2
mkdir -p "$artifacts"

source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-xvfb.XXXXXX")
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export PLIMSOLL_REGISTRY="$work/registry"   # a registry in which no database is configured
mkdir "$PLIMSOLL_REGISTRY"
unset QT_QPA_PLATFORM

start_xvfb "$work"

grab() { "$bin/plimsoll_screengrab" -platform xcb "$@" || echo "(no picture: $1)"; }

"$bin/plimsoll" >"$work/plimsoll.log" 2>&1 &
app_pid=$!

# Answer dialogs (an error box while nothing is configured) until the main window is there.
main=""
dialog_seen=0
for _ in $(seq 1 150); do
  kill -0 "$app_pid" 2>/dev/null || { echo "plimsoll ended early"; cat "$work/plimsoll.log"; xvfb_report; exit 1; }
  main=$(xdotool search --onlyvisible --name '^Tamarisk$' 2>/dev/null | head -1 || true)
  [ -n "$main" ] && break
  dlg=$(xdotool search --onlyvisible --name 'Plimsoll 2023' 2>/dev/null | head -1 || true)
  if [ -n "$dlg" ]; then
    if [ $dialog_seen -eq 0 ]; then
      eval "$(xdotool getwindowgeometry --shell "$dlg")"
      grab "$artifacts/dialog.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
    fi
    dialog_seen=$((dialog_seen + 1))
    # Keys go as the keyboard's (XTEST) to the focused dialog. One sent to the window by name
    # (key --window) loses its release when the window closes on the press: the key then stays
    # down in the X server and repeats into the next window that takes the focus.
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key Return || true
  fi
  sleep 0.2
done
[ -n "$main" ] || { echo "main window did not appear"; cat "$work/plimsoll.log"; exit 1; }

# The taskbar button reads the main window's caption alone.
name=$(xdotool getwindowname "$main")
[ "$name" = Tamarisk ] || { echo "main window named '$name', expected 'Tamarisk'"; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$main")"
echo "main window: ${WIDTH}x${HEIGHT} at $X,$Y (dialogs answered: $dialog_seen)"
if [ "$WIDTH" != 758 ] || [ "$HEIGHT" != 587 ]; then
  echo "expected 758x587"; exit 1
fi
sleep 0.3
grab "$artifacts/main-window.png" "$X" "$Y" "$WIDTH" "$HEIGHT"

# Dragged by its banner with real mouse input, by any button: the window follows the mouse
# and stays where the button is released.
drag_banner() {  # drag_banner <button> <label>
  xdotool mousemove --sync $((X + 200)) $((Y + 20))
  xdotool mousedown "$1"
  for step in 1 2 3 4; do xdotool mousemove --sync $((X + 200 + 10 * step)) $((Y + 20 + 8 * step)); sleep 0.05; done
  xdotool mouseup "$1"
  local oldX=$X oldY=$Y
  # The window gets there once the program has handled the motion: wait for it (a busy machine
  # may take a while), then make sure it stays after the pointer leaves.
  for _ in $(seq 1 100); do
    eval "$(xdotool getwindowgeometry --shell "$main")"
    [ "$X" = $((oldX + 40)) ] && [ "$Y" = $((oldY + 32)) ] && break
    sleep 0.1
  done
  xdotool mousemove --sync $((X + 300)) $((Y + 300))
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$main")"
  echo "after dragging the banner by 40,32 with button $1 ($2): at $X,$Y"
  if [ "$X" != $((oldX + 40)) ] || [ "$Y" != $((oldY + 32)) ]; then
    echo "the banner did not move the window by 40,32"; exit 1
  fi
}
drag_banner 1 "no window manager"
drag_banner 3 "no window manager"

# "Close": 100 x 45 at the right of the bottom bar (8 pixels from its right edge, 8 below its
# top, the bar 2 pixels inside the window and 61 high).
cx=$((X + WIDTH - 2 - 8 - 50))
cy=$((Y + HEIGHT - 2 - 61 + 8 + 22))
xdotool mousemove --sync "$cx" "$cy"
sleep 0.2
xdotool click 1

for _ in $(seq 1 150); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "plimsoll still running after Close"; exit 1
fi
set +e
wait "$app_pid"
rc=$?
set -e
app_pid=""
echo "plimsoll exit code: $rc"
[ "$rc" -eq 0 ] || { cat "$work/plimsoll.log"; exit 1; }

# A question dialog through real keys: Escape and Alt+F4 leave it up, Enter presses "&Yes"
# (result 6); Tab moves to "&No" (result 7).
# Starts the demo dialog and sets pid and dlg; false when no dialog came up (the demo's exit code
# and output are shown).
start_demo() {
  "$bin/plimsoll_dialog_demo" question >"$work/dialog.log" 2>&1 &
  pid=$!
  dlg=""
  for _ in $(seq 1 150); do
    dlg=$(xdotool search --onlyvisible --name 'Plimsoll 2023' 2>/dev/null | head -1 || true)
    [ -n "$dlg" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"; echo "no dialog within 15 s" >&2
  else
    local r=0
    wait "$pid" || r=$?
    echo "the dialog demo ended with $r before its dialog was seen:" >&2
  fi
  cat "$work/dialog.log" >&2
  return 1
}
ask() {  # ask <keys...>; prints the exit code
  local pid dlg
  start_demo || return 1
  xdotool windowfocus --sync "$dlg" 2>/dev/null || true
  sleep 0.2
  # A tool window (no taskbar button) above the others.
  local props
  props=$(xprop -id "$dlg" _NET_WM_WINDOW_TYPE _NET_WM_STATE)
  case "$props" in
    *_NET_WM_WINDOW_TYPE_UTILITY*_NET_WM_STATE_ABOVE*) ;;
    *) kill "$pid"; echo "dialog is no tool window on top: $props" >&2; return 1 ;;
  esac
  if [ ! -e "$artifacts/dialog.png" ]; then
    eval "$(xdotool getwindowgeometry --shell "$dlg")"
    grab "$artifacts/dialog.png" "$X" "$Y" "$WIDTH" "$HEIGHT" >&2
  fi
  xdotool key Escape alt+F4
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || { echo "Escape or Alt+F4 closed the dialog" >&2; return 1; }
  xdotool key "$@"
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; echo "dialog still up" >&2; return 1; fi
  local r=0
  wait "$pid" || r=$?
  echo "$r"
}
yes=$(ask Return)
no=$(ask Tab Return)
echo "question answered with Enter: $yes, with Tab Enter: $no"
[ "$yes" = 6 ] && [ "$no" = 7 ] || exit 1
echo "pictures: $artifacts/main-window.png $artifacts/dialog.png"
