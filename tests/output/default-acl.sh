# A new file in a directory with a default ACL gets what a redirect's
# new file gets.
. "$(dirname "$0")/prelude.sh"
command -v setfacl >/dev/null || skip "no setfacl"
mkdir d && setfacl -d -m u:65534:rwx d 2>/dev/null || skip "no ACLs here"
umask 077
: >d/redirect.bmp
$B --quiet --output=d/ours.bmp in.ppm || fail "status $?"
[ "$(getfacl -c d/ours.bmp; stat -c %a d/ours.bmp)" = "$(getfacl -c d/redirect.bmp; stat -c %a d/redirect.bmp)" ] ||
    fail "ours: $(getfacl -c d/ours.bmp), a redirect's: $(getfacl -c d/redirect.bmp)"
