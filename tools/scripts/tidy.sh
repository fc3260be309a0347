#!/usr/bin/env bash
# Runs clang-tidy-14 (checks in .clang-tidy) over our C++ sources with the compile commands of
# build/ (./test.sh or `cmake --preset dev` makes build/compile_commands.json).
#   tools/scripts/tidy.sh [FOLDER|FILE...]   (default: every .cpp file of the repository)
# Prints the findings, then their number per folder; exits 1 when there is any finding.
set -euo pipefail
cd "$(dirname "$0")/../.."

usage() { sed -n '2,5s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "tidy.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac

tidy=${CLANG_TIDY:-clang-tidy-14}
commands=build/compile_commands.json
if [ ! -f "$commands" ]; then
  echo "tidy.sh: $commands is missing; configure first (./test.sh or cmake --preset dev)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.cpp$' || true)
[ ${#files[@]} -gt 0 ] || { echo "tidy.sh: no C++ sources in ${*:-.}" >&2; exit 2; }

log=$(mktemp "${TMPDIR:-/tmp}/plimsoll-tidy.XXXXXX")
trap 'rm -f "$log"' EXIT
# One clang-tidy per source file, as many at once as there are cores; headers are checked
# through the sources that include them (HeaderFilterRegex in .clang-tidy).
printf '%s\n' "${files[@]}" \
  | xargs -P "$(nproc)" -n 1 "$tidy" -p build --quiet 2>/dev/null >"$log" || true

# A finding in a header is reported by every source that includes it: count each once.
grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$log" | sort -u >"$log.findings" || true
trap 'rm -f "$log" "$log.findings"' EXIT
root=$PWD/
if [ -s "$log.findings" ]; then
  sed "s|^$root||" "$log.findings"
  echo
  echo "Findings per folder:"
  sed "s|^$root||" "$log.findings" | awk -F: '{ n = split($1, p, "/"); d = p[1]; if (n > 2) d = d "/" p[2]; print d }' \
    | sort | uniq -c | sort -rn
  echo "tidy: $(wc -l <"$log.findings") findings"
  exit 1
fi
echo "tidy: no findings in ${#files[@]} files"
