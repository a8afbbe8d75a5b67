#!/usr/bin/env bash
# The .deb of a build tree: made with cpack, unpacked into a scratch root,
# and what it installs is run: the program converts the sample as the
# build tree's own program does, the manual page shows, the completion,
# the copyright, the changelog and the sample palettes are in place (a
# recipe run with an installed palette); lintian, when installed,
# has no error and no warning for it.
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
# the recipes' sample palettes, where the manual page says they are
pal=$root/usr/share/bmpwright/palettes
for f in panel7.gpl panel7-measured.gpl grey4x4.gpl palette.ppm; do
    cmp "$pal/$f" "$src/samples/$f"
done
"$root/usr/bin/bmpwright" --quiet --palette="$pal/panel7.gpl" --dither=floyd-steinberg \
    --output="$work/panel.bmp" "$src/samples/sample.ppm"
cmp "$work/panel.bmp" <("$build/bmpwright" --quiet --palette="$src/samples/panel7.gpl" \
    --dither=floyd-steinberg "$src/samples/sample.ppm")
test -f "$root/usr/share/doc/bmpwright/copyright"
test -f "$root/usr/share/doc/bmpwright/changelog.gz"
# lintian, when it is here: no error and no warning
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" 2>/dev/null | tee "$work/lintian" || true
    if grep -qE '^[EW]: ' "$work/lintian"; then
        echo "lintian: errors or warnings on the package"
        exit 1
    fi
    echo "lintian: no error, no warning"
fi
echo "package: $(basename "$deb") installs and converts the sample"
