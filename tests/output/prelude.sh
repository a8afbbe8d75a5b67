# What every --output world case starts from; each case sources it:
#     sh tests/output/fifo.sh build/release/bmpwright
# or, to paste a case into a shell, by hand:
#     B=build/release/bmpwright; . tests/output/prelude.sh
# It makes a scratch folder of its own (under $TMPDIR; the case runs one
# folder deeper, so that '..' is ours too) holding in.ppm, an image, and
# ref.bmp, its BMP, and goes there.  $B is the program, with the emulator
# in front of it for a cross build (word-split on purpose: "qemu-aarch64
# path/bmpwright").  A case exits 0 when all is as it should be, 77 after
# `skip WHY` when this machine cannot set it up, anything else after
# saying what it saw.
B=${B:-$*}
[ -n "$B" ] || { echo "usage: sh CASE.sh PATH/TO/bmpwright" >&2; exit 2; }
# a relative path to the program stays right in the scratch folder
[ -f "$B" ] && case $B in /*) ;; *) B=$(pwd)/$B ;; esac
top=$(mktemp -d "${TMPDIR:-/tmp}/bmpwright-output-XXXXXX") || exit 99
trap 'rc=$?; chmod -R u+rwx "$top" 2>/dev/null; rm -rf "$top"; exit $rc' EXIT
mkdir "$top/case" && cd "$top/case" || exit 99
printf 'P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n255 0 0  0 255 0  255 0 0\n' >in.ppm
$B --quiet in.ppm >ref.bmp || { echo "cannot convert in.ppm"; exit 99; }

skip() {
    echo "skipped: $*"
    exit 77
}

fail() {
    echo "$*"
    exit 1
}

# Returns once the run whose process id is in ./pid has ended (at most
# 20 s): for the writer of a pipe that must stay open until then.
until_run_ends() {
    i=0
    while { [ ! -s pid ] || kill -0 $(cat pid); } 2>/dev/null && [ $i -lt 1000 ]; do
        sleep 0.02
        i=$((i + 1))
    done
}
