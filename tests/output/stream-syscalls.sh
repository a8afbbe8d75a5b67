# A stream of small frames to numbered files costs at most 12 system calls
# a frame besides each frame's write, data sync and rename: the calls of a
# run of 301 frames of 8 x 8 less those of a run of 1, over 300 (strace -f
# -c: counted, not timed); and every frame is there, whole.
. "$(dirname "$0")/prelude.sh"
command -v strace >/dev/null || skip "no strace"
case $B in *qemu*|*wine*) skip "under an emulator the calls are the emulator's" ;; esac
strace -f -c -o probe.txt true 2>/dev/null || skip "strace cannot trace here"
# LeakSanitizer cannot run under a tracer
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export ASAN_OPTIONS
frame='P6\n8 8\n255\n'
i=0
: >frames.ppm
while [ $i -lt 301 ]; do
    { printf "$frame"; head -c 192 ref.bmp; head -c 192 /dev/zero; } | head -c 203 >>frames.ppm
    i=$((i + 1))
done
head -c 203 frames.ppm >frame.ppm
# the calls of every kind but a frame's own write, fdatasync and renameat
# (and, in a sanitizer's build, the memory calls of its allocator)
own=" write fdatasync renameat "
grep -q __asan_init "$B" 2>/dev/null && own="$own mmap munmap madvise mprotect "
count() {
    awk -v own="$own" '$1 ~ /^[0-9.]+$/ && $NF != "total" && index(own, " " $NF " ") == 0 {
        n += $4 } END { print n }' "$1"
}
mkdir out one
strace -f -c -o counts.txt $B --quiet --output=out/f%03d.bmp frames.ppm ||
    fail "the stream was not converted"
strace -f -c -o counts1.txt $B --quiet --output=one/f%03d.bmp frame.ppm ||
    fail "the one frame was not converted"
[ "$(ls out | wc -l)" -eq 301 ] || fail "$(ls out | wc -l) files for 301 frames"
$B --quiet --output=alone.bmp frame.ppm
cmp -s alone.bmp out/f001.bmp && cmp -s alone.bmp out/f301.bmp ||
    fail "a frame differs from the image alone"
all=$(count counts.txt) first=$(count counts1.txt)
per=$(((all - first) / 300))
echo "$all system calls for 301 frames, $first for 1, besides write, fdatasync and renameat: $per a frame"
[ "$per" -le 12 ] || { cat counts.txt; fail "more than 12 a frame"; }
