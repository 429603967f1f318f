#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing,
# then builds and runs the tests in the normal build, under ASan+UBSan, and the
# threaded tests under TSan, builds the Debian packages from the normal build and
# checks them with lintian, and runs each fuzz target for a few seconds. Last it
# cross-builds the Windows program and tests it under Wine (install-windows-deps.sh,
# then test-windows.sh: about 10 minutes on 2 cores from an empty cache);
# TARNWICK_WINDOWS_STAGE=0 leaves that stage out of a local run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# The build trees and the Windows toolchain's cache took about 5.5 GB at their peak in a
# whole run from a fresh clone, and the compilers and tests write to TMPDIR: say so at
# once when the disk is shorter, rather than in a compiler's "No space left on device".
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
tmp_kb=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt 7000000 ] || [ "${tmp_kb:-0}" -lt 2000000 ]; then
    echo "test-all.sh: warning: $((free_kb / 1024)) MB free here and $((tmp_kb / 1024)) MB in ${TMPDIR:-/tmp};" \
        "a whole run needs about 7,000 MB and 2,000 MB" >&2
fi

jobs=$(nproc)
run_preset() {
    local preset=$1
    echo "== ${preset}: configure, build, test"
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}" -j "${jobs}"
    ctest --preset "${preset}" -j "${jobs}" --timeout 300 --no-tests=error
}

run_preset default
# The three Debian packages from the default build just made (only packing and lintian
# are added), failing on any lintian error or warning.
echo "== packages: cpack, lintian"
./scripts/package-deb.sh --build-dir build/default
run_preset asan-ubsan
run_preset tsan

# The libFuzzer targets, ten seconds each over their seed corpora (clang-14).
./scripts/fuzz-regress.sh

# The Windows build, its tests under Wine, and the end-to-end check against the
# servers of the default build above.
if [ "${TARNWICK_WINDOWS_STAGE:-1}" = 0 ]; then
    echo "== windows: not run (TARNWICK_WINDOWS_STAGE=0)"
else
    ./scripts/install-windows-deps.sh
    ./scripts/test-windows.sh build/default
fi
