# Every fatal signal mid-write ends the run as that signal would, with no
# stray temporary file.
. "$(dirname "$0")/prelude.sh"
for s in HUP INT TERM PIPE QUIT USR1 USR2 ALRM XFSZ VTALRM PROF; do
    rm -f pid
    # the signal, once the temporary file exists
    (
        i=0
        while ! ls .bmpwright-* >/dev/null 2>&1 && [ $i -lt 1000 ]; do
            sleep 0.02
            i=$((i + 1))
        done
        kill -s $s $(cat pid)
    ) &
    # a header, then nothing until the run has ended
    {
        printf 'P6 2 2 255\n'
        until_run_ends
    } | sh -c "echo \$\$ >pid; exec $B --output=sig.bmp" 2>/dev/null
    rc=$?
    wait
    n=$(kill -l $((rc - 128)) 2>/dev/null)
    [ "$n" = "$s" ] || fail "$s: status $rc"
    ls -a | grep -q bmpwright- && fail "$s left a temporary file"
done
[ ! -e sig.bmp ] || fail "a killed run left sig.bmp"
