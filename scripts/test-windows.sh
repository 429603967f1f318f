#!/usr/bin/env bash
# The Windows stage of the test suite: unpacks the prebuilt toolchain when the
# archive is the one scripts/windows-sdk.sh builds on (its MANIFEST's SHA-256,
# checked against the file itself), lets windows-sdk.sh build only what the archive
# lacks (ICU, QtKeychain; skipped when ~/.cache/tarnwick already holds them), then
# builds the windows preset, runs its tests under Wine on a virtual display, and
# checks a list end to end against the servers of a Linux build (windows-e2e.sh).
#
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR]   (default build/default, built)
set -euo pipefail
cd "$(dirname "$0")/.."

linux_build=${1:-build/default}
jobs=$(nproc)
archive_dir=${TARNWICK_WINDOWS_SDK_DIR:-../shared/windows-sdk}
stamp=/opt/tarnwick-windows-sdk/.archive-sha256

./scripts/install-windows-deps.sh >/dev/null

wanted=$(./scripts/windows-sdk.sh --prebuilt-sha256)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    listed=$(awk '$1 == "sha256" { print $2 }' "$archive_dir/MANIFEST")
    actual=$(sha256sum "$archive_dir/tarnwick-windows-sdk-1.tar.xz" | cut -d' ' -f1)
    if [ "$listed" != "$wanted" ] || [ "$actual" != "$wanted" ]; then
        echo "test-windows.sh: $archive_dir does not hold the toolchain archive $wanted" \
            "(MANIFEST: $listed, file: $actual)" >&2
        exit 1
    fi
    start=$(date +%s)
    tar -xJf "$archive_dir/tarnwick-windows-sdk-1.tar.xz" -C /opt
    echo "$wanted" >"$stamp"
    echo "== windows: toolchain unpacked in $(($(date +%s) - start)) s"
fi
start=$(date +%s)
./scripts/windows-sdk.sh --jobs "$jobs"
echo "== windows: ICU and QtKeychain ready in $(($(date +%s) - start)) s"

# Wine programs need a display, or one may hang; this Xvfb is ours to stop.
Xvfb :87 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=:87

echo "== windows: configure, build, test under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs" --timeout 240
echo "== windows: end to end against $linux_build's servers"
timeout 600 ./scripts/windows-e2e.sh "$linux_build" build/windows
