#!/usr/bin/env bash
# The Windows stage of the test suite: unpacks the prebuilt toolchain into /opt when
# it is not there yet and the archive is the one scripts/windows-sdk.sh builds on
# (its MANIFEST's SHA-256 and the file's own), lets windows-sdk.sh build only what
# the archive lacks (ICU; skipped when the cache already holds it), then builds the
# windows preset, runs its tests under Wine on a virtual display of its own, and
# checks a list end to end against the servers of a Linux build (windows-e2e.sh).
# Each part says how long it took. The host packages come from
# scripts/install-windows-deps.sh, which scripts/test-all.sh runs first.
#
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR]   (default build/default, built)
set -euo pipefail
cd "$(dirname "$0")/.."

linux_build=${1:-build/default}
jobs=$(nproc)
archive_dir=${TARNWICK_WINDOWS_SDK_DIR:-../shared/windows-sdk}
sdk=/opt/tarnwick-windows-sdk
stamp=$sdk/.archive-sha256
stage_start=$(date +%s)
part_start=$stage_start
part_done() {
    local now
    now=$(date +%s)
    echo "== windows: $1 in $((now - part_start)) s"
    part_start=$now
}

wanted=$(./scripts/windows-sdk.sh --prebuilt-sha256)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    if [ -e "$sdk" ]; then
        echo "test-windows.sh: $sdk holds another toolchain than the archive $wanted;" \
            "move it away to unpack that one" >&2
        exit 1
    fi
    listed=$(awk '$1 == "sha256" { print $2 }' "$archive_dir/MANIFEST")
    actual=$(sha256sum "$archive_dir/tarnwick-windows-sdk-1.tar.xz" | cut -d' ' -f1)
    if [ "$listed" != "$wanted" ] || [ "$actual" != "$wanted" ]; then
        echo "test-windows.sh: $archive_dir does not hold the toolchain archive $wanted" \
            "(MANIFEST: $listed, file: $actual)" >&2
        exit 1
    fi
    tar -xJf "$archive_dir/tarnwick-windows-sdk-1.tar.xz" -C /opt
    echo "$wanted" >"$stamp"
    part_done "toolchain unpacked"
fi
./scripts/windows-sdk.sh --jobs "$jobs"
part_done "ICU ready"

# Wine programs need a display, or one may hang. This Xvfb picks a free display
# number itself (-displayfd) and is ours to stop, by its PID.
display_file=$(mktemp /tmp/tarnwick-xvfb.XXXXXX)
Xvfb -displayfd 3 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
if [ ! -s "$display_file" ]; then
    echo "test-windows.sh: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=:$(head -n1 "$display_file")
# The Wine prefix is made once, before the tests, so that its first start is not
# charged to a test's time limit; its wineserver then stays up for the whole stage
# (-p), as a server that ends between two tests and is started again by the next
# made a test fail with "recvmsg: Connection reset by peer". The exit trap ends it.
# The server is started first (one already running refuses -p), in the prefix's
# folder, which it needs to exist.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wineserver -p
timeout 300 wineboot -i >/dev/null 2>&1
part_done "Wine prefix ready (display $DISPLAY)"

# --fresh: the add-on prefix's name changes with its recipe, and a kept cache
# would still point at the old one.
cmake --preset windows --fresh >/dev/null
cmake --build --preset windows -j "$jobs"
part_done "configured and built"
ctest --preset windows -j "$jobs" --timeout 240
part_done "tests run under Wine"
timeout 600 ./scripts/windows-e2e.sh "$linux_build" build/windows
part_done "end-to-end check"
echo "== windows: the stage took $(($(date +%s) - stage_start)) s"
