#!/bin/sh
# The window beside Google's Node client: one lookup-standin on loopback TLS (no
# added latency), the same URL file (the check benchmark's rows: ordinary
# addresses with one of Google's test pages in 400), the same batches (500 URLs a
# threatMatches:find) and the same parallelism (K workers / K concurrent calls).
# Runs the two in turn, window then client, RUNS times, and prints each pair, the
# medians (min-max) and the median of the pair-by-pair ratios window / client.
#
#   bench/window_vs_npm.sh [BUILD_DIR] [NODE_MODULES] [URLS] [RUNS] [K]
#   defaults: build/bench /tmp/perf4-npm/node_modules 100000 5 4
#
# NODE_MODULES must hold @googleapis/safebrowsing (npm install
# @googleapis/safebrowsing@14.1.0 in a scratch folder). Pin the whole script with
# taskset to give the stand-in and both clients the same CPUs. The stand-in is
# started here and ended here by its PID.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
modules=${2:-/tmp/perf4-npm/node_modules}
count=${3:-100000}
runs=${4:-5}
workers=${5:-4}
window="$build/bench/tarnwick-window-bench"
standin="$build/server/lookup_standin/lookup-standin"
for program in "$window" "$standin"; do
    [ -x "$program" ] || { echo "missing $program: build the bench preset first" >&2; exit 2; }
done
[ -d "$modules/@googleapis/safebrowsing" ] || {
    echo "no @googleapis/safebrowsing under $modules" >&2
    exit 2
}

work=$(mktemp -d /tmp/tarnwick-window-vs-npm-XXXXXX)
standin_pid=
cleanup() {
    if [ -n "$standin_pid" ]; then
        kill "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A throw-away CA and a P-256 server certificate for 127.0.0.1.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key" 2>/dev/null
openssl req -x509 -new -key "$work/ca.key" -subj /CN=bench-ca -days 2 -out "$work/ca.pem" \
    2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/server.key" 2>/dev/null
openssl req -new -key "$work/server.key" -subj /CN=127.0.0.1 -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
echo bench-lookup-key >"$work/key"
chmod 600 "$work/key"

awk -v n="$count" 'BEGIN {
    split("malware phishing unwanted", page, " ")
    split("|index.html|news/2024/03/article-|shop?item=|blog/posts/how-to-choose-a-good-", path, "|")
    for (i = 0; i < n; ++i) {
        if (i % 400 == 399) {
            print "http://testsafebrowsing.appspot.com/s/" page[int(i / 400) % 3 + 1] ".html"
            continue
        }
        url = (i % 3 == 0 ? "https://www.site" : "http://shop") i ".example.com/" path[i % 5 + 1]
        if (i % 5 >= 2) url = url (i * 7919 % 100000)
        print url
    }
}' >"$work/urls.txt"
# The client looks up every row; the window looks up each distinct URL once (the
# test pages repeat), so its result files hold one line a distinct URL.
distinct=$(sort -u "$work/urls.txt" | wc -l)
threats=$((count / 400))
distinct_threats=$((threats < 3 ? threats : 3))

"$standin" --cert "$work/server.pem" --key "$work/server.key" --api-key-file "$work/key" \
    >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\).*|\1|p' "$work/standin.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "lookup-standin did not start" >&2; cat "$work/standin.log" >&2; exit 1; }

echo "window beside @googleapis/safebrowsing: $count URLs, $threats test pages, batches of 500," \
    "K=$workers, lookup-standin on 127.0.0.1:$port (pid $standin_pid), $runs runs"
echo "CPUs: $(taskset -pc $$ 2>/dev/null | sed 's/.*: //')"
echo "load average before: $(cat /proc/loadavg)"
: >"$work/pairs"
for run in $(seq "$runs"); do
    rm -rf "$work/results" && mkdir "$work/results"
    w=$("$window" --host "127.0.0.1:$port" --ca "$work/ca.pem" --key-file "$work/key" \
        --urls "$work/urls.txt" --workers "$workers" --results "$work/results" \
        2>"$work/window.err" || true)
    case "$w" in
    *"rows $count good $((distinct - distinct_threats)) threats $distinct_threats") ;;
    *) echo "window run $run broken: $w" >&2; cat "$work/window.err" >&2; exit 1 ;;
    esac
    n=$(NODE_PATH="$modules" NODE_EXTRA_CA_CERTS="$work/ca.pem" node "$here/npm_peer_check.js" \
        --root "https://127.0.0.1:$port/" --key-file "$work/key" --urls "$work/urls.txt" \
        --batch 500 --parallel "$workers" || true)
    case "$n" in
    *"matches $threats failed 0") ;;
    *) echo "client run $run broken: $n" >&2; exit 1 ;;
    esac
    ws=$(echo "$w" | awk '{print $2}')
    ns=$(echo "$n" | awk '{print $2}')
    echo "run $run: window $ws s, client $ns s, ratio $(echo "$ws $ns" | awk '{printf "%.3f", $1 / $2}')"
    echo "$ws $ns" >>"$work/pairs"
done
echo "load average after: $(cat /proc/loadavg)"
awk '
    function median(a, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { ++n; w[n] = $1; c[n] = $2; r[n] = $1 / $2 }
    END {
        mw = median(w, n); mc = median(c, n); mr = median(r, n)
        printf "window: median %.3f s (%.3f-%.3f)\n", mw, w[1], w[n]
        printf "client: median %.3f s (%.3f-%.3f)\n", mc, c[1], c[n]
        printf "window / client: median %.3f (%.3f-%.3f); target <= 0.5: %s\n", mr, r[1], r[n],
            mr <= 0.5 ? "met" : "MISSED"
    }' "$work/pairs"
