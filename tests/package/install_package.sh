#!/usr/bin/env bash
# The Debian package as a shop's support person and operator meet it, on this machine:
#   1. ./package.sh builds the package (release build, lintian without error).
#   2. Installed with apt-get on a machine without a registry: the files in place, the desktop
#      entry valid, the units of a scheduled roll-out verified by systemd-analyze, the Ansible
#      collection where ansible-doc finds it (when ansible-core is installed), the group and
#      the shared registry folder made, the four class ids registered to the installed component;
#      purged again: nothing of it left, the folder gone.
#   3. Installed again; a shop served by the Firebird server on 127.0.0.1, its regedit export
#      (UTF-16, 32-bit view) imported into the machine-wide hive; a new operator in the group
#      plimsoll runs the installed program under Xvfb and proceeds: the database changed as
#      ticked, the trigger TAU_DEPT active, a verified backup beside the database, the audit file
#      in the operator's state folder, the settings written to the machine-wide hive, which stays
#      the group's.
#   4. Reinstalled: the hive not written at all. Reinstalled with a hive that cannot be parsed:
#      the installation fails with the parse error and the hive is left as it was.
#   5. A member of the group plimsoll tries what a local attacker would: a link where root's
#      import makes its temporary file, a link in place of the hive before a reinstallation, a
#      library of their own in the hive, a link as the name of root's report, the lock folder
#      made by another user first: nothing is written through a link, no foreign library is
#      registered, root is never made to trust a folder someone else made.
#      Then every attack of docs/FILES.md on root's programs, by the row's id; the roll-out's unit
#      exposes at most 4.0 to systemd-analyze security.
#   6. Purged: the programs and the registration gone, the shop's settings and the folder kept;
#      a scheduled roll-out's files, moment and timer gone.
# Needs root (or sudo without a password) and the Firebird server on 127.0.0.1:3050. A registry
# folder this machine had is put aside for the test and restored afterwards.
#   install_package.sh <source folder> <folder of mkshop and vatchange_sql>
set -euo pipefail
export LC_ALL=C

src=$1
bin=$2
operator=plimsoll-testop
registry=/var/lib/plimsoll/registry
hive=$registry/HKLM.reg
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/plimsoll
regsvr=/usr/sbin/plimsoll-regsvr
collection=/usr/share/ansible/collections/ansible_collections/plimsoll/chain
class_ids=("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}" "{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"
  "{448E3582-A289-4A90-8E5C-DB8E42B17D0F}" "{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}")

root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi; }
as_operator() {
  root runuser -u "$operator" -- env -i HOME="/home/$operator" USER="$operator" LOGNAME="$operator" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
apt_get() { root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }

fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; fail=1; else echo "ok   $1"; fi; }
stop() { echo "FAIL $1"; exit 1; }
# says <what> <pattern> <log>: the log has a line that matches (a program may say a cause twice:
# on the shop's line and again in the recap of the shops that need action).
says() {
  if grep -q -e "$2" "$3"; then
    echo "ok   $1"
    grep -e "$2" "$3" | head -n 3 | sed 's/^/       /'
  else echo "FAIL $1: no line of $3 matches '$2':"; tail -n 20 "$3"; fail=1; fi
}

unset PLIMSOLL_REGISTRY XDG_STATE_HOME
root true || stop "the package test needs root or sudo without a password (./test.sh --no-package skips it)"
"$src/tools/firebird/server.sh" status >/dev/null || stop "no Firebird server answers on 127.0.0.1:3050"
if dpkg-query -W -f='${Status}' plimsoll 2>/dev/null | grep -q 'ok installed\|half\|unpacked'; then
  stop "the package plimsoll is installed on this machine; purge it first (apt-get purge plimsoll)"
fi

