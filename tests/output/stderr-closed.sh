# Standard error closed at start-up: the image is not written into the
# descriptor the output file would otherwise get.
. "$(dirname "$0")/prelude.sh"
$B --output=x.bmp in.ppm 2>&- || fail "status $?"
cmp x.bmp ref.bmp
