/* The operating system's side of the library on POSIX systems (Linux,
 * the BSDs, macOS).  Where only Linux has the call (page advice for the
 * pixel block, extended attributes, memory cgroups), it stands under
 * __linux__ and elsewhere the function does nothing.
 *
 * State: the copy buffer of a bind-mounted --output; the thread of syncs
 * (plat_queuesyncs), its lock and its tickets.
 */
#include "imagelib/platform.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif
#include "imagelib/platform_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

/* ---- what the portable part asks -------------------------------------- */

uint64_t
sys_physicalmemory(void) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize : 0;
}

uint64_t
sys_processlimit(void) {
    uint64_t lowest = 0;
    const int which[] = {RLIMIT_AS, RLIMIT_DATA};
    for (int w : which) {
        struct rlimit rl;
        if (getrlimit(w, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
            (lowest == 0 || (uint64_t)rl.rlim_cur < lowest))
            lowest = (uint64_t)rl.rlim_cur;
    }
    return lowest;
}

bool
sys_hascgroups(void) {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

size_t
sys_lastseparator(const std::string &path) {
    return path.find_last_of('/');
}

bool
sys_randombytes(unsigned char *p, size_t n) {
#if defined(__linux__)
    /* one call, no descriptor: each file of a stream names its temporary
     * so (a kernel without it says ENOSYS, and the device is read) */
    size_t have = 0;
    while (have < n) {
        const ssize_t r = getrandom(p + have, n - have, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        have += (size_t)r;
    }
    if (have == n)
        return true;
#endif
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    return got == n;
}

int
sys_createexclusive(const PlatDir *dir, const char *name, unsigned mode, int *errP) {
    const int fd = openat(dir->fd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        *errP = errno;
    return fd;
}

/* ---- the process ------------------------------------------------------- */

const char *
plat_programname(const char *argv0) {
    const char *slash = strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

void
plat_writemessage(FILE *stream, const char *text) {
    fputs(text, stream);
}

/* ---- memory ------------------------------------------------------------ */

/* The page policy for the pixel block, the program's one big structure:
 * huge pages, populated in one call (MADV_POPULATE_WRITE, Linux 5.14), up
 * to HUGE_LIMIT; 4 KiB pages, populated, above.  Huge pages halve an
 * image's time, but after other large processes each 2 MiB fault can wait
 * for memory the host takes back; one call takes that wait at once, and
 * past HUGE_LIMIT the wait grows with the block, so small pages, whose
 * time does not depend on what ran before.  (Measured: bench/README.md.) */
#if defined(__linux__)
namespace {

const size_t HUGE_LIMIT = (size_t)2 << 30;

} // namespace
#endif

void
plat_advisepixels(void *p, size_t bytes) {
#if defined(__linux__)
    const uintptr_t page = 2u << 20;
    const uintptr_t start = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end <= start)
        return;
#if defined(MADV_HUGEPAGE)
    if (bytes <= HUGE_LIMIT)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    madvise((void *)start, end - start, MADV_POPULATE_WRITE);
#endif
#else
    (void)p;
    (void)bytes;
#endif
}

void
plat_advisehuge(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t page = 2u << 20;
    const uintptr_t start = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end > start && bytes <= HUGE_LIMIT)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

/* ---- input files ------------------------------------------------------- */

FILE *
plat_fopenread(const char *name) {
    return fopen(name, "rb");
}

/* The input is read from its descriptor, stdio's fread waiting for a
 * whole buffer; a stream in memory has none and is read through stdio.
 * Each stream is read, told and seeked one way only, so that stdio's idea
 * of the position is never out of date. */
size_t
plat_readsome(FILE *f, void *buf, size_t n, int *errP) {
    *errP = 0;
    const int fd = fileno(f);
    if (fd < 0) {
        const size_t got = fread(buf, 1, n, f);
        if (got == 0 && ferror(f))
            *errP = errno ? errno : EIO;
        return got;
    }
    for (;;) {
        const ssize_t got = read(fd, buf, n);
        if (got >= 0)
            return (size_t)got;
        if (errno != EINTR) {
            *errP = errno;
            return 0;
        }
    }
}

long long
plat_bytesleft(FILE *f) {
    struct stat st;
    const int fd = fileno(f);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const long long at = (long long)lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    return (long long)st.st_size - at;
}

bool
plat_isseekable(FILE *f) {
    struct stat st;
    const int fd = fileno(f);
    return fd < 0 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

bool
plat_seekby(FILE *f, long long delta) {
    const int fd = fileno(f);
    if (fd < 0)
        return fseeko(f, (off_t)delta, SEEK_CUR) == 0;
    return lseek(fd, (off_t)delta, SEEK_CUR) >= 0;
}

bool
plat_inputwaiting(FILE *f) {
    int n = 0;
    const int fd = fileno(f);
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

#if defined(__EMSCRIPTEN__)
/* Under node the runtime calls every standard stream a terminal: node
 * itself knows. */
EM_JS(int, nodeIsTerminal, (int fd), {
    try {
        return require('tty').isatty(fd) ? 1 : 0;
    } catch (e) {
        return 1;
    }
});
#endif

bool
plat_isterminal(FILE *f) {
#if defined(__EMSCRIPTEN__)
    const int fd = fileno(f);
    if (fd >= 0 && fd <= 2)
        return nodeIsTerminal(fd) != 0;
#endif
    return isatty(fileno(f)) != 0;
}

const char *
plat_endofinputkeys(void) {
    return "Ctrl-D";
}

/* ---- output files ------------------------------------------------------ */

namespace {

void
infoOf(const struct stat &st, PlatFileInfo *info) {
    info->exists = true;
    info->isDirectory = S_ISDIR(st.st_mode);
    info->isRegular = S_ISREG(st.st_mode);
    info->mode = (unsigned)(st.st_mode & 07777);
    info->uid = (long)st.st_uid;
    info->gid = (long)st.st_gid;
}

} // namespace

int
plat_stat(const char *path, PlatFileInfo *info) {
    *info = PlatFileInfo{};
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? 0 : errno;
    infoOf(st, info);
    return 0;
}

namespace {

/* Whether a link owned by `owner` in the folder `dir` may be followed, as
 * protected_symlinks rules: anywhere but in a world-writable sticky
 * folder, and there when the caller or the folder's owner owns it. */
bool
mayFollow(const std::string &dir, uid_t owner) {
    struct stat d;
    if (stat(dir.c_str(), &d) != 0)
        return true; /* the name cannot be created there either */
    const bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
    return !shared || owner == geteuid() || owner == d.st_uid;
}

} // namespace

int
plat_followlinks(const char *name, std::string *target, std::string *refused, PlatFileInfo *info,
                 bool *knownP) {
    std::string path = name;
    *knownP = false;
    /* as many as the kernel follows before it says ELOOP */
    for (int depth = 0;; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            /* no such file: what plat_stat would say of it */
            if (errno == ENOENT) {
                *info = PlatFileInfo{};
                *knownP = true;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            /* not a link: what stat would say, told by lstat */
            *info = PlatFileInfo{};
            infoOf(st, info);
            *knownP = true;
            break;
        }
        if (depth == 40)
            return ELOOP;
        if (!mayFollow(plat_dirof(path), st.st_uid)) {
            *refused = path;
            return EACCES;
        }
        std::string link((size_t)st.st_size + 1 > 4096 ? (size_t)st.st_size + 1 : 4096, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        if (n < 0 || (size_t)n >= link.size())
            break;
        link.resize((size_t)n);
        path = link[0] == '/' ? link : plat_dirof(path) + "/" + link;
    }
    *target = path;
    return 0;
}

bool
plat_sameinput(const char *a, const char *b) {
    const bool stdinA = strcmp(a, "-") == 0, stdinB = strcmp(b, "-") == 0;
    if (stdinA && stdinB)
        return true;
    struct stat sa, sb;
    if ((stdinA ? fstat(STDIN_FILENO, &sa) : stat(a, &sa)) != 0 ||
        (stdinB ? fstat(STDIN_FILENO, &sb) : stat(b, &sb)) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int
plat_badnamechar(const std::string &base) {
    (void)base; /* every byte but '/' and NUL, which no argument holds */
    return 0;
}

bool
plat_isstdoutname(const char *name) {
    return strcmp(name, "/dev/stdout") == 0 || strcmp(name, "/dev/fd/1") == 0 ||
           strcmp(name, "/proc/self/fd/1") == 0;
}

void
plat_fixstdfds(void) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        /* the lowest free descriptor: this one, as the lower ones are open */
        const int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

int
plat_opendir(const std::string &path, PlatDir *dir) {
    dir->path = path;
    dir->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir->fd < 0)
        return errno;
    /* (a statfs: asked once for all the files made in it) */
    dir->nameMax = fpathconf(dir->fd, _PC_NAME_MAX);
    return 0;
}

void
plat_closedir(PlatDir *dir) {
    if (dir->fd >= 0)
        close(dir->fd);
    dir->fd = -1;
}

int
plat_mayreplace(const PlatDir *dir, const std::string &base, const PlatFileInfo *old) {
    const long nameMax = dir->nameMax;
    if (nameMax > 0 && base.size() > (size_t)nameMax)
        return ENAMETOOLONG;
    if (!old->exists)
        return 0;
    /* a redirect opens the file for writing: so must this user be able to */
    if (faccessat(dir->fd, base.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : EACCES;
    struct stat ds;
    const uid_t me = geteuid();
    if (fstat(dir->fd, &ds) == 0 && (ds.st_mode & S_ISVTX) && me != 0 && me != (uid_t)old->uid &&
        me != ds.st_uid)
        return EPERM; /* the sticky rule: only the owner may replace it */
    return 0;
}

namespace {

#if defined(__linux__)
/* The extended attributes, and with them the access ACL
 * (system.posix_acl_access), which also sets the group bits from its mask
 * as the old file had them. */
void
keepExtendedAttributes(int fd, const char *oldPath, void (*lost)(const char *attribute, int err)) {
    ssize_t n = listxattr(oldPath, NULL, 0);
    if (n <= 0)
        return;
    std::vector<char> names((size_t)n + 1);
    n = listxattr(oldPath, names.data(), names.size());
    if (n <= 0)
        return;
    std::vector<char> value;
    for (const char *a = names.data(); a < names.data() + n; a += strlen(a) + 1) {
        ssize_t len = getxattr(oldPath, a, NULL, 0);
        if (len >= 0) {
            value.resize((size_t)len + 1);
            len = getxattr(oldPath, a, value.data(), value.size());
        }
        if (len < 0) {
            lost(a, errno);
            continue;
        }
        /* one the new file has already (a security label the system gave
         * it) is not set again, so a refusal to set it is no loss */
        std::vector<char> now((size_t)len + 1);
        if (fgetxattr(fd, a, now.data(), now.size()) == len &&
            memcmp(now.data(), value.data(), (size_t)len) == 0)
            continue;
        if (fsetxattr(fd, a, value.data(), (size_t)len, 0) != 0)
            lost(a, errno);
    }
}
#endif

} // namespace

int
plat_keepattributes(int fd, const char *oldPath, const PlatFileInfo *old,
                    void (*lost)(const char *attribute, int err)) {
    if (fchown(fd, (uid_t)old->uid, (gid_t)old->gid) != 0) {
        /* another user's file, or a group this user is not in: the new
         * file stays this user's, as far as the system allows */
        if (fchown(fd, (uid_t)-1, (gid_t)old->gid) != 0) {
        }
    }
    if (fchmod(fd, (mode_t)old->mode) != 0)
        return errno;
#if defined(__linux__)
    keepExtendedAttributes(fd, oldPath, lost);
#else
    (void)oldPath;
    (void)lost;
#endif
    return 0;
}

int
plat_openinplace(const char *path, int *errP) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        *errP = errno;
    return fd;
}

FILE *
plat_fdopen(int fd) {
    return fdopen(fd, "wb");
}

void
plat_closefd(int fd) {
    close(fd);
}

int
plat_syncfile(FILE *f) {
    return fsync(fileno(f)) == 0 ? 0 : errno;
}

int
plat_dupfd(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void
plat_startwriteback(int fd) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

int
plat_syncfd(int fd) {
#if defined(__APPLE__)
    return fsync(fd) == 0 ? 0 : errno;
#else
    return fdatasync(fd) == 0 ? 0 : errno;
#endif
}

namespace {

/* The thread of syncs and its tickets: one queued is SYNC_QUEUED until
 * the thread takes it, SYNC_DONE with its result once synced, free again
 * once waited for.  The oldest queued is taken first.  The lock and the
 * conditions are static and never destroyed, so that exit() may come
 * while the thread waits. */
enum { SYNC_FREE, SYNC_QUEUED, SYNC_RUNNING, SYNC_DONE };
struct SyncJob {
    int fd;
    int state;
    int err;
    unsigned long seq;
    bool begun; /* its writeback started */
};
pthread_mutex_t syncLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t syncQueued = PTHREAD_COND_INITIALIZER;
pthread_cond_t syncDone = PTHREAD_COND_INITIALIZER;
SyncJob syncJobs[PLAT_SYNC_TICKETS];
unsigned long syncSeq;
bool syncStarted, syncUnavailable;

void *
syncThread(void *) {
    pthread_mutex_lock(&syncLock);
    for (;;) {
        /* Every file queued has its writeback started before the oldest
         * is synced: the first sync's journal commit then covers them
         * all, and the syncs after it find their data written. */
        int begin[PLAT_SYNC_TICKETS], begins = 0;
        for (int i = 0; i < PLAT_SYNC_TICKETS; ++i)
            if (syncJobs[i].state == SYNC_QUEUED && !syncJobs[i].begun) {
                syncJobs[i].begun = true;
                begin[begins++] = syncJobs[i].fd;
            }
        if (begins > 0) {
            pthread_mutex_unlock(&syncLock);
            for (int i = 0; i < begins; ++i)
                plat_startwriteback(begin[i]);
            pthread_mutex_lock(&syncLock);
        }
        int next = -1;
        for (int i = 0; i < PLAT_SYNC_TICKETS; ++i)
            if (syncJobs[i].state == SYNC_QUEUED &&
                (next < 0 || syncJobs[i].seq < syncJobs[next].seq))
                next = i;
        if (next < 0) {
            pthread_cond_wait(&syncQueued, &syncLock);
            continue;
        }
        syncJobs[next].state = SYNC_RUNNING;
        const int fd = syncJobs[next].fd;
        pthread_mutex_unlock(&syncLock);
        const int err = plat_syncfd(fd);
        pthread_mutex_lock(&syncLock);
        syncJobs[next].err = err;
        syncJobs[next].state = SYNC_DONE;
        pthread_cond_broadcast(&syncDone);
    }
    return NULL;
}

/* The thread, started once; with every signal blocked, so that a signal
 * is the main thread's to handle. */
bool
syncThreadUp(void) {
    if (syncStarted || syncUnavailable)
        return syncStarted;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_t thread;
    syncStarted = pthread_attr_init(&attr) == 0 &&
                  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attr, syncThread, NULL) == 0;
    syncUnavailable = !syncStarted;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return syncStarted;
}

} // namespace

void
plat_queuesyncs(const int *fds, int n, int *tickets) {
    pthread_mutex_lock(&syncLock);
    const bool up = syncThreadUp();
    int free = 0;
    for (int k = 0; k < n; ++k) {
        tickets[k] = -1;
        while (up && free < PLAT_SYNC_TICKETS && syncJobs[free].state != SYNC_FREE)
            ++free;
        if (!up || free == PLAT_SYNC_TICKETS)
            continue;
        SyncJob *job = &syncJobs[free];
        job->fd = fds[k];
        job->err = 0;
        job->seq = syncSeq++;
        job->begun = false;
        job->state = SYNC_QUEUED;
        tickets[k] = free;
    }
    pthread_cond_signal(&syncQueued);
    pthread_mutex_unlock(&syncLock);
}

int
plat_waitsync(int ticket) {
    if (ticket < 0 || ticket >= PLAT_SYNC_TICKETS)
        return EINVAL;
    pthread_mutex_lock(&syncLock);
    while (syncJobs[ticket].state == SYNC_QUEUED || syncJobs[ticket].state == SYNC_RUNNING)
        pthread_cond_wait(&syncDone, &syncLock);
    const int err = syncJobs[ticket].state == SYNC_DONE ? syncJobs[ticket].err : EINVAL;
    syncJobs[ticket].state = SYNC_FREE;
    pthread_mutex_unlock(&syncLock);
    return err;
}

int
plat_replace(const PlatDir *dir, const char *from, const char *to) {
    return renameat(dir->fd, from, dir->fd, to) == 0 ? 0 : errno;
}

int
plat_copyover(const PlatDir *dir, const char *from, const char *to) {
    const int in = openat(dir->fd, from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = openat(dir->fd, to, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        close(in);
        return err;
    }
    int err = 0;
    static char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        if (err)
            break;
    }
    if (!err && fsync(out) != 0 && errno != EINVAL)
        err = errno;
    if (close(out) != 0 && !err)
        err = errno;
    close(in);
    if (!err)
        unlinkat(dir->fd, from, 0);
    return err;
}

void
plat_unlinkat(const PlatDir *dir, const char *name) {
    unlinkat(dir->fd, name, 0); /* async-signal-safe */
}

void
plat_syncdir(const PlatDir *dir) {
    fsync(dir->fd); /* some file systems refuse to sync a directory */
}

void
plat_catchfatalsignals(void (*handler)(int)) {
    /* Every signal whose default action ends the process, but the faults
     * of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
     * SIGSYS, SIGABRT), whose default action must show them as they are. */
    std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                             SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
#if defined(SIGPOLL)
    sigs.push_back(SIGPOLL);
#endif
#if defined(SIGPWR)
    sigs.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    sigs.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigs.push_back(s);
#endif
    for (int s : sigs) {
        struct sigaction old;
        /* one the caller ignored (nohup, a script's background job) stays
         * ignored, as it would without --output */
        if (sigaction(s, NULL, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, NULL);
    }
}
