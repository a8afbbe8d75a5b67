/*
 * platform.h - every call the image library makes to the operating system,
 * in one place (private to imagelib/).
 *
 * The format code above it (the reader, the streams, the output file) asks
 * questions in the library's own terms: how much memory may an image take,
 * how many bytes are left in this file, make me an exclusive temporary file
 * beside that one.  platform_posix.cpp and platform_win.cpp answer them,
 * one system a file (CMake builds the one of the target), and
 * platform.cpp holds what is the same on both; platform_cc.h the
 * compiler's one difference that the public headers need (the printf
 * attribute); nothing else in the library has a platform conditional.
 * It takes
 * `FILE *`s, paths and numbers, never the reader's structures, and it
 * calls nothing else of the library, so it stays the ground floor.
 *
 * Functions that can fail return 0 or an errno value (or -1 where a
 * comment says so) and never end the run: the caller words the message.
 */
#ifndef BMPWRIGHT_PLATFORM_H
#define BMPWRIGHT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

/* ---- the process ------------------------------------------------------- */

/* The program's name from argv[0], for the message prefix: the last path
 * component (either slash on Windows), without ".exe" on Windows.  Points
 * into argv0 or into storage that lives for the run. */
const char *
plat_programname(const char *argv0);

/* Writes one message (its text, already formatted, with its line end) to
 * the message stream.  File names are UTF-8 inside the program; on a
 * Windows console the text goes out as UTF-16, so that any name shows as
 * the console can show it. */
void
plat_writemessage(FILE *stream, const char *text);

/* ---- memory ------------------------------------------------------------ */

/* Whose limit plat_memorylimit is. */
typedef enum PlatLimitSource {
    PLAT_LIMIT_NONE,     /* nothing could be learnt */
    PLAT_LIMIT_PHYSICAL, /* the machine's physical memory */
    PLAT_LIMIT_PROCESS,  /* the address-space or data limit (ulimit) */
    PLAT_LIMIT_CGROUP    /* the memory cgroup's (a container's) limit */
} PlatLimitSource;

/* The most memory the process can have: the lowest of physical memory,
 * the process's address-space and data limits and its memory cgroup's
 * limit; 0 (and PLAT_LIMIT_NONE) when none can be learnt.  *sourceP, if
 * not NULL, says which it is. */
uint64_t
plat_memorylimit(PlatLimitSource *sourceP);

/* The memory cgroup's limit, the lowest of the process's cgroup and those
 * above it: cgroup v2's memory.max, or v1's memory.limit_in_bytes, found
 * through proc/self/cgroup and proc/self/mountinfo under `root` ("" for
 * the system itself; tests give a folder of sample files).  0 when there
 * is none ("max", v1's "unlimited" sentinel) or it cannot be learnt. */
uint64_t
plat_cgroupmemorylimit(const char *root);

/* Prepares [p, p + bytes), the pixel block just taken, for being filled:
 * the page policy (see platform.cpp).  A hint only, never a failure. */
void
plat_advisepixels(void *p, size_t bytes);

/* The same page size for a buffer that may be filled in part (the
 * run-length codes): huge pages where the pixel block has them, each
 * taken when it is first written, none populated ahead. */
void
plat_advisehuge(void *p, size_t bytes);

/* ---- input files ------------------------------------------------------- */

/* Opens a file by its (UTF-8) name for reading in binary mode, or NULL
 * with errno set. */
FILE *
plat_fopenread(const char *name);

/* Reads up to `n` bytes of an input opened unbuffered, waiting only for
 * the first: what a pipe or a terminal has ready comes back at once, so
 * that an image is taken as soon as its last byte has arrived.  Returns 0
 * at the end of the input, or after a read error with *errP set (0 else).
 * Its position is the one plat_bytesleft and plat_seekby see; no stdio
 * call reads the stream besides. */
size_t
plat_readsome(FILE *f, void *buf, size_t n, int *errP);

