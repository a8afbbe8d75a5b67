# A FIFO with a reader gets the image and stays a FIFO.
. "$(dirname "$0")/prelude.sh"
mkfifo f || skip "no mkfifo"
cat f >got &
$B --quiet --output=f in.ppm || fail "status $?"
wait
[ -p f ] || fail "the FIFO was replaced"
cmp got ref.bmp
