#!/usr/bin/env bash
# Runs a command on a desktop of its own: an X server (Xvfb) on a free display, the openbox
# window manager, a D-Bus session bus and the AT-SPI bus. Everything started here is stopped
# by its process id when the command ends; the command's exit status is returned.
#
#   tests/desktop/desktop_bench.sh COMMAND [ARGS...]
#
# Used as the WRAPPER of the desktop tests, so every test case gets its own display and
# parallel ctest runs never share one.
set -uo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovel-bench.XXXXXX") || exit 1
pids=()

bench_log() { printf '[desktop-bench] %s\n' "$*" >&2; }

stop_all() {
    local i pid
    # Newest first: the buses and the window manager go before the X server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$bench_dir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP

# Polls `$@` every 20 ms until it succeeds, for at most $1 seconds.
wait_until() {
    local seconds=$1; shift
    local tries=$((seconds * 50))
    for ((n = 0; n < tries; n++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.02
    done
    return 1
}

# The server reads its cookie from a file of its own; clients get the same cookie under the
# display number that Xvfb picks.
export XAUTHORITY="$bench_dir/Xauthority"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -q -f "$bench_dir/server-auth" add :0 . "$cookie" 2>/dev/null || exit 1

# A free display: one that no other bench has locked and no X server uses. The lock is
# held until this script ends; a server that still fails to start moves us to the next one.
display_number=""
for n in $(seq 20 400); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    exec {lock_fd}>"${TMPDIR:-/tmp}/tarnovel-bench-display-$n.lock" || continue
    if ! flock -n "$lock_fd"; then exec {lock_fd}>&-; continue; fi
    [ -e "/tmp/.X$n-lock" ] && { exec {lock_fd}>&-; continue; }
    Xvfb ":$n" -auth "$bench_dir/server-auth" -nolisten tcp -noreset -screen 0 1280x1024x24 \
        >"$bench_dir/xvfb.log" 2>&1 {lock_fd}>&- &
    xvfb_pid=$!
    ready=""
    for _ in $(seq 500); do
        [ -e "/tmp/.X11-unix/X$n" ] && { ready=1; break; }
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.02
    done
    if [ -n "$ready" ]; then
        pids+=("$xvfb_pid")
        display_number=$n
        break
    fi
    kill -KILL "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    exec {lock_fd}>&-
done
if [ -z "$display_number" ]; then
    bench_log "no display could be started:"; cat "$bench_dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display_number"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2>/dev/null || exit 1
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11
wait_until 10 xdpyinfo || { bench_log "display $DISPLAY does not answer"; exit 1; }

# A session bus of our own, and the accessibility bus on it.
export XDG_RUNTIME_DIR="$bench_dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    >"$bench_dir/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
wait_until 10 test -S "$XDG_RUNTIME_DIR/bus" || { bench_log "no session bus"; exit 1; }

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$bench_dir/atspi.log" 2>&1 &
pids+=($!)

openbox --sm-disable >"$bench_dir/openbox.log" 2>&1 &
pids+=($!)
# openbox is ready once it has announced itself on the root window.
wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { bench_log "openbox did not start"; cat "$bench_dir/openbox.log" >&2; exit 1; }
wait_until 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner string:org.a11y.Bus \
    || bench_log "the AT-SPI bus did not register (accessibility tests will fail)"

"$@" &
command_pid=$!
pids+=("$command_pid")
wait "$command_pid"
status=$?
# The command has ended: drop it from the list so it is not signalled again.
unset 'pids[${#pids[@]}-1]'
exit "$status"
