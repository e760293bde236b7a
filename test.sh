#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -uo pipefail
source "$(dirname "$0")/setup/common.sh"
tarnovel_setup || exit 1
cd "$TARNOVEL_BUILD" || exit 1
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
