/* nosync.so - for the benchmark only: fsync, fdatasync and
 * sync_file_range return at once, as if the disk took no time.  A run of
 * bmpwright under it shows what its own work costs beside the syncs:
 *     LD_PRELOAD=build/release/bench/nosync.so bmpwright --output=f%03d.bmp ... */
#include <fcntl.h>
#include <unistd.h>

extern "C" {

int
fsync(int fd) {
    (void)fd;
    return 0;
}

int
fdatasync(int fd) {
    (void)fd;
    return 0;
}

int
sync_file_range(int fd, off_t offset, off_t nbytes, unsigned int flags) {
    (void)fd;
    (void)offset;
    (void)nbytes;
    (void)flags;
    return 0;
}

} // extern "C"