/* Bytes from the stream's file position to the end of the file when it
 * is a regular file (what stdio's buffer holds is not counted), or -1
 * when that cannot be known (a pipe, a terminal). */
long long
plat_bytesleft(FILE *f);

/* Whether the stream's position can be set back: a regular file, or a
 * stream in memory (which has no descriptor). */
bool
plat_isseekable(FILE *f);

/* Moves the stream's position by `delta` bytes; true when that worked. */
bool
plat_seekby(FILE *f, long long delta);

/* Whether bytes are waiting to be read from a pipe or a terminal right
 * now, asked without waiting for any; false when that cannot be known. */
bool
plat_inputwaiting(FILE *f);

/* Whether the stream is a terminal (a console on Windows). */
bool
plat_isterminal(FILE *f);

/* The keys that end input typed at a terminal, for a message. */
const char *
plat_endofinputkeys(void);

/* ---- output files ------------------------------------------------------ */

/* What plat_stat learns of a name (links followed). */
typedef struct PlatFileInfo {
    bool exists;
    bool isDirectory;
    bool isRegular;
    unsigned mode; /* permission bits */
    long uid, gid;
} PlatFileInfo;

/* 0 with *info filled (exists false when there is no such file), or an
 * errno value (ELOOP for a loop of symbolic links). */
int
plat_stat(const char *path, PlatFileInfo *info);

/* The file a name stands for: symbolic links followed, a dangling one to
 * the name it points at (so that the link's target is created).  0, or
 * ELOOP when the links loop or nest too deep, or EACCES with *refused
 * the link's name for a link that a shell redirect may not follow: in a
 * world-writable sticky folder (/tmp), owned by neither the caller nor
 * the folder's owner (Linux's protected_symlinks, applied whatever the
 * machine's setting, since the links are resolved here and not by the
 * kernel).  *knownP true when the last look told what plat_stat would
 * of the target (a file that is no link, or none), in *info, so that it
 * need not be asked again. */
int
plat_followlinks(const char *name, std::string *target, std::string *refused, PlatFileInfo *info,
                 bool *knownP);

/* Whether two input names ("-" is standard input) are one file: the same
 * device and inode (where the system has them), or both standard input. */
bool
plat_sameinput(const char *a, const char *b);

/* The directory part of a path, "." when it has none; the last part. */
std::string
plat_dirof(const std::string &path);
std::string
plat_baseof(const std::string &path);

/* A character the system's file names cannot hold (Windows: < > : " | ? *
 * and control characters) in the last part of a path, or 0. */
int
plat_badnamechar(const std::string &base);

/* Whether a name designates standard output itself (/dev/stdout and the
 * like), which a program then writes as it is. */
bool
plat_isstdoutname(const char *name);

/* Turns each of descriptors 0, 1 and 2 that is closed into one on the
 * null device, opened the other way round (standard input for writing,
 * the outputs for reading): nothing the program opens can land on them,
 * and using them fails as a closed descriptor would. */
void
plat_fixstdfds(void);

/* A directory the output's files are made in, named relative to it, so
 * that a path near the system's limit still works. */
typedef struct PlatDir {
    int fd; /* -1 where the system has no such handle */
    std::string path;
    long nameMax = -1; /* its names' longest, asked once at plat_opendir; -1 unknown */
} PlatDir;

/* 0, or an errno value. */
int
plat_opendir(const std::string &path, PlatDir *dir);
void
plat_closedir(PlatDir *dir);

/* Whether this user may replace `base` in `dir` as a shell redirect could
 * write it: 0, EACCES when the file exists and may not be written, EPERM
 * when the directory's sticky bit forbids replacing another user's file,
 * ENAMETOOLONG when the name is too long for the file system. */
int
plat_mayreplace(const PlatDir *dir, const std::string &base, const PlatFileInfo *old);

