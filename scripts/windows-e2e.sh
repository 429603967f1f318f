#!/usr/bin/env bash
# The Windows program end to end under Wine: lookup-standin and tarnwick-service
# from the Linux build run natively on loopback TLS ports, the program checks the
# same list once as the Linux build and once as the Windows build under Wine, and
# the two result folders must hold the same files, byte for byte (CR LF included).
#
# Both sides run the test build of the program (tarnwick_test_program), which takes
# the servers' ports and CA file from the environment. Every wait is bounded.
#
# Usage: scripts/windows-e2e.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
#        (default build/default and build/windows; DISPLAY must name a running X
#        server, such as Xvfb, before Wine starts)
set -euo pipefail
cd "$(dirname "$0")/.."

linux_build=${1:-build/default}
windows_build=${2:-build/windows}
readonly positions=4,9,13,0,31,27,18,22,7,2
readonly run_timeout_s=180
# The DLLs the .exe needs, as the windows test preset finds them (ICU is linked in).
export WINEPATH="/opt/tarnwick-windows-sdk/bin;/usr/x86_64-w64-mingw32/lib;/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
export WINEDEBUG=-all

for program in "$linux_build/server/tarnwick_service/tarnwick-service" \
    "$linux_build/server/lookup_standin/lookup-standin" \
    "$linux_build/tests/app/tarnwick_test_program" \
    "$windows_build/tests/app/tarnwick_test_program.exe"; do
    if [ ! -x "$program" ] && [ ! -f "$program" ]; then
        echo "windows-e2e.sh: $program is not built" >&2
        exit 2
    fi
done

work=$(mktemp -d /tmp/tarnwick-windows-e2e.XXXXXX)
service_pid=""
standin_pid=""
stop_servers() {
    for pid in $standin_pid $service_pid; do
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_servers EXIT

# A CA and a certificate for 127.0.0.1, made for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarnwick e2e CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "extendedKeyUsage=serverAuth" \
    >"$work/server.ext"
openssl x509 -req -days 2 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -set_serial 1 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
echo "e2e-Key_42" >"$work/lookup-key"
printf '%s\n' "MALWARE http://evil.example/payload" "SOCIAL_ENGINEERING http://phish.example/login?x=1" \
    >"$work/threats.txt"
# Good, listed, not a URL, an international host name, CR LF line ends.
printf '%s\r\n' "http://evil.example/payload" "https://www.example.com/" "not a url" \
    "http://phish.example/login?x=1" "http://bücher.example/ü" "evil.example/payload" \
    "http://[::ffff:1.2.3.4]/" "http://good.example/a%20b" >"$work/urls-Zoë.txt"

# Starts a server, waits for its "listening on https://127.0.0.1:PORT" line and
# prints the port.
start_server() {
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.log" &
    local pid=$!
    case $name in
    service) service_pid=$pid ;;
    standin) standin_pid=$pid ;;
    esac
    for _ in $(seq 150); do
        if grep -q "listening on" "$work/$name.out"; then
            grep -m1 -o "listening on https://[0-9.]*:[0-9]*" "$work/$name.out" | sed 's/.*://'
            return
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "windows-e2e.sh: $name did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
}

start_server service "$linux_build/server/tarnwick_service/tarnwick-service" --port 0 \
    --cert "$work/server.pem" --private-key "$work/server.key" \
    --lookup-key-file "$work/lookup-key" --signature-positions "$positions" >/dev/null
service_port=$(grep -m1 -o "listening on https://[0-9.]*:[0-9]*" "$work/service.out" | sed 's/.*://')
start_server standin "$linux_build/server/lookup_standin/lookup-standin" --port 0 \
    --cert "$work/server.pem" --key "$work/server.key" --api-key-file "$work/lookup-key" \
    --threats "$work/threats.txt" >/dev/null
standin_port=$(grep -m1 -o "listening on https://[0-9.]*:[0-9]*" "$work/standin.out" | sed 's/.*://')

# Runs one side's check: $1 the side, then the command before the program's own
# arguments; $2 names paths as that side sees them (a function).
linux_path() { echo "$1"; }
wine_path() { winepath -w "$1" 2>/dev/null; }
run_check() {
    local side=$1 to_path=$2
    shift 2
    mkdir -p "$work/$side"
    local status=0
    TARNWICK_TEST_SERVICE_HOST=127.0.0.1:$service_port \
        TARNWICK_TEST_LOOKUP_HOST=127.0.0.1:$standin_port \
        TARNWICK_TEST_CA_FILE=$($to_path "$work/ca.pem") \
        timeout -k 10 $run_timeout_s "$@" --check "$($to_path "$work/urls-Zoë.txt")" --quiet \
        --results "$($to_path "$work/$side")" \
        --export "$($to_path "$work/$side-export.csv")" \
        >"$work/$side.stdout" 2>"$work/$side.stderr" || status=$?
    echo "windows-e2e.sh: $side check exited with $status"
    # 1: the run found listed URLs, which this list has; anything else is a fault.
    if [ "$status" != 1 ]; then
        cat "$work/$side.stderr" >&2
        exit 1
    fi
}

run_check linux linux_path "$linux_build/tests/app/tarnwick_test_program"
run_check windows wine_path wine "$windows_build/tests/app/tarnwick_test_program.exe"

# One dated folder on each side; their files must be the same, byte for byte.
linux_run=$(find "$work/linux" -mindepth 1 -maxdepth 1 -type d)
windows_run=$(find "$work/windows" -mindepth 1 -maxdepth 1 -type d)
if [ -z "$linux_run" ] || [ -z "$windows_run" ]; then
    echo "windows-e2e.sh: a side wrote no result folder" >&2
    exit 1
fi
if ! diff -r "$linux_run" "$windows_run"; then
    echo "windows-e2e.sh: the result files differ" >&2
    exit 1
fi
# The export too, but for the time each row was checked (its last field).
untimed() { sed -E 's/,[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z(\r?)$/,\1/' "$1"; }
if ! cmp <(untimed "$work/linux-export.csv") <(untimed "$work/windows-export.csv"); then
    diff <(untimed "$work/linux-export.csv") <(untimed "$work/windows-export.csv") >&2 || true
    exit 1
fi
echo "windows-e2e.sh: the same $(find "$linux_run" -type f | wc -l) result files and export" \
    "from both builds:"
(cd "$linux_run" && wc -c -- *)
