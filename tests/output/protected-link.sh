# A symbolic link in a world-writable sticky folder (/tmp) that neither
# the caller nor the folder's owner owns is not followed: a shell
# redirect may not follow it (Linux's protected_symlinks), and --output
# does no harm a redirect would not.  Its target stays as it was, for one
# image and for a stream's numbered file; a link of the caller's there,
# and another's in a folder that is not sticky, are followed.
. "$(dirname "$0")/prelude.sh"
[ "$(id -u)" = 0 ] || skip "not root: cannot make a link owned by another user"
other=$(id -u nobody 2>/dev/null) || skip "no user nobody"
[ "$other" != 0 ] || skip "nobody is root here"
mkdir sticky open && chmod 1777 sticky && chmod 0777 open || exit 99
echo old >target
ln -s ../target sticky/link && chown -h nobody sticky/link || skip "cannot chown a link"
ln -s ../target sticky/f1.bmp && chown -h nobody sticky/f1.bmp || exit 99

$B --quiet --output=sticky/link in.ppm 2>err
[ $? = 1 ] || fail "status not 1"
grep -q "sticky/link: cannot write the image: the symbolic link 'sticky/link' is in a world-writable sticky folder and owned by neither you nor the folder's owner" err ||
    fail "$(cat err)"
$B --quiet --output=sticky/f%d.bmp in.ppm 2>err
[ $? = 1 ] || fail "a stream's file: status not 1"
grep -q "the symbolic link 'sticky/f1.bmp' is in a world-writable sticky folder" err ||
    fail "$(cat err)"
[ "$(cat target)" = old ] || fail "the target was replaced"
[ -L sticky/link ] && [ -L sticky/f1.bmp ] || fail "a link was replaced"
ls -a sticky | grep -q bmpwright && fail "a temporary file was left"

# the caller's own link in the sticky folder, another's in an open one
ln -s ../target sticky/mine
$B --quiet --output=sticky/mine in.ppm || fail "the caller's link was refused"
cmp -s target ref.bmp || fail "the caller's link's target is not the image"
echo old >target
ln -s ../target open/link && chown -h nobody open/link || exit 99
$B --quiet --output=open/link in.ppm || fail "a link in a folder that is not sticky was refused"
cmp -s target ref.bmp || fail "the open folder's link's target is not the image"
exit 0
