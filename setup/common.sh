# Shared by run.sh and test.sh: install what is missing, configure and build.
# Every message goes to standard error so that standard output stays the program's own.

TARNOVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNOVEL_BUILD="${TARNOVEL_BUILD:-$TARNOVEL_ROOT/build}"

tarnovel_log() { printf '[setup] %s\n' "$*" >&2; }

# Each file under setup/apt/ lists the Debian packages one part of the project needs.
tarnovel_install_packages() {
    local wanted missing=() pkg
    wanted=$(cat "$TARNOVEL_ROOT"/setup/apt/*.txt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    tarnovel_log "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update >&2 || return 1
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2
}

tarnovel_build() {
    if [ ! -f "$TARNOVEL_BUILD/build.ninja" ]; then
        tarnovel_log "configuring in $TARNOVEL_BUILD"
        cmake -S "$TARNOVEL_ROOT" -B "$TARNOVEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2 || return 1
    fi
    tarnovel_log "building"
    cmake --build "$TARNOVEL_BUILD" >&2
}

tarnovel_setup() {
    tarnovel_install_packages || { tarnovel_log "package installation failed"; return 1; }
    tarnovel_build || { tarnovel_log "build failed"; return 1; }
}