# In /tmp whatever TMPDIR says: the operator and the Firebird server's user reach the shop in it.
work=$(mktemp -d /tmp/plimsoll-package.XXXXXX)
chmod 0755 "$work"
aside=""
group_was_there=0
getent group plimsoll >/dev/null && group_was_there=1
cleanup() {
  set +e
  if dpkg-query -W -f='${Status}' plimsoll 2>/dev/null | grep -q 'installed\|half\|unpacked'; then
    root dpkg --purge plimsoll >/dev/null 2>&1 || { root rm -f "$hive"; root dpkg --purge plimsoll >/dev/null 2>&1; }
  fi
  if getent passwd "$operator" >/dev/null; then
    root userdel -r "$operator" 2>/dev/null || echo "note: the user $operator could not be removed"
  fi
  [ "$group_was_there" = 1 ] || { getent group plimsoll >/dev/null && root groupdel plimsoll; }
  root rm -rf /var/lib/plimsoll /var/log/plimsoll /run/lock/plimsoll /etc/plimsoll \
    /etc/systemd/system/plimsoll-apply@purged.timer.d /etc/systemd/system/timers.target.wants/plimsoll-apply@purged.timer
  [ -n "$aside" ] && root mv "$aside" /var/lib/plimsoll
  root rm -rf "$work"
}
trap cleanup EXIT
if [ -e /var/lib/plimsoll ]; then
  aside=/var/lib/plimsoll.aside-$$
  root mv /var/lib/plimsoll "$aside"
fi
getent passwd "$operator" >/dev/null && root userdel -r "$operator"

# 1. The package.
"$src/package.sh"
deb=$(ls "$src"/build/package/plimsoll_*_"$(dpkg --print-architecture)".deb)
echo "package: $deb"
check "the package's version" "$(dpkg-deb -f "$deb" Version)" "$(sed -n 's/^project(Plimsoll VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libfbclient2 firebird3.0-server-core libqt6widgets6 adduser; do
  check "depends on $dep" "$(echo "$depends" | grep -c "\b$dep\b")" 1
done
check "recommends the Firebird server" "$(dpkg-deb -f "$deb" Recommends)" firebird3.0-server

# The class ids registered to the installed component, one line each ("" when none).
registrations() {
  local id
  for id in "${class_ids[@]}"; do
    root awk -v key="[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Classes\\\\CLSID\\\\$id\\\\InprocServer32]" \
      'found && /^@=/ { print; exit } { found = ($0 == key) }' "$hive" 2>/dev/null || true
  done
}
expected_registrations=$(for _ in "${class_ids[@]}"; do echo "@=\"$libdir/libvaultline.so\""; done)
mode_of() { root stat -c '%U:%G %a' "$1" 2>/dev/null || echo missing; }

# 2. Installed on a machine without a registry, purged again.
echo "--- installing on a machine without a registry"
apt_get install "$deb" >"$work/install1.log" 2>&1 || { cat "$work/install1.log"; stop "apt-get install"; }
for file in /usr/bin/plimsoll "$libdir/libvaultline.so" "$regsvr" /usr/share/applications/plimsoll.desktop \
  /usr/share/icons/hicolor/scalable/apps/plimsoll.svg /usr/share/man/man1/plimsoll.1.gz \
  /usr/share/man/man1/plimsoll-undo.1.gz /usr/share/man/man1/plimsoll-apply.1.gz \
  /usr/bin/plimsoll-report /usr/share/man/man1/plimsoll-report.1.gz \
  /usr/share/man/man8/plimsoll-regsvr.8.gz /usr/share/man/man5/plimsoll-selection.5.gz \
  /usr/sbin/plimsoll-schedule /usr/share/man/man8/plimsoll-schedule.8.gz \
  /usr/lib/systemd/system/plimsoll-apply@.service /usr/lib/systemd/system/plimsoll-apply@.timer \
  /usr/lib/tmpfiles.d/plimsoll.conf /usr/share/doc/plimsoll/copyright /usr/share/doc/plimsoll/README.md.gz \
  "$collection/MANIFEST.json" "$collection/plugins/modules/vat_change.py" "$collection/playbooks/rollout.yml"; do
  check "installed $file" "$([ -f "$file" ] && echo yes)" yes
