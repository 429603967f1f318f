#!/usr/bin/env bash
# The demo: builds Tarnwick with the `demo` preset, starts its two companion
# programs on loopback (tarnwick-service, which hands out the request format
# and lookup key, and lookup-standin, which answers Safe Browsing lookups) and
# opens the window. Closing the window stops both programs again.
#
# Everything it makes stays under build/: the local CA, the server certificate
# and the lookup key in build/demo-pki/ (made once, reused later), the
# programs' logs in build/demo-logs/.
#
# --threats FILE hands FILE to lookup-standin as its extra threat list (one
# "THREAT_TYPE url" a line; see `lookup-standin --help`), so that you can try
# your own list; the stand-in reads it again when it changes.
set -euo pipefail
# Where the user started the script: a relative --threats FILE is from there.
readonly start_dir=$PWD
cd "$(dirname "$0")/.."

readonly build_dir=build/demo
readonly pki_dir=build/demo-pki
readonly log_dir=build/demo-logs
# The demo preset builds these ports and the CA file into the program.
readonly service_port=47443
readonly standin_port=47444
# How long each companion program may take to start listening.
readonly start_timeout_s=15

service_pid=""
standin_pid=""
window_pid=""

require_display() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "demo.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it under a virtual one: xvfb-run -a ./scripts/demo.sh" >&2
        exit 1
    fi
}

# Only what the demo runs: the demo build preset names the window and the two
# companion programs (no tests, no benchmarks).
build_programs() {
    ./scripts/install-deps.sh
    cmake --preset demo >/dev/null
    cmake --build --preset demo -j "$(nproc)"
}

# A private CA and a server certificate for 127.0.0.1 and localhost, signed by
# it. Only the demo build trusts this CA (through its built-in CA file), and
# the CA's key is thrown away after signing, so nothing else can be signed by
# it. Reused while the certificate is valid for at least another day.
make_pki() {
    if [ -f "$pki_dir/ca.pem" ] && [ -f "$pki_dir/server.key" ] && [ -f "$pki_dir/server.pem" ] &&
        openssl x509 -checkend 86400 -noout -in "$pki_dir/server.pem" >/dev/null 2>&1; then
        return
    fi
    echo "Making a local CA and a server certificate in $pki_dir"
    mkdir -p "$pki_dir"
    (
        umask 077
        local work
        work=$(mktemp -d "$pki_dir/make.XXXXXX")
        trap 'rm -rf "$work"' EXIT
        openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tarnwick demo CA" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
            -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
        printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" \
            "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" >"$work/server.ext"
        openssl x509 -req -days 825 -in "$work/server.csr" -CA "$work/ca.pem" \
            -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
            -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
        chmod 644 "$work/ca.pem" "$work/server.pem"
        mv "$work/server.key" "$work/server.pem" "$work/ca.pem" "$pki_dir/"
    )
}

# A random key that tarnwick-service hands out and lookup-standin accepts, as
# Google would accept a real API key.
make_lookup_key() {
    if [ -s "$pki_dir/lookup-key" ]; then
        return
    fi
    (
        umask 077
        openssl rand -hex 20 >"$pki_dir/lookup-key.tmp"
        mv "$pki_dir/lookup-key.tmp" "$pki_dir/lookup-key"
    )
}

# start_program NAME COMMAND...: runs COMMAND in the background with its
# output in the log folder (NAME.out has the "listening on" line, NAME.log the
# errors and the access log) and waits until it listens. On failure shows the
# log and exits, which stops whatever was started before.
start_program() {
    local name=$1
    shift
    # Emptied here, not only by the redirection below: that one happens in the
    # background child, possibly after the first look for the line, which
    # would then find the line of an earlier run.
    : >"$log_dir/$name.out"
    : >"$log_dir/$name.log"
    "$@" >"$log_dir/$name.out" 2>"$log_dir/$name.log" &
    local pid=$!
    case $name in
    tarnwick-service) service_pid=$pid ;;
    lookup-standin) standin_pid=$pid ;;
    esac

    local tries=$((start_timeout_s * 10))
    while ! grep -q "listening on" "$log_dir/$name.out"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -eq 0 ]; then
            echo "demo.sh: $name did not start; its log ($log_dir/$name.log):" >&2
            sed 's/^/    /' "$log_dir/$name.log" >&2
            exit 1
        fi
        tries=$((tries - 1))
        sleep 0.1
    done
    echo "$name: $(grep -m1 "listening on" "$log_dir/$name.out")"
}

# Stops one program started above: SIGTERM, a bounded wait, SIGKILL if it is
# still there.
stop_program() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    local tries=50
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

stop_programs() {
    stop_program "$window_pid"
    window_pid=""
    stop_program "$standin_pid"
    standin_pid=""
    stop_program "$service_pid"
    service_pid=""
}

usage() {
    echo "usage: $0 [--lookup-api v4|v5|v5-local|webrisk|webrisk-local] [--threats FILE]" >&2
    exit 2
}

main() {
    # The lookup API that the maker's service tells the program to use.
    local lookup_api=v4
    # Extra threats for lookup-standin, as its own --threats option.
    local threats=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --lookup-api)
            [ $# -ge 2 ] || usage
            case "$2" in v4 | v5 | v5-local | webrisk | webrisk-local) lookup_api=$2 ;; *) usage ;; esac
            shift 2
            ;;
        --threats)
            [ $# -ge 2 ] && [ -n "$2" ] || usage
            local file=$2
            case "$file" in /*) ;; *) file=$start_dir/$file ;; esac
            if [ ! -f "$file" ] || [ ! -r "$file" ]; then
                echo "demo.sh: --threats: cannot read \"$2\"" >&2
                exit 2
            fi
            threats=(--threats "$file")
            shift 2
            ;;
        *) usage ;;
        esac
    done
    require_display
    build_programs
    make_pki
    make_lookup_key
    mkdir -p "$log_dir"

    trap stop_programs EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    start_program tarnwick-service "$build_dir/server/tarnwick_service/tarnwick-service" \
        --port "$service_port" --cert "$pki_dir/server.pem" \
        --private-key "$pki_dir/server.key" --lookup-key-file "$pki_dir/lookup-key" \
        --lookup-api "$lookup_api"
    start_program lookup-standin "$build_dir/server/lookup_standin/lookup-standin" \
        --port "$standin_port" --cert "$pki_dir/server.pem" \
        --key "$pki_dir/server.key" --api-key-file "$pki_dir/lookup-key" --keep-alive \
        ${threats[@]+"${threats[@]}"}

    echo "Lookups use Safe Browsing $lookup_api."
    if [ ${#threats[@]} -gt 0 ]; then
        echo "The stand-in also lists the threats of ${threats[1]}."
    fi
    echo "Opening Tarnwick. Load examples/urls.txt and press Start; close the window to end the demo."
    # In the background so that INT or TERM sent to this script is handled at
    # once (bash runs traps only between commands, and `wait` is one it can
    # interrupt) rather than after the window closes.
    "$build_dir/tarnwick" &
    window_pid=$!
    local status=0
    wait "$window_pid" || status=$?
    window_pid="" # reaped: its PID must not be signalled any more
    return "$status"
}

main "$@"
