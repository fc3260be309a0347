#!/usr/bin/env bash
# Checks every C++ source file of the repository against .clang-format; lists the files out of
# format and the command that fixes them. Exit 0 when all are in format, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."
formatter=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "These files are not in the house format (.clang-format):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "Fix them with:  $formatter -i ${bad[*]}" >&2
  exit 1
fi
echo "Format check: ${#files[@]} files in format"
