# Shared by run.sh and test.sh: installs what is missing and builds.
# shellcheck shell=bash

plimsoll_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local root missing=()
  root=$(plimsoll_root)
  while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$root/tools/scripts/packages.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # The server package's set-up must not start a server of its own here; the scripts start
    # and stop the one they need.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

# A private runtime folder for Qt (it warns when XDG_RUNTIME_DIR is unset).
prepare_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/plimsoll-runtime.XXXXXX")
    chmod 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
  fi
}

# The embedded Firebird engine needs a lock folder the user may write; the default /tmp/firebird
# belongs to the server's group, so a normal user outside that group gets one of its own.
prepare_firebird_lock() {
  if [ "$(id -u)" -ne 0 ] && ! id -nG | tr ' ' '\n' | grep -qx firebird; then
    export FIREBIRD_LOCK="${FIREBIRD_LOCK:-${TMPDIR:-/tmp}/plimsoll-fblock-$(id -u)}"
    mkdir -p "$FIREBIRD_LOCK"
  fi
}

# build_plimsoll <build folder> [cmake option ...] [-- target ...]: configures and builds (all
# targets unless some are named). The debug information is line tables only (-g1): a stack trace
# still names every function, file and line, and the build takes a third less time; for a
# debugger's view of the variables, configure with CMAKE_BUILD_TYPE=Debug.
build_plimsoll() {
  local root build_dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
  done
  root=$(plimsoll_root)
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${options[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
  else
    cmake --build "$build_dir" -j "$(nproc)"
  fi
}
