#!/usr/bin/env bash
# The Firebird 3 server the tests reach on 127.0.0.1:3050.
#   server.sh start   sets the SYSDBA password to "pinecrest", starts the server (nothing to do
#                     when it answers already) and waits until the port answers
#   server.sh stop    stops the server
#   server.sh status  exit 0 when the port answers, 3 otherwise
# Runs as root, or as a normal user with sudo. There is no systemd here: the package's init
# script is used when it works, else the guardian is started directly as the user firebird.
set -euo pipefail

HOST=127.0.0.1
PORT=3050
FB_VER=3.0
SECURITY_DB=/var/lib/firebird/$FB_VER/system/security3.fdb
RUN_DIR=/var/run/firebird$FB_VER
PID_FILE=$RUN_DIR/firebird.pid
INIT_SCRIPT=/etc/init.d/firebird$FB_VER
FBGUARD=/usr/sbin/fbguard
PASSWORD=pinecrest

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

port_answers() {
  (exec 3<>"/dev/tcp/$HOST/$PORT") 2>/dev/null
}

guardian_running() {
  pgrep -x fbguard >/dev/null 2>&1
}

# With the embedded engine, as the server's own user (so that the lock files stay its own),
# while no server holds the security database open.
set_sysdba_password() {
  as_root runuser -u firebird -- isql-fb -q -user SYSDBA "$SECURITY_DB" <<EOF >/dev/null
create or alter user SYSDBA password '$PASSWORD' using plugin Srp;
commit;
EOF
}

start_server() {
  if [ -x "$INIT_SCRIPT" ] && as_root "$INIT_SCRIPT" start >/dev/null 2>&1 && guardian_running; then
    return 0
  fi
  as_root mkdir -p "$RUN_DIR"
  as_root chown firebird:firebird "$RUN_DIR"
  as_root chmod 0770 "$RUN_DIR"
  as_root rm -f "$PID_FILE"
  as_root runuser -u firebird -- "$FBGUARD" -daemon -forever -pidfile "$PID_FILE"
}

wait_for() {   # wait_for up|down seconds
  local want=$1 tries=$(( $2 * 10 ))
  while [ "$tries" -gt 0 ]; do
    if [ "$want" = up ] && port_answers; then return 0; fi
    if [ "$want" = down ] && ! port_answers && ! guardian_running; then return 0; fi
    sleep 0.1
    tries=$(( tries - 1 ))
  done
  return 1
}

case "${1:-}" in
  start)
    if port_answers; then
      echo "Firebird server already answers on $HOST:$PORT"
      exit 0
    fi
    if guardian_running; then
      # Started but not answering yet (or hung): give it a moment before anything else.
      if wait_for up 10; then echo "Firebird server answers on $HOST:$PORT"; exit 0; fi
      echo "A Firebird guardian runs but $HOST:$PORT does not answer" >&2
      exit 1
    fi
    set_sysdba_password
    start_server
    if ! wait_for up 30; then
      echo "The Firebird server did not answer on $HOST:$PORT within 30 s" >&2
      exit 1
    fi
    echo "Firebird server answers on $HOST:$PORT"
    ;;
  stop)
    if ! port_answers && ! guardian_running; then
      echo "Firebird server not running"
      exit 0
    fi
    if [ -x "$INIT_SCRIPT" ]; then
      as_root "$INIT_SCRIPT" stop >/dev/null 2>&1 || true
    fi
    # Without a working init script: end the guardian first (it would restart its server),
    # then the server named in the pid file.
    for pid in $(pgrep -x fbguard || true); do as_root kill "$pid" 2>/dev/null || true; done
    if ! wait_for down 5 && as_root test -s "$PID_FILE"; then
      as_root kill "$(as_root cat "$PID_FILE")" 2>/dev/null || true
    fi
    if ! wait_for down 20; then
      echo "The Firebird server did not stop" >&2
      exit 1
    fi
    echo "Firebird server stopped"
    ;;
  status)
    if port_answers; then
      echo "Firebird server answers on $HOST:$PORT"
      exit 0
    fi
    echo "Firebird server not running"
    exit 3
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
