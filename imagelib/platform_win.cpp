/* The operating system's side of the library on Windows.
 *
 * Names are UTF-8 inside the program (winstart.cpp hands main the wide
 * arguments so); every file is opened, created, renamed and removed with
 * the wide calls, past the old 260-character limit in the \\?\ form, and
 * messages go to a console as UTF-16.
 *
 * What Windows has no notion of, these functions answer as having none:
 * no memory cgroups and no address-space limit of the process's own (the
 * memory limit is the physical memory), no page advice for the pixel block,
 * no names that stand for standard output (NUL and the other devices are
 * written in place as devices), no descriptors for directories (a folder
 * is its path), no sticky bit and no owner, group, ACL or extended
 * attributes to keep (the new file gets the folder's inherited ones), no
 * bind mounts (a rename is refused only for its own reasons, and no copy
 * in place follows), and of the fatal signals only SIGINT and SIGTERM.
 * A descriptor closed at start-up is the runtime's concern.
 *
 * State: the program name without ".exe".
 */
#define _CRT_RAND_S /* rand_s: the system's random source */
#include "imagelib/platform.h"
#include "imagelib/platform_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <string>

/* ---- names on Windows --------------------------------------------------- */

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
    if (full.compare(0, 2, L"\\\\") == 0) /* \\server\share */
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
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE: return EIO;
    default: return EPERM; /* refused, for a reason this list does not know */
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

/* ---- what the portable part asks -------------------------------------- */

uint64_t
sys_physicalmemory(void) {
    MEMORYSTATUSEX ms;
    ms.dwLength = sizeof ms;
    return GlobalMemoryStatusEx(&ms) ? (uint64_t)ms.ullTotalPhys : 0;
}

uint64_t
sys_processlimit(void) {
    return 0;
}

bool
sys_hascgroups(void) {
    return false;
}

size_t
sys_lastseparator(const std::string &path) {
    return path.find_last_of("/\\:"); /* either slash, or a drive's colon */
}

bool
sys_randombytes(unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i += 4) {
        unsigned int v;
        if (rand_s(&v) != 0)
            return false;
        for (size_t k = 0; k < 4 && i + k < n; ++k)
            p[i + k] = (unsigned char)(v >> (8 * k));
    }
    return true;
}

namespace {

std::string
inDir(const PlatDir *dir, const char *name) {
    return dir->path + "\\" + name;
}

} // namespace

int
sys_createexclusive(const PlatDir *dir, const char *name, unsigned mode, int *errP) {
    (void)mode;
    int fd = -1;
    if (_wsopen_s(&fd, widen(inDir(dir, name).c_str()).c_str(),
                  _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) == 0)
        return fd;
    *errP = errno;
    return -1;
}

/* ---- the process ------------------------------------------------------- */

const char *
plat_programname(const char *argv0) {
    const char *slash = strrchr(argv0, '/');
    const char *bslash = strrchr(argv0, '\\');
    if (!slash || (bslash && bslash > slash))
        slash = bslash;
    const char *name = slash ? slash + 1 : argv0;
    /* "bmpwright.exe" speaks as "bmpwright", as on other systems */
    static char bare[256];
    snprintf(bare, sizeof(bare), "%s", name);
    const size_t n = strlen(bare);
    if (n > 4 && _stricmp(bare + n - 4, ".exe") == 0) {
        bare[n - 4] = '\0';
        name = bare;
    }
    return name;
}

void
plat_writemessage(FILE *stream, const char *text) {
    DWORD mode;
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(stream));
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        const std::wstring w = toWide(text);
        fflush(stream);
        DWORD done;
        if (WriteConsoleW(h, w.c_str(), (DWORD)w.size(), &done, NULL))
            return;
    }
    fputs(text, stream);
}

/* ---- memory ------------------------------------------------------------ */

void
plat_advisepixels(void *p, size_t bytes) {
    (void)p;
    (void)bytes;
}

void
plat_advisehuge(void *p, size_t bytes) {
    (void)p;
    (void)bytes;
}

/* ---- input files ------------------------------------------------------- */

FILE *
plat_fopenread(const char *name) {
    return _wfopen(widen(name).c_str(), L"rb");
}

/* stdio's fread: a pipe's image is taken when the pipe has given a whole
 * buffer or has ended. */
size_t
plat_readsome(FILE *f, void *buf, size_t n, int *errP) {
    *errP = 0;
    const size_t got = fread(buf, 1, n, f);
    if (got == 0 && ferror(f))
        *errP = errno ? errno : EIO;
    return got;
}

long long
plat_bytesleft(FILE *f) {
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    const long long at = (long long)_ftelli64(f);
    if (at < 0)
        return -1;
    return (long long)st.st_size - at;
}

