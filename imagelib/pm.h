/*
 * pm.h - the general half of bmpwright's image library.
 *
 * Everything a converter of this family needs that is not about pixels:
 *
 *   messages   pm_message (informational, silenced by --quiet) and
 *              pm_error (reports and ends the run with exit status 1).
 *              Both go to standard error, one message each, prefixed with
 *              the program's name.  Nothing here ever writes to stdout.
 *   start-up   ppm_init: takes the program name, the common options
 *              --help, --version and --quiet, and sets up standard output.
 *   options    optParseOptions2: an option table parsed with
 *              getopt_long_only, options removed from the vector.
 *   streams    pm_openr / pm_close: open an input ("-" is stdin), close an
 *              input or, last, standard output with every error checked.
 *   output     pm_writelittlelong / pm_writelittleshort: little-endian
 *              integers; pm_bitinit / pm_bitwrite / pm_bitfini: packed bit
 *              fields for one row, most significant bit first.
 *   numbers    pm_maxvaltobits.
 *
 * Failure convention: a function that can fail at run time without it being
 * the caller's fault (a write, an allocation) either returns -1 / NULL, as
 * its comment says, or ends the run through pm_error.
 *
 * The library is called by one program, once per run, from its main
 * thread; the one other thread is the platform layer's thread of syncs
 * (platform_posix.cpp), which syncs a stream's full batch of files while
 * the next is converted and touches nothing but their descriptors, handed
 * over under its lock.  What
 * a file keeps at file scope, and why, its opening comment says.
 */
#ifndef BMPWRIGHT_PM_H
#define BMPWRIGHT_PM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "imagelib/platform_cc.h"

/* ---- messages ---------------------------------------------------------- */

/* Shows an informational message on standard error unless --quiet was
 * given.  Returns normally. */
void
pm_message(const char *format, ...) PM_PRINTF(1, 2);

/* Shows an error message on standard error and ends the run with exit
 * status 1 (through the failure handler, see below).  Never returns. */
[[noreturn]] void
pm_error(const char *format, ...) PM_PRINTF(1, 2);

/* Text from outside the program (a file name, a file's bytes, an option's
 * value) as a message may show it, so that no file and no name can write
 * to the user's terminal: printable ASCII and valid UTF-8 stand as they
 * are; control bytes (below 0x20, 0x7f, and the C1 controls U+0080 to
 * U+009F) and bytes that are not valid UTF-8 are escaped as C does it,
 * \a \b \t \n \v \f \r for those, three octal digits for the others
 * (ESC is \033).  A backslash stands as itself, so that Windows paths stay
 * readable.  Every message that quotes such text quotes it through here. */
std::string
pm_quoted(const char *text);

/* Test seam.  When a handler is set, pm_error calls it with the formatted
 * message instead of printing it and exiting; the handler must not return
 * (tests throw from it).  NULL restores the normal behaviour. */
typedef void (*pm_failhandler)(const char *message);
void
pm_setfailhandler(pm_failhandler handler);

/* Where pm_message and pm_error write (standard error unless changed;
 * tests point it at a memory stream).  NULL restores standard error. */
void
pm_setmessagestream(FILE *stream);

/* The name that prefixes every message ("bmpwright" until ppm_init sets
 * it from argv[0]); `name` must live for the run. */
void
pm_setprogramname(const char *name);
const char *
pm_programname(void);

/* A text that every message shows after the program's name, until it is
 * changed ("image 3: ", for one image of many); NULL or "" for none, the
 * default.  Copied; at most 63 bytes are kept. */
void
pm_setmessageprefix(const char *prefix);

/* Whether informational messages are suppressed (pm_setquiet). */
int
pm_quiet(void);

/* Suppresses (1) or restores (0) informational messages; --quiet sets 1. */
void
pm_setquiet(int quiet);

/* ---- start-up ---------------------------------------------------------- */

/* The text that --help shows: usage, options and an example.  Set by the
 * program before ppm_init; without it --help shows a generic line. */
