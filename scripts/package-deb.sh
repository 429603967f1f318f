#!/usr/bin/env bash
# Builds Tarnwick's Debian package from a release build and checks it with
# lintian.
#
#   scripts/package-deb.sh -DTARNWICK_SAFE_BROWSING_HOST=... -DTARNWICK_SERVICE_HOST=... \
#       -DTARNWICK_WEBSITE=http://... -DTARNWICK_SIGNATURE_POSITIONS=... [-DTARNWICK_CA_FILE=...]
#
# The arguments go to `cmake --preset release` (build/release). The settings
# stay in that build's cache, so a later run needs them only to change them.
# Compiler and linker flags are Debian's hardening flags from dpkg-buildflags.
# Prints the package's path last; fails when lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly build_dir=build/release

./scripts/install-deps.sh

# CPPFLAGS (-D_FORTIFY_SOURCE=2) has no CMake variable of its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake --preset release "$@" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build --preset release -j "$(nproc)"

rm -f "$build_dir"/tarnwick_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package=$(ls "$build_dir"/tarnwick_*.deb)

echo "lintian:"
lintian --tag-display-limit 0 "$package" | sed 's/^/    /'
echo "$package"
