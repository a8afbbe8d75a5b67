# A character device is written in place, not replaced.
. "$(dirname "$0")/prelude.sh"
[ "$(id -u)" = 0 ] || skip "needs root for mknod"
mknod null c 1 3 || skip "mknod refused"
$B --quiet --output=null in.ppm || fail "status $?"
[ -c null ] || fail "the device was replaced"