done
# The Ansible collection where Ansible finds the system's collections, when ansible-core is there.
if command -v ansible-doc >/dev/null; then
  (cd / && env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_COLLECTIONS_PATHS -u ANSIBLE_CONFIG LC_ALL=C.UTF-8 \
    ansible-doc plimsoll.chain.vat_change) >"$work/ansible-doc.txt" 2>&1 || true
  check "ansible-doc plimsoll.chain.vat_change" "$(grep -c '^> PLIMSOLL.CHAIN.VAT_CHANGE ' "$work/ansible-doc.txt")" 1
fi
# The units of a roll-out as plimsoll-schedule enables them: an instance with its moment in a
# drop-in, verified by systemd as it would load them (their programs and manual pages installed).
units=$work/units
mkdir -p "$units/plimsoll-apply@newyear.timer.d"
printf '[Timer]\nOnCalendar=2023-01-01 00:00:00 UTC\n' >"$units/plimsoll-apply@newyear.timer.d/at.conf"
if SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify plimsoll-apply@newyear.timer plimsoll-apply@newyear.service \
  >"$work/verify.log" 2>&1; then
  check "systemd-analyze verify of a roll-out's timer and service" passed passed
else
  cat "$work/verify.log"
  check "systemd-analyze verify of a roll-out's timer and service" failed passed
fi
check "the service runs plimsoll-schedule" \
  "$(grep -c '^ExecStart=/usr/sbin/plimsoll-schedule --run %i$' /usr/lib/systemd/system/plimsoll-apply@.service)" 1
check "plimsoll-schedule --version" "$(/usr/sbin/plimsoll-schedule --version)" \
  "plimsoll-schedule $(dpkg-deb -f "$deb" Version)"
check "the run lock folder" "$(mode_of /run/lock/plimsoll)" "root:plimsoll 1770"
check "no demo maker installed" "$(dpkg -L plimsoll | grep -c mkshop)" 0
desktop-file-validate /usr/share/applications/plimsoll.desktop && check "desktop entry valid" yes yes \
  || check "desktop entry valid" no yes
check "plimsoll --version" "$(/usr/bin/plimsoll --version)" "plimsoll $(dpkg-deb -f "$deb" Version)"
check "group plimsoll" "$(getent group plimsoll >/dev/null && echo yes)" yes
check "registry folder" "$(mode_of "$registry")" "root:plimsoll 2775"
check "hive" "$(mode_of "$hive")" "root:plimsoll 664"
check "the four class ids registered to the installed component" "$(registrations)" "$expected_registrations"
check "the hive holds nothing else" "$(root grep -c '^"' "$hive")" 0
echo "--- purging"
apt_get purge plimsoll >"$work/purge1.log" 2>&1 || { cat "$work/purge1.log"; stop "apt-get purge"; }
check "programs gone" "$(ls /usr/bin/plimsoll "$libdir" 2>/dev/null | wc -l)" 0
check "collection gone" "$([ -e "$collection" ] && echo there || echo gone)" gone
check "registry folder gone with nothing else in it" "$([ -e /var/lib/plimsoll ] && echo there || echo gone)" gone

# 3. A shop, a support person, an operator.
echo "--- installing again, importing a shop's settings"
apt_get install "$deb" >"$work/install2.log" 2>&1 || { cat "$work/install2.log"; stop "apt-get install"; }
# In the group plimsoll for the machine-wide settings, in the group firebird for the embedded
# engine (its lock folder /tmp/firebird), which reads every backup back.
root useradd --create-home --user-group --groups plimsoll,firebird --shell /bin/bash "$operator"
shop=$work/shop
mkdir "$shop"
# Made as root, mkshop hands the database file to the server's user.
root "$bin/mkshop" --products 300 --database "$shop/shop.fdb" --server 127.0.0.1 --registry "$work/mkshop" \
  >"$work/mkshop.log" 2>&1 || { cat "$work/mkshop.log"; stop "mkshop"; }
