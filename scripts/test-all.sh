#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing,
# then builds and runs the tests in the normal build, under ASan+UBSan, and the
# threaded tests under TSan, builds the Debian packages from the normal build and
# checks them with lintian, and runs each fuzz target for a few seconds. With
# TARNWICK_WINDOWS_STAGE=1 it last cross-builds the Windows program and tests it under
# Wine (test-windows.sh); that stage is not run by default, because on a machine
# without ~/.cache/tarnwick/ it first cross-builds ICU (about 18 minutes on 2 cores)
# and its QtKeychain source is not yet on Debian's mirror here.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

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
# servers of the default build above: only when asked for.
if [ "${TARNWICK_WINDOWS_STAGE:-0}" = 1 ]; then
    ./scripts/test-windows.sh build/default
else
    echo "== windows: not run (set TARNWICK_WINDOWS_STAGE=1 to cross-build and test under Wine)"
fi
