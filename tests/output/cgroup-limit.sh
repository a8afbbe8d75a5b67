# A memory cgroup's limit refuses an image at the header.
. "$(dirname "$0")/prelude.sh"
p=$(sed -n 's/^[0-9]*:[a-z,]*memory[a-z,]*:\(.*\)/\1/p' /proc/self/cgroup)
g=/sys/fs/cgroup/memory$p/bmpwright-test-$$
mkdir $g 2>/dev/null || skip "no writable cgroup v1 memory controller"
echo 268435456 >$g/memory.limit_in_bytes
{ printf 'P6 10000 10000 255\n'; cat /dev/zero; } |
    sh -c "echo \$\$ >$g/cgroup.procs && exec $B --output=m.bmp" 2>err
rc=$?
rmdir $g
[ $rc = 1 ] || fail "status $rc: $(cat err)"
[ ! -e m.bmp ] || fail "m.bmp was made"
grep -q 'more than the 268435456 bytes its container may use' err || fail "$(cat err)"
