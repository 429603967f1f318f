#!/usr/bin/env bash
# Takes docs/screenshot-windows.png: the shipped tarnwick.exe (a copy of the package
# folder, no WINEPATH) under Wine with the windows platform on an X server, at its default
# size, with examples/urls.txt loaded and checked against lookup-standin from the
# Linux build, which runs on loopback TLS with the stand-in's test pages as threats.
#
# Usage: scripts/windows-screenshot.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR] [OUT.png]
# (DISPLAY: a running X server such as Xvfb; needs xdotool, xwd and netpbm's
# xwdtopnm and pnmtopng). Every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build/default}
windows_build=${2:-build/windows}
out=${3:-docs/screenshot-windows.png}
: "${DISPLAY:?start Xvfb and set DISPLAY first}"
program=$(find "$(realpath "$windows_build")/windows-package" -maxdepth 2 -name tarnwick.exe | head -1)
standin=$linux_build/server/lookup_standin/lookup-standin
[ -n "$program" ] || { echo "no package folder: build package-windows first" >&2; exit 2; }
[ -x "$standin" ] || { echo "$standin is not built" >&2; exit 2; }
unset WINEPATH WINEQT_QPA_PLATFORM QT_QPA_PLATFORM
export WINEDEBUG=-all

work=$(mktemp -d /tmp/tarnwick-shot.XXXXXX)
standin_pid="" window_pid=""
cleanup() {
    for pid in $window_pid $standin_pid; do
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarnwick shot CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1" "extendedKeyUsage=serverAuth" >"$work/server.ext"
openssl x509 -req -days 2 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -set_serial 1 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
echo "shot-Key_1" >"$work/key"
chmod 600 "$work/key"
printf '%s\n' "MALWARE http://testsafebrowsing.appspot.com/s/malware.html" \
    "SOCIAL_ENGINEERING http://testsafebrowsing.appspot.com/s/phishing.html" \
    "UNWANTED_SOFTWARE http://testsafebrowsing.appspot.com/s/unwanted.html" \
    "POTENTIALLY_HARMFUL_APPLICATION http://testsafebrowsing.appspot.com/s/harmful.html" \
    >"$work/threats.txt"
cp examples/urls.txt "$work/urls.txt"
# A copy of the folder, as the zip unpacks it: the run's results go beside it, not
# into the build's package folder.
cp -r "$(dirname "$program")" "$work/Tarnwick"
program=$work/Tarnwick/tarnwick.exe
: >"$work/tarnwick.ini" # its own empty settings, so the user's are not read

"$standin" --port 0 --cert "$work/server.pem" --key "$work/server.key" \
    --api-key-file "$work/key" --threats "$work/threats.txt" >"$work/standin.out" 2>&1 &
standin_pid=$!
port=""
for _ in $(seq 100); do
    port=$(grep -m1 -o "listening on https://[0-9.]*:[0-9]*" "$work/standin.out" | sed 's/.*://') || true
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/standin.out" >&2; exit 1; }

w() { winepath -w "$1" 2>/dev/null; }
(cd "$work" && exec wine "$program" --config "$(w "$work/tarnwick.ini")" \
    --lookup-source own-key --api v4 --api-key-file "$(w "$work/key")" \
    --lookup-url "https://127.0.0.1:$port" --ca-file "$(w "$work/ca.pem")" \
    "$(w "$work/urls.txt")") >"$work/window.log" 2>&1 &
window_pid=$!

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; cat "$work/window.log" >&2; exit 1; }
sleep 3 # loaded and prepared
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" alt+s
sleep 6 # 14 URLs, one batch, loopback
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$out"
echo "wrote $out ($(xwininfo -id "$window" | grep -E 'Width|Height' | tr -s ' ' | tr '\n' ' '))"
