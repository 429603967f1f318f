#!/usr/bin/env bash
# Builds Tarnwick's three Debian packages and checks them with lintian:
#   tarnwick          the window, its manual page and desktop entry
#   tarnwick-service  the maker's service, its manual page, the systemd unit and its user
#   tarnwick-tools    lookup-standin, the local stand-in for the Lookup API
#
#   scripts/package-deb.sh -DTARNWICK_SAFE_BROWSING_HOST=... -DTARNWICK_SERVICE_HOST=... \
#       -DTARNWICK_WEBSITE=http://... -DTARNWICK_SIGNATURE_POSITIONS=... [-DTARNWICK_CA_FILE=...]
#   scripts/package-deb.sh --build-dir DIR
#
# The first form configures the `release` preset in build/release with the arguments
# (they stay in that build's cache, so a later run needs them only to change them) and
# Debian's hardening flags from dpkg-buildflags, and builds it. The second packages a
# build tree that is configured already (CI uses the tests' build), building only
# what the packages hold. Prints the packages' paths last; fails when lintian reports
# an error or a warning.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/release
existing=false
if [ "${1:-}" = "--build-dir" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 --build-dir DIR | $0 [-DSETTING=VALUE...]" >&2; exit 2; }
    build_dir=$2
    existing=true
fi

./scripts/install-deps.sh

if $existing; then
    [ -f "$build_dir/CMakeCache.txt" ] || { echo "$0: $build_dir is not a configured build tree" >&2; exit 1; }
    cmake --build "$build_dir" -j "$(nproc)" \
        --target tarnwick tarnwick-service lookup-standin tarnwick_package_docs
else
    # CPPFLAGS (-D_FORTIFY_SOURCE=2) has no CMake variable of its own.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    ldflags="$(dpkg-buildflags --get LDFLAGS)"
    cmake --preset release "$@" \
        -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
    cmake --build --preset release -j "$(nproc)"
fi

rm -f "$build_dir"/tarnwick*_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
packages=("$build_dir"/tarnwick_*.deb "$build_dir"/tarnwick-service_*.deb "$build_dir"/tarnwick-tools_*.deb)

echo "lintian:"
status=0
report=$(lintian --fail-on error,warning --tag-display-limit 0 "${packages[@]}") || status=$?
[ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/    /'
printf '%s\n' "${packages[@]}"
exit "$status"