void
pm_setusage(const char *usageText);

/* Initialises the library.  Takes the program name from argv[0] for the
 * message prefix, gives standard output a large buffer, and handles the
 * options every tool of this kind has (one dash or two):
 *   --help, -h usage on standard output, exit status 0
 *   --version  name and version on standard output, exit status 0
 *              (a failed write of either: "stdout: write error")
 *   --quiet    no informational messages; removed from the vector
 * written out whole; their prefixes (--he, --vers, --qui) are taken by
 * optParseOptions2, which knows every option they could be confused with.
 * Scanning stops at "--".  *argcP and the vector are changed in place. */
void
ppm_init(int *argcP, char *argv[]);

/* ---- option parsing ---------------------------------------------------- */

enum { OPT_END = 0, OPT_FLAG = 1, OPT_STRING = 2, OPT_INT = 4 };

typedef struct OptionEntry {
    char shortName; /* 0 for none */
    const char *longName;
    int32_t type;   /* OPT_FLAG, OPT_STRING, OPT_INT, or OPT_END */
    void *target;   /* OPT_FLAG: int32_t set to 1; OPT_INT: int32_t
                     * set to the number; OPT_STRING: const char *
                     * set to the value, which stays in the vector */
    uint32_t flags; /* OPT_ONCE, OPT_LETTER, OPT_STEM, or 0 */
} OptionEntry;

/* OPT_ONCE: the option may be given only once.  OPT_LETTER: its first
 * letter alone names it too, as it did before another option began with
 * that letter, so that command lines that abbreviate it keep working. */
/* OPT_STEM: its name up to its first digit names it too (--rgb for
 * --rgb565), as it did before another option began with that stem.
 * OPT_PREFIXES: every prefix of its name of two letters or more names it
 * too (--di, --dit for --dither), as they did before other options came
 * to share them. */
enum { OPT_ONCE = 1, OPT_LETTER = 2, OPT_STEM = 4, OPT_PREFIXES = 8 };

typedef OptionEntry OptionTable; /* an array ending at type OPT_END */

typedef struct OptParseSettings {
    unsigned char shortAllowed; /* reserved, 0 */
    unsigned char allowNegNum;  /* reserved, 0 */
    const OptionTable *opt;
} OptParseSettings;

/* Parses the options of the table out of the vector.  Each option given
 * sets its target; afterwards *argcP is 1 plus the number of other
 * arguments, which stand from argv[1] on in their order.  Options take
 * one or two dashes, values after a blank or '='; short letters work with
 * one dash; any unambiguous prefix names an option, the common ones of
 * ppm_init among them.  An unknown option, a missing value or a value that is not a
 * whole 32-bit number ends the run with a message naming it. */
void
optParseOptions2(int *argcP, char *argv[], OptParseSettings settings, uint32_t flags);

/* Whether the last optParseOptions2 call took the option whose target is
 * `target`: a value the user can type never means "not given". */
int
optGiven(const void *target);

/* ---- streams ----------------------------------------------------------- */

/* Opens a file for reading; "-" is standard input, and when that is a
 * terminal, a message says that an image is read from it and how to end
 * it or give a file instead.  A name that cannot be opened ends the run
 * with a message naming it.  Never returns NULL.  The
 * name is kept, quoted, for messages. */
FILE *
pm_openr(const char *name);

/* An input opened elsewhere (a stream in memory) taken as pm_openr's:
 * its messages name it as pm_openr names `name` ("-": "Standard input"),
 * and a failed run closes it as it closes pm_openr's.  `size` is its whole
 * length when known (-1 when not), so that the reader may take the
 * image's block at once, as it does for a file. */
void
pm_nameinput(FILE *stream, const char *name, long long size);

/* Whether two input names ("-" is standard input) are one file: the same
 * device and inode, or both standard input. */
bool
pm_sameinput(const char *a, const char *b);

/* Whether an input name other than "-" names something that exists. */
bool
pm_inputexists(const char *name);

