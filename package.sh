#!/usr/bin/env bash
# Builds the Debian package build/package/plimsoll_<version>_<architecture>.deb with CPack from a
# release build in build/release (no tests, no developer tools; Debian's hardening build flags),
# and checks it with lintian: any error fails the script.
#   ./package.sh [--help]
set -euo pipefail
cd "$(dirname "$0")"
source tools/scripts/common.sh

case "${1:-}" in
  '') ;;
  -h|--help)
    sed -n '2,5s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "package.sh: unknown option '$1'" >&2
    echo "Try './package.sh --help'." >&2
    exit 2 ;;
esac

install_packages
prepare_runtime_dir

flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# Debian's own flags alone, as Debian's build helpers give them (build type None: their -O2, not
# CMake's -O3 of Release), with NDEBUG. The package's files are stripped and no debug package is
# made, so the -g of those flags would only cost build time: -g0 after them.
build_plimsoll build/release -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DPLIMSOLL_BUILD_TESTS=OFF -DPLIMSOLL_PACKAGING=ON \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS) -g0 -DNDEBUG" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"

rm -f build/package/*.deb
(cd build/release && cpack -G DEB -B "$PWD/../package" >/dev/null)
deb=$(ls build/package/*.deb)
echo "Built $deb"

# lintian refuses to run as root unless told; its findings are printed, errors fail the script.
lintian_root=()
[ "$(id -u)" -ne 0 ] || lintian_root=(--allow-root)
lintian "${lintian_root[@]}" --fail-on error "$deb"
echo "lintian: no error in $deb"
