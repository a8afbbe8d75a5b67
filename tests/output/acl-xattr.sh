# A replaced file keeps its ACL and its user attributes.
. "$(dirname "$0")/prelude.sh"
command -v setfacl >/dev/null && command -v setfattr >/dev/null || skip "no setfacl or setfattr"
echo old >a.bmp && chmod 640 a.bmp || exit 99
setfacl -m u:65534:rw a.bmp 2>/dev/null && setfattr -n user.note -v kept a.bmp 2>/dev/null ||
    skip "the file system has no ACLs or user attributes"
before=$(getfacl -c a.bmp; stat -c %a a.bmp)
$B --quiet --output=a.bmp in.ppm || fail "status $?"
cmp a.bmp ref.bmp || exit 1
[ "$(getfacl -c a.bmp; stat -c %a a.bmp)" = "$before" ] || fail "ACL or mode lost: $(getfacl -c a.bmp)"
[ "$(getfattr --only-values -n user.note a.bmp)" = kept ] || fail "user.note lost"
