/* The operating system's side of the library: POSIX and Windows. */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

/* ---- the process ------------------------------------------------------- */

const char *
plat_programname(const char *argv0) {
    const char *slash = strrchr(argv0, '/');
#if defined(_WIN32)
    const char *bslash = strrchr(argv0, '\\');
    if (!slash || (bslash && bslash > slash))
        slash = bslash;
#endif
    const char *name = slash ? slash + 1 : argv0;
#if defined(_WIN32)
    /* "bmpwright.exe" speaks as "bmpwright", as on other systems */
    static char bare[256];
    snprintf(bare, sizeof(bare), "%s", name);
    const size_t n = strlen(bare);
    if (n > 4 && _stricmp(bare + n - 4, ".exe") == 0) {
        bare[n - 4] = '\0';
        name = bare;
    }
#endif
    return name;
}

/* ---- memory ------------------------------------------------------------ */

namespace {

uint64_t
physicalMemory(void) {
#if defined(_WIN32)
    MEMORYSTATUSEX ms;
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? (uint64_t)ms.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize : 0;
#endif
}

uint64_t
processLimit(void) {
#if defined(_WIN32)
    return 0;
#else
    uint64_t lowest = 0;
    const int which[] = {RLIMIT_AS, RLIMIT_DATA};
    for (int w : which) {
        struct rlimit rl;
        if (getrlimit(w, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
            (lowest == 0 || (uint64_t)rl.rlim_cur < lowest))
            lowest = (uint64_t)rl.rlim_cur;
    }
    return lowest;
#endif
}

} // namespace

uint64_t
plat_memorylimit(PlatLimitSource *sourceP) {
    const uint64_t phys = physicalMemory(), proc = processLimit();
    PlatLimitSource source = PLAT_LIMIT_NONE;
    uint64_t limit = 0;
    if (proc && (phys == 0 || proc < phys)) {
        limit = proc;
        source = PLAT_LIMIT_PROCESS;
    } else if (phys) {
        limit = phys;
        source = PLAT_LIMIT_PHYSICAL;
    }
    if (sourceP)
        *sourceP = source;
    return limit;
}

void
plat_advisehuge(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(BMPWRIGHT_NO_HUGEPAGE)
    /* The image is the program's one big structure: huge pages cut the
     * page faults of filling it by a factor of 512. */
    const uintptr_t page = 2u << 20;
    uintptr_t start = ((uintptr_t)p + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end > start)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

/* ---- input files ------------------------------------------------------- */

long long
plat_bytesleft(FILE *f) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    const long long at = (long long)_ftelli64(f);
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    /* ftello is where fread has got to */
    const long long at = (long long)ftello(f);
#endif
    if (at < 0)
        return -1;
    return (long long)st.st_size - at;
}

/* ---- output files ------------------------------------------------------ */

int
plat_stat(const char *path, PlatFileInfo *info) {
    struct stat st;
    *info = PlatFileInfo{};
    if (stat(path, &st) != 0)
        return errno == ENOENT ? 0 : errno;
    info->exists = true;
    info->isDirectory = (st.st_mode & S_IFMT) == S_IFDIR;
    info->mode = (unsigned)(st.st_mode & 07777);
    info->uid = (long)st.st_uid;
    info->gid = (long)st.st_gid;
    return 0;
}

std::string
plat_dirof(const std::string &path) {
#if defined(_WIN32)
    const size_t at = path.find_last_of("/\\:");
#else
    const size_t at = path.find_last_of('/');
#endif
    if (at == std::string::npos)
        return ".";
    if (at == 0)
        return path.substr(0, 1);
#if defined(_WIN32)
    if (path[at] == ':')
        return path.substr(0, at + 1);
#endif
    return path.substr(0, at);
}

std::string
plat_followlinks(const char *name) {
    std::string path = name;
#if !defined(_WIN32)
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::string link((size_t)st.st_size + 1 > 4096 ? (size_t)st.st_size + 1 : 4096, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        if (n < 0 || (size_t)n >= link.size())
            break;
        link.resize((size_t)n);
        path = link[0] == '/' ? link : plat_dirof(path) + "/" + link;
    }
#endif
    return path;
}

int
plat_createtemp(const std::string &dir, char *name, size_t cap, int *errP) {
    const std::string pattern = dir + "/.bmpwright-XXXXXX";
    if (pattern.size() >= cap) {
        *errP = ENAMETOOLONG;
        return -2;
    }
    int fd = -1;
#if defined(_WIN32)
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        memcpy(name, pattern.c_str(), pattern.size() + 1);
        if (_mktemp_s(name, pattern.size() + 1) != 0)
            break;
        if (_sopen_s(&fd, name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                     _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0 && errno != EEXIST)
            break;
    }
#else
    memcpy(name, pattern.c_str(), pattern.size() + 1);
    fd = mkstemp(name);   /* O_EXCL, mode 0600, a random name */
#endif
    if (fd < 0)
        *errP = errno;
    return fd;
}

int
plat_setnewmode(int fd, const PlatFileInfo *old) {
#if defined(_WIN32)
    (void)fd;
    (void)old;
    return 0;
#else
    mode_t mode;
    if (old->exists) {
        mode = (mode_t)old->mode;
        if (fchown(fd, (uid_t)old->uid, (gid_t)old->gid) != 0) {
            /* only the owner's own group may be kept by others: fine */
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
#endif
}

FILE *
plat_fdopen(int fd) {
#if defined(_WIN32)
    return _fdopen(fd, "wb");
#else
    return fdopen(fd, "wb");
#endif
}

void
plat_closefd(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
}

int
plat_syncfile(FILE *f) {
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0 ? 0 : errno;
#else
    return fsync(fileno(f)) == 0 ? 0 : errno;
#endif
}

int
plat_rename(const char *from, const char *to) {
#if defined(_WIN32)
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
#else
    return rename(from, to) == 0 ? 0 : errno;
#endif
}

void
plat_unlink(const char *path) {
#if defined(_WIN32)
    _unlink(path);
#else
    unlink(path);   /* async-signal-safe */
#endif
}

void
plat_syncdir(const char *dir) {
#if defined(_WIN32)
    (void)dir;   /* MOVEFILE_WRITE_THROUGH has done it */
#else
    const int d = open(dir, O_RDONLY);
    if (d >= 0) {
        fsync(d);   /* some file systems refuse to sync a directory */
        close(d);
    }
#endif
}

void
plat_catchfatalsignals(void (*handler)(int)) {
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
#if !defined(_WIN32)
    signal(SIGHUP, handler);
#endif
}

void
plat_resignal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}
