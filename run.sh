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

# Each command builds only what it runs, and the resources it reads.
case "${1:-}" in
    correct)
        shift
        tarnovel_setup tarnovel-correct tarnovel_resources || exit 1
        exec "$TARNOVEL_BUILD/tools/correct/tarnovel-correct" "$@" ;;
    "")
        tarnovel_setup tarnovel tarnovel_resources || exit 1
        exec "$TARNOVEL_BUILD/src/shell/tarnovel" ;;
    -h|--help) usage; exit 0 ;;
    *) usage; exit 2 ;;
esac
