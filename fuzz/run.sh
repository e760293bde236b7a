#!/usr/bin/env bash
# Builds the fuzzers with clang under AddressSanitizer and UndefinedBehaviorSanitizer, then
# runs every fuzzer over its seed corpus and fuzzes each for a short while.
#
#   fuzz/run.sh [SECONDS]     seconds of fuzzing per target (default 20; 0: seeds only)
#
# The build lives in $TARNOVEL_BUILD-fuzz. Without clang it says so and succeeds.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARNOVEL_BUILD:-$root/build}-fuzz"
seconds="${1:-${TARNOVEL_FUZZ_SECONDS:-20}}"
log() { printf '[fuzz] %s\n' "$*" >&2; }

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
    log "skipped: clang is not installed (apt: clang libclang-rt-14-dev)"
    exit 0
fi

# The build runs programs of its own (the resource compiler): their leaks are not our finding.
export ASAN_OPTIONS="detect_leaks=0"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
    log "configuring in $build"
    launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARNOVEL_FUZZ=ON "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" "${launcher[@]}" >&2 || exit 1
fi
# Only the fuzzers and what they link: a sanitized build of everything would double the run's time.
log "building the fuzzers with clang"
cmake --build "$build" --target fuzzers >&2 || { log "clang build of the fuzzers failed"; exit 1; }

seeds="$build/fuzz/seeds"
rm -rf "$seeds" && "$build/fuzz/make_seeds" "$seeds" || { log "cannot make the seed corpus"; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Every fuzz/NAME_fuzzer.cpp is a target.
mapfile -t targets < <(cd "$root/fuzz" && ls *_fuzzer.cpp | sed 's/_fuzzer\.cpp$//')
work="$build/fuzz/work"
mkdir -p "$work"
jobs=$(( $(nproc) / 2 )); [ "$jobs" -lt 1 ] && jobs=1

# The longest input, where a reader's own bound is large: a little past the bound, so that
# both sides of it are reached. 0 lets libFuzzer choose from the seeds.
max_len() {
    case $1 in
        crash_envelope) echo $((256 * 1024 + 4096)) ;;
        user_defaults) echo $((1024 * 1024 + 4096)) ;;
        update_feed) echo $((1024 * 1024 + 4096)) ;;
        report_queue) echo $((32 * 1024 + 4096)) ;;
        *) echo 0 ;;
    esac
}

run_target() {
    local name=$1 binary="$build/fuzz/${1}_fuzzer" corpus="$work/$1"
    mkdir -p "$corpus" "$work/$1-findings"
    # The seeds alone first, then fuzzing from them (new inputs go to the work corpus).
    if ! "$binary" -runs=0 "$seeds/$name" >"$work/$name.log" 2>&1; then
        echo "$name: FAILED on its seed corpus (see $work/$name.log)"; return 1
    fi
    if [ "$seconds" -gt 0 ] && ! "$binary" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=25 -rss_limit_mb=4096 \
            -artifact_prefix="$work/$name-findings/" "$corpus" "$seeds/$name" >>"$work/$name.log" 2>&1; then
        echo "$name: FAILED while fuzzing (findings in $work/$name-findings, log $work/$name.log)"; return 1
    fi
    local runs
    runs=$(grep -o 'Done [0-9]* runs' "$work/$name.log" | tail -1 | grep -o '[0-9]*')
    echo "$name: passed (${runs:-0} runs)"
}
export -f run_target max_len
export root build seeds work seconds

results=$(printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}')
printf '%s\n' "$results" | sort >&2
failed=$(printf '%s\n' "$results" | grep -c FAILED)
passed=$(printf '%s\n' "$results" | grep -c passed)
log "fuzzers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
