#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With no arguments (the full run) the
# project is also built with clang, and the fuzzers run first, under the sanitizers, over
# their seeds and 20 seconds each (TARNOVEL_SKIP_FUZZ=1 skips them), so that ctest's summary
# stays the last output.
set -uo pipefail
source "$(dirname "$0")/setup/common.sh"
tarnovel_setup || exit 1
fuzzed=0
clang_built=0
if [ "$#" -eq 0 ]; then
    # The project builds with clang as well as with GCC: the whole tree, unoptimised, in a
    # build folder of its own.
    if command -v clang++ >/dev/null 2>&1; then
        clang_build="$TARNOVEL_BUILD-clang"
        if [ ! -f "$clang_build/build.ninja" ]; then
            CC=clang CXX=clang++ cmake -S "$TARNOVEL_ROOT" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >&2 \
                || clang_built=1
        fi
        [ "$clang_built" -eq 0 ] && { printf '[clang] building everything\n' >&2; cmake --build "$clang_build" >&2 || clang_built=1; }
    else
        printf '[clang] skipped: clang is not installed\n' >&2
    fi
    if [ "${TARNOVEL_SKIP_FUZZ:-0}" = 1 ]; then
        printf '[fuzz] skipped: TARNOVEL_SKIP_FUZZ=1\n' >&2
    else
        TARNOVEL_BUILD="$TARNOVEL_BUILD" "$TARNOVEL_ROOT/fuzz/run.sh" 20 || fuzzed=1
    fi
fi
cd "$TARNOVEL_BUILD" || exit 1
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
tested=$?
[ "$fuzzed" -eq 0 ] || printf 'test.sh: the fuzzers failed (see the [fuzz] lines above)\n' >&2
[ "$clang_built" -eq 0 ] || printf 'test.sh: the clang build failed (see the build output above)\n' >&2
[ "$tested" -eq 0 ] && [ "$fuzzed" -eq 0 ] && [ "$clang_built" -eq 0 ]
