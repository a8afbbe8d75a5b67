/* failsync.so - for the tests only: from the FAILSYNC_AT-th call on (1,
 * the first), every fdatasync fails with EIO, as on a disk gone bad;
 * fsync, which syncs the folders, still works.  The calls are counted
 * from any thread.
 *     FAILSYNC_AT=3 LD_PRELOAD=build/release/tests/failsync.so bmpwright ... */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long> calls;

} // namespace

extern "C" int
fdatasync(int fd) {
    const char *at = getenv("FAILSYNC_AT");
    if (at && ++calls >= atol(at)) {
        errno = EIO;
        return -1;
    }
    using Real = int (*)(int);
    static Real real = (Real)dlsym(RTLD_NEXT, "fdatasync");
    return real ? real(fd) : 0;
}