/* The input is read as a stream of images to its end (--output with %d):
 * what a read takes of a file beyond an image is kept for the next image,
 * as a pipe's is, not given back by a seek and read again.  Until
 * pm_close.  (One image alone leaves a file where the image ends, for
 * whatever reads the file after it.) */
void
pm_keepreadahead(FILE *stream);

/* Whether more than whitespace follows what has been read of an input,
 * found out without waiting: a regular file's bytes, a pipe's that have
 * arrived (and those the reader took in with the image).  False at the end
 * of the input, and when nothing has arrived yet. */
bool
pm_moredata(FILE *stream);

/* Whether the stream is a regular file, which can be opened and read
 * again from its start (not a pipe, a FIFO or a device). */
bool
pm_isfile(FILE *stream);

/* Whether the stream is a terminal: no place for an image's bytes. */
bool
pm_isterminal(FILE *stream);

/* The name the stream was opened under, quoted for messages (pm_quoted;
 * "Standard input" for stdin); "input" for a stream pm_openr did not
 * open. */
const char *
pm_streamname(FILE *stream);

/* Opens a new output that will replace the file `name` only when it is
 * complete: a temporary file created exclusively, with a name nobody can
 * guess, in the directory of `name` (of the file it points to, if `name`
 * is a symbolic link).  pm_close flushes, syncs and closes it and renames
 * it over the file; until then the file is untouched, and every failure,
 * pm_error or a signal that ends the run, removes the temporary file.  The
 * new file gets the mode of the file it replaces, or 0666 less the umask.
 * A directory that cannot take the file ends the run with a message
 * naming it.  "-" and the system's names for standard output (/dev/stdout
 * and the like) give standard output itself; a FIFO or a device is
 * written in place. */
FILE *
pm_openwreplace(const char *name);

/* From now on, outputs of pm_openwreplace are committed in batches, as a
 * stream of images writes them: when one is closed, it waits, whole and
 * open, under its temporary name.  Once `frames` wait (or 32 MiB) beside
 * the batch before them, that batch's syncs, started in the background
 * when it was full (plat_queuesyncs), are waited for, its files renamed
 * to their names and their folder synced once; the new batch's syncs are
 * started.  At pm_flushcommits, past 64 MiB waiting, when the run fails
 * (pm_error) and when a signal ends it, every waiting one is synced and
 * renamed.  A name that appears is still a complete file; only a SIGKILL
 * or a power loss can leave complete files under their temporary names
 * (".bmpwright-" and random letters).  A sync that fails removes every
 * temporary file waiting and ends the run with a message naming the
 * files.  0, the default, commits each alone; `frames` is at most 64. */
void
pm_batchcommits(int frames);

/* Commits every output waiting in a batch, as above. */
void
pm_flushcommits(void);

/* Gives an output stream the buffer every output of the program has
 * (PM_OUTPUT_BUFFER_SIZE bytes at `storage`, which must live as long as
 * the stream): its bytes go out through putc one at a time, and a big
 * buffer keeps the system calls few.  Failure only costs speed. */
enum { PM_OUTPUT_BUFFER_SIZE = 1 << 20 };
void
pm_bufferoutput(FILE *stream, char *storage);

/* Ends the run for a failed write to `out`: "stdout: write error" for
 * standard output (and any stream pm_openwreplace did not open), else
 * "NAME: write error: reason".  Never returns. */
[[noreturn]] void
pm_writeerror(FILE *out);

/* What pm_error runs before it ends the run (NULL for nothing, the
 * default): pm_openwreplace registers the removal of its temporary file. */
typedef void (*pm_cleanup)(void);
void
pm_setcleanup(pm_cleanup fn);

/* What pm_error runs, after the cleanup, before a failure handler that
 * unwinds (a test's, the fuzzer's) carries on in the same process, where
 * exit would have released it: pm_openr registers the closing of the
 * input it opened. */
void
pm_setunwindcleanup(pm_cleanup fn);

