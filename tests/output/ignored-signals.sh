# Signals the caller ignored (nohup, a script's background job) stay
# ignored: the run finishes.
. "$(dirname "$0")/prelude.sh"
trap '' HUP INT
{ printf 'P6 2 2 255\n'; sleep 1; printf 'abcdefghijkl'; } | {
    exec 3<&0
    $B --quiet --output=s.bmp <&3 &
    p=$!
    sleep 0.3
    kill -HUP $p
    kill -INT $p
    wait $p
} || fail "the run did not finish: status $?"
printf 'P6 2 2 255\nabcdefghijkl' | $B --quiet | cmp - s.bmp
