/* Opening and closing streams; little-endian integers; bit counts. */
#include "pm.h"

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
#include <unistd.h>
#endif

#include <string>

/* The one input a converter opens, remembered for messages: the caller's
 * text itself, which lives for the run, so that no name is ever cut. */
static FILE       *namedStream;
static const char *namedName = "input";

/* ---- an output that replaces a file only when complete ---------------- */

namespace {

struct Replacing {
    FILE       *stream;
    const char *name;     /* as the user gave it, for messages */
    std::string target;   /* the file replaced: name, links followed */
    std::string dir;      /* where the temporary file is */
    char        temp[4096 + 32];   /* its name; "" once gone or renamed */
};

Replacing replacing;

/* The directory part of a path, "." when it has none. */
std::string
dirOf(const std::string &path) {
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

/* The file a name stands for: symbolic links followed, a dangling one to
 * the name it points at (so that the link's target is created). */
std::string
followLinks(const char *name) {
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
        path = link[0] == '/' ? link : dirOf(path) + "/" + link;
    }
#endif
    return path;
}

void
removeTemp(void) {
    if (replacing.temp[0]) {
#if defined(_WIN32)
        if (replacing.stream)
            fclose(replacing.stream);
        replacing.stream = NULL;
        _unlink(replacing.temp);
#else
        unlink(replacing.temp);
#endif
        replacing.temp[0] = '\0';
    }
}

/* A signal that ends the run takes the temporary file with it. */
extern "C" void
onFatalSignal(int sig) {
    if (replacing.temp[0]) {
#if defined(_WIN32)
        _unlink(replacing.temp);
#else
        unlink(replacing.temp);   /* async-signal-safe */
#endif
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void
replaceError(const char *what, int err) {
    pm_error("%s: %s: %s", replacing.name, what, strerror(err));
}

void
commitReplacement(void) {
    FILE *f = replacing.stream;
    int err = 0;
    if (fflush(f) != 0 || ferror(f))
        err = errno ? errno : EIO;
#if defined(_WIN32)
    if (!err && _commit(_fileno(f)) != 0)
        err = errno;
#else
    if (!err && fsync(fileno(f)) != 0)
        err = errno;
#endif
    replacing.stream = NULL;
    if (fclose(f) != 0 && !err)
        err = errno ? errno : EIO;
    if (err)
        replaceError("write error", err);
#if defined(_WIN32)
    if (!MoveFileExA(replacing.temp, replacing.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        replaceError("cannot replace the file", GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO);
#else
    if (rename(replacing.temp, replacing.target.c_str()) != 0)
        replaceError("cannot replace the file", errno);
#endif
    replacing.temp[0] = '\0';
#if !defined(_WIN32)
    /* The rename itself must reach the disk too. */
    const int d = open(replacing.dir.c_str(), O_RDONLY);
    if (d >= 0) {
        fsync(d);   /* some file systems refuse to sync a directory */
        close(d);
    }
#endif
}

} // namespace

void
pm_removepartial(void) {
    removeTemp();
}

FILE *
pm_openwreplace(const char *name) {
    replacing.name = name;
    replacing.target = followLinks(name);
    replacing.dir = dirOf(replacing.target);

    struct stat st;
    const bool exists = stat(replacing.target.c_str(), &st) == 0;
    if (exists && (st.st_mode & S_IFMT) == S_IFDIR)
        replaceError("cannot write the image", EISDIR);

    const std::string pattern = replacing.dir + "/.bmpwright-XXXXXX";
    if (pattern.size() >= sizeof(replacing.temp))
        replaceError("cannot create a file beside it", ENAMETOOLONG);
    int fd = -1;
#if defined(_WIN32)
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        memcpy(replacing.temp, pattern.c_str(), pattern.size() + 1);
        if (_mktemp_s(replacing.temp, pattern.size() + 1) != 0)
            break;
        if (_sopen_s(&fd, replacing.temp, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                     _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0 && errno != EEXIST)
            break;
    }
#else
    memcpy(replacing.temp, pattern.c_str(), pattern.size() + 1);
    fd = mkstemp(replacing.temp);   /* O_EXCL, mode 0600, a random name */
#endif
    if (fd < 0) {
        const int err = errno;
        replacing.temp[0] = '\0';
        pm_error("%s: cannot create a file in '%s': %s", name, replacing.dir.c_str(),
                 strerror(err));
    }
#if !defined(_WIN32)
    /* What a shell redirect would give a new file; an old one's own. */
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            /* only the owner's own group may be kept by others: fine */
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        const int err = errno;
        close(fd);
        replaceError("cannot set the mode of the new file", err);
    }
#endif
    signal(SIGINT, onFatalSignal);
    signal(SIGTERM, onFatalSignal);
#if !defined(_WIN32)
    signal(SIGHUP, onFatalSignal);
#endif

#if defined(_WIN32)
    FILE *f = _fdopen(fd, "wb");
#else
    FILE *f = fdopen(fd, "wb");
#endif
    if (!f)
        replaceError("cannot write the image", errno);
    replacing.stream = f;
    /* written byte by byte through putc: a big buffer keeps system calls
     * few; failure here only costs speed */
    setvbuf(f, NULL, _IOFBF, 1 << 20);
    return f;
}

void
pm_writeerror(FILE *out) {
    if (out && out == replacing.stream)
        replaceError("write error", errno ? errno : EIO);
    pm_error("stdout: write error");
}

FILE *
pm_openr(const char *name) {
    FILE *f;
    if (strcmp(name, "-") == 0) {
        f = stdin;
        namedName = "Standard input";
    } else {
        f = fopen(name, "rb");
        if (!f)
            pm_error("Can't open input file '%s': %s", name, strerror(errno));
        namedName = name;
    }
    namedStream = f;
    return f;
}

const char *
pm_streamname(FILE *stream) {
    return stream && stream == namedStream ? namedName : "input";
}

void
pm_close(FILE *stream) {
    if (stream && stream == replacing.stream) {
        commitReplacement();
        return;
    }
    if (stream == stdout) {
        /* The last chance to notice lost output: a full disk or a closed
         * pipe often shows only here, at the final flush. */
        int bad = fflush(stream) != 0;
        bad |= ferror(stream) != 0;
        bad |= fclose(stream) != 0;
        if (bad)
            pm_error("stdout: write error");
        return;
    }
    if (stream == namedStream)
        namedStream = NULL;
    /* An input stream has nothing left to lose; its read errors were
     * reported by the reader. */
    fclose(stream);
}

int
pm_writelittlelong(FILE *out, int32_t value) {
    const uint32_t v = (uint32_t)value;
    if (putc((int)(v & 0xff), out) == EOF ||
        putc((int)((v >> 8) & 0xff), out) == EOF ||
        putc((int)((v >> 16) & 0xff), out) == EOF ||
        putc((int)((v >> 24) & 0xff), out) == EOF)
        return -1;
    return 0;
}

int
pm_writelittleshort(FILE *out, int16_t value) {
    const uint16_t v = (uint16_t)value;
    if (putc(v & 0xff, out) == EOF || putc((v >> 8) & 0xff, out) == EOF)
        return -1;
    return 0;
}

int
pm_maxvaltobits(int32_t maxval) {
    int bits = 1;
    while (bits < 31 && ((int32_t)1 << bits) - 1 < maxval)
        ++bits;
    return bits;
}
