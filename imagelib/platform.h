/*
 * platform.h - every call the image library makes to the operating system,
 * in one place (private to imagelib/).
 *
 * The format code above it (the reader, the streams, the output file) asks
 * questions in the library's own terms: how much memory may an image take,
 * how many bytes are left in this file, make me an exclusive temporary file
 * beside that one.  This file answers them for POSIX systems and Windows;
 * nothing else in the library has a platform conditional.  It takes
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

/* ---- memory ------------------------------------------------------------ */

/* Whose limit plat_memorylimit is. */
typedef enum PlatLimitSource {
    PLAT_LIMIT_NONE,       /* nothing could be learnt */
    PLAT_LIMIT_PHYSICAL,   /* the machine's physical memory */
    PLAT_LIMIT_PROCESS     /* the address-space or data limit (ulimit) */
} PlatLimitSource;

/* The most memory the process can have: the lowest of physical memory and
 * the process's address-space and data limits; 0 (and PLAT_LIMIT_NONE)
 * when none can be learnt.  *sourceP, if not NULL, says which it is. */
uint64_t
plat_memorylimit(PlatLimitSource *sourceP);

/* Advises the kernel to back [p, p + bytes) with huge pages where it can;
 * a hint only, never a failure. */
void
plat_advisehuge(void *p, size_t bytes);

/* ---- input files ------------------------------------------------------- */

/* Bytes from the stream's file position to the end of the file when it
 * is a regular file (what stdio's buffer holds is not counted), or -1
 * when that cannot be known (a pipe, a terminal). */
long long
plat_bytesleft(FILE *f);

/* ---- output files ------------------------------------------------------ */

/* What plat_stat learns of a name (links followed). */
typedef struct PlatFileInfo {
    bool     exists;
    bool     isDirectory;
    unsigned mode;   /* permission bits */
    long     uid, gid;
} PlatFileInfo;

/* 0 with *info filled (exists false when there is no such file). */
int
plat_stat(const char *path, PlatFileInfo *info);

/* The file a name stands for: symbolic links followed, a dangling one to
 * the name it points at (so that the link's target is created). */
std::string
plat_followlinks(const char *name);

/* The directory part of a path, "." when it has none. */
std::string
plat_dirof(const std::string &path);

/* Creates a new file in `dir` exclusively, with an unguessable name
 * beginning ".bmpwright-", mode 0600.  Returns its descriptor with the
 * name in name[0..cap); -1 with *errP set when the system refused; -2
 * when the name would not fit in `cap` bytes. */
int
plat_createtemp(const std::string &dir, char *name, size_t cap, int *errP);

/* Gives a new file descriptor's file what a shell redirect would give it:
 * the old file's mode and, where allowed, its owner when `old` exists,
 * else 0666 less the umask.  0 or an errno value. */
int
plat_setnewmode(int fd, const PlatFileInfo *old);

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

/* Renames `from` over `to`, replacing it.  0 or an errno value. */
int
plat_rename(const char *from, const char *to);

/* Removes a file; safe in a signal handler. */
void
plat_unlink(const char *path);

/* Makes a rename in `dir` reach the disk; a hint where a file system
 * refuses to sync a directory. */
void
plat_syncdir(const char *dir);

/* Sends every signal that ends the run to `handler` (interrupt, terminate,
 * hang-up).  The handler cleans up, then calls plat_resignal. */
void
plat_catchfatalsignals(void (*handler)(int));

/* Ends the process as the signal would have with no handler. */
void
plat_resignal(int sig);

#endif