root chown "$operator:" "$shop"   # the operator's program makes Backups beside the database
# The shop's settings as regedit exports them on the shop's PC: the 32-bit view, UTF-16, CR LF;
# the component's registration of that PC left out.
awk '/^\[/ { skip = index($0, "\\Classes\\") > 0 } !skip' "$work/mkshop/HKLM.reg" \
  | sed 's/\\SOFTWARE\\Norvane/\\SOFTWARE\\WOW6432Node\\Norvane/; s/$/\r/' \
  | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$work/nv32.reg"
root "$regsvr" import "$work/nv32.reg"
check "the shop's entry in the machine-wide hive" \
  "$(root grep -c -F "\"ServerPath\"=\"127.0.0.1:$shop/shop.fdb\"" "$hive")" 1
check "registration kept by the import" "$(registrations)" "$expected_registrations"

sql() { "$bin/vatchange_sql" "127.0.0.1:$shop/shop.fdb" "$1"; }
snapshot() {
  sql "select list(SID || ':' || coalesce(VAT_ID, 'null'), ' ') from (select SID, VAT_ID from TBL_PRODUCTS order by SID)" \
    | tr ' ' '\n' | sort
}
snapshot >"$work/before.txt"

echo "--- the operator proceeds"
opwork=$work/operator
mkdir "$opwork"
root chown "$operator:" "$opwork"
# The operator runs a copy of the script and of the X server helper it sources, in the same
# places beside each other as in the checkout: a checkout in a private folder (a home folder,
# /root) is one the operator cannot enter.
install -D -m 0755 "$src/tests/package/operator_proceed.sh" "$work/scripts/package/operator_proceed.sh"
install -D -m 0644 "$src/tests/support/xvfb.sh" "$work/scripts/support/xvfb.sh"
if ! as_operator bash "$work/scripts/package/operator_proceed.sh" "$opwork"; then
  echo "--- the operator's log folder:"
  root sh -c "tail -n 20 /home/$operator/.local/state/plimsoll/logs/*" 2>/dev/null
  echo "--- Vaultline.log:"
  cat "$shop/Backups/Vaultline.log" 2>/dev/null
  stop "the operator's run"
fi

state=/home/$operator/.local/state/plimsoll/logs
audit=$(root find "$state" -name 'VatChange-*.csv' 2>/dev/null | sort | tail -1 || true)
[ -n "$audit" ] || { root find "/home/$operator" /usr/bin/logs -ls 2>/dev/null; stop "no audit file in $state"; }
root cat "$audit" >"$work/audit.csv"
check "audit file complete" "$(tail -1 "$work/audit.csv" | cut -d, -f1)" complete
check "audit file names the database" "$(head -1 "$work/audit.csv" | grep -c -F "127.0.0.1:$shop/shop.fdb")" 1
check "audit file is the operator's, readable by nobody else" "$(mode_of "$audit")" "$operator:$operator 640"
check "the weekly log beside it" "$(root find "$state" -name 'plimsoll_*.log' | wc -l)" 1
check "nothing written beside the installed program" "$([ -e /usr/bin/logs ] && echo there || echo none)" none
check "one department ticked" "$(grep -c '^TBL_DEPARTMENTS,' "$work/audit.csv")" 1
dept=$(grep '^TBL_DEPARTMENTS,' "$work/audit.csv" | cut -d, -f2)
target=$(grep '^TBL_DEPARTMENTS,' "$work/audit.csv" | cut -d, -f5)
check "the department's VAT columns" \
  "$(sql "select VAT_ID || '/' || PURCH_VAT from TBL_DEPARTMENTS where DEPT_ID = $dept")" "$target/$target"
grep '^TBL_PRODUCTS,' "$work/audit.csv" | cut -d, -f2 | sort >"$work/audit-sids.txt"
sql "select list(SID, ' ') from TBL_PRODUCTS where DEPT_ID = $dept" | tr ' ' '\n' | grep -v '^$' | sort \
  >"$work/dept-sids.txt"
