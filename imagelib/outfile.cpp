/* An output that replaces a file only when it is complete: a temporary
 * file beside the target, renamed over it by pm_close.  Every failure (a
 * pm_error, a signal that ends the run) removes the temporary file.
 *
 * It does what a shell redirect would do where the world is less tidy: a
 * name for standard output is standard output; a FIFO or a device is
 * written in place, never replaced; what this user may not write (or, in
 * a sticky directory, not replace) is refused before the input is read;
 * the old file's mode, owner, ACL and extended attributes are kept.
 *
 * State: the --output file being written, which a signal handler must be
 * able to remove, and its stream's buffer; a stream's files waiting in
 * batches, and which of them have their syncs running.
 */
#include "imagelib/outfile.h"

#include "imagelib/platform.h"
#include "imagelib/pm.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <string>

namespace {

/* The one output of a run.  File-scope because the signal handler and
 * pm_error's cleanup must find the temporary file to remove it. */
struct Replacing {
    FILE *stream;
    std::string name;   /* as the user gave it, quoted for messages */
    bool inPlace;       /* a FIFO or a device: written, not replaced */
    std::string target; /* the file replaced: name, links followed */
    std::string base;   /* its last part, a name in dir */
    PlatDir dir;        /* where the temporary file is */
    char temp[64];      /* its name in dir; "" once gone or renamed */
};

Replacing replacing;

/* Outputs committed in batches (pm_batchcommits): each one closed, its
 * descriptor kept, waiting under its temporary name, the oldest first in
 * a ring; the first `waitingStarted` of them have their writeback
 * started.  The signal handler reads these: an entry is filled before the
 * count takes it in, and one committed is cleared before the ring lets
 * it go. */
struct Waiting {
    int fd;
    int ticket; /* its sync in the background (plat_queuesyncs), or -1 */
    PlatDir dir;
    char temp[64]; /* "" once renamed or removed */
    std::string base, name;
    uint64_t bytes;
};

enum { BATCH_MOST = 64, RING = 2 * BATCH_MOST };
const uint64_t BATCH_BYTES = (uint64_t)64 << 20;

int batchFrames;
Waiting waiting[RING];
volatile sig_atomic_t waitingHead, waitingCount;
int waitingStarted;
uint64_t waitingBytes;

Waiting *
waitingAt(int i) {
    return &waiting[(waitingHead + i) % RING];
}

void
flushWaiting(int n, bool failing);

/* A stream's folder (pm_batchcommits), opened once for all its files and
 * closed when the stream ends: its outputs borrow the handle, and the
 * signal handler finds it open in each waiting file's dir. */
PlatDir streamDir{-1, std::string()};
bool streamDirOpen;

/* A file's folder let go: closed, unless it is the stream's. */
void
closeDir(PlatDir *dir) {
    if (streamDirOpen && dir->fd == streamDir.fd && dir->path == streamDir.path) {
        dir->fd = -1;
        return;
    }
    plat_closedir(dir);
}

/* The output stream's buffer (pm_bufferoutput). */
char outputBuffer[PM_OUTPUT_BUFFER_SIZE];

/* pm_error's cleanup: the stream is closed first, as Windows removes no
 * open file. */
void
removeTemp(void) {
    if (replacing.temp[0]) {
        if (replacing.stream)
            fclose(replacing.stream);
        replacing.stream = NULL;
        plat_unlinkat(&replacing.dir, replacing.temp);
        replacing.temp[0] = '\0';
    }
    /* the complete files before the one that failed keep their names */
    flushWaiting(waitingCount, true);
}

/* A signal that ends the run takes the temporary file with it, and gives
 * the complete ones waiting their names (those whose descriptor is
 * closed were synced before it was); only async-signal-safe calls here. */
extern "C" void
onFatalSignal(int sig) {
    if (replacing.temp[0])
        plat_unlinkat(&replacing.dir, replacing.temp);
    const int n = waitingCount;
    for (int i = 0; i < n; ++i) {
        Waiting *w = waitingAt(i);
        if (!w->temp[0])
            continue;
        if ((w->fd >= 0 && plat_syncfd(w->fd) != 0) ||
            plat_replace(&w->dir, w->temp, w->base.c_str()) != 0)
            plat_unlinkat(&w->dir, w->temp);
    }
    for (int i = 0; i < n; ++i)
        if (i == n - 1 || waitingAt(i)->dir.path != waitingAt(n - 1)->dir.path)
            plat_syncdir(&waitingAt(i)->dir);
    plat_resignal(sig);
}

/* A waiting output synced: the result of its sync in the background, or
 * of one made now. */
int
syncWaiting(Waiting *w) {
    if (w->ticket < 0)
        return plat_syncfd(w->fd);
    const int ticket = w->ticket;
    w->ticket = -1;
    return plat_waitsync(ticket);
}

/* A waiting output's descriptor closed, once no sync of it runs. */
void
closeWaiting(Waiting *w) {
    if (w->ticket >= 0)
        plat_waitsync(w->ticket);
    w->ticket = -1;
    plat_closefd(w->fd);
    w->fd = -1;
}

/* The `n` oldest outputs waiting, synced, then each closed and renamed to
 * its name, then their folders synced.  A sync or a rename that fails
 * removes what is still waiting and ends the run naming the files; when
 * the run is failing already (`failing`: pm_error's cleanup), it only
 * says so. */
void
flushWaiting(int n, bool failing) {
    if (n <= 0)
        return;
    int err = 0, bad = 0;
    const char *what = "write error";
    for (int i = 0; i < n && !err; ++i) {
        err = syncWaiting(waitingAt(i));
        bad = i;
    }
    for (int i = 0; i < n && !err; ++i) {
        Waiting *w = waitingAt(i);
        /* closed before it is renamed: Windows renames no open file */
        closeWaiting(w);
        err = plat_replace(&w->dir, w->temp, w->base.c_str());
        if (err == EBUSY)
            err = plat_copyover(&w->dir, w->temp, w->base.c_str());
        if (err) {
            what = "cannot replace the file";
            bad = i;
        } else {
            w->temp[0] = '\0';
        }
    }
    /* after a failure, every file still waiting goes, not only these */
    const int gone = err ? (int)waitingCount : n;
    for (int i = 0; i < gone; ++i) {
        Waiting *w = waitingAt(i);
        if (w->temp[0]) {
            plat_unlinkat(&w->dir, w->temp);
            w->temp[0] = '\0';
        }
        if (w->fd >= 0)
            closeWaiting(w);
        if (i == gone - 1 || w->dir.path != waitingAt(gone - 1)->dir.path)
            plat_syncdir(&w->dir);
    }
    /* after a sync fails none is renamed; after a rename fails, the ones
     * from it on are not */
    const int from = what[0] == 'w' ? 0 : bad;
    const std::string first = waitingAt(from)->name, last = waitingAt(gone - 1)->name,
                      culprit = waitingAt(bad)->name;
    for (int i = 0; i < gone; ++i) {
        Waiting *w = waitingAt(i);
        closeDir(&w->dir);
        w->base.clear();
        w->name.clear();
        waitingBytes -= w->bytes;
    }
    /* the handler may see a ring moved on before its count: the entries
     * it would read past the end are cleared */
    waitingHead = (waitingHead + gone) % RING;
    waitingCount = waitingCount - gone;
    waitingStarted = waitingStarted > gone ? waitingStarted - gone : 0;
    if (!err)
        return;
    const std::string files = from == gone - 1 ? first + " is" : first + " to " + last + " are";
    if (failing)
        pm_message("%s: %s: %s: %s not written", culprit.c_str(), what, strerror(err),
                   files.c_str());
    else
        pm_error("%s: %s: %s: %s not written", culprit.c_str(), what, strerror(err), files.c_str());
}

[[noreturn]] void
replaceError(const char *what, int err) {
    pm_error("%s: %s: %s", replacing.name.c_str(), what, strerror(err));
}

void
attributeLost(const char *attribute, int err) {
    pm_message("%s: the attribute %s of the old file cannot be kept: %s", replacing.name.c_str(),
               pm_quoted(attribute).c_str(), strerror(err));
}

FILE *
streamOf(int fd) {
    FILE *f = plat_fdopen(fd);
    if (!f)
        replaceError("cannot write the image", errno);
    replacing.stream = f;
    pm_bufferoutput(f, outputBuffer);
    return f;
}

} // namespace

