#!/usr/bin/env bash
# What happens around "Proceed", on the real program under Xvfb, with a shop reached through the
# Firebird server on 127.0.0.1 (made by mkshop, the backup component registered):
#   1. SIGTERM to an idle program ends it as "Close" does (exit 0), and nothing is written.
#   2. Two departments ticked with Space, one product of the second unticked in the grid; while
#      the change is inside its updates (another attachment holds the department rows, so that
#      the first update waits), "Close" and "Proceed" are clicked on the main window and a second
#      plimsoll is started on the same settings. The second one says that Plimsoll is already open
#      on this database and ends with 1; the first one shows "Done." once, and ends with 0 when it
#      is answered. Every row of the four tables is then what the change should have made of it
#      (the unticked product included: a trigger switched on behind the change's back would have
#      given it the department's new code).
#   3. SIGTERM while the change is inside its updates: the change ends as it would (committed),
#      no "Done." is shown, the program ends with 0.
# Pictures of the progress window and of the second copy's message go to <artifacts>.
#   xvfb_reliability.sh <bin folder> <artifacts folder>
#
# Every step waits for a condition (with a generous limit, for busy machines) instead of a fixed
# time; the X display is chosen by Xvfb itself (-displayfd).
set -euo pipefail
export LC_ALL=C   # one sort order for sort, comm and diff