check "the audit file lists exactly the department's products" "$(diff "$work/dept-sids.txt" "$work/audit-sids.txt" | wc -l)" 0
check "the department has products" "$([ -s "$work/dept-sids.txt" ] && echo yes)" yes
snapshot >"$work/after.txt"
awk -F: -v t="$target" 'FILENAME == ARGV[1] { ticked[$1] = 1; next }
  FILENAME == ARGV[2] { was[$1] = $2; next }
  { if ($1 in ticked) { if ($2 != t) bad++ } else if (was[$1] != $2) bad++ }
  END { print bad + 0 }' "$work/audit-sids.txt" "$work/before.txt" "$work/after.txt" >"$work/bad.txt"
check "ticked products at the target, all others unchanged" "$(cat "$work/bad.txt")" 0
check "TAU_DEPT active" "$(sql "select RDB\$TRIGGER_INACTIVE from RDB\$TRIGGERS where RDB\$TRIGGER_NAME = 'TAU_DEPT'")" 0
backup=$(find "$shop/Backups/Daily" -name '*.fbk' -size +0 2>/dev/null | head -2)
check "one backup under Backups/Daily" "$(echo "$backup" | grep -c .)" 1
check "the backup is not readable by others" "$(stat -c %A "$backup" | cut -c8-10)" "---"
for folder in "$shop" "$shop/Backups" "$shop/Backups/Daily" "$(dirname "$(dirname "$backup")")" "$(dirname "$backup")"; do
  echo "     $(stat -c '%A %U:%G' "$folder") $folder"
done
check "its folder is not readable by others" "$(stat -c %A "$(dirname "$backup")" | cut -c8-10)" "---"
check "the backup was verified" "$(grep -c 'Backup verified' "$shop/Backups/Vaultline.log" 2>/dev/null)" 1
check "the operator's settings in the machine-wide hive" \
  "$(root test -e "/home/$operator/.config/plimsoll/HKCU.reg" && echo "per-user hive made" || echo machine-wide)" machine-wide
check "hive still the group's and group-writable" "$(mode_of "$hive" | cut -d' ' -f1 | cut -d: -f2) $(mode_of "$hive" | cut -d' ' -f2)" "plimsoll 664"
check "registration kept by the operator's run" "$(registrations)" "$expected_registrations"

# 4. Reinstalled: nothing written. Then with a hive that cannot be parsed.
echo "--- reinstalling"
before=$(root md5sum "$hive")
inode=$(root stat -c %i "$hive")
apt_get install --reinstall "$deb" >"$work/install3.log" 2>&1 || { cat "$work/install3.log"; stop "reinstall"; }
check "reinstalling leaves the hive as it was" "$(root md5sum "$hive") $(root stat -c %i "$hive")" "$before $inode"
echo "--- reinstalling over a hive that cannot be parsed"
root cp -p "$hive" "$work/hive.good"
echo '"Stray"=dword:nothex' | root tee -a "$hive" >/dev/null
broken=$(root md5sum "$hive")
if apt_get install --reinstall "$deb" >"$work/install4.log" 2>&1; then
  check "installation over a broken hive fails" succeeded failed
else
  check "installation over a broken hive fails" failed failed
fi
check "the parse error is shown" "$(grep -c -F "$hive\" cannot be read: line" "$work/install4.log")" 1
check "the broken hive is left as it was" "$(root md5sum "$hive")" "$broken"
root cp -p "$work/hive.good" "$hive"
root dpkg --configure plimsoll >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; stop "dpkg --configure"; }

# 5. What a member of the group plimsoll (the operator) could try against root.
echo "--- a group member against root"
victim=$work/victim
echo "root's own file" | root tee "$victim" >/dev/null
root chmod 0600 "$victim"
victim_state() { root stat -c '%U:%G %a %s' "$victim"; }
victim_before=$(victim_state)
# A link where root's import would once have made its temporary file.
as_operator ln -s "$victim" "$hive.tmp"
root "$regsvr" import "$work/nv32.reg" >"$work/import2.log" 2>&1 || { cat "$work/import2.log"; stop "import"; }
check "the import wrote nothing through the planted link" "$(victim_state)" "$victim_before"
check "the hive is a file of its own" "$([ -L "$hive" ] && echo link || echo file)" file
as_operator rm -f "$hive.tmp"
# A library of the operator's own, put into the hive by hand: not registered, and the installed
# program is never told to load it.
as_operator mkdir "/home/$operator/lib"
as_operator cp "$libdir/libvaultline.so" "/home/$operator/lib/libvaultline.so"
if root "$regsvr" register "/home/$operator/lib/libvaultline.so" >"$work/foreign.log" 2>&1; then
  check "a library the operator owns is refused" registered refused
