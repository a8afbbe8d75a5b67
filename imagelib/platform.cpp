/* The operating system's side of the library: POSIX and Windows. */
#if defined(_WIN32)
#define _CRT_RAND_S   /* rand_s: the system's random source */
#endif
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/xattr.h>
#endif

/* ---- names on Windows --------------------------------------------------- */

#if defined(_WIN32)
namespace {

/* UTF-8 text as UTF-16. */
std::wstring
toWide(const char *text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    std::wstring w(n > 0 ? (size_t)n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
}

/* A UTF-8 name as the UTF-16 one Windows holds; a long one (past the old
 * 260-character limit) made absolute in the \\?\ form, which has none. */
std::wstring
widen(const char *name) {
    std::wstring w = toWide(name);
    if (w.size() < 240 || w.compare(0, 4, L"\\\\?\\") == 0)
        return w;
    const DWORD len = GetFullPathNameW(w.c_str(), 0, NULL, NULL);
    if (len == 0)
        return w;
    std::wstring full(len, L'\0');
    full.resize(GetFullPathNameW(w.c_str(), len, &full[0], NULL));
    if (full.compare(0, 2, L"\\\\") == 0)   /* \\server\share */
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

/* The reason of a failed Windows call as an errno value. */
int
errnoOf(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
        return EIO;
    default:
        return EPERM;   /* refused, for a reason this list does not know */
    }
}

/* CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without an extension: the
 * devices every Windows directory seems to hold. */
bool
isDeviceName(const std::string &base) {
    std::string stem = base.substr(0, base.find('.'));
    while (!stem.empty() && (stem.back() == ' '))
        stem.pop_back();
    for (char &c : stem)
        c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

} // namespace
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

void
plat_writemessage(FILE *stream, const char *text) {
#if defined(_WIN32)
    DWORD mode;
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(stream));
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        const std::wstring w = toWide(text);
        fflush(stream);
        DWORD done;
        if (WriteConsoleW(h, w.c_str(), (DWORD)w.size(), &done, NULL))
            return;
    }
#endif
    fputs(text, stream);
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

/* A small text file whole (a /proc or cgroup file); false when it cannot
 * be read. */
bool
readSmallFile(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text->size() < (1u << 20))
        text->append(buf, n);
    fclose(f);
    return true;
}

/* mountinfo writes blanks and backslashes in paths as octal escapes. */
std::string
unescapeMountPath(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += (char)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string>
splitOn(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t next = s.find(sep, at);
        parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

/* The lowest limit in `file` of the cgroup folder `dir` and of those above
 * it, up to `top` (the hierarchy's mount point); 0 for none. */
uint64_t
lowestCgroupLimit(std::string dir, const std::string &top, const char *file) {
    uint64_t lowest = 0;
    for (;;) {
        std::string text;
        if (readSmallFile(dir + "/" + file, &text)) {
            char *end = NULL;
            const unsigned long long v = strtoull(text.c_str(), &end, 10);
            /* "max" (v2) reads as no number; v1 says "unlimited" with the
             * largest page-aligned count, near 2^63 */
            if (end != text.c_str() && v > 0 && v < (1ull << 62) &&
                (lowest == 0 || v < lowest))
                lowest = (uint64_t)v;
        }
        if (dir.size() <= top.size())
            return lowest;
        dir = dir.substr(0, dir.find_last_of('/'));
        if (dir.size() < top.size())
            dir = top;
    }
}

} // namespace

uint64_t
plat_cgroupmemorylimit(const char *root) {
    std::string groups, mounts;
    if (!readSmallFile(std::string(root) + "/proc/self/cgroup", &groups) ||
        !readSmallFile(std::string(root) + "/proc/self/mountinfo", &mounts))
        return 0;
    /* "0::/path" is the v2 hierarchy; "N:a,memory,b:/path" a v1 one */
    std::string v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    for (const std::string &line : splitOn(groups, '\n')) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            v2Path = line.substr(b + 1);
            haveV2 = true;
        }
        for (const std::string &c : splitOn(controllers, ','))
            if (c == "memory") {
                v1Path = line.substr(b + 1);
                haveV1 = true;
            }
    }
    uint64_t lowest = 0;
    for (const std::string &line : splitOn(mounts, '\n')) {
        /* ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER */
        const std::vector<std::string> f = splitOn(line, ' ');
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 3 >= f.size())
            continue;
        const std::string &type = f[dash + 1];
        const char *file = NULL;
        const std::string *path = NULL;
        if (type == "cgroup2" && haveV2) {
            file = "memory.max";
            path = &v2Path;
        } else if (type == "cgroup" && haveV1) {
            bool memory = false;
            for (const std::string &o : splitOn(f[dash + 3], ','))
                memory |= o == "memory";
            if (!memory)
                continue;
            file = "memory.limit_in_bytes";
            path = &v1Path;
        } else {
            continue;
        }
        /* the mount shows the hierarchy from ROOT on (a container sees
         * its own cgroup as /) */
        const std::string mountRoot = unescapeMountPath(f[3]);
        std::string rel = *path;
        if (mountRoot != "/") {
            /* a path outside the mount's root: the mount is a view of the
             * process's own cgroup from a namespace, and its top is it */
            rel = rel.compare(0, mountRoot.size(), mountRoot) == 0
                ? rel.substr(mountRoot.size()) : std::string();
        }
        if (rel == "/")
            rel.clear();
        const std::string top = std::string(root) + unescapeMountPath(f[4]);
        const uint64_t v = lowestCgroupLimit(top + rel, top, file);
        if (v && (lowest == 0 || v < lowest))
            lowest = v;
    }
    return lowest;
}

