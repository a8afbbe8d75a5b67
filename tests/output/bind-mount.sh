# A file that is a mount point (bind-mounted, as into a container) gets
# the image in place, and no temporary file is left.
. "$(dirname "$0")/prelude.sh"
[ "$(id -u)" = 0 ] || skip "needs root to bind-mount"
echo old >mounted.bmp && echo src >src.bmp || exit 99
mount --bind src.bmp mounted.bmp 2>/dev/null || skip "cannot bind-mount here"
$B --quiet --output=mounted.bmp in.ppm
rc=$?
cmp mounted.bmp ref.bmp
same=$?
umount mounted.bmp
[ $rc = 0 ] || fail "status $rc"
[ $same = 0 ] || fail "the mounted file does not hold the image"
cmp src.bmp ref.bmp || fail "the file mounted there does not hold the image"
! ls -a | grep -q bmpwright- || fail "a temporary file was left"
