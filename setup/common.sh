# Shared by run.sh and test.sh: install what is missing, configure and build.
# Every message goes to standard error so that standard output stays the program's own.

TARNOVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNOVEL_BUILD="${TARNOVEL_BUILD:-$TARNOVEL_ROOT/build}"

tarnovel_log() { printf '[setup] %s\n' "$*" >&2; }

# Each file under setup/apt/ lists the Debian packages one part of the project needs. One
# dpkg-query for all of them (a query per package made every run wait seconds before it
# began), and none at all while neither the lists nor dpkg's database changed since the last
# check found everything installed.
tarnovel_packages_stamp="$TARNOVEL_BUILD/.packages-installed"

tarnovel_packages_unchanged() {
    local list
    [ -f "$tarnovel_packages_stamp" ] && [ "$tarnovel_packages_stamp" -nt /var/lib/dpkg/status ] || return 1
    for list in "$TARNOVEL_ROOT"/setup/apt/*.txt; do
        [ "$tarnovel_packages_stamp" -nt "$list" ] || return 1
    done
}

tarnovel_install_packages() {
    tarnovel_packages_unchanged && return 0
    local wanted missing=() pkg line
    local -A installed=()
    wanted=$(cat "$TARNOVEL_ROOT"/setup/apt/*.txt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
    [ -z "$wanted" ] && return 0
    # Packages dpkg has never heard of are left out of its answer (and named on its standard
    # error, which is not wanted here): they count as missing.
    # shellcheck disable=SC2086
    while read -r pkg line; do
        [ "$line" = ii ] && installed[$pkg]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $wanted 2>/dev/null)
    for pkg in $wanted; do
        [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=()
        if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
        tarnovel_log "installing: ${missing[*]}"
        "${sudo[@]}" apt-get update >&2 || return 1
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2 \
            || return 1
    fi
    # Everything is installed now; the stamp lives in the build folder, which may not exist yet.
    mkdir -p "$TARNOVEL_BUILD" 2>/dev/null && touch "$tarnovel_packages_stamp" 2>/dev/null
    return 0
}

# Builds the given targets, or everything when none is given.
tarnovel_build() {
    if [ ! -f "$TARNOVEL_BUILD/build.ninja" ]; then
        tarnovel_log "configuring in $TARNOVEL_BUILD"
        cmake -S "$TARNOVEL_ROOT" -B "$TARNOVEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2 || return 1
    fi
    tarnovel_log "building${1:+ $*}"
    # Ninja straight away where the folder is Ninja's: cmake --build would only start it, and
    # on a build with nothing to do that start is a good part of the time.
    if [ -f "$TARNOVEL_BUILD/build.ninja" ] && command -v ninja >/dev/null 2>&1; then
        ninja -C "$TARNOVEL_BUILD" "$@" >&2
    else
        local targets=()
        [ $# -gt 0 ] && targets=(--target "$@")
        cmake --build "$TARNOVEL_BUILD" "${targets[@]}" >&2
    fi
}

# Installs what is missing, then builds the given targets (everything when none is given).
tarnovel_setup() {
    tarnovel_install_packages || { tarnovel_log "package installation failed"; return 1; }
    tarnovel_build "$@" || { tarnovel_log "build failed"; return 1; }
}
