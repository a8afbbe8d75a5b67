#!/usr/bin/env bash
# The .deb of a build tree: made with cpack, unpacked into a scratch root,
# and what it installs is run: the program converts the sample as the
# build tree's own program does, the manual page shows, the completion,
# the copyright, the changelog and the sample palettes are in place (a
# recipe run with an installed palette); the library's packages, when the
# build has them: a C program built with the installed header and
# pkg-config file (shared and static) and the installed Python module
# convert the sample as the program does; lintian, when installed, has
# no error and no warning for any of the packages.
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
debs=("$deb")
if ls "$work"/libbmpwright0_*.deb >/dev/null 2>&1; then
    for d in "$work"/libbmpwright0_*.deb "$work"/libbmpwright-dev_*.deb \
             "$work"/python3-bmpwright_*.deb; do
        dpkg -x "$d" "$root"
        debs+=("$d")
    done
    pc=$(dirname "$(find "$root/usr/lib" -name libbmpwright.pc)")
    lib=$(dirname "$pc")
    want=$work/want.bmp
    "$build/bmpwright" --quiet "$src/samples/sample.ppm" > "$want"
    cat > "$work/use.c" <<'END'
#include <stdio.h>
#include <libbmpwright.h>
int main(int argc, char **argv) {
    static unsigned char in[1 << 20];
    FILE *f = argc > 1 ? fopen(argv[1], "rb") : NULL;
    size_t n = f ? fread(in, 1, sizeof in, f) : 0;
    bmpw_options o;
    bmpw_options_init(&o);
    o.quiet = 1;
    bmpw_result r;
    if (bmpw_encode_file(in, n, &o, NULL, NULL, &r) != BMPW_OK) {
        fprintf(stderr, "use: %s\n", r.error);
        return 1;
    }
    fwrite(r.data, 1, r.size, stdout);
    bmpw_result_free(&r);
    return 0;
}
END
    # the shared library, found by pkg-config from the installed .pc
    cc -o "$work/use" "$work/use.c" $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs libbmpwright)
    LD_LIBRARY_PATH=$lib "$work/use" "$src/samples/sample.ppm" | cmp - "$want"
    # the static library, with what pkg-config --static adds
    cc -c -o "$work/use.o" "$work/use.c" $(PKG_CONFIG_PATH=$pc pkg-config --cflags libbmpwright)
    cc -o "$work/use-static" "$work/use.o" "$lib/libbmpwright.a" \
        $(PKG_CONFIG_PATH=$pc pkg-config --static --libs-only-l libbmpwright | sed 's/-lbmpwright//')
    "$work/use-static" "$src/samples/sample.ppm" | cmp - "$want"
    # the Python module over the installed library
    if command -v python3 >/dev/null; then
        BMPWRIGHT_LIBRARY=$lib/libbmpwright.so.0 PYTHONPATH=$root/usr/lib/python3/dist-packages \
            python3 -c 'import sys, bmpwright
sys.stdout.buffer.write(bmpwright.encode(open(sys.argv[1], "rb").read(), quiet=True))' \
            "$src/samples/sample.ppm" | cmp - "$want"
    fi
    echo "package: the library's packages install, build a program (shared and static) and convert the sample"
fi
# lintian, when it is here: no error and no warning
if command -v lintian >/dev/null; then
    for d in "${debs[@]}"; do
        lintian --tag-display-limit 0 "$d" 2>/dev/null | tee -a "$work/lintian" || true
    done
    if grep -qE '^[EW]: ' "$work/lintian"; then
        echo "lintian: errors or warnings on the packages"
        exit 1
    fi
    echo "lintian: no error, no warning (${#debs[@]} packages)"
fi
echo "package: $(basename "$deb") installs and converts the sample"
