#!/usr/bin/env bash
# The collection plimsoll.chain checked as ansible-test and ansible-galaxy check it, and its modules'
# unit tests, with the distribution's tools only.
#   collection.sh sanity <collection source>
#       ansible-test sanity (every test of the version, the tools from the distribution's packages
#       through ansible_test_local.py), ansible-doc on every module and the filter, and the build of
#       the collection's tarball
#   collection.sh units <collection source>
#       the modules' unit tests (pytest)
# ansible-test needs the collection below a path .../ansible_collections/plimsoll/chain: a copy
# in a scratch folder of the temporary folder, removed at the end (inside a git work tree, such as
# a build folder, ansible-test takes the files git tracks, and finds none in the copy).
set -euo pipefail
mode=$1
source_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The distribution's Python and tools first (a Python of one's own on PATH has none of them).
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
# Ansible refuses to start in a locale whose encoding is not UTF-8.
export LC_ALL=C.UTF-8
python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-collection.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
tree=$work/ansible_collections/plimsoll/chain
mkdir -p "$(dirname "$tree")"
cp -r "$source_dir" "$tree"
rm -rf "$tree/tests/output" "$tree"/*.tar.gz
find "$tree" -name __pycache__ -prune -exec rm -rf {} +

case "$mode" in
  sanity)
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    (cd "$tree" && "$python" "$here/ansible_test_local.py" "$work/venv" sanity --local --python "$version" --color no)
    export ANSIBLE_COLLECTIONS_PATH=$work
    for module in vat_change vat_undo vat_schedule vat_info; do
      ansible-doc "plimsoll.chain.$module" >"$work/doc.txt"
      for part in '> PLIMSOLL.CHAIN.'"${module^^}" 'OPTIONS' 'EXAMPLES' 'RETURN VALUES' 'check_mode'; do
        grep -q -- "$part" "$work/doc.txt" || { echo "ansible-doc plimsoll.chain.$module lacks $part"; exit 1; }
      done
      echo "ok   ansible-doc plimsoll.chain.$module"
    done
    ansible-doc -t filter plimsoll.chain.apply_report >"$work/doc.txt"
    grep -q 'EXAMPLES' "$work/doc.txt"
    echo "ok   ansible-doc -t filter plimsoll.chain.apply_report"
    (cd "$work" && ansible-galaxy collection build "$tree" --output-path "$work" >/dev/null)
    tar -tzf "$work"/plimsoll-chain-*.tar.gz >"$work/files.txt"
    grep -qx 'plugins/modules/vat_change.py' "$work/files.txt"
    echo "ok   ansible-galaxy collection build"
    ;;
  units)
    cd "$work"
    PYTHONPATH=$work "$python" -m pytest -p no:cacheprovider -q "$tree/tests/unit"
    ;;
  *) echo "collection.sh: sanity or units, not '$mode'" >&2; exit 2 ;;
esac
