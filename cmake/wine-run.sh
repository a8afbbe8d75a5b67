#!/bin/sh
# Runs a Windows test program under wine, quietly, in a prefix of its own
# kept under the build tree (made on first use).
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:=${TMPDIR:-/tmp}/bmpwright-wineprefix-$(id -u)}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec "$wine" "$@"
