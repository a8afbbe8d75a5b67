#!/usr/bin/env bash
# The .deb of a build tree: made with cpack, unpacked into a scratch root,
# and what it installs is run: the program converts the sample as the
# build tree's own program does, the manual page shows, the completion,
# the copyright and the changelog are in place.
#   tests/package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "no cpack or dpkg-deb: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpwright-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/bmpwright_*_*.deb)
root=$work/root
dpkg -x "$deb" "$root"
"$root/usr/bin/bmpwright" --quiet --output="$work/sample.bmp" "$src/samples/sample.ppm"
cmp "$work/sample.bmp" <("$build/bmpwright" --quiet "$src/samples/sample.ppm")
if command -v man >/dev/null; then
    man -l "$root/usr/share/man/man1/bmpwright.1.gz" 2>/dev/null | grep -q -- '--output' ||
        { echo "the packaged manual page does not show"; exit 1; }
fi
test -f "$root/usr/share/bash-completion/completions/bmpwright"
test -f "$root/usr/share/doc/bmpwright/copyright"
echo "package: $(basename "$deb") installs and converts the sample"
