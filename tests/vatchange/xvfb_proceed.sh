#!/usr/bin/env bash
# "Proceed" as the operator does it, on the real program under Xvfb: a shop from mkshop (with the
# backup component registered); the first department ticked with Space in the tree; Down to the
# next department and a click in the check cell of one of its products in the grid; "Proceed"
# clicked; the question answered with Enter ("&Yes"); the backup made; "Done." answered. Then the
# database, the backup file and the audit file are checked.
#   xvfb_proceed.sh <bin folder>
#
# Every step waits for a condition (with a generous limit, for busy machines) instead of a fixed
# time; the X display is chosen by Xvfb itself (-displayfd), so parallel runs never share one.
set -euo pipefail
export LC_ALL=C   # one sort order for sort and comm

bin=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-proceed.XXXXXX")
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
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

"$bin/mkshop" --products 300 --database "$work/shop.fdb" --registry "$PLIMSOLL_REGISTRY" >"$work/mkshop.log" 2>&1 \
  || { cat "$work/mkshop.log"; exit 1; }

sql() { "$bin/vatchange_sql" "$work/shop.fdb" "$1"; }
# One "SID:VAT_ID" line per product.
snapshot() { sql "select list(SID || ':' || coalesce(VAT_ID, 'null'), ' ') from (select SID, VAT_ID from TBL_PRODUCTS order by SID)" | tr ' ' '\n' | sort; }
snapshot >"$work/before.txt"

start_xvfb "$work" || fail_with "no X server"

"$bin/plimsoll" >"$work/plimsoll.log" 2>&1 &
app_pid=$!
app_alive() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  fail_with "plimsoll ended early (exit code $rc)"
}

# The main window shows only when the hierarchy is loaded.
main=""
main_window_up() {
  app_alive
  main=$(xdotool search --onlyvisible --name '^Tamarisk$' 2>/dev/null | head -1 || true)
  [ -n "$main" ]
}
wait_for 90 "the main window" main_window_up
eval "$(xdotool getwindowgeometry --shell "$main")"
# The layout below is that of the fixed-size window.
[ "$WIDTH" = 758 ] && [ "$HEIGHT" = 587 ] || fail_with "main window is ${WIDTH}x${HEIGHT}, expected 758x587"

# Window layout: 2 px frame; banner 40 px and 2 px below it; then the departments column (320 px)
# and, right of the 3 px splitter, the products column; each column under a 40 px header.
top=$((2 + 40 + 2 + 40))
tree_x=$((X + 2 + 120))
grid_x=$((X + 2 + 320 + 3))

# A click on the first department's text puts the focus in the tree (the node stays selected);
# Space ticks it with everything below it; Down selects the next department and the grid lists
# its products. The program takes the input events in the order they were sent.
xdotool mousemove --sync "$tree_x" $((Y + top + 9)) click 1
xdotool windowfocus "$main" 2>/dev/null || true
focused_tree() { app_alive; [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$main" ]; }
wait_for 30 "the main window to have the focus" focused_tree
xdotool key space Down

# The check cell (column 0, 24 px) of the product in grid row 2 (rows 20 px high).
row=2
xdotool mousemove --sync $((grid_x + 2 + 12)) $((Y + top + 2 + row * 20 + 10)) click 1

# "Proceed": 100 x 45, left of "Close" at the right of the bottom bar.
xdotool mousemove --sync $((X + WIDTH - 2 - 8 - 100 - 3 - 2 - 50)) $((Y + HEIGHT - 2 - 61 + 8 + 22)) click 1

# Each dialog is a window of its own with the program's title: wait for a new one, answer it with
# Enter, wait until it has gone. First the question, then (after the backup) "Done.".
answered=0
seen=" "
dlg=""
new_dialog() {
  app_alive
  local w
  for w in $(xdotool search --onlyvisible --name '^Plimsoll 2023$' 2>/dev/null || true); do
    case "$seen" in *" $w "*) ;; *) dlg=$w; return 0 ;; esac
  done
  return 1
}
dialog_gone() { ! xdotool search --onlyvisible --name '^Plimsoll 2023$' 2>/dev/null | grep -qx "$dlg"; }
# Enter until the dialog has closed (a key sent before the dialog takes input is lost).
answer() {
  local try deadline
  for try in 1 2 3; do
    timeout 10 xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    # As the keyboard's key (XTEST) to the focused dialog: one sent to the window (key --window,
    # XSendEvent) was seen to answer the question and the "Done." that follows it as well.
    xdotool key Return 2>/dev/null || true
    deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
      dialog_gone && return 0
      sleep 0.1
    done
  done
  fail_with "dialog $dlg did not close on Enter"
}
for what in "the question" "\"Done.\" (after the backup)"; do
  wait_for 120 "$what" new_dialog
  seen="$seen$dlg "
  answer
  answered=$((answered + 1))
