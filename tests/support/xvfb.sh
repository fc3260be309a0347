# An X server of a test's own (Xvfb), for the scripts that drive the real program. Sourced:
#   source tests/support/xvfb.sh
#   start_xvfb <folder>     starts it, waits until a client can talk to it, exports DISPLAY
#   stop_xvfb               ends it and waits until it has gone
#   xvfb_report             what the server said and whether it still runs (for a failure)
# The server picks a free display itself (-displayfd) and writes the number once it listens. It
# never resets (-noreset): by default an X server resets when its last client leaves and drops the
# connections that arrive meanwhile, so a short-lived client (xdotool, xdpyinfo, the screen grab)
# that left just as the program connected ended the program with "could not connect to display".
# The display is used once a client has been answered on it, and a server is left only once it
# has ended.
# shellcheck shell=bash

xvfb_pid=""
xvfb_log=""

# Whether the server runs: an ended child is a zombie until it is waited for, and kill -0 still
# finds a zombie.
xvfb_alive() {
  local state
  [ -n "$xvfb_pid" ] || return 1
  state=$(awk '/^State:/ { print $2 }' "/proc/$xvfb_pid/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

xvfb_report() {
  [ -n "$xvfb_log" ] || return 0
  if xvfb_alive; then
    echo "--- Xvfb (process $xvfb_pid, display ${DISPLAY:-none}) still runs; its output:"
  else
    echo "--- Xvfb (display ${DISPLAY:-none}) has ended; its output:"
  fi
  cat "$xvfb_log" 2>/dev/null || true
}

start_xvfb() {
  local folder=$1 display_file number deadline
  display_file="$folder/xvfb.display"
  xvfb_log="$folder/xvfb.log"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  deadline=$((SECONDS + 60))
  until grep -q '^[0-9][0-9]*$' "$display_file" 2>/dev/null; do
    if ! xvfb_alive || [ "$SECONDS" -ge "$deadline" ]; then
      echo "Xvfb did not give a display"
      xvfb_report
      return 1
    fi
    sleep 0.1
  done
  number=$(head -1 "$display_file")
  export DISPLAY=":$number"
  until xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; do
    if ! xvfb_alive || [ "$SECONDS" -ge "$deadline" ]; then
      echo "Xvfb gave display $DISPLAY, but no client is answered on it"
      ls -la /tmp/.X11-unix/ 2>&1 || true
      xvfb_report
      return 1
    fi
    sleep 0.1
  done
}

stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  local deadline=$((SECONDS + 10))
  while xvfb_alive && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}