bool
plat_isseekable(FILE *f) {
    struct _stat64 st;
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool
plat_seekby(FILE *f, long long delta) {
    return _fseeki64(f, delta, SEEK_CUR) == 0;
}

bool
plat_inputwaiting(FILE *f) {
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    DWORD avail = 0;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE &&
           PeekNamedPipe(h, NULL, 0, NULL, &avail, NULL) && avail > 0;
}

bool
plat_isterminal(FILE *f) {
    /* _isatty says yes to every character device, NUL among them */
    DWORD mode;
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

const char *
plat_endofinputkeys(void) {
    return "Ctrl-Z and Enter";
}

/* ---- output files ------------------------------------------------------ */

int
plat_stat(const char *path, PlatFileInfo *info) {
    *info = PlatFileInfo{};
    if (isDeviceName(plat_baseof(path))) {
        info->exists = true; /* NUL and the like: a device, not a file */
        return 0;
    }
    struct _stat64 st;
    if (_wstat64(widen(path).c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    info->exists = true;
    info->isDirectory = (st.st_mode & S_IFMT) == S_IFDIR;
    info->isRegular = (st.st_mode & S_IFMT) == S_IFREG;
    info->mode = (unsigned)(st.st_mode & 07777);
    info->uid = (long)st.st_uid;
    info->gid = (long)st.st_gid;
    return 0;
}

int
plat_followlinks(const char *name, std::string *target, std::string *refused, PlatFileInfo *info,
                 bool *knownP) {
    (void)refused;
    (void)info;
    *knownP = false;
    *target = name; /* links are followed by the system's own calls */
    return 0;
}

bool
plat_sameinput(const char *a, const char *b) {
    /* no inodes: standard input twice, or one name twice */
    return strcmp(a, b) == 0;
}

int
plat_badnamechar(const std::string &base) {
    for (const char ch : base) {
        const unsigned char c = (unsigned char)ch;
        if (c < 32 || strchr("<>:\"|?*", c))
            return c;
    }
    return 0;
}

bool
plat_isstdoutname(const char *name) {
    (void)name;
    return false;
}

void
plat_fixstdfds(void) {}

int
plat_opendir(const std::string &path, PlatDir *dir) {
    dir->path = path;
    dir->fd = -1;
    struct _stat64 st;
    if (_wstat64(widen(path.c_str()).c_str(), &st) != 0)
        return errno;
    return (st.st_mode & S_IFMT) == S_IFDIR ? 0 : ENOTDIR;
}

void
plat_closedir(PlatDir *dir) {
    dir->fd = -1;
}

int
plat_mayreplace(const PlatDir *dir, const std::string &base, const PlatFileInfo *old) {
    (void)dir;
    (void)base;
    (void)old;
    return 0;
}

int
plat_keepattributes(int fd, const char *oldPath, const PlatFileInfo *old,
                    void (*lost)(const char *attribute, int err)) {
    (void)fd;
    (void)oldPath;
    (void)old;
    (void)lost;
    return 0;
}

int
plat_openinplace(const char *path, int *errP) {
    const int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        *errP = errno;
    return fd;
}

FILE *
plat_fdopen(int fd) {
    return _fdopen(fd, "wb");
}

void
plat_closefd(int fd) {
    _close(fd);
}

int
plat_syncfile(FILE *f) {
    return _commit(_fileno(f)) == 0 ? 0 : errno;
}

int
plat_dupfd(int fd) {
    return _dup(fd);
}

void
plat_startwriteback(int fd) {
    (void)fd;
}

int
plat_syncfd(int fd) {
    return _commit(fd) == 0 ? 0 : errno;
}

/* No thread of syncs here: each file is synced by its caller. */
void
plat_queuesyncs(const int *fds, int n, int *tickets) {
    (void)fds;
    for (int k = 0; k < n; ++k)
        tickets[k] = -1;
}

int
plat_waitsync(int ticket) {
    (void)ticket;
    return EINVAL;
}

int
plat_replace(const PlatDir *dir, const char *from, const char *to) {
    if (MoveFileExW(widen(inDir(dir, from).c_str()).c_str(), widen(inDir(dir, to).c_str()).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return errnoOf(GetLastError());
}

int
plat_copyover(const PlatDir *dir, const char *from, const char *to) {
    (void)dir;
    (void)from;
    (void)to;
    return EBUSY;
}

void
plat_unlinkat(const PlatDir *dir, const char *name) {
    /* not safe in a signal handler; Windows runs its handlers on a thread
     * of their own, where it is */
    _wunlink(widen(inDir(dir, name).c_str()).c_str());
}

void
plat_syncdir(const PlatDir *dir) {
    (void)dir; /* MOVEFILE_WRITE_THROUGH has done it */
}

void
plat_catchfatalsignals(void (*handler)(int)) {
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
}