done

app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 60 "plimsoll to end" app_ended
set +e; wait "$app_pid"; rc=$?; set -e
app_pid=""
echo "plimsoll ended with $rc after $answered answered dialogs"
[ "$rc" -eq 0 ] || fail_with "plimsoll exit code $rc"

target=5
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; fail=1; else echo "ok   $1"; fi; }
check "two dialogs answered" "$answered" "2"
check "TAU_DEPT active" "$(sql "select RDB\$TRIGGER_INACTIVE from RDB\$TRIGGERS where RDB\$TRIGGER_NAME = 'TAU_DEPT'")" "0"
backups=$(find "$work/Backups" -name '*.fbk' -size +0 2>/dev/null | wc -l)
check "one backup file" "$backups" "1"

# This run's audit file names this run's database (the program's logs folder is shared).
audit=$(grep -l -F "$work/shop.fdb" "$bin"/logs/VatChange-*.csv 2>/dev/null | tail -1 || true)
[ -n "$audit" ] || fail_with "no audit file for $work/shop.fdb"
check "audit file complete" "$(tail -1 "$audit" | cut -d, -f1)" "complete"
check "one department in the audit file" "$(grep -c '^TBL_DEPARTMENTS,' "$audit")" "1"
dept=$(grep '^TBL_DEPARTMENTS,' "$audit" | head -1 | cut -d, -f2)
check "the department's two VAT columns" \
  "$(sql "select VAT_ID || '/' || PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = $dept")" "$target/$target"

# Products ticked: every product of the department, and the clicked one of the other department.
ids() { tr ' ' '\n' | grep -v '^$' | sort; }
grep '^TBL_PRODUCTS,' "$audit" | cut -d, -f2 | sort >"$work/audit-sids.txt"
sql "select list(SID, ' ') from TBL_PRODUCTS where DEPT_ID = $dept" | ids >"$work/dept-sids.txt"
check "all the department's products are in the audit file" "$(comm -23 "$work/dept-sids.txt" "$work/audit-sids.txt" | wc -l)" "0"
comm -13 "$work/dept-sids.txt" "$work/audit-sids.txt" >"$work/other-sids.txt"
check "one product of another department ticked" "$(wc -l <"$work/other-sids.txt")" "1"
sid=$(head -1 "$work/other-sids.txt")
if [ -n "$sid" ]; then
  other=$(sql "select DEPT_ID from TBL_PRODUCTS where SID = $sid")
  check "the product is of another department" "$([ "$other" != "$dept" ] && echo yes)" "yes"
  # The grid lists a department's products by description (equal ones by SID).
  check "the product is the one in the clicked grid row" \
    "$(sql "select SID from TBL_PRODUCTS where DEPT_ID = $other order by DESCRIPTION, SID rows $((row + 1)) to $((row + 1))")" "$sid"
  check "the product's VAT_ID" "$(sql "select VAT_ID from TBL_PRODUCTS where SID = $sid")" "$target"
  sql "select list(SID, ' ') from TBL_PRODUCTS where DEPT_ID = $other and SID <> $sid" | ids >"$work/rest-sids.txt"
  snapshot >"$work/after.txt"
  check "the other department's other products unchanged" "$(awk -F: '
      FILENAME == ARGV[1] { rest[$1] = 1; next }
      FILENAME == ARGV[2] { if ($1 in rest) was[$1] = $2; next }
      ($1 in rest) && was[$1] != $2 { n++ }
      END { print n + 0 }' "$work/rest-sids.txt" "$work/before.txt" "$work/after.txt")" "0"
  check "the other department has other products" "$([ -s "$work/rest-sids.txt" ] && echo yes)" "yes"
fi

# Exactly the products of the audit file changed, to the target code, from their before values.
snapshot >"$work/after.txt"
grep '^TBL_PRODUCTS,' "$audit" | awk -F, -v t=$target '{print $2 ":" t}' | sort >"$work/audit-after.txt"
grep '^TBL_PRODUCTS,' "$audit" | awk -F, '{print $2 ":" $3}' | sort >"$work/audit-before.txt"
comm -13 "$work/before.txt" "$work/after.txt" >"$work/changed-after.txt"
# Rows already at the target are listed in the audit file but do not change.
check "changed rows are audit rows now at the target" "$(comm -23 "$work/changed-after.txt" "$work/audit-after.txt" | wc -l)" "0"
check "audit rows carry the target now" "$(comm -23 "$work/audit-after.txt" "$work/after.txt" | wc -l)" "0"
check "audit before values are the old values" "$(comm -23 "$work/audit-before.txt" "$work/before.txt" | wc -l)" "0"
check "some products changed" "$([ -s "$work/changed-after.txt" ] && echo yes)" "yes"
exit $fail
