# A loop of symbolic links is refused with the system's message, and the
# links stay.
. "$(dirname "$0")/prelude.sh"
ln -s la lb && ln -s lb la || skip "no symbolic links"
$B --output=la in.ppm 2>err
[ $? = 1 ] || fail "status not 1"
grep -q 'la: cannot write the image: Too many levels of symbolic links' err || fail "$(cat err)"
[ -L la ] || fail "the link was replaced"
