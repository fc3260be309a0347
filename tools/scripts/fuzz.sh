#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each for a while, as many side by side
# as there are cores unless told.
#   tools/scripts/fuzz.sh [--jobs N] [SECONDS] [TARGET...]
#                          (default 60 seconds per target, every target, N = the number of cores)
# Each target starts from its seed inputs in tests/fuzz/corpus/<target>/ and keeps what it
# finds in build-fuzz/corpus/<target>/. An input that crashes, hangs (over 10 s) or leaks is
# saved in build-fuzz/artifacts/<target>/ and the script exits 1: mend the code, add the input
# to tests/fuzz/corpus/<target>/ (the ordinary test suite replays that folder) and run again.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source tools/scripts/common.sh

usage() { sed -n '5,11s/^# \{0,1\}//p' "$0"; }

seconds=60
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  arg=$1
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --jobs)
      case "${2:-}" in
        '' | *[!0-9]* | 0) echo "fuzz.sh: --jobs takes a number above 0, not '${2:-}'" >&2; exit 2 ;;
      esac
      jobs=$2; shift ;;
    -*) echo "fuzz.sh: unknown option '$arg' (see --help)" >&2; exit 2 ;;
    *[!0-9]*) targets+=("$arg") ;;
    *)
      if [ "$arg" -le 0 ]; then echo "fuzz.sh: seconds must be above 0, not '$arg'" >&2; exit 2; fi
      seconds=$arg ;;
  esac
  shift
done

install_packages
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DPLIMSOLL_FUZZ=ON -DPLIMSOLL_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets <"$build/fuzz-targets.txt"
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets" >&2; exit 1; }

# intercept_tls_get_addr=0 as in the asan preset (docs/DEVELOPING.md, "Presets and sanitizers").
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:halt_on_error=1:suppressions=$root/tools/sanitizers/asan.supp"
export LSAN_OPTIONS="suppressions=$root/tools/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tools/sanitizers/ubsan.supp"

# The targets run side by side, as many at a time as there are cores: each for its own SECONDS.
fuzz_one() {   # fuzz_one <target>: exit status 0 when it found nothing
  local target=$1
  local program=$build/bin/fuzz_$target seeds=$root/tests/fuzz/corpus/$target
  local corpus=$build/corpus/$target artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  # New inputs go into the first folder; the seeds are only read.
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$build/fuzz-$target.log" 2>&1
}

for target in "${targets[@]}"; do
  [ -x "$build/bin/fuzz_$target" ] || { echo "fuzz.sh: no fuzz target '$target'" >&2; exit 2; }
  [ -d "$root/tests/fuzz/corpus/$target" ] || { echo "fuzz.sh: no seed corpus $root/tests/fuzz/corpus/$target" >&2; exit 1; }
done

passed=0 failed=0
report() {   # report <target> <exit status>
  if [ "$2" -eq 0 ]; then
    echo "== $1: nothing found"
    tail -n 12 "$build/fuzz-$1.log" | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' || true
    passed=$((passed + 1))
  else
    echo "== $1:"
    tail -n 60 "$build/fuzz-$1.log"
    echo "fuzz.sh: $1 found a fault; the input is in $build/artifacts/$1/" >&2
    failed=$((failed + 1))
  fi
}

# The target of every running fuzzer by its process id; one ends, its result is told.
declare -A running=()
reap_one() {
  local ended status=0
  wait -n -p ended || status=$?
  report "${running[$ended]}" "$status"
  unset "running[$ended]"
}
for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do reap_one; done
  echo "== fuzzing $target for $seconds s"
  fuzz_one "$target" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do reap_one; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
