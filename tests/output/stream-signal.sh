# A signal in the middle of a stream of images: the files of the images
# before get their names (they may still be waiting for their batch's
# sync, under temporary names: the signal syncs and renames them), the
# one in progress leaves no temporary file, and the run ends as the
# signal would.
. "$(dirname "$0")/prelude.sh"
rm -f pid
# the signal, once the first two files are written, named or waiting,
# and the third is begun: three temporary files, or f2.bmp and one
temps() { ls -a | grep -c '^\.bmpwright-'; }
(
    i=0
    while [ "$(temps)" -lt 3 ] && { [ ! -e f2.bmp ] || [ "$(temps)" -lt 1 ]; } &&
        [ $i -lt 1000 ]; do
        sleep 0.02
        i=$((i + 1))
    done
    kill -s TERM $(cat pid)
) &
# two whole images and a third's header, then nothing until the run has ended
{
    cat in.ppm in.ppm
    printf 'P6 2 2 255\n'
    until_run_ends
} | sh -c "echo \$\$ >pid; exec $B --quiet --output=f%d.bmp" 2>err
rc=$?
wait
[ "$(kill -l $((rc - 128)) 2>/dev/null)" = TERM ] || fail "status $rc: $(cat err)"
cmp -s f1.bmp ref.bmp || fail "f1.bmp is not the first image's file"
cmp -s f2.bmp ref.bmp || fail "f2.bmp is not the second image's file"
[ ! -e f3.bmp ] || fail "the interrupted image left f3.bmp"
ls -a | grep -q bmpwright- && fail "a temporary file was left"
exit 0
