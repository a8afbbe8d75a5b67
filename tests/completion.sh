#!/usr/bin/env bash
# The bash completion, as bash would call it on TAB:
#   completion.sh path/to/bmpwright.bash-completion
set -u
. "${1:?usage: completion.sh COMPLETION-FILE}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir pics notes.ppm.d
touch a.ppm b.pgm c.pbm d.pnm e.png f.txt g.pam h.gpl pics/x.ppm 'out file.bmp' '[1].ppm' 1.ppm

passed=0 failed=0
expect() {   # expect "WANT" WORDS... : completing the last word
    local want=$1; shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _bmpwright
    local have
    have=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    if [ "$have" = "$want" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: bmpwright ${*:2}<TAB>: have '$have', want '$want'"
    fi
}
expect "--background= --bpp= " bmpwright --b
expect "--palette= --premultiply --preview= " bmpwright --p
expect "96 " bmpwright --dpi = 9
expect "a.ppm " bmpwright --palette = a
expect "1.ppm [1].ppm a.ppm b.pgm c.pbm d.pnm f.txt g.pam grey:16 grey:2 grey:256 grey:4 h.gpl notes.ppm.d pics " bmpwright --palette ""
expect "grey:16 grey:2 grey:256 grey:4 " bmpwright --palette = gr
expect "floyd-steinberg " bmpwright --dither = f
expect "atkinson bayer2 bayer4 bayer8 blue-noise burkes floyd-steinberg jarvis none sierra-lite sierra2 sierra3 stucki " bmpwright --dither = ""
expect "bayer2 bayer4 bayer8 blue-noise burkes " bmpwright --dither = b
expect "luma " bmpwright --distance = l
expect "oklab " bmpwright --distance = o
expect "--dither-strength= --dither= " bmpwright --dit
expect "--distance= --dither-strength= --dither= --dpi= " bmpwright --d
expect "--os2 --output= " bmpwright --o
expect "--rgb555 --rgb565 --rle " bmpwright --r
expect "--rgb555 " bmpwright --rgb55
expect "--alpha " bmpwright --a
expect "--flatten= " bmpwright --fl
expect "#000000 #ffffff " bmpwright --flatten = ""
expect "--sizeimage " bmpwright --si
expect "--premultiply --preview= " bmpwright --pr
expect "--header= " bmpwright --hea
expect "v4 v5 " bmpwright --header = v
expect "1 24 4 8 " bmpwright --bpp =  ""
expect "24 " bmpwright --bpp = 2
expect "1 24 4 8 " bmpwright --bpp ""
expect "1.ppm [1].ppm a.ppm b.pgm c.pbm d.pnm g.pam notes.ppm.d pics " bmpwright ""
expect "[1].ppm " bmpwright "["
expect "a.ppm " bmpwright --os2 a
expect "pics " bmpwright pi
expect "e.png " bmpwright --output = e
# whole names, blanks and brackets kept, never split or globbed
expect "out file.bmp " bmpwright --output = ou
expect "out file.bmp " bmpwright --output ou

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
