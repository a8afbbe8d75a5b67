# A disk that fills in the middle of a batch of a stream's files: the
# write that fails ends the run; the complete files before it, waiting
# for their batch's sync, get their names; no temporary file is left.
. "$(dirname "$0")/prelude.sh"
[ "$(id -u)" = 0 ] || skip "needs root to mount a small file system"
mkdir small || exit 99
mount -t tmpfs -o size=128k tmpfs small 2>/dev/null || skip "cannot mount a tmpfs here"
# 30,054 bytes a file: four fit in 128 KiB, the fifth does not
printf 'P6 100 100 255\n' >big.ppm && head -c 30000 /dev/zero >>big.ppm || exit 99
$B --quiet --bpp=24 big.ppm >big.bmp || exit 99
cat big.ppm big.ppm big.ppm big.ppm big.ppm big.ppm |
    $B --quiet --bpp=24 --output=small/f%d.bmp 2>err
rc=$?
ls -a small >list
ok=0
for f in 1 2 3 4; do
    cmp -s small/f$f.bmp big.bmp && ok=$((ok + 1))
done
umount small
[ $rc = 1 ] || fail "status $rc: $(cat err)"
grep -q "f5.bmp: write error: No space left on device" err || fail "message: $(cat err)"
[ $ok = 4 ] || fail "$ok of the 4 complete files have their names: $(cat list)"
! grep -q bmpwright- list || fail "a temporary file was left: $(cat list)"
grep -q f5.bmp list && fail "f5.bmp was made"
exit 0