uint64_t
plat_memorylimit(PlatLimitSource *sourceP) {
    const uint64_t phys = physicalMemory(), proc = processLimit();
#if defined(__linux__)
    const uint64_t group = plat_cgroupmemorylimit("");
#else
    const uint64_t group = 0;
#endif
    PlatLimitSource source = PLAT_LIMIT_NONE;
    uint64_t limit = 0;
    const struct { uint64_t v; PlatLimitSource s; } each[] = {
        {phys, PLAT_LIMIT_PHYSICAL}, {proc, PLAT_LIMIT_PROCESS}, {group, PLAT_LIMIT_CGROUP}};
    for (const auto &e : each)
        if (e.v && (limit == 0 || e.v < limit)) {
            limit = e.v;
            source = e.s;
        }
    if (sourceP)
        *sourceP = source;
    return limit;
}

/* The page policy for the pixel block, the program's one big structure.
 * Measured on this project's virtual machines (median / slowest of 15 to
 * 30 runs pinned; "after a peer": GraphicsMagick on the same image right
 * before each run; see the README for the whole table):
 *
 *   huge-page advice alone    24 MP quiet 0.16-0.20 s / 2.2-3.3x, after
 *                             a peer 0.34-0.37 s, 900 MP 7.9-17.4 s
 *   4 KiB pages, populated    24 MP quiet 0.31-0.37 s / 1.1-1.3x, after
 *   at once                   a peer 0.32-0.36 s, 900 MP 9.7-12.3 s
 *   huge pages, populated     24 MP quiet 0.17-0.22 s / 1.1-3.4x, after
 *   at once                   a peer 0.25-0.29 s, 900 MP 10.3-17.5 s
 *
 * Huge pages halve an image's time; what makes them stall is memory that
 * another process freed and the machine handed back to its host, which
 * each 2 MiB fault then waits for; populating the block in one call
 * (MADV_POPULATE_WRITE, Linux 5.14) takes that wait in one go and makes
 * the run after a peer the fastest of all.  The stall grows with the
 * block: beyond HUGE_LIMIT the block is populated with 4 KiB pages, whose
 * time does not depend on what ran before. */
namespace {

const size_t HUGE_LIMIT = (size_t)2 << 30;

} // namespace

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

/* ---- input files ------------------------------------------------------- */

FILE *
plat_fopenread(const char *name) {
#if defined(_WIN32)
    return _wfopen(widen(name).c_str(), L"rb");
#else
    return fopen(name, "rb");
#endif
}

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

bool
plat_isseekable(FILE *f) {
#if defined(_WIN32)
    struct _stat64 st;
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    const int fd = fileno(f);
    return fd < 0 || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
#endif
}

bool
plat_seekby(FILE *f, long long delta) {
#if defined(_WIN32)
    return _fseeki64(f, delta, SEEK_CUR) == 0;
#else
    return fseeko(f, (off_t)delta, SEEK_CUR) == 0;
#endif
}

bool
plat_inputwaiting(FILE *f) {
#if defined(_WIN32)
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    DWORD avail = 0;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE &&
           PeekNamedPipe(h, NULL, 0, NULL, &avail, NULL) && avail > 0;
#else
    int n = 0;
    const int fd = fileno(f);
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0;
#endif
}

bool
plat_isterminal(FILE *f) {
#if defined(_WIN32)
    /* _isatty says yes to every character device, NUL among them */
    DWORD mode;
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
#else
    return isatty(fileno(f)) != 0;
#endif
}

const char *
plat_endofinputkeys(void) {
#if defined(_WIN32)
    return "Ctrl-Z and Enter";
#else
    return "Ctrl-D";
#endif
}

