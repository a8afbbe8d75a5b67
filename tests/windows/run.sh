#!/usr/bin/env bash
# The Windows build under wine, against the Linux build:
#   run.sh path/to/bmpwright.exe path/to/linux/bmpwright
# Raster bytes 0x0A, 0x0D and 0x1A must pass unchanged through standard
# input and named files, wildcards must expand as on Windows, messages and
# exit statuses must match the Linux build's, names in any script, Windows'
# device names and paths past 260 characters must work.  Exit 77 when wine,
# the .exe or the Linux build is missing.
set -u
exe=${1:?usage: run.sh bmpwright.exe linux-bmpwright}
ref=${2:?usage: run.sh bmpwright.exe linux-bmpwright}
wine=$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)
if [ -z "$wine" ] || [ ! -f "$exe" ] || [ ! -x "$ref" ]; then
    echo "windows: wine, the .exe or the Linux build is missing: skipped"
    echo "0 passed, 0 failed, 1 skipped"
    exit 77
fi
exe=$(realpath "$exe")
ref=$(realpath "$ref")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Unix names reach wine as UTF-8 in a UTF-8 locale, as Windows holds them
# as UTF-16 (in the C locale wine would make question marks of them).
export WINEDEBUG=-all WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
"$wine" cmd /c exit >/dev/null 2>&1 || true   # create the prefix once, quietly
cd "$work"