FILE *
pm_openwreplace(const char *name) {
    /* one output at a time, the last one committed (a stream's images) */
    replacing.name = pm_quoted(name);
    replacing.inPlace = false;
    if (strcmp(name, "-") == 0 || plat_isstdoutname(name))
        return stdout;
    std::string refused;
    PlatFileInfo old;
    bool known;
    int err = plat_followlinks(name, &replacing.target, &refused, &old, &known);
    if (err == EACCES && !refused.empty())
        pm_error("%s: cannot write the image: the symbolic link '%s' is in a world-writable "
                 "sticky folder and owned by neither you nor the folder's owner, so it is not "
                 "followed (a shell redirect may not follow it either)",
                 replacing.name.c_str(), pm_quoted(refused.c_str()).c_str());
    if (err)
        replaceError("cannot write the image", err);

    /* a name that cannot be looked up is taken for a new one: creating
     * it tells the reason (a missing directory, say); a loop cannot be */
    err = known ? 0 : plat_stat(replacing.target.c_str(), &old);
    if (err == ELOOP)
        replaceError("cannot write the image", err);
    if (old.exists && old.isDirectory)
        replaceError("cannot write the image", EISDIR);
    if (old.exists && !old.isRegular) {
        /* A FIFO, a device, a socket: written where it is, as a redirect
         * writes it; replacing it would destroy it. */
        replacing.inPlace = true;
        const int fd = plat_openinplace(replacing.target.c_str(), &err);
        if (fd < 0)
            replaceError("cannot write the image", err);
        return streamOf(fd);
    }

    const std::string dirName = plat_dirof(replacing.target);
    replacing.base = plat_baseof(replacing.target);
    if (const int c = plat_badnamechar(replacing.base))
        pm_error("%s: cannot write the image: a file name on this system cannot "
                 "hold '%c'",
                 replacing.name.c_str(), c >= 32 ? c : '?');
    if (batchFrames > 0 && streamDirOpen && streamDir.path == dirName) {
        replacing.dir = streamDir; /* the stream's folder, open already */
        err = 0;
    } else {
        err = plat_opendir(dirName, &replacing.dir);
        if (!err && batchFrames > 0 && !streamDirOpen) {
            streamDir = replacing.dir;
            streamDirOpen = true;
        }
    }
    if (err)
        pm_error("%s: cannot create a file in '%s': %s", replacing.name.c_str(),
                 pm_quoted(dirName.c_str()).c_str(), strerror(err));
    /* caught before the file exists, so that no signal can leave it */
    static bool caught;
    if (!caught)
        plat_catchfatalsignals(onFatalSignal);
    caught = true;
    /* a new file: what a redirect's gets (the umask, or the directory's
     * default ACL); an old one's own, set below */
    const int fd = plat_createtemp(&replacing.dir, replacing.temp, sizeof(replacing.temp),
                                   old.exists ? 0600 : 0666, &err);
    if (fd < 0) {
        replacing.temp[0] = '\0';
        pm_error("%s: cannot create a file in '%s': %s", replacing.name.c_str(),
                 pm_quoted(dirName.c_str()).c_str(), strerror(err));
    }
    pm_setcleanup(removeTemp);
    /* What a redirect would refuse is refused now, before the input is
     * read, not after the whole conversion (a directory that takes no new
     * file has been told above). */
    err = plat_mayreplace(&replacing.dir, replacing.base, &old);
    if (err) {
        plat_closefd(fd);
        replaceError(err == EPERM ? "cannot replace the file" : "cannot write the image", err);
    }
    if (old.exists) {
        err = plat_keepattributes(fd, replacing.target.c_str(), &old, attributeLost);
        if (err) {
            plat_closefd(fd);
            replaceError("cannot set the mode of the new file", err);
        }
    }
    return streamOf(fd);
}