else
  check "a library the operator owns is refused" refused refused
fi
check "the refusal names why" "$(grep -c "belongs to $operator" "$work/foreign.log")" 1
check "registration unchanged" "$(registrations)" "$expected_registrations"
# A link in place of the hive before a reinstallation: its target is neither regrouped nor made
# group-writable, and the set-up says so.
root cp -p "$hive" "$work/hive.kept"
as_operator sh -c "rm -f '$hive' && ln -s '$victim' '$hive'"
apt_get install --reinstall "$deb" >"$work/install5.log" 2>&1 || true
says "the maintainer script names the link" "HKLM.reg is a symbolic link" "$work/install5.log"
check "the link's target untouched" "$(victim_state)" "$victim_before"
root rm -f "$hive"
root cp -p "$work/hive.kept" "$hive"
root dpkg --configure plimsoll >"$work/configure2.log" 2>&1 || { cat "$work/configure2.log"; stop "dpkg --configure"; }
# A report whose name another user made a link, in a folder every user may write.
drop=$work/drop
root install -d -m 1777 "$drop"
as_operator ln -s "$victim" "$drop/night.csv"
echo '{"nodes": [{"name": "NEWSPAPERS"}]}' >"$work/news.json"
as_operator ln -s "$victim" "$drop/night.html"
root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --report "$drop/night.csv" \
  --report-json "$drop/night.json" "127.0.0.1:$shop/shop.fdb" >"$work/apply-report.log" 2>&1 \
  || { cat "$work/apply-report.log"; stop "plimsoll-apply"; }
check "root's report replaced another user's link, not written through it" \
  "$(victim_state) $([ -L "$drop/night.csv" ] && echo link || echo file)" "$victim_before file"
# The page of that report, over another user's link: replaced, not written through (exit code 1:
# the dry-run shop's next step is the real run).
rc=0
root /usr/bin/plimsoll-report -o "$drop/night.html" "$drop/night.json" >"$work/report.log" 2>&1 || rc=$?
[ "$rc" -le 1 ] || { cat "$work/report.log"; stop "plimsoll-report"; }
check "root's page replaced another user's link, not written through it" \
  "$(victim_state) $([ -L "$drop/night.html" ] && echo link || echo file) $(mode_of "$drop/night.html")" \
  "$victim_before file root:root 640"
# The lock folder made by someone else first (as after a reboot, before the package's entry ran).
root rm -rf /run/lock/plimsoll
root runuser -u nobody -- mkdir -m 0777 /run/lock/plimsoll
root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run "127.0.0.1:$shop/shop.fdb" \
  >"$work/apply-lock.log" 2>&1 || true
says "root refuses a lock folder another user made" "belongs to nobody, not to root" "$work/apply-lock.log"
apt_get install --reinstall "$deb" >"$work/install6.log" 2>&1 || { cat "$work/install6.log"; stop "reinstall"; }
check "the package makes the lock folder again" "$(mode_of /run/lock/plimsoll)" "root:plimsoll 1770"
check "root's logs in /var/log/plimsoll" "$(root find /var/log/plimsoll -name 'plimsoll-apply_*.log' | wc -l)" 1
check "nothing written beside the installed programs" "$(ls -d /usr/bin/logs /usr/sbin/logs 2>/dev/null | wc -l)" 0

