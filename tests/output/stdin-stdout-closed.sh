# Standard input and output closed at start-up: --output still gets the
# image, and reading the closed input is a read error.
. "$(dirname "$0")/prelude.sh"
$B --output=x.bmp in.ppm <&- >&- || fail "status $?"
cmp x.bmp ref.bmp || exit 1
$B <&- 2>err
[ $? = 1 ] || fail "reading a closed standard input: status not 1"
grep -q 'read error' err || fail "$(cat err)"