bin=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-reliability.XXXXXX")
chmod 0755 "$work"   # the database server reaches the shop in here
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
app_pid=""
second_pid=""
holder_pid=""
cleanup() {
  local pid
  for pid in "$app_pid" "$second_pid" "$holder_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export PLIMSOLL_REGISTRY="$work/registry"
mkdir "$PLIMSOLL_REGISTRY"
unset QT_QPA_PLATFORM

fail_with() {
  echo "FAIL $1"
  local f
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $(basename "$f"):"; cat "$f"; }; done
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

file="$work/shop.fdb"
db="127.0.0.1:$file"
"$bin/mkshop" --products 3000 --database "$file" --registry "$PLIMSOLL_REGISTRY" --server 127.0.0.1 \
  >"$work/mkshop.out" 2>&1 || fail_with "mkshop"
target=5

sql() { "$bin/vatchange_sql" "$db" "$1"; }
# Every row of the four tables, one "T:key:codes" line each.
snapshot() {
  {
    sql "select list('P:' || SID || ':' || coalesce(VAT_ID, 'null'), ' ') from TBL_PRODUCTS"
    sql "select list('D:' || DEPT_ID || ':' || coalesce(VAT_ID, 'null') || '/' || coalesce(PURCH_VAT, 'null'), ' ') from TBL_DEPARTMENTS"
    sql "select list('S:' || SUB_DEPT || ':' || coalesce(SALES_VID, 'null') || '/' || coalesce(PURCH_VID, 'null'), ' ') from TBL_SUB_DEPARTMENTS"
    sql "select list('L:' || L3DID || ':' || coalesce(SALES_VID, 'null') || '/' || coalesce(PURCH_VID, 'null'), ' ') from TBL_L3DEPARTMENTS"
  } | tr ' ' '\n' | grep -v '^$' | sort
}
ids() { tr ' ' '\n' | grep -v '^$' | sort -u; }
trigger_active() { [ "$(sql "select RDB\$TRIGGER_INACTIVE from RDB\$TRIGGERS where RDB\$TRIGGER_NAME = 'TAU_DEPT'")" = 0 ]; }
log_count() { cat "$bin"/logs/plimsoll_*.log 2>/dev/null | grep -c -F "$1" || true; }
audit_of_shop() { grep -l -F "$file" "$bin"/logs/VatChange-*.csv 2>/dev/null | sort || true; }

start_xvfb "$work" || fail_with "no X server"
grab() { "$bin/plimsoll_screengrab" -platform xcb "$@" >/dev/null 2>&1 || echo "(no picture: $1)"; }

# --- the program and its windows -------------------------------------------------------------
main=""
start_app() {
  "$bin/plimsoll" >"$work/app.out" 2>&1 &
  app_pid=$!
  main=""
  seen=" "   # the X server hands a new program the window ids of one that has ended
  wait_for 90 "the main window" main_window_up
  eval "$(xdotool getwindowgeometry --shell "$main")"
}
app_alive() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  fail_with "plimsoll ended early (exit code $rc)"
}
# The splash window, which comes first, bears the same name: the main window is the one of its
# fixed size.
main_window_up() {
  app_alive
  local w
  for w in $(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Tamarisk$' 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 758 ] && [ "$HEIGHT" = 587 ]; then
      main=$w
      return 0
    fi
  done
  return 1
}
# wait_exit <pid> <seconds>: waits for the process (a child of this shell) to end; its exit code
# goes to $code ("still running" when it did not end in time).
code=""
wait_exit() {
  local pid=$1 deadline=$((SECONDS + $2))
  code=0
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { code="still running after $2 s"; return 0; }
    sleep 0.1
  done
  wait "$pid" || code=$?
}

# The layout of the fixed-size window: 2 px frame; banner 40 px and 2 px below it; the columns
# under 40 px headers; "Proceed" and "Close" (100 x 45) at the right of the 61 px bottom bar.
top=$((2 + 40 + 2 + 40))
click_first_department() {
  xdotool mousemove --sync $((X + 2 + 120)) $((Y + top + 9)) click 1
  xdotool windowfocus "$main" 2>/dev/null || true
  wait_for 30 "the main window to have the focus" focused_main
}
focused_main() { app_alive; [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$main" ]; }
click_grid_check() { xdotool mousemove --sync $((X + 2 + 320 + 3 + 2 + 12)) $((Y + top + 2 + $1 * 20 + 10)) click 1; }
click_proceed() { xdotool mousemove --sync $((X + WIDTH - 2 - 8 - 100 - 3 - 2 - 50)) $((Y + HEIGHT - 2 - 61 + 8 + 22)) click 1; }
click_close() { xdotool mousemove --sync $((X + WIDTH - 2 - 8 - 50)) $((Y + HEIGHT - 2 - 61 + 8 + 22)) click 1; }

# Dialogs are windows of their own named "Plimsoll 2023"; seen ones are not taken again.
seen=" "
dlg=""
new_dialog_of() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "$1" --name '^Plimsoll 2023$' 2>/dev/null || true); do
    case "$seen" in *" $w "*) ;; *) dlg=$w; seen="$seen$w "; return 0 ;; esac
  done
  return 1
}
app_dialog() { app_alive; new_dialog_of "$app_pid"; }
dialog_gone() { ! xdotool search --onlyvisible --name '^Plimsoll 2023$' 2>/dev/null | grep -qx "$dlg"; }
# Enter until the dialog has closed (a key sent before the dialog takes input is lost). The key
# goes to the focused window through the X server's keyboard: sent to the dialog's window itself,
# the press closes it and the release then fails on the window gone, which leaves Enter held
# down, repeating into whatever window has the focus next (the second copy's message).
answer() {
  local try deadline
  for try in 1 2 3; do
    timeout 10 xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key Return 2>/dev/null || true
    xdotool keyup Return 2>/dev/null || true
    deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      dialog_gone && return 0
      sleep 0.1
    done
  done
  fail_with "dialog $dlg did not close on Enter"
}
progress=""
progress_up() {
  app_alive
  progress=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Changing the VAT codes$' 2>/dev/null | head -1 || true)
  [ -n "$progress" ]
}

# Another attachment holds every department row: the change's first update waits on it (for up
# to the program's 10 s lock time-out) until release_rows.
hold_rows() {
  rm -f "$work/hold"
  mkfifo "$work/hold"
  : >"$work/holder.out"
  "$bin/plimsoll_test_holder" --attach "$db" --hold "update TBL_DEPARTMENTS set DESCRIPTION = DESCRIPTION" \
    >"$work/holder.out" 2>&1 <"$work/hold" &
  holder_pid=$!
  exec 7>"$work/hold"
  wait_for 30 "the rows to be held" grep -q '^ready$' "$work/holder.out"
}
release_rows() {
  exec 7>&-
  wait_exit "$holder_pid" 30
  [ "$code" = 0 ] || fail_with "the holder of the rows did not end as asked ($code)"
  holder_pid=""
}

fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; fail=1; else echo "ok   $1"; fi; }

# expected_after <before> <audit> <unticked sids file>: the rows as the change should leave
# them: the departments, sub-departments and level-3 departments it wrote, and every product of
# its departments but the unticked ones, at the target code; everything else as before.
expected_after() {
  local before=$1 audit=$2 unticked=$3 depts
  depts=$(grep '^TBL_DEPARTMENTS,' "$audit" | cut -d, -f2 | paste -sd, -)
  {
    grep '^TBL_DEPARTMENTS,' "$audit" | awk -F, -v t=$target '{print "D:" $2 ":" t "/" t}'
    grep '^TBL_SUB_DEPARTMENTS,' "$audit" | awk -F, -v t=$target '{print "S:" $2 ":" t "/" t}'
    grep '^TBL_L3DEPARTMENTS,' "$audit" | awk -F, -v t=$target '{print "L:" $2 ":" t "/" t}'
    sql "select list(SID, ' ') from TBL_PRODUCTS where DEPT_ID in ($depts)" | ids | comm -23 - "$unticked" \
      | awk -v t=$target '{print "P:" $1 ":" t}'
  } | sort >"$work/changes.txt"
  # Each changed row replaces its line of before.
  awk -F: 'FILENAME == ARGV[1] { key[$1 ":" $2] = $0; next }
           { k = $1 ":" $2; print (k in key) ? key[k] : $0 }' "$work/changes.txt" "$before" | sort
}

# --- 1. SIGTERM to an idle program -------------------------------------------------------------
echo "== SIGTERM while idle"
snapshot >"$work/before-1.txt"
ended_before=$(log_count "SIGTERM received: the program ends")
start_app
kill -TERM "$app_pid"
wait_exit "$app_pid" 15
check "idle program ends on SIGTERM with 0" "$code" "0"
app_pid=""
snapshot >"$work/after-1.txt"
check "nothing written to the database" "$(diff "$work/before-1.txt" "$work/after-1.txt" | wc -l)" "0"
check "no audit file" "$(audit_of_shop | wc -l)" "0"
check "no backup" "$([ -e "$work/Backups" ] && echo made || echo none)" "none"
check "the end is logged" "$(($(log_count "SIGTERM received: the program ends") - ended_before))" "1"

# --- 2. A second copy, and clicks, while the change is inside its updates ----------------------
echo "== a second copy and clicks during the updates"
snapshot >"$work/before-2.txt"
refused_before=$(log_count "Start refused: Plimsoll is already open on this database:")
start_app
click_first_department
xdotool key space Down space
row=2   # of the second department's grid: its product there is unticked again
click_grid_check $row
hold_rows
click_proceed
wait_for 60 "the question" app_dialog
answer
wait_for 120 "the progress window (after the backup)" progress_up
eval "$(xdotool getwindowgeometry --shell "$progress" | sed 's/^/P_/')"
grab "$artifacts/progress-window.png" "$P_X" "$P_Y" "$P_WIDTH" "$P_HEIGHT"
eval "$(xdotool getwindowgeometry --shell "$main")"
click_close
click_proceed
# (Without the holder's input: the holder ends only once every writer of it has closed it.)
"$bin/plimsoll" 7>&- >"$work/second.out" 2>&1 &
second_pid=$!
second_dialog() {
  if ! kill -0 "$second_pid" 2>/dev/null; then
    local rc=0
    wait "$second_pid" || rc=$?
    second_pid=""
    fail_with "the second plimsoll ended (exit code $rc) before it said anything"
  fi
  new_dialog_of "$second_pid"
}
wait_for 60 "the second copy's message" second_dialog
eval "$(xdotool getwindowgeometry --shell "$dlg" | sed 's/^/M_/')"
grab "$artifacts/second-copy.png" "$M_X" "$M_Y" "$M_WIDTH" "$M_HEIGHT"
check "the second copy shows no main window" \
  "$(xdotool search --all --onlyvisible --pid "$second_pid" --name '^Tamarisk$' 2>/dev/null | wc -l)" "0"