const char *
outfile_name(FILE *stream) {
    return stream && stream == replacing.stream ? replacing.name.c_str() : NULL;
}

void
pm_batchcommits(int frames) {
#if defined(__EMSCRIPTEN__)
    /* A batch keeps a duplicate of each file's descriptor, and the
     * WebAssembly runtime duplicates one by opening its name again, which
     * the temporary file, created exclusively, refuses (EEXIST): there,
     * each file is committed alone. */
    frames = 0;
#endif
    batchFrames = frames < 0 ? 0 : frames > BATCH_MOST ? BATCH_MOST : frames;
    /* the stream over (its files committed first): its folder goes */
    if (!batchFrames && streamDirOpen && !waitingCount) {
        plat_closedir(&streamDir);
        streamDirOpen = false;
    }
}

void
pm_flushcommits(void) {
    flushWaiting(waitingCount, false);
}

namespace {

/* The output closed whole and kept open to wait in the batch; the
 * batch committed when the one after it is full. */
void
commitLater(FILE *f) {
    int err = 0;
    if (fflush(f) != 0 || ferror(f))
        err = errno ? errno : EIO;
    const long bytes = ftell(f);
    const int fd = err ? -1 : plat_dupfd(fileno(f));
    if (!err && fd < 0)
        err = errno ? errno : EMFILE;
    replacing.stream = NULL;
    if (fclose(f) != 0 && !err)
        err = errno ? errno : EIO;
    if (err) {
        if (fd >= 0)
            plat_closefd(fd);
        replaceError("write error", err);
    }
    Waiting *w = waitingAt(waitingCount);
    w->fd = fd;
    w->ticket = -1;
    w->dir = replacing.dir;
    memcpy(w->temp, replacing.temp, sizeof w->temp);
    w->base = replacing.base;
    w->name = replacing.name;
    w->bytes = bytes > 0 ? (uint64_t)bytes : 0;
    waitingBytes += w->bytes;
    /* the signal handler may see it now; the temporary file is its */
    waitingCount = waitingCount + 1;
    replacing.temp[0] = '\0';
    replacing.dir = PlatDir{-1, std::string()};
    if (waitingBytes >= BATCH_BYTES) {
        flushWaiting(waitingCount, false);
        return;
    }
    /* A full batch is synced in the background while the next one is
     * written, and the one before it, whose syncs began when it was full,
     * is waited for and renamed first.  Its syncs' journal commit then
     * holds no block of the batch being written, whose blocks are not
     * given yet (ext4 gives them at writeback): it waits for none of
     * their data. */
    uint64_t unstarted = 0;
    for (int i = waitingStarted; i < waitingCount; ++i)
        unstarted += waitingAt(i)->bytes;
    if (waitingCount - waitingStarted < batchFrames && unstarted < BATCH_BYTES / 2)
        return;
    flushWaiting(waitingStarted, false);
    int fds[RING], tickets[RING];
    const int n = waitingCount - waitingStarted;
    for (int i = 0; i < n; ++i)
        fds[i] = waitingAt(waitingStarted + i)->fd;
    plat_queuesyncs(fds, n, tickets);
    for (int i = 0; i < n; ++i) {
        Waiting *b = waitingAt(waitingStarted + i);
        b->ticket = tickets[i];
        if (b->ticket < 0)
            plat_startwriteback(b->fd);
    }
    waitingStarted = waitingCount;
}

} // namespace

void
outfile_commit(FILE *f) {
    if (batchFrames > 0 && !replacing.inPlace) {
        commitLater(f);
        return;
    }
    int err = 0;
    if (fflush(f) != 0 || ferror(f))
        err = errno ? errno : EIO;
    if (!err && !replacing.inPlace)
        err = plat_syncfile(f);
    replacing.stream = NULL;
    if (fclose(f) != 0 && !err)
        err = errno ? errno : EIO;
    if (err)
        replaceError("write error", err);
    if (replacing.inPlace)
        return;
    err = plat_replace(&replacing.dir, replacing.temp, replacing.base.c_str());
    /* A mount point (a file bind-mounted into a container) cannot be
     * renamed over, but a redirect would write it: the complete image is
     * copied into it in place.  Only a failure of that copy itself can
     * leave it half written. */
    if (err == EBUSY)
        err = plat_copyover(&replacing.dir, replacing.temp, replacing.base.c_str());
    if (err)
        replaceError("cannot replace the file", err);
    replacing.temp[0] = '\0';
    /* The rename itself must reach the disk too. */
    plat_syncdir(&replacing.dir);
    closeDir(&replacing.dir);
}
