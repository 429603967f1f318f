#!/usr/bin/env bash
# Installs the three Debian packages with apt, checks what they put in place, and
# removes them again. Needs root (or sudo). The packages come from
# scripts/package-deb.sh; give the folder that holds them (default build/release).
#
#   scripts/test-deb-install.sh [DIR]
#
# Checks: the programs, manual pages and desktop entry are installed; the service's
# system user exists; its unit is installed but neither enabled nor running; after
# `apt-get remove` the programs are gone.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/release}
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
apt_get=("${sudo_cmd[@]}" apt-get -y -q -o DPkg::Lock::Timeout=300)

dir=$(realpath "$dir")
packages=("$dir"/tarnwick_*.deb "$dir"/tarnwick-service_*.deb "$dir"/tarnwick-tools_*.deb)
for p in "${packages[@]}"; do
    [ -f "$p" ] || { echo "test-deb-install: no package $p; run scripts/package-deb.sh" >&2; exit 1; }
done

failures=0
check() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok    $what"
    else
        echo "FAIL  $what"
        failures=$((failures + 1))
    fi
}

# The paths are absolute: apt takes an argument with a slash for a package file.
"${apt_get[@]}" install --no-install-recommends "${packages[@]}" >/dev/null

check "tarnwick installed" test -x /usr/bin/tarnwick
check "tarnwick --version runs" /usr/bin/tarnwick --version
check "tarnwick-service installed" test -x /usr/bin/tarnwick-service
check "lookup-standin installed" test -x /usr/bin/lookup-standin
check "manual pages" test -f /usr/share/man/man1/tarnwick.1.gz -a \
    -f /usr/share/man/man8/tarnwick-service.8.gz -a -f /usr/share/man/man1/lookup-standin.1.gz
check "desktop entry opens text and CSV" \
    grep -qx 'MimeType=text/plain;text/csv;' /usr/share/applications/tarnwick.desktop
check "service user exists" getent passwd _tarnwick-service
check "service unit installed" test -f /lib/systemd/system/tarnwick-service.service
check "service unit not enabled" \
    test ! -e /etc/systemd/system/multi-user.target.wants/tarnwick-service.service
check "service not running" sh -c '! pgrep -x tarnwick-service'

"${apt_get[@]}" remove tarnwick tarnwick-service tarnwick-tools >/dev/null

check "tarnwick removed" test ! -e /usr/bin/tarnwick
check "tarnwick-service removed" test ! -e /usr/bin/tarnwick-service
check "lookup-standin removed" test ! -e /usr/bin/lookup-standin

if [ "$failures" -gt 0 ]; then
    echo "test-deb-install: $failures check(s) failed"
    exit 1
fi
echo "test-deb-install: passed"