/* Creates a new file in `dir` exclusively, with an unguessable name of
 * fixed length beginning ".bmpwright-" (from the system's random source),
 * and `mode` (0666: what a redirect's new file gets, less the umask or as
 * the directory's default ACL says).  Returns its descriptor with the name
 * in name[0..cap), or -1 with *errP set. */
int
plat_createtemp(const PlatDir *dir, char *name, size_t cap, unsigned mode, int *errP);

/* Gives the new file what the old one had: owner and group (where this
 * user may), mode, ACL and extended attributes.  Each attribute that
 * cannot be set is reported to `lost` with its name and errno value.
 * Returns 0, or the errno value of a mode that cannot be set. */
int
plat_keepattributes(int fd, const char *oldPath, const PlatFileInfo *old,
                    void (*lost)(const char *attribute, int err));

/* Opens an existing file that is not a regular file (a FIFO, a device)
 * for writing in place, as a redirect would.  A descriptor, or -1 with
 * *errP set. */
int
plat_openinplace(const char *path, int *errP);

/* A binary stdio stream over a descriptor, or NULL. */
FILE *
plat_fdopen(int fd);

/* Closes a descriptor that never got a stream. */
void
plat_closefd(int fd);

/* Pushes what the stream's file holds to the disk (the stream is already
 * flushed).  0 or an errno value. */
int
plat_syncfile(FILE *f);

/* A second descriptor of the same open file (-1 on failure): it keeps
 * the file open once its stream is closed. */
int
plat_dupfd(int fd);

/* Starts the writeback of what the file holds and returns at once
 * (sync_file_range on Linux; nothing where the system has no such
 * call): a later plat_syncfd then waits for less.  A hint only. */
void
plat_startwriteback(int fd);

/* Pushes the file's data, and what is needed to read it back, to the disk
 * (fdatasync).  0 or an errno value.  Async-signal-safe on POSIX. */
int
plat_syncfd(int fd);

/* Syncs in the background.  plat_queuesyncs has a thread of its own sync
 * the `n` files (plat_syncfd), each file queued after those before it,
 * their writeback all started first, and returns at once a ticket for
 * each in `tickets`; or -1 where it cannot (no threads here, none could
 * be started, PLAT_SYNC_TICKETS already out), and the caller syncs that
 * file itself.  plat_waitsync waits for a ticket's sync and gives its
 * result, 0 or an errno value.  Every ticket is waited for once, before
 * its file is closed.  The thread takes no signal. */
enum { PLAT_SYNC_TICKETS = 128 };

void
plat_queuesyncs(const int *fds, int n, int *tickets);

int
plat_waitsync(int ticket);

/* Renames `from` in `dir` over `to` (a name in `dir`), replacing it.  0
 * or an errno value: EBUSY when `to` is a mount point (a file bind-mounted
 * into a container), which no rename can replace. */
int
plat_replace(const PlatDir *dir, const char *from, const char *to);

/* Writes `from`'s bytes over `to`'s in place (both in `dir`), synced, and
 * removes `from`: `to` keeps its identity, and with it its mount.  0 or an
 * errno value (EBUSY where the system has no bind mounts). */
int
plat_copyover(const PlatDir *dir, const char *from, const char *to);

/* Removes a file of `dir`.  Safe in a signal handler: async-signal-safe
 * on POSIX; Windows runs its handlers on a thread of their own. */
void
plat_unlinkat(const PlatDir *dir, const char *name);

/* Makes a rename in `dir` reach the disk; a hint where a file system
 * refuses to sync a directory. */
void
plat_syncdir(const PlatDir *dir);

/* Sends every signal whose default action ends the process, that can be
 * caught and that was not ignored when the process started, to `handler`
 * (the program's own faults, such as a segmentation fault, are left to the
 * default action).  The handler cleans up, then calls plat_resignal. */
void
plat_catchfatalsignals(void (*handler)(int));

/* Ends the process as the signal would have with no handler. */
void
plat_resignal(int sig);

#endif
