#!/bin/sh
# Runs a Windows test program under wine, quietly, in a prefix of its own
# (made on first use, once, however many tests start at the same time).
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:=${TMPDIR:-/tmp}/bmpwright-wineprefix-$(id -u)}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.ready" ]; then
            "$wine" cmd /c exit >/dev/null 2>&1
            wineserver -w 2>/dev/null
            touch "$WINEPREFIX/.ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
