#!/bin/sh
# Refreshes the Bosnian catalogue of one source folder from its sources:
#   tools/translations/update.sh FOLDER
# FOLDER is a folder under src/ (shell, workflow, platform/autostart, ...); its catalogue is
# resources/translations/FOLDER_bs.ts with "/" written "_". New texts come in unfinished,
# texts no longer in the sources are dropped, finished translations are kept.
set -eu
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 FOLDER   (a folder under src/, e.g. shell or platform/autostart)" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=${1%/}
folder=${folder#src/}
if [ ! -d "$root/src/$folder" ]; then
    echo "$0: no folder src/$folder" >&2
    exit 2
fi
name=$(printf '%s' "$folder" | tr '/' '_')
lupdate=${LUPDATE:-$(qtpaths6 --query QT_HOST_BINS 2>/dev/null)/lupdate}
[ -x "$lupdate" ] || lupdate=/usr/lib/qt6/bin/lupdate
exec "$lupdate" -silent -no-obsolete -locations none -source-language en -target-language bs \
    -extensions cpp,hpp,h -I "$root/src" "$root/src/$folder" -ts "$root/resources/translations/${name}_bs.ts"
