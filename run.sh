#!/usr/bin/env bash
# Installs what is missing, builds, and runs Tarnovel.
#   ./run.sh                 the tray application
#   ./run.sh correct TEXT    prints TEXT corrected; without TEXT reads standard input
set -uo pipefail
source "$(dirname "$0")/setup/common.sh"

usage() {
    cat >&2 <<'USAGE'
usage: ./run.sh                    build and start the tray application
       ./run.sh correct "TEXT"     print the corrected text
       ./run.sh correct < in.txt   correct standard input
USAGE
}

tarnovel_setup || exit 1
case "${1:-}" in
    correct) shift; exec "$TARNOVEL_BUILD/tools/correct/tarnovel-correct" "$@" ;;
    "") exec "$TARNOVEL_BUILD/src/shell/tarnovel" ;;
    -h|--help) usage; exit 0 ;;
    *) usage; exit 2 ;;
esac