/* Closes a stream.  For standard output it flushes first, and a failed
 * flush or close ends the run with "stdout: write error": the run must
 * never end with status 0 after output was lost.  An output of
 * pm_openwreplace is flushed, synced, closed and renamed into place, each
 * step checked. */
void
pm_close(FILE *stream);

/* ---- output ------------------------------------------------------------ */

/* Write a 32-bit or 16-bit integer, least significant byte first.
 * Return 0, or -1 when a byte could not be written. */
int
pm_writelittlelong(FILE *out, int32_t value);
int
pm_writelittleshort(FILE *out, int16_t value);

/* A large buffer that may be filled in part: `bytes` from malloc with
 * the pixel block's page size (huge pages where the machine has them),
 * its pages taken as they are first written; NULL when there is no
 * memory.  Released with free(). */
void *
pm_allocbuffer(size_t bytes);

/* The number of bits needed to hold maxval (at least 1). */
int
pm_maxvaltobits(int32_t maxval);

/* A writer of packed bit fields for one row.  Values are packed from the
 * most significant bit of each byte (BMP order).  The writer holds back up
 * to its own buffer's worth of a row and hands it to the stream in one
 * call; the bytes join other writes to the stream in call order.
 *
 * The structure is here, not hidden, so that pm_bitwrite can be inlined
 * into the per-pixel loops that call it; its fields are the library's.
 * Whole 32-bit words go to the buffer, stored as 32-bit integers: such a
 * store cannot alias the writer's own fields (64-bit and pointers), so a
 * compiler may keep them in registers across a row. */
enum { PM_BIT_BUFFER_WORDS = 4096 };

typedef struct BitWriter {
    FILE *out;
    uint64_t acc;    /* pending bits, right-aligned */
    uint64_t nbits;  /* how many of acc's bits are pending (< 32) */
    uint32_t *buf;   /* PM_BIT_BUFFER_WORDS words, in stream byte order */
    uint64_t nwords; /* words held in buf */
} BitWriter;

/* A new writer for `out`; mode must be "w".  NULL when none can be made. */
BitWriter *
pm_bitinit(FILE *out, const char *mode);

/* Hands `nwords` held words to the stream: their bytes, or -1.  Internal
 * to pm_bitwrite and pm_bitfini; it takes no writer, so that the writer
 * itself never has to leave registers for it. */
int
pm_bitputwords(FILE *out, const uint32_t *buf, uint64_t nwords);

/* A word as the stream's four bytes, most significant first. */
inline uint32_t
pm_bigendianword(uint32_t v) {
    return PM_BIG_ENDIAN ? v : PM_BSWAP32(v);
}

/* Adds the low `nbits` bits (1..24) of `value`.  Returns the number of
 * bytes written to the stream during this call (0 or more), or -1. */
inline int
pm_bitwrite(BitWriter *bw, int nbits, uint32_t value) {
    if (nbits < 1 || nbits > 24)
        return -1;
    int written = 0;
    uint64_t acc = (bw->acc << nbits) | (value & ((1u << nbits) - 1u));
    uint64_t pending = bw->nbits + (uint64_t)nbits; /* at most 31 + 24 */
    if (pending >= 32) {
        pending -= 32;
        uint64_t nwords = bw->nwords;
        if (nwords == PM_BIT_BUFFER_WORDS) {
            written = pm_bitputwords(bw->out, bw->buf, nwords);
            if (written < 0)
                return -1;
            nwords = 0;
        }
        bw->buf[nwords] = pm_bigendianword((uint32_t)(acc >> pending));
        bw->nwords = nwords + 1;
        acc &= ((uint64_t)1 << pending) - 1u;
    }
    bw->acc = acc;
    bw->nbits = pending;
    return written;
}

/* Writes what is held back, the last partial byte padded with zero bits,
 * and frees the writer.  Returns the bytes written during this call, or
 * -1 (the writer is freed either way). */
int
pm_bitfini(BitWriter *bw);

#endif