# 5b. The files of docs/FILES.md, as the operator would attack root's programs through them.
echo "--- the files root's programs read and write, against the operator"
shopdb="127.0.0.1:$shop/shop.fdb"
refused() { # refused <id> <what> <exit code expected> <text expected> <log> <command...>
  local id=$1 what=$2 code=$3 text=$4 log=$5 got=0
  shift 5
  "$@" >"$log" 2>&1 || got=$?
  check "$id $what: exit $code" "$got" "$code"
  check "$id $what: says why" "$(grep -c -F -e "$text" "$log")" 1
}
# F1: a selection of the operator's, and a pipe in its place.
as_operator sh -c "echo '{\"nodes\": [{\"name\": \"NEWSPAPERS\"}]}' > '$drop/their.json'"
refused F1 "a selection of another user's" 2 "belongs to $operator" "$work/f1.log" \
  root /usr/bin/plimsoll-apply --selection "$drop/their.json" --dry-run "$shopdb"
as_operator mkfifo "$drop/pipe.json"
refused F1 "a selection that is a pipe" 2 "is not a regular file" "$work/f1b.log" \
  root timeout 60 /usr/bin/plimsoll-apply --selection "$drop/pipe.json" --dry-run "$shopdb"
# F2: a shops file every user may write.
echo "$shopdb" | root tee "$work/open-shops.txt" >/dev/null
root chmod 0666 "$work/open-shops.txt"
refused F2 "a shops file every user may write" 2 "can be written by every user" "$work/f2.log" \
  root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --shops "$work/open-shops.txt"
# F3: the operator's audit file naming a listener of theirs: refused before any connection.
as_operator sh -c "printf 'run,2023-01-01T00:00:00.000,database,127.0.0.1/3099:/x.fdb,target_vat_id,5\ntable,key,vat_before,purch_vat_before,vat_after\nTBL_DEPARTMENTS,3,1,1,5\ncommitting,2023-01-01T00:00:01.000\ncomplete,2023-01-01T00:00:02.000\n' > '$drop/VatChange-x.csv'"
refused F3 "an audit file of another user's" 2 "belongs to $operator" "$work/f3.log" \
  root /usr/bin/plimsoll-undo --dry-run "$drop/VatChange-x.csv"
# F4: the operator's report to resume.
as_operator sh -c "echo 'database,outcome,selection_sha256' > '$drop/night-resume.csv'"
refused F4 "a report of another user's to resume" 2 "belongs to $operator" "$work/f4.log" \
  root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --resume "$drop/night-resume.csv" "$shopdb"
# F5: the operator's .reg file.
as_operator cp "$work/nv32.reg" "$drop/nv32.reg"
refused F5 "a .reg file of another user's" 1 "belongs to $operator" "$work/f5.log" \
  root "$regsvr" import "$drop/nv32.reg"
# F10: a report named over the shop's database.
before_db=$(root md5sum "$shop/shop.fdb")
refused F10 "a report over the shop's database" 2 "would replace the database" "$work/f10.log" \
  root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --report "$shop/shop.fdb" "$shopdb"
check "F10 the database untouched" "$(root md5sum "$shop/shop.fdb")" "$before_db"
# F11: a link the operator planted where a shop's review rows go.
root install -d -m 1777 "$work/rows"
root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --rows "$work/rows" "$shopdb" >"$work/f11a.log" 2>&1 \
  || { cat "$work/f11a.log"; stop "plimsoll-apply --rows"; }
