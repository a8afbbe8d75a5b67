/* An output that replaces a file only when it is complete: a temporary
 * file beside the target, renamed over it by pm_close.  Every failure (a
 * pm_error, a signal that ends the run) removes the temporary file. */
#include "outfile.h"

#include "platform.h"
#include "pm.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace {

/* The one output of a run.  File-scope because the signal handler and
 * pm_error's cleanup must find the temporary file to remove it. */
struct Replacing {
    FILE       *stream;
    const char *name;     /* as the user gave it, for messages */
    std::string target;   /* the file replaced: name, links followed */
    std::string dir;      /* where the temporary file is */
    char        temp[4096 + 32];   /* its name; "" once gone or renamed */
};

Replacing replacing;

/* The output stream's buffer (see ppm_init's for standard output). */
char outputBuffer[1 << 20];

/* pm_error's cleanup: the stream is closed first, as Windows removes no
 * open file. */
void
removeTemp(void) {
    if (replacing.temp[0]) {
        if (replacing.stream)
            fclose(replacing.stream);
        replacing.stream = NULL;
        plat_unlink(replacing.temp);
        replacing.temp[0] = '\0';
    }
}

/* A signal that ends the run takes the temporary file with it; only
 * async-signal-safe calls here. */
extern "C" void
onFatalSignal(int sig) {
    if (replacing.temp[0])
        plat_unlink(replacing.temp);
    plat_resignal(sig);
}

[[noreturn]] void
replaceError(const char *what, int err) {
    pm_error("%s: %s: %s", replacing.name, what, strerror(err));
}

} // namespace

FILE *
pm_openwreplace(const char *name) {
    replacing.name = name;
    replacing.target = plat_followlinks(name);
    replacing.dir = plat_dirof(replacing.target);

    PlatFileInfo old;
    if (plat_stat(replacing.target.c_str(), &old) != 0)
        old.exists = false;
    if (old.exists && old.isDirectory)
        replaceError("cannot write the image", EISDIR);

    int err = 0;
    const int fd = plat_createtemp(replacing.dir, replacing.temp,
                                   sizeof(replacing.temp), &err);
    if (fd < 0) {
        replacing.temp[0] = '\0';
        if (fd == -2)
            replaceError("cannot create a file beside it", err);
        pm_error("%s: cannot create a file in '%s': %s", name, replacing.dir.c_str(),
                 strerror(err));
    }
    pm_setcleanup(removeTemp);
    err = plat_setnewmode(fd, &old);
    if (err) {
        plat_closefd(fd);
        replaceError("cannot set the mode of the new file", err);
    }
    plat_catchfatalsignals(onFatalSignal);

    FILE *f = plat_fdopen(fd);
    if (!f)
        replaceError("cannot write the image", errno);
    replacing.stream = f;
    /* written byte by byte through putc: a big buffer keeps system calls
     * few; failure here only costs speed */
    setvbuf(f, outputBuffer, _IOFBF, sizeof outputBuffer);
    return f;
}

const char *
outfile_name(FILE *stream) {
    return stream && stream == replacing.stream ? replacing.name : NULL;
}

void
outfile_commit(FILE *f) {
    int err = 0;
    if (fflush(f) != 0 || ferror(f))
        err = errno ? errno : EIO;
    if (!err)
        err = plat_syncfile(f);
    replacing.stream = NULL;
    if (fclose(f) != 0 && !err)
        err = errno ? errno : EIO;
    if (err)
        replaceError("write error", err);
    err = plat_rename(replacing.temp, replacing.target.c_str());
    if (err)
        replaceError("cannot replace the file", err);
    replacing.temp[0] = '\0';
    /* The rename itself must reach the disk too. */
    plat_syncdir(replacing.dir.c_str());
}