/* ---- output files ------------------------------------------------------ */

int
plat_stat(const char *path, PlatFileInfo *info) {
    *info = PlatFileInfo{};
#if defined(_WIN32)
    if (isDeviceName(plat_baseof(path))) {
        info->exists = true;   /* NUL and the like: a device, not a file */
        return 0;
    }
    struct _stat64 st;
    if (_wstat64(widen(path).c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
#else
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? 0 : errno;
#endif
    info->exists = true;
    info->isDirectory = (st.st_mode & S_IFMT) == S_IFDIR;
    info->isRegular = (st.st_mode & S_IFMT) == S_IFREG;
    info->mode = (unsigned)(st.st_mode & 07777);
    info->uid = (long)st.st_uid;
    info->gid = (long)st.st_gid;
    return 0;
}

namespace {

/* Where the last part of a path begins: after its last separator (either
 * slash or a drive's colon on Windows), npos when there is none. */
size_t
lastSeparator(const std::string &path) {
#if defined(_WIN32)
    return path.find_last_of("/\\:");
#else
    return path.find_last_of('/');
#endif
}

} // namespace

std::string
plat_dirof(const std::string &path) {
    const size_t at = lastSeparator(path);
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
plat_baseof(const std::string &path) {
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

int
plat_followlinks(const char *name, std::string *target) {
    std::string path = name;
#if !defined(_WIN32)
    /* as many as the kernel follows before it says ELOOP */
    for (int depth = 0;; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        if (depth == 40)
            return ELOOP;
        std::string link((size_t)st.st_size + 1 > 4096 ? (size_t)st.st_size + 1 : 4096, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        if (n < 0 || (size_t)n >= link.size())
            break;
        link.resize((size_t)n);
        path = link[0] == '/' ? link : plat_dirof(path) + "/" + link;
    }
#endif
    *target = path;
    return 0;
}

int
plat_badnamechar(const std::string &base) {
#if defined(_WIN32)
    for (const char ch : base) {
        const unsigned char c = (unsigned char)ch;
        if (c < 32 || strchr("<>:\"|?*", c))
            return c;
    }
#else
    (void)base;
#endif
    return 0;
}

bool
plat_isstdoutname(const char *name) {
#if defined(_WIN32)
    (void)name;
    return false;
#else
    return strcmp(name, "/dev/stdout") == 0 || strcmp(name, "/dev/fd/1") == 0 ||
           strcmp(name, "/proc/self/fd/1") == 0;
#endif
}

void
plat_fixstdfds(void) {
#if !defined(_WIN32)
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
#endif
}

int
plat_opendir(const std::string &path, PlatDir *dir) {
    dir->path = path;
    dir->fd = -1;
#if defined(_WIN32)
    struct _stat64 st;
    if (_wstat64(widen(path.c_str()).c_str(), &st) != 0)
        return errno;
    return (st.st_mode & S_IFMT) == S_IFDIR ? 0 : ENOTDIR;
#else
    dir->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir->fd >= 0 ? 0 : errno;
#endif
}

void
plat_closedir(PlatDir *dir) {
#if !defined(_WIN32)
    if (dir->fd >= 0)
        close(dir->fd);
#endif
    dir->fd = -1;
}

int
plat_mayreplace(const PlatDir *dir, const std::string &base, const PlatFileInfo *old) {
#if defined(_WIN32)
    (void)dir;
    (void)base;
    (void)old;
    return 0;
#else
    const long nameMax = fpathconf(dir->fd, _PC_NAME_MAX);
    if (nameMax > 0 && base.size() > (size_t)nameMax)
        return ENAMETOOLONG;
    if (!old->exists)
        return 0;
    /* a redirect opens the file for writing: so must this user be able to */
    if (faccessat(dir->fd, base.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : EACCES;
    struct stat ds;
    const uid_t me = geteuid();
    if (fstat(dir->fd, &ds) == 0 && (ds.st_mode & S_ISVTX) && me != 0 &&
        me != (uid_t)old->uid && me != ds.st_uid)
        return EPERM;   /* the sticky rule: only the owner may replace it */
    return 0;
#endif
}

namespace {

/* Bytes from the system's random source; false when there is none. */
bool
randomBytes(unsigned char *p, size_t n) {
#if defined(_WIN32)
    for (size_t i = 0; i < n; i += 4) {
        unsigned int v;
        if (rand_s(&v) != 0)
            return false;
        for (size_t k = 0; k < 4 && i + k < n; ++k)
            p[i + k] = (unsigned char)(v >> (8 * k));
    }
    return true;
#else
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
#endif
}

#if defined(_WIN32)
std::string
inDir(const PlatDir *dir, const char *name) {
    return dir->path + "\\" + name;
}
#endif

} // namespace

int
plat_createtemp(const PlatDir *dir, char *name, size_t cap, unsigned mode, int *errP) {
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t RANDOM = 12;   /* 62^12: about 71 bits */
    const char prefix[] = ".bmpwright-";
    if (sizeof prefix + RANDOM > cap) {
        *errP = ENAMETOOLONG;
        return -1;
    }
    for (int tries = 0; tries < 100; ++tries) {
        unsigned char r[RANDOM];
        if (!randomBytes(r, sizeof r)) {
            *errP = EIO;
            return -1;
        }
        memcpy(name, prefix, sizeof prefix - 1);
        for (size_t i = 0; i < RANDOM; ++i)
            name[sizeof prefix - 1 + i] = letters[r[i] % 62];
        name[sizeof prefix - 1 + RANDOM] = '\0';
#if defined(_WIN32)
        int fd = -1;
        (void)mode;
        if (_wsopen_s(&fd, widen(inDir(dir, name).c_str()).c_str(),
                      _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                      _S_IREAD | _S_IWRITE) == 0)
            return fd;
#else
        const int fd = openat(dir->fd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                              (mode_t)mode);
        if (fd >= 0)
            return fd;
#endif
        if (errno != EEXIST) {
            *errP = errno;
            return -1;
        }
    }
    *errP = EEXIST;
    return -1;
}

int
plat_keepattributes(int fd, const char *oldPath, const PlatFileInfo *old,
                    void (*lost)(const char *attribute, int err)) {
#if defined(_WIN32)
    (void)fd;
    (void)oldPath;
    (void)old;
    (void)lost;
    return 0;
#else
    if (fchown(fd, (uid_t)old->uid, (gid_t)old->gid) != 0) {
        /* another user's file, or a group this user is not in: the new
         * file stays this user's, as far as the system allows */
        if (fchown(fd, (uid_t)-1, (gid_t)old->gid) != 0) {
        }
    }
    if (fchmod(fd, (mode_t)old->mode) != 0)
        return errno;
#if defined(__linux__)
    /* The extended attributes, and with them the access ACL
     * (system.posix_acl_access), which also sets the group bits from its
     * mask as the old file had them. */
    ssize_t n = listxattr(oldPath, NULL, 0);
    if (n <= 0)
        return 0;
    std::vector<char> names((size_t)n + 1);
    n = listxattr(oldPath, names.data(), names.size());
    if (n <= 0)
        return 0;
    std::vector<char> value;
    for (const char *a = names.data(); a < names.data() + n; a += strlen(a) + 1) {
        ssize_t len = getxattr(oldPath, a, NULL, 0);
        if (len < 0) {
            lost(a, errno);
            continue;
        }
        value.resize((size_t)len + 1);
        len = getxattr(oldPath, a, value.data(), value.size());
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
#else
    (void)oldPath;
    (void)lost;
#endif
    return 0;
#endif
}

int
plat_openinplace(const char *path, int *errP) {
#if defined(_WIN32)
    const int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
#else
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        *errP = errno;
    return fd;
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

namespace {

#if !defined(_WIN32)
/* The bind-mount case: `from`'s bytes written over `to`'s, which keeps its
 * identity (and its mount); `from` is removed. */
int
copyOver(const PlatDir *dir, const char *from, const char *to) {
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
#endif

} // namespace

int
plat_replace(const PlatDir *dir, const char *from, const char *to) {
#if defined(_WIN32)
    if (MoveFileExW(widen(inDir(dir, from).c_str()).c_str(),
                    widen(inDir(dir, to).c_str()).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return errnoOf(GetLastError());
#else
    if (renameat(dir->fd, from, dir->fd, to) == 0)
        return 0;
    if (errno == EBUSY)
        return copyOver(dir, from, to);
    return errno;
#endif
}

void
plat_unlinkat(const PlatDir *dir, const char *name) {
#if defined(_WIN32)
    _wunlink(widen(inDir(dir, name).c_str()).c_str());
#else
    unlinkat(dir->fd, name, 0);   /* async-signal-safe */
#endif
}

void
plat_syncdir(const PlatDir *dir) {
#if defined(_WIN32)
    (void)dir;   /* MOVEFILE_WRITE_THROUGH has done it */
#else
    fsync(dir->fd);   /* some file systems refuse to sync a directory */
#endif
}

void
plat_catchfatalsignals(void (*handler)(int)) {
#if defined(_WIN32)
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
#else
    /* Every signal whose default action ends the process, but the faults
     * of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
     * SIGSYS, SIGABRT), whose default action must show them as they are. */
    std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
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
#endif
}

void
plat_resignal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}
