# /dev/stdout and its aliases are standard output, whatever that is
# connected to: a pipe, or a file the shell opened.
. "$(dirname "$0")/prelude.sh"
for n in /dev/stdout /dev/fd/1 /proc/self/fd/1; do
    $B --quiet --output=$n in.ppm | cmp - ref.bmp || fail "$n into a pipe"
    echo old >r.bmp
    $B --quiet --output=$n in.ppm >r.bmp && cmp r.bmp ref.bmp || fail "$n into a file"
done
