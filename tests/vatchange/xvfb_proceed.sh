#!/usr/bin/env bash
# "Proceed" as the operator does it, on the real program under Xvfb: a shop from mkshop (with the
# backup component registered), the first department ticked with Space in the tree, "Proceed"
# clicked, the question answered with Enter ("&Yes"), the backup made, "Done." answered; then the
# database, the backup file and the audit file are checked.
#   xvfb_proceed.sh <bin folder>
set -euo pipefail

bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-proceed.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export PLIMSOLL_REGISTRY="$work/registry"
mkdir "$PLIMSOLL_REGISTRY"
unset QT_QPA_PLATFORM

"$bin/mkshop" --products 300 --database "$work/shop.fdb" --registry "$PLIMSOLL_REGISTRY" >"$work/mkshop.log" 2>&1 \
  || { cat "$work/mkshop.log"; exit 1; }

sql() { "$bin/vatchange_sql" "$work/shop.fdb" "$1"; }
snapshot() { sql "select list(SID || ':' || coalesce(VAT_ID, 'null'), ' ') from (select SID, VAT_ID from TBL_PRODUCTS order by SID)" | tr ' ' '\n'; }
snapshot >"$work/before.txt"

display=""
for n in $(seq 141 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

started=$(date +%s)
"$bin/plimsoll" >"$work/plimsoll.log" 2>&1 &
app_pid=$!

main=""
for _ in $(seq 1 150); do
  kill -0 "$app_pid" 2>/dev/null || { echo "plimsoll ended early"; cat "$work/plimsoll.log"; exit 1; }
  main=$(xdotool search --onlyvisible --name '^Tamarisk' 2>/dev/null | head -1 || true)
  [ -n "$main" ] && break
  sleep 0.2
done
[ -n "$main" ] || { echo "main window did not appear"; cat "$work/plimsoll.log"; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"

# The first department is the selected node: Space ticks it (with what lies below it).
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --window "$main" space
sleep 0.3

# "Proceed": 100 x 45, left of "Close" at the right of the bottom bar.
px=$((X + WIDTH - 2 - 8 - 100 - 3 - 2 - 50))
py=$((Y + HEIGHT - 2 - 61 + 8 + 22))
xdotool mousemove --sync "$px" "$py"
sleep 0.2
xdotool click 1

# Answer the question with Enter, wait for the backup, answer "Done." with Enter.
answered=0
for _ in $(seq 1 600); do
  kill -0 "$app_pid" 2>/dev/null || break
  dlg=$(xdotool search --onlyvisible --name 'Plimsoll 2023' 2>/dev/null | head -1 || true)
  if [ -n "$dlg" ]; then
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key --window "$dlg" Return || true
    answered=$((answered + 1))
    sleep 0.5
  fi
  sleep 0.2
done
if kill -0 "$app_pid" 2>/dev/null; then echo "plimsoll still running"; cat "$work/plimsoll.log"; exit 1; fi
set +e; wait "$app_pid"; rc=$?; set -e
app_pid=""
echo "plimsoll ended with $rc after $answered answered dialogs"
[ "$rc" -eq 0 ] || { cat "$work/plimsoll.log"; exit 1; }

target=5
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; fail=1; else echo "ok   $1"; fi; }
check "TAU_DEPT active" "$(sql "select RDB\$TRIGGER_INACTIVE from RDB\$TRIGGERS where RDB\$TRIGGER_NAME = 'TAU_DEPT'")" "0"
backups=$(find "$work/Backups" -name '*.fbk' -size +0 2>/dev/null | wc -l)
check "one backup file" "$backups" "1"
audit=$(find "$bin/logs" -name 'VatChange-*.csv' -newermt "@$started" 2>/dev/null | sort | tail -1)
[ -n "$audit" ] || { echo "FAIL no audit file"; exit 1; }
check "audit file complete" "$(tail -1 "$audit" | cut -d, -f1)" "complete"
dept=$(grep '^TBL_DEPARTMENTS,' "$audit" | cut -d, -f2)
check "one department ticked" "$(grep -c '^TBL_DEPARTMENTS,' "$audit")" "1"
check "the department carries the target code" "$(sql "select VAT_ID || '/' || PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = $dept")" "$target/$target"
# Exactly the products of the audit file changed, to the target code, from their before values.
snapshot >"$work/after.txt"
grep '^TBL_PRODUCTS,' "$audit" | awk -F, -v t=$target '{print $2 ":" t}' | sort >"$work/audit-after.txt"
grep '^TBL_PRODUCTS,' "$audit" | awk -F, '{print $2 ":" $3}' | sort >"$work/audit-before.txt"
comm -13 <(sort "$work/before.txt") <(sort "$work/after.txt") >"$work/changed-after.txt"
comm -23 <(sort "$work/before.txt") <(sort "$work/after.txt") >"$work/changed-before.txt"
# Rows already at the target are listed in the audit file but do not change.
check "changed rows are audit rows now at the target" "$(comm -23 "$work/changed-after.txt" "$work/audit-after.txt" | wc -l)" "0"
check "audit rows carry the target now" "$(comm -23 "$work/audit-after.txt" <(sort "$work/after.txt") | wc -l)" "0"
check "audit before values are the old values" "$(comm -23 "$work/audit-before.txt" <(sort "$work/before.txt") | wc -l)" "0"
check "some products changed" "$([ -s "$work/changed-after.txt" ] && echo yes)" "yes"
exit $fail
