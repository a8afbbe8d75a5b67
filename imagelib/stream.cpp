/* Opening an input, the names of streams, closing and its checks; the
 * little-endian writers; bit counts.
 *
 * State: the input pm_openr opened and its name, for messages about a
 * stream (pm_streamname), and the bytes a read took from it beyond its
 * image.
 */
#include "imagelib/outfile.h"
#include "imagelib/platform.h"
#include "imagelib/pm.h"
#include "imagelib/readahead.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

/* The one input a converter opens, remembered for messages: its name
 * whole (never cut) and quoted, as every message shows a name. */
namespace {

FILE *namedStream;
std::string namedName = "input";
/* its whole length when it is a stream in memory (pm_nameinput), else -1 */
long long namedSize = -1;

/* Bytes a read took from a pipe beyond its image (readahead.h): one
 * input at a time. */
struct {
    FILE *f;
    unsigned char *buf;
    size_t pos, len;
    bool ended;
} ahead;

/* The input read as a stream to its end (pm_keepreadahead): a file's
 * bytes read beyond an image are kept for the next, as a pipe's are. */
FILE *keptStream;

void
dropAhead(void) {
    free(ahead.buf);
    ahead.f = NULL;
    ahead.buf = NULL;
    ahead.pos = ahead.len = 0;
    ahead.ended = false;
}

bool
isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

void
pm_writeerror(FILE *out) {
    if (const char *name = outfile_name(out))
        pm_error("%s: write error: %s", name, strerror(errno ? errno : EIO));
    pm_error("stdout: write error");
}

void
pm_keepreadahead(FILE *stream) {
    keptStream = stream;
}

void
stream_putback(FILE *f, unsigned char *buf, size_t pos, size_t len, bool ended) {
    dropAhead();
    if (f != keptStream && plat_isseekable(f) && plat_seekby(f, -(long long)(len - pos))) {
        free(buf); /* the file is where the image ends; reading on is harmless */
        return;
    }
    ahead.f = f;
    ahead.buf = buf;
    ahead.pos = pos;
    ahead.len = len;
    ahead.ended = ended;
}

bool
stream_takeback(FILE *f, unsigned char **bufP, size_t *posP, size_t *lenP, bool *endedP) {
    if (!ahead.buf || ahead.f != f)
        return false;
    *bufP = ahead.buf;
    *posP = ahead.pos;
    *lenP = ahead.len;
    *endedP = ahead.ended;
    ahead.ended = false;
    ahead.buf = NULL;
    ahead.f = NULL;
    return true;
}

long long
stream_bytesleft(FILE *f) {
    const long long left = plat_bytesleft(f);
    if (left >= 0 || f != namedStream || namedSize < 0)
        return left;
#if defined(_WIN32)
    const long long at = _ftelli64(f);
#else
    const long long at = (long long)ftello(f);
#endif
    return at < 0 || at > namedSize ? -1 : namedSize - at;
}

bool
pm_moredata(FILE *stream) {
    if (ahead.buf && ahead.f == stream) {
        for (size_t i = ahead.pos; i < ahead.len; ++i)
            if (!isSpace(ahead.buf[i]))
                return true;
        if (ahead.ended)
            return false;
    }
    if (!plat_isseekable(stream))
        return plat_inputwaiting(stream);
    /* a file's bytes are there at once: look past blanks, then go back */
    unsigned char block[4096];
    long long n = 0;
    bool more = false;
    for (;;) {
        int err;
        const size_t got = plat_readsome(stream, block, sizeof block, &err);
        n += (long long)got;
        for (size_t i = 0; i < got && !more; ++i)
            more = !isSpace(block[i]);
        if (more || got == 0)
            break;
    }
    plat_seekby(stream, -n);
    return more;
}

void
pm_bufferoutput(FILE *stream, char *storage) {
    /* The stream's own: given a null buffer, the GNU C library keeps its
     * default size (4 KiB to a pipe or a file, 17,579 writes for a 72 MB
     * BMP) whatever size is asked for. */
    setvbuf(stream, storage, _IOFBF, PM_OUTPUT_BUFFER_SIZE);
}

bool
pm_sameinput(const char *a, const char *b) {
    return plat_sameinput(a, b);
}

bool
pm_inputexists(const char *name) {
    PlatFileInfo info;
    return plat_stat(name, &info) != 0 || info.exists;
}

namespace {

/* pm_error's, before a failure handler that unwinds (a test's, the
 * fuzzer's) carries on in the same process, as exit would have: the input
 * pm_openr opened is closed, unless it is standard input or closed
 * already. */
void
abandonInput(void) {
    if (namedStream && namedStream != stdin)
        pm_close(namedStream);
}

} // namespace

void
pm_nameinput(FILE *stream, const char *name, long long size) {
    namedName = strcmp(name, "-") == 0 ? "Standard input" : pm_quoted(name);
    namedStream = stream;
    namedSize = size;
    pm_setunwindcleanup(abandonInput);
}

FILE *
pm_openr(const char *name) {
    FILE *f;
    if (strcmp(name, "-") == 0) {
        f = stdin;
        namedName = "Standard input";
        /* typed alone at a prompt, the program would wait without a word */
        if (pm_isterminal(f))
            pm_message("reading an image from the terminal: end it with %s, "
                       "or give a file (bmpwright FILE > OUT.bmp)",
                       plat_endofinputkeys());
    } else {
        f = plat_fopenread(name);
        if (!f)
            pm_error("Can't open input file '%s': %s", pm_quoted(name).c_str(), strerror(errno));
        namedName = pm_quoted(name);
    }
    /* The reader takes the input in blocks of its own; without stdio's
     * buffer between them, what a pipe holds beyond what was read is all
     * in the pipe, where pm_moredata can see it. */
    setvbuf(f, NULL, _IONBF, 0);
    namedStream = f;
    namedSize = -1;
    pm_setunwindcleanup(abandonInput);
    return f;
}

bool
pm_isterminal(FILE *stream) {
    return plat_isterminal(stream);
}

const char *
pm_streamname(FILE *stream) {
    return stream && stream == namedStream ? namedName.c_str() : "input";
}

void
pm_close(FILE *stream) {
    if (outfile_name(stream)) {
        outfile_commit(stream);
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
    if (stream == ahead.f)
        dropAhead();
    if (stream == keptStream)
        keptStream = NULL;
    /* An input stream has nothing left to lose; its read errors were
     * reported by the reader. */
    fclose(stream);
}

int
pm_writelittlelong(FILE *out, int32_t value) {
    const uint32_t v = (uint32_t)value;
    if (putc((int)(v & 0xff), out) == EOF || putc((int)((v >> 8) & 0xff), out) == EOF ||
        putc((int)((v >> 16) & 0xff), out) == EOF || putc((int)((v >> 24) & 0xff), out) == EOF)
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

bool
pm_isfile(FILE *stream) {
    return plat_isseekable(stream);
}

void *
pm_allocbuffer(size_t bytes) {
    void *p = malloc(bytes);
    if (p)
        plat_advisehuge(p, bytes);
    return p;
}

int
pm_maxvaltobits(int32_t maxval) {
    int bits = 1;
    while (bits < 31 && ((int32_t)1 << bits) - 1 < maxval)
        ++bits;
    return bits;
}
