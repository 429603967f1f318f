#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target in fuzz/ for a few seconds over
# a copy of its seed corpus (fuzz/corpus/<name>/), after replaying its saved crash
# reproducers (fuzz/regressions/<name>/) once each. A regression check, not a search:
# it fails when any target crashes, breaks one of its checks, leaks or hangs. The repo
# is not written to; new inputs and crash files go to a temporary folder, and a crash's
# input is copied to build/fuzz/crashes/ so it can be kept as a regression.
#
#   FUZZ_SECONDS  seconds of fuzzing per target (default 10)
#   FUZZ_JOBS     build jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
build=build/fuzz

echo "== fuzz: configure, build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
mkdir -p "${build}/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if command -v llvm-symbolizer-14 >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14)}
fi

# Runs the target; on failure shows the end of its log and keeps its crash files.
run_target() {
    local name=$1 log=$2
    shift 2
    if timeout --kill-after=10 "$((seconds * 3 + 120))" "$@" >"${log}" 2>&1; then
        return 0
    fi
    echo "-- ${name} failed; the end of its log:"
    tail -n 40 "${log}"
    cp "${work}/${name}"-* "${build}/crashes/" 2>/dev/null || true
    return 1
}

failed=()
for source in fuzz/*_fuzzer.cpp; do
    name=$(basename "${source}" _fuzzer.cpp)
    program=${build}/fuzz/fuzz_${name}
    corpus=${work}/${name}.corpus
    if [ ! -d "fuzz/corpus/${name}" ]; then
        echo "-- ${name}: no seed corpus in fuzz/corpus/${name}"
        failed+=("${name}")
        continue
    fi
    mkdir -p "${corpus}"
    cp fuzz/corpus/"${name}"/* "${corpus}/"
    options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="${work}/${name}-")
    if [ -f "fuzz/dict/${name}.dict" ]; then
        options+=(-dict="fuzz/dict/${name}.dict")
    fi

    replayed=0
    if [ -d "fuzz/regressions/${name}" ]; then
        replayed=$(find "fuzz/regressions/${name}" -type f | wc -l)
        if ! run_target "${name}" "${work}/${name}.regressions.log" \
            "${program}" "${options[@]}" fuzz/regressions/"${name}"/*; then
            failed+=("${name}")
            continue
        fi
    fi
    if ! run_target "${name}" "${work}/${name}.log" \
        "${program}" "${options[@]}" -max_total_time="${seconds}" -print_final_stats=1 \
        "${corpus}"; then
        failed+=("${name}")
        continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${work}/${name}.log")
    printf '%-16s ok  %9s runs  corpus %5s -> %5s  regressions %s\n' "${name}" "${runs}" \
        "$(ls "fuzz/corpus/${name}" | wc -l)" "$(ls "${corpus}" | wc -l)" "${replayed}"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz regression check FAILED: ${failed[*]}"
    exit 1
fi
echo "fuzz regression check passed"