answer
wait_exit "$second_pid" 30
check "the second copy ends with 1" "$code" "1"
second_pid=""
# The first one is still inside its updates (waiting for the rows, for up to 10 s): let it go on.
release_rows
check "the second copy's refusal is logged" \
  "$(($(log_count "Start refused: Plimsoll is already open on this database:") - refused_before))" "1"
wait_for 60 "\"Done.\"" app_dialog
answer
wait_exit "$app_pid" 30
check "the first copy ends with 0 after \"Done.\"" "$code" "0"
app_pid=""

audit=$(audit_of_shop | tail -1)
[ -n "$audit" ] || fail_with "no audit file for $file"
check "one audit file" "$(audit_of_shop | wc -l)" "1"
check "audit file complete" "$(tail -1 "$audit" | cut -d, -f1)" "complete"
check "two departments changed" "$(grep -c '^TBL_DEPARTMENTS,' "$audit")" "2"
second=$(grep '^TBL_DEPARTMENTS,' "$audit" | sed -n 2p | cut -d, -f2)
sql "select SID from TBL_PRODUCTS where DEPT_ID = $second order by DESCRIPTION, SID rows $((row + 1)) to $((row + 1))" \
  | ids >"$work/unticked.txt"
check "one product unticked" "$(wc -l <"$work/unticked.txt")" "1"
check "one backup" "$(find "$work/Backups" -name '*.fbk' -size +0 2>/dev/null | wc -l)" "1"
check "TAU_DEPT active" "$(trigger_active && echo yes)" "yes"
expected_after "$work/before-2.txt" "$audit" "$work/unticked.txt" >"$work/expected-2.txt"
snapshot >"$work/after-2.txt"
check "every row as the change should leave it" "$(diff "$work/expected-2.txt" "$work/after-2.txt" | grep -c '^[<>]' || true)" "0"
diff "$work/expected-2.txt" "$work/after-2.txt" | head -10 || true
check "the change changed rows" "$([ "$(diff "$work/before-2.txt" "$work/after-2.txt" | grep -c '^>' || true)" -gt 0 ] && echo yes)" "yes"

# --- 3. SIGTERM while the change is inside its updates ------------------------------------------
echo "== SIGTERM during the updates"
snapshot >"$work/before-3.txt"
ending_before=$(log_count "SIGTERM received: the program ends once the VAT change under way has ended")
start_app
click_first_department
xdotool key Down Down space
hold_rows
click_proceed
wait_for 60 "the question" app_dialog
answer
wait_for 120 "the progress window (after the backup)" progress_up
kill -TERM "$app_pid"
sleep 0.5
release_rows
# Until it ends, no dialog may come up ("Done." or another).
dialogs_after=0
deadline=$((SECONDS + 60))
while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  if new_dialog_of "$app_pid"; then
    dialogs_after=$((dialogs_after + 1))
    answer
  fi
  sleep 0.1
done
check "no dialog after the question" "$dialogs_after" "0"
wait_exit "$app_pid" 10
check "the program ends with 0 once the change has ended" "$code" "0"
app_pid=""
check "the end is logged" \
  "$(($(log_count "SIGTERM received: the program ends once the VAT change under way has ended") - ending_before))" "1"
audit=$(audit_of_shop | tail -1)
check "a second audit file" "$(audit_of_shop | wc -l)" "2"
check "the change was committed" "$(tail -1 "$audit" | cut -d, -f1)" "complete"
check "one department changed" "$(grep -c '^TBL_DEPARTMENTS,' "$audit")" "1"
check "TAU_DEPT active" "$(trigger_active && echo yes)" "yes"
: >"$work/none.txt"
expected_after "$work/before-3.txt" "$audit" "$work/none.txt" >"$work/expected-3.txt"
snapshot >"$work/after-3.txt"
check "every row as the change should leave it" "$(diff "$work/expected-3.txt" "$work/after-3.txt" | grep -c '^[<>]' || true)" "0"
exit $fail
