#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With no arguments (the full run) the
# fuzzers run first, under the sanitizers, over their seeds and 20 seconds each
# (TARNOVEL_SKIP_FUZZ=1 skips them), so that ctest's summary stays the last output.
set -uo pipefail
source "$(dirname "$0")/setup/common.sh"
tarnovel_setup || exit 1
fuzzed=0
if [ "$#" -eq 0 ]; then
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
[ "$tested" -eq 0 ] && [ "$fuzzed" -eq 0 ]