rowsfile=$(ls "$work/rows"/*.csv | head -1)
root rm -f "$rowsfile"
as_operator ln -s "$victim" "$rowsfile"
root /usr/bin/plimsoll-apply --selection "$work/news.json" --dry-run --rows "$work/rows" "$shopdb" >"$work/f11b.log" 2>&1 || true
check "F11 the rows replaced the operator's link, not written through it" \
  "$(victim_state) $([ -L "$rowsfile" ] && echo link || echo file)" "$victim_before file"
# F14: a Backups link the operator planted in a shop folder they may write: root's change makes
# no backup through it and changes nothing.
shop2=$work/shop2
root install -d -m 0777 "$shop2"
root "$bin/mkshop" --products 50 --database "$shop2/shop.fdb" --server 127.0.0.1 --registry "$work/mkshop2" \
  >"$work/mkshop2.log" 2>&1 || { cat "$work/mkshop2.log"; stop "mkshop"; }
elsewhere=$work/elsewhere
root install -d -m 0755 "$elsewhere"
as_operator ln -s "$elsewhere" "$shop2/Backups"
before_shop2=$("$bin/vatchange_sql" "127.0.0.1:$shop2/shop.fdb" "select list(VAT_ID) from TBL_PRODUCTS")
root /usr/bin/plimsoll-apply --selection "$work/news.json" "127.0.0.1:$shop2/shop.fdb" >"$work/f14.log" 2>&1 || true
says "F14 root's backup refused the operator's link" "backup-failed: .*the link $shop2/Backups was made by $operator" "$work/f14.log"
check "F14 nothing written where the link led" "$(ls -A "$elsewhere" | wc -l)" 0
check "F14 the shop unchanged" "$("$bin/vatchange_sql" "127.0.0.1:$shop2/shop.fdb" "select list(VAT_ID) from TBL_PRODUCTS")" "$before_shop2"
# The unit of a scheduled roll-out: what systemd makes of its protections.
exposure=$(systemd-analyze security --offline=true /usr/lib/systemd/system/plimsoll-apply@.service 2>/dev/null \
  | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
check "the roll-out's service exposes at most 4.0 (systemd-analyze security)" \
  "$(awk -v e="${exposure:-99}" 'BEGIN { print (e <= 4.0) ? "yes" : "no " e }')" yes
# F17: a roll-out as plimsoll-schedule leaves it (its timer enabled, its moment, its files), for
# the purge below.
root install -d -m 0755 /etc/plimsoll/rollouts
printf 'at=2030-01-01T00:00:00+00:00\nselection=/etc/plimsoll/rollouts/purged.selection.json\nshops=/etc/plimsoll/rollouts/purged.shops\nreports=/var/lib/plimsoll/rollouts/purged\nisc_password=secret\n' \
  | root install -m 0600 /dev/stdin /etc/plimsoll/rollouts/purged.conf
root install -m 0640 "$work/news.json" /etc/plimsoll/rollouts/purged.selection.json
echo "$shopdb" | root install -m 0640 /dev/stdin /etc/plimsoll/rollouts/purged.shops
root install -d -m 0755 /etc/systemd/system/plimsoll-apply@purged.timer.d /etc/systemd/system/timers.target.wants
printf '[Timer]\nOnCalendar=2030-01-01 00:00:00 UTC\n' | root install -m 0644 /dev/stdin \
  /etc/systemd/system/plimsoll-apply@purged.timer.d/at.conf
root ln -sf /usr/lib/systemd/system/plimsoll-apply@.timer /etc/systemd/system/timers.target.wants/plimsoll-apply@purged.timer

# 6. Purged with the shop's settings in the hive.
echo "--- purging with the shop's settings in the hive"
apt_get purge plimsoll >"$work/purge2.log" 2>&1 || { cat "$work/purge2.log"; stop "apt-get purge"; }
check "programs gone" "$(ls /usr/bin/plimsoll "$libdir" /usr/share/applications/plimsoll.desktop 2>/dev/null | wc -l)" 0
check "registration gone" "$(registrations)" ""
check "no class id of the component left" "$(root grep -c -i -e 3AD777A5 -e 51E8AD34 -e 448E3582 -e 6D5A11AD "$hive")" 0
check "the shop's settings kept" "$(root grep -c -F "\"ServerPath\"=\"127.0.0.1:$shop/shop.fdb\"" "$hive")" 1
check "registry folder kept" "$(mode_of "$registry")" "root:plimsoll 2775"
check "F17 the roll-out's files, moment and timer gone with the purge" \
  "$(ls -d /etc/plimsoll /etc/systemd/system/plimsoll-apply@purged.timer.d \
    /etc/systemd/system/timers.target.wants/plimsoll-apply@purged.timer 2>/dev/null | wc -l)" 0
exit $fail
