# A name as long as a redirect can write works; a last part longer than
# the file system takes is refused at once.
. "$(dirname "$0")/prelude.sh"
d=$(printf '%0250d' 0)
p=$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d
mkdir -p $p || skip "cannot make a path of 4000 bytes"
n=$p/$(printf '%0*d' $((4088 - ${#p} - 1)) 0)
$B --quiet --output=$n in.ppm || fail "a name of 4088 bytes: status $?"
cmp $n ref.bmp || exit 1
$B --output=$(printf '%0256d' 0) <&- 2>err
[ $? = 1 ] || fail "a part of 256 bytes: status not 1"
grep -q 'File name too long' err || fail "$(cat err)"
