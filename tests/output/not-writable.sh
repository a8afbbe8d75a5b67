# What a redirect may not write is refused before the input is read: a
# read-only file, and as root through an unprivileged user another user's
# file and, in a sticky directory, another user's file that may be written.
. "$(dirname "$0")/prelude.sh"
as=''
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || skip "root without setpriv"
    as='setpriv --reuid=65534 --regid=65534 --clear-groups'
fi
mkdir -m 777 own sticky && chmod +t sticky && chmod 755 . .. || exit 99
echo ro >own/ro.bmp && chmod 444 own/ro.bmp || exit 99
echo foreign >own/foreign.bmp || exit 99
echo shared >sticky/shared.bmp && chmod 666 sticky/shared.bmp || exit 99
files=own/ro.bmp
if [ -n "$as" ]; then
    chown 65534 own/ro.bmp
    files='own/ro.bmp own/foreign.bmp sticky/shared.bmp'
fi
for f in $files; do
    old=$(cat $f)
    # standard input closed: reading it would say "read error"
    $as $B --output=$f <&- 2>err
    rc=$?
    [ $rc = 1 ] && ! grep -q 'read error' err && [ "$(cat $f)" = "$old" ] || fail "$f: $rc $(cat err)"
done
[ -z "$as" ] || grep -q 'sticky/shared.bmp: cannot replace the file: Operation not permitted' err ||
    fail "$(cat err)"