passed=0 failed=0
check() {   # check NAME: compares out/err/status of the two runs
    local name=$1
    if cmp -s win.out lin.out && cmp -s win.err lin.err && [ "$(cat win.st)" = "$(cat lin.st)" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $name: status win $(cat win.st) linux $(cat lin.st)"
        cmp win.out lin.out | head -1
        diff <(od -c win.err) <(od -c lin.err) | head -6
    fi
}
both() {   # both NAME ARGS... (stdin from ./stdin)
    local name=$1; shift
    "$wine" "$exe" "$@" <stdin >win.out 2>win.err; echo $? >win.st
    "$ref" "$@" <stdin >lin.out 2>lin.err; echo $? >lin.st
    check "$name"
}

# Images whose rasters are full of line-end and end-of-file bytes.
python3 - <<'PY'
import struct
def raw(name, w, h, maxval, samples):
    head = b"P6\n%d %d\n%d\n" % (w, h, maxval)
    if maxval > 255:
        body = b"".join(struct.pack(">H", s) for s in samples)
    else:
        body = bytes(samples)
    open(name, "wb").write(head + body)
nasty = [0x0A, 0x0D, 0x1A, 0x00, 0xFF, 0x0D, 0x0A, 0x1A]
raw("truecolour.ppm", 17, 9, 255, [(nasty[i % 8] + (i // 8) % 5 * 0x1A) % 256 for i in range(17 * 9 * 3)])
raw("palette.ppm", 13, 7, 255, [nasty[(i // 3) % 3 * 2 % 8] for i in range(13 * 7 * 3)])
raw("wide.ppm", 5, 4, 65535, [0x0A0D + (i % 3) * 0x1A1A for i in range(5 * 4 * 3)])
open("crlf.ppm", "wb").write(b"P3\r\n2 2\r\n26\r\n10 13 26\r\n26 10 13\r\n13 26 10\r\n0 0 26\r\n")
PY
: >stdin
for f in truecolour palette wide crlf; do
    cp $f.ppm stdin
    both "$f through standard input"
    both "$f through standard input, OS/2, 8 bits" --os2 --bpp=8
    : >stdin
    both "$f as a named file" $f.ppm
done
cp palette.ppm stdin
both "too many colours for the depth" --bpp=1
printf 'P6 2 2 255\nabc' >stdin
both "truncated input"
: >stdin
both "two arguments" a.ppm b.ppm
both "both classes" --windows --os2
both "bad depth" --bpp=3

# Wildcards: the .exe expands them itself; the shell must not.
mkdir one two none
cp palette.ppm one/only.ppm
cp palette.ppm two/a.ppm; cp wide.ppm two/b.ppm
( cd one && "$wine" "$exe" '*.ppm' >../win.out 2>../win.err; echo $? >../win.st )
"$ref" one/only.ppm 2>/dev/null >lin.out; echo 0 >lin.st
"$ref" one/only.ppm 2>lin.err >/dev/null
check "a pattern that matches one file converts it"
( cd two && "$wine" "$exe" '*.ppm' >../win.out 2>../win.err; echo $? >../win.st )
"$ref" a.ppm b.ppm >lin.out 2>lin.err; echo $? >lin.st
check "a pattern that matches two files is two arguments"
( cd none && "$wine" "$exe" '*.ppm' >../win.out 2>../win.err; echo $? >../win.st )
( cd none && "$ref" '*.ppm' >../lin.out 2>../lin.err; echo $? >../lin.st )
# The system's reason differs ("Invalid argument": '*' cannot be in a
# Windows file name); the message up to it must not.
sed -i 's/: [^:]*$//' win.err lin.err
check "a pattern that matches nothing stays as it is"

# --output: the finished file replaces an existing one (the C library's
# rename will not on Windows), and a failed run leaves it as it was.
mkdir outdir
outcheck() {   # outcheck NAME: the named file, not stdout, is compared
    local name=$1
    if [ "$(cat win.st)" = "$(cat lin.st)" ] && cmp -s outdir/win.bmp outdir/lin.bmp &&
       [ ! -s win.out ] && [ "$(ls outdir | grep -c bmpwright)" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $name: status win $(cat win.st) linux $(cat lin.st); outdir: $(ls -A outdir)"
    fi
}
for round in new existing; do
    "$wine" "$exe" --output=outdir/win.bmp palette.ppm </dev/null >win.out 2>win.err; echo $? >win.st
    "$ref" --output=outdir/lin.bmp palette.ppm </dev/null >lin.out 2>lin.err; echo $? >lin.st
    outcheck "--output over a $round file"
done
echo old >outdir/win.bmp; echo old >outdir/lin.bmp
"$wine" "$exe" --bpp=1 --output=outdir/win.bmp palette.ppm </dev/null >win.out 2>win.err; echo $? >win.st
"$ref" --bpp=1 --output=outdir/lin.bmp palette.ppm </dev/null >lin.out 2>lin.err; echo $? >lin.st
outcheck "a failed --output run keeps the old file"

# Names outside any ANSI code page: input, --output and wildcard matches
# survive whole, and messages name them whole.
mkdir names
for n in 'привет' '日本語' 'emoji-😀' 'café'; do
    cp palette.ppm "names/$n.ppm"
    : >stdin
    both "input named $n" "names/$n.ppm"
    both "a missing input named $n" "names/$n-missing.ppm"
    "$wine" "$exe" --output="names/$n.bmp" "names/$n.ppm" </dev/null >win.out 2>win.err; echo $? >win.st
    if [ "$(cat win.st)" = 0 ] && cmp -s "names/$n.bmp" <("$ref" --quiet "names/$n.ppm") &&
       [ "$(ls names | grep -c bmpwright)" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)); echo "FAIL --output named $n: $(cat win.err) $(ls names)"
    fi
done
mkdir only
cp palette.ppm 'only/日本語.ppm'
( cd only && "$wine" "$exe" '*.ppm' >../win.out 2>../win.err; echo $? >../win.st )
"$ref" 'only/日本語.ppm' >lin.out 2>lin.err; echo $? >lin.st
check "a wildcard that matches a CJK name"
if ! locale -a 2>/dev/null | grep -qiE '^(ru_RU|ja_JP)'; then
    echo "SKIP a Russian or Japanese locale: this machine has none"
fi

# Windows' own names: the null device discards the image, a character no
# Windows name may hold is refused, and paths past the old 260-character
# limit work on both sides.
"$wine" "$exe" --quiet --output=NUL palette.ppm </dev/null >win.out 2>win.err; echo $? >win.st
if [ "$(cat win.st)" = 0 ] && [ ! -s win.out ] && [ ! -s win.err ] && [ ! -e NUL ] && [ ! -e nul ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL --output=NUL: $(cat win.st) $(cat win.err)"
fi
"$wine" "$exe" --output='x?.bmp' palette.ppm </dev/null >win.out 2>win.err; echo $? >win.st
if [ "$(cat win.st)" = 1 ] && grep -q "x?.bmp: cannot write the image: a file name on this system cannot hold '?'" win.err; then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL --output='x?.bmp': $(cat win.st) $(cat win.err)"
fi
d=$(printf 'd%.0s' $(seq 1 100)); long="$d/$d/$d"
mkdir -p "$long"
cp palette.ppm "$long/in.ppm"
"$wine" "$exe" --quiet --output="$long/out-ж-$(printf 'f%.0s' $(seq 1 10)).bmp" "$long/in.ppm" </dev/null >win.out 2>win.err
echo $? >win.st
if [ "$(cat win.st)" = 0 ] && cmp -s "$long/out-ж-ffffffffff.bmp" <("$ref" --quiet palette.ppm); then
    passed=$((passed + 1))
else
    failed=$((failed + 1)); echo "FAIL a 320-character --output path: $(cat win.err)"
fi

# A stream of images through standard input, line-end bytes in every
# raster: one numbered file an image, the same as the Linux build's, and a
# shared palette file read by name.
cat palette.ppm crlf.ppm truecolour.ppm palette.ppm >stream.ppm
mkdir win lin
for opts in "" "--palette=palette.ppm"; do
    rm -f win/* lin/*
    "$wine" "$exe" --quiet $opts --output=win/f%02d.bmp <stream.ppm >win.out 2>win.err; echo $? >win.st
    "$ref" --quiet $opts --output=lin/f%02d.bmp <stream.ppm >lin.out 2>lin.err; echo $? >lin.st
    same=1
    for f in lin/*; do cmp -s "$f" "win/${f#lin/}" || same=0; done
    if [ "$(cat win.st)" = "$(cat lin.st)" ] && [ "$(ls win)" = "$(ls lin)" ] &&
       [ "$(ls win | wc -l)" -ge 1 ] && cmp -s win.err lin.err && [ $same = 1 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL a stream of images ($opts): status win $(cat win.st) linux $(cat lin.st): $(ls win) / $(ls lin): $(cat win.err)"
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
