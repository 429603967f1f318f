#!/usr/bin/env bash
# The Windows program end to end under Wine: lookup-standin and tarnwick-service
# from the Linux build run natively on loopback TLS ports, the program checks the
# same list once as the Linux build and once as the Windows build under Wine, and
# the two result folders must hold the same files, byte for byte (CR LF included).
# Then the real window does the same on each side (tarnwick_window_against_servers_tests:
# Load, Start, "Finished", Export Results... as CSV), and its result files must be
# those of the Linux --check run, byte for byte, and its export that run's export
# but for the check times.
#
# Both sides run the test build of the program (tarnwick_test_program) and the
# window's test, which take the servers' ports and CA file from the environment.
# Every wait is bounded; the script ends only the servers it started, by PID.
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
    "$windows_build/tests/app/tarnwick_test_program.exe" \
    "$linux_build/tests/app/tarnwick_window_against_servers_tests" \
    "$windows_build/tests/app/tarnwick_window_against_servers_tests.exe"; do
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

# A run's result folder holds one file per verdict and the run's header
# (run-HHMMSS.txt). Compares the folder `$2` with the reference `$1`: the verdict
# files byte for byte, and the headers but for what differs by nature, the time
# in the name, the start and end times and the list's folder (a Windows path under
# Wine), so that their counts, API and line ends must match too.
the_run_folder() {
    local folders
    folders=$(find "$1" -mindepth 1 -maxdepth 1 -type d)
    if [ -z "$folders" ] || [ "$(echo "$folders" | wc -l)" != 1 ]; then
        echo "windows-e2e.sh: $1 holds no single result folder" >&2
        exit 1
    fi
    echo "$folders"
}
# Called directly, not in a substitution, so that its exit ends the script.
check_one_header() {
    if [ "$(find "$1" -maxdepth 1 -type f -name 'run-*.txt' | wc -l)" != 1 ]; then
        echo "windows-e2e.sh: $1 holds no single run header" >&2
        exit 1
    fi
}
the_header() {
    sed -E -e 's#^list: .*[/\\]#list: #' \
        -e 's/^(started|ended): [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{4}(\r?)$/\1: TIME\2/' \
        "$1"/run-*.txt
}
# The export, but for the time each row was checked (its last field).
untimed() { sed -E 's/,[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z(\r?)$/,\1/' "$1"; }
compare_runs() {
    local reference=$1 other=$2 reference_csv=$3 other_csv=$4 what=$5
    if ! diff -r -x 'run-*.txt' "$reference" "$other"; then
        echo "windows-e2e.sh: $what: the result files differ" >&2
        exit 1
    fi
    check_one_header "$reference"
    check_one_header "$other"
    if ! diff <(the_header "$reference") <(the_header "$other") >&2; then
        echo "windows-e2e.sh: $what: the run headers differ" >&2
        exit 1
    fi
    if ! cmp <(untimed "$reference_csv") <(untimed "$other_csv"); then
        diff <(untimed "$reference_csv") <(untimed "$other_csv") >&2 || true
        echo "windows-e2e.sh: $what: the exports differ" >&2
        exit 1
    fi
    echo "windows-e2e.sh: $what: the same $(find "$other" -type f ! -name 'run-*.txt' | wc -l)" \
        "result files ($(find "$other" -type f ! -name 'run-*.txt' -exec cat {} + | wc -c) bytes)," \
        "run header and export ($(wc -c <"$other_csv") bytes)"
}

linux_run=$(the_run_folder "$work/linux")
windows_run=$(the_run_folder "$work/windows")
compare_runs "$linux_run" "$windows_run" "$work/linux-export.csv" "$work/windows-export.csv" \
    "--check on Windows and on Linux"
(cd "$linux_run" && wc -c -- *)

# The window on each side: the same list through Load, Start and Export Results...
# The test passes only when it ran whole; a skip (the servers not named) is a fault
# here, since this script names them.
run_window() {
    local side=$1 to_path=$2
    shift 2
    mkdir -p "$work/$side-window"
    local status=0
    TARNWICK_TEST_SERVICE_HOST=127.0.0.1:$service_port \
        TARNWICK_TEST_LOOKUP_HOST=127.0.0.1:$standin_port \
        TARNWICK_TEST_CA_FILE=$($to_path "$work/ca.pem") \
        TARNWICK_TEST_URL_LIST=$($to_path "$work/urls-Zoë.txt") \
        TARNWICK_TEST_RESULT_BASE=$($to_path "$work/$side-window") \
        TARNWICK_TEST_EXPORT=$($to_path "$work/$side-window-export.csv") \
        QT_QPA_PLATFORM=offscreen WINEQT_QPA_PLATFORM=offscreen \
        timeout -k 10 $run_timeout_s "$@" \
        >"$work/$side-window.stdout" 2>"$work/$side-window.stderr" || status=$?
    echo "windows-e2e.sh: $side window test exited with $status"
    if [ "$status" != 0 ] || ! grep -q '^\[  PASSED  \] 1 test\.' "$work/$side-window.stdout" ||
        grep -q '^\[  SKIPPED \]' "$work/$side-window.stdout"; then
        cat "$work/$side-window.stdout" "$work/$side-window.stderr" >&2
        exit 1
    fi
    grep -E '^(loaded|summary): ' "$work/$side-window.stdout" |
        sed "s/^/windows-e2e.sh: $side window: /"
}

run_window linux linux_path "$linux_build/tests/app/tarnwick_window_against_servers_tests"
run_window windows wine_path wine \
    "$windows_build/tests/app/tarnwick_window_against_servers_tests.exe"

# Each window's result files, run header and export are the Linux --check run's.
for side in linux windows; do
    window_run=$(the_run_folder "$work/$side-window")
    compare_runs "$linux_run" "$window_run" \
        "$work/linux-export.csv" "$work/$side-window-export.csv" \
        "the window on $side and --check on Linux"
done
