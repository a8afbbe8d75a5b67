/* Reading a portable anymap (P1..P6) into PixelRows.
 *
 * The reader keeps its own block buffer over the stream: the header is
 * parsed a byte at a time from it, raw rasters are decoded from it in
 * chunks, plain samples are parsed from it without stdio per character.
 *
 * Memory follows the data: the pixel block grows (geometrically, capped at
 * the header's size) as pixels are actually decoded, so a header that
 * claims a huge image on a short stream costs only what arrived.  When the
 * input is a regular file big enough to hold the whole raster, the block
 * is taken at its full size at once.
 */
#include "platform.h"
#include "ppm.h"
#include "pm.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

ppm_headercheck headerCheck;
void           *headerCheckContext;

const size_t READ_BUFFER_SIZE = 1 << 18;

/* Pixels decoded between two checks of the block's capacity. */
const uint64_t CHUNK_PIXELS = 1 << 16;

enum Format { PBM, PGM, PPM };

struct Reader {
    FILE          *f;
    const char    *name;
    unsigned char *buf;
    size_t         pos, len;
};

/* Frees the reader's buffer and a half-built image if the run is aborted
 * by a test's failure handler (in the program, pm_error never unwinds). */
struct Guard {
    Reader *r;
    Pixel  *block;
    ~Guard() {
        free(r->buf);
        free(block);
    }
};

/* Refills the buffer, keeping the unread tail.  Returns the bytes now
 * available. */
size_t
refill(Reader *r) {
    const size_t tail = r->len - r->pos;
    if (tail && r->pos)
        memmove(r->buf, r->buf + r->pos, tail);
    r->pos = 0;
    r->len = tail;
    if (!feof(r->f)) {
        const size_t got = fread(r->buf + tail, 1, READ_BUFFER_SIZE - tail, r->f);
        r->len += got;
        if (got == 0 && ferror(r->f))
            pm_error("%s: read error: %s", r->name, strerror(errno));
    }
    r->buf[r->len] = 0;   /* a sentinel: neither digit nor whitespace */
    return r->len;
}

inline int
nextByte(Reader *r) {
    if (r->pos == r->len && refill(r) == 0)
        return -1;
    return r->buf[r->pos++];
}

inline int
peekByte(Reader *r) {
    if (r->pos == r->len && refill(r) == 0)
        return -1;
    return r->buf[r->pos];
}

inline bool
isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
}

/* Skips whitespace and comments ('#' to the end of the line, CR or LF). */
void
skipSeparators(Reader *r) {
    for (;;) {
        int c = peekByte(r);
        if (c == '#') {
            do
                c = nextByte(r);
            while (c != -1 && c != '\n' && c != '\r');
        } else if (isSpace(c)) {
            ++r->pos;
        } else {
            return;
        }
    }
}

/* One decimal header field, no sign, at most `limit`. */
uint32_t
readHeaderNumber(Reader *r, const char *field, uint32_t limit) {
    skipSeparators(r);
    int c = peekByte(r);
    if (c == -1)
        pm_error("%s: the header ends early, before the %s", r->name, field);
    if (c < '0' || c > '9')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 c >= 0x20 && c < 0x7f ? c : '?');
    uint64_t v = 0;
    while ((c = peekByte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > limit)
            pm_error("%s: bad number in the header: the %s is too large "
                     "(at most %u)", r->name, field, limit);
        ++r->pos;
    }
    if (c != -1 && !isSpace(c) && c != '#')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 c >= 0x20 && c < 0x7f ? c : '?');
    return (uint32_t)v;
}

[[noreturn]] void
truncated(Reader *r, uint64_t pixelsDone, int32_t cols, int32_t rows) {
    pm_error("%s: truncated: the image data stops in row %llu of %d",
             r->name, (unsigned long long)(pixelsDone / (uint32_t)cols), rows);
}

[[noreturn]] void
sampleTooBig(Reader *r, uint64_t pixel, int32_t cols, uint32_t s,
             uint32_t maxval) {
    pm_error("%s: sample value %u in row %llu is above the maxval %u",
             r->name, s, (unsigned long long)(pixel / (uint32_t)cols), maxval);
}

struct Block {
    Pixel   *pixels;
    uint64_t capacity;   /* in pixels */
    uint64_t total;      /* the header's cols * rows */
};

/* Makes room for `need` pixels. */
void
ensure(Block *b, uint64_t need, Guard *g) {
    if (need <= b->capacity)
        return;
    uint64_t cap = b->capacity * 2;
    if (cap < need)
        cap = need;
    if (cap < CHUNK_PIXELS)
        cap = CHUNK_PIXELS;
    if (cap > b->total)
        cap = b->total;
    const size_t bytes = (size_t)cap * sizeof(Pixel);
    Pixel *p = (Pixel *)realloc(b->pixels, bytes);
    if (!p)
        pm_error("out of memory: cannot allocate %zu bytes for the image",
                 bytes);
    plat_advisehuge(p, bytes);
    b->pixels = p;
    g->block = p;
    b->capacity = cap;
}

/* ---- raw rasters ------------------------------------------------------- */

/* The whole pixels of `bytesPerPixel` bytes the buffer holds, at least
 * one (else the raster is truncated), at most what is left of the image,
 * with room made for them in the block. */
uint64_t
nextChunk(Reader *r, Block *b, uint64_t done, size_t bytesPerPixel,
          int32_t cols, int32_t rows, Guard *g) {
    size_t avail = r->len - r->pos;
    if (avail < bytesPerPixel)
        avail = refill(r);
    if (avail < bytesPerPixel)
        truncated(r, done, cols, rows);
    uint64_t n = avail / bytesPerPixel;
    if (n > b->total - done)
        n = b->total - done;
    /* grow in steps while the block is not at its full size */
    if (n > CHUNK_PIXELS && b->capacity < done + n)
        n = CHUNK_PIXELS;
    ensure(b, done + n, g);
    return n;
}

void
readRawColor(Reader *r, Block *b, int32_t cols, int32_t rows, uint32_t maxval,
             Guard *g) {
    const size_t bps = maxval > 255 ? 2 : 1;
    const size_t bpp = 3 * bps;
    uint64_t done = 0;
    while (done < b->total) {
        const uint64_t n = nextChunk(r, b, done, bpp, cols, rows, g);
        const unsigned char *s = r->buf + r->pos;
        Pixel *d = b->pixels + done;
        /* At maxval 255 or 65535 no sample can exceed it: no check. */
        const bool full = maxval == (bps == 1 ? 255u : 65535u);
        if (bps == 1) {
            for (uint64_t i = 0; i < n; ++i, s += 3) {
                d[i].r = s[0];
                d[i].g = s[1];
                d[i].b = s[2];
            }
        } else {
            for (uint64_t i = 0; i < n; ++i, s += 6) {
                d[i].r = (uint32_t)(s[0] << 8 | s[1]);
                d[i].g = (uint32_t)(s[2] << 8 | s[3]);
                d[i].b = (uint32_t)(s[4] << 8 | s[5]);
            }
        }
        if (!full) {
            uint32_t hi = 0;
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t m = d[i].r > d[i].g ? d[i].r : d[i].g;
                hi = hi > m ? hi : m;
                hi = hi > d[i].b ? hi : d[i].b;
            }
            /* only when the chunk holds a culprit do we look for it */
            if (hi > maxval)
                for (uint64_t i = 0; i < n; ++i) {
                    const uint32_t v[3] = {d[i].r, d[i].g, d[i].b};
                    for (uint32_t x : v)
                        if (x > maxval)
                            sampleTooBig(r, done + i, cols, x, maxval);
                }
        }
        r->pos += (size_t)n * bpp;
        done += n;
    }
}

void
readRawGray(Reader *r, Block *b, int32_t cols, int32_t rows, uint32_t maxval,
            Guard *g) {
    const size_t bps = maxval > 255 ? 2 : 1;
    uint64_t done = 0;
    while (done < b->total) {
        const uint64_t n = nextChunk(r, b, done, bps, cols, rows, g);
        const unsigned char *s = r->buf + r->pos;
        Pixel *d = b->pixels + done;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = bps == 1 ? s[i] : (uint32_t)(s[2 * i] << 8 | s[2 * i + 1]);
            if (v > maxval)
                sampleTooBig(r, done + i, cols, v, maxval);
            d[i].r = d[i].g = d[i].b = v;
        }
        r->pos += (size_t)n * bps;
        done += n;
    }
}

void
readRawBits(Reader *r, Block *b, int32_t cols, int32_t rows, Guard *g) {
    uint64_t done = 0;
    for (int32_t y = 0; y < rows; ++y) {
        uint32_t x = 0;
        while (x < (uint32_t)cols) {
            size_t avail = r->len - r->pos;
            if (avail == 0)
                avail = refill(r);
            if (avail == 0)
                truncated(r, done, cols, rows);
            const uint64_t leftBytes = ((uint64_t)cols - x + 7) / 8;
            uint64_t nbytes = avail < leftBytes ? avail : leftBytes;
            if (nbytes > CHUNK_PIXELS / 8)
                nbytes = CHUNK_PIXELS / 8;
            uint64_t npix = nbytes * 8;
            if (npix > (uint64_t)cols - x)
                npix = (uint64_t)cols - x;
            ensure(b, done + npix, g);
            const unsigned char *s = r->buf + r->pos;
            Pixel *d = b->pixels + done;
            for (uint64_t i = 0; i < npix; ++i) {
                /* 1 is black; white is maxval 1 in every sample */
                const uint32_t v = (((uint32_t)s[i >> 3] >> (7 - (i & 7))) & 1u) ^ 1u;
                d[i].r = d[i].g = d[i].b = v;
            }
            r->pos += (size_t)nbytes;
            x += (uint32_t)npix;
            done += npix;
        }
    }
}

/* ---- plain rasters ----------------------------------------------------- */

/* The careful path for one plain sample: comments, buffer ends. */
uint32_t
readPlainSampleSlow(Reader *r, uint64_t pixel, int32_t cols, int32_t rows,
                    uint32_t maxval) {
    skipSeparators(r);
    int c = peekByte(r);
    if (c == -1)
        truncated(r, pixel, cols, rows);
    if (c < '0' || c > '9')
        pm_error("%s: bad sample in row %llu: '%c' is not a decimal digit",
                 r->name, (unsigned long long)(pixel / (uint32_t)cols),
                 c >= 0x20 && c < 0x7f ? c : '?');
    uint32_t v = 0;
    while ((c = peekByte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint32_t)(c - '0');
        if (v > maxval)
            sampleTooBig(r, pixel, cols, v, maxval);
        ++r->pos;
    }
    return v;
}

/* Enough bytes for any sample with its usual whitespace. */
const size_t PLAIN_LOOKAHEAD = 64;

/* Byte classes for the plain parser's fast path. */
enum { C_SPACE = 1, C_DIGIT = 2 };

struct ByteClasses {
    unsigned char c[256];
    ByteClasses() : c() {
        for (const char *w = " \t\n\r\v\f"; *w; ++w)
            c[(unsigned char)*w] = C_SPACE;
        for (int d = '0'; d <= '9'; ++d)
            c[d] = C_DIGIT;
    }
};

const ByteClasses byteClass;

/* One plain sample, parsed straight from the buffer; anything unusual
 * (a comment, the buffer's end inside the sample, more than five digits,
 * a bad byte) goes to the careful path, which gives the same result or
 * the same error. */
inline uint32_t
readPlainSample(Reader *r, uint64_t pixel, int32_t cols, int32_t rows,
                uint32_t maxval) {
    if (r->len - r->pos < PLAIN_LOOKAHEAD)
        refill(r);
    const unsigned char *p = r->buf + r->pos;
    /* the sentinel after the data stops both loops */
    while (byteClass.c[*p] == C_SPACE)
        ++p;
    const unsigned char *start = p;
    uint32_t v = 0;
    while (byteClass.c[*p] == C_DIGIT)
        v = v * 10 + (uint32_t)(*p++ - '0');   /* wraps only past 9 digits */
    /* No digits, or the sentinel after them, also fail the last test:
     * neither is followed by whitespace here. */
    if ((p - start > 5) | (v > maxval) | (byteClass.c[*p] != C_SPACE))
        return readPlainSampleSlow(r, pixel, cols, rows, maxval);
    r->pos = (size_t)(p - r->buf);
    return v;
}

/* Kept out of ppm_readppm: alone, its loops get the registers they need
 * (inlined there, the byte-class table's address was reloaded per byte). */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void
readPlain(Reader *r, Block *b, int32_t cols, int32_t rows, uint32_t maxval,
          Format fmt, Guard *g) {
    for (uint64_t done = 0; done < b->total; ++done) {
        if (done % CHUNK_PIXELS == 0) {
            uint64_t n = b->total - done;
            ensure(b, done + (n < CHUNK_PIXELS ? n : CHUNK_PIXELS), g);
        }
        Pixel *d = b->pixels + done;
        if (fmt == PBM) {
            /* Plain bitmap digits may run together: "0110" is 4 pixels. */
            skipSeparators(r);
            const int c = nextByte(r);
            if (c == -1)
                truncated(r, done, cols, rows);
            if (c != '0' && c != '1')
                pm_error("%s: bad bit in row %llu: '%c' is not 0 or 1",
                         r->name, (unsigned long long)(done / (uint32_t)cols),
                         c >= 0x20 && c < 0x7f ? c : '?');
            d->r = d->g = d->b = c == '0' ? 1u : 0u;
        } else if (fmt == PGM) {
            d->r = d->g = d->b = readPlainSample(r, done, cols, rows, maxval);
        } else {
            d->r = readPlainSample(r, done, cols, rows, maxval);
            d->g = readPlainSample(r, done, cols, rows, maxval);
            d->b = readPlainSample(r, done, cols, rows, maxval);
        }
    }
}

/* Bytes not yet taken by the reader when the input is a regular file,
 * or -1 when that cannot be known (a pipe, a terminal): what the file
 * holds past stdio's position, and the buffer's unread part. */
long long
bytesLeft(Reader *r) {
    const long long left = plat_bytesleft(r->f);
    return left < 0 ? -1 : left + (long long)(r->len - r->pos);
}

[[noreturn]] void
badMagic(Reader *r, int c0, int c1) {
    if (c0 == -1)
        pm_error("%s: empty input: not a PPM, PGM or PBM image", r->name);
    if (c0 == 'P' && c1 == '7')
        pm_error("%s: a PAM (P7) image is not supported: only PPM, PGM and "
                 "PBM (P1 to P6)", r->name);
    if (c0 == 'P' && c1 >= '0' && c1 <= '9')
        pm_error("%s: unsupported format P%c: only PPM, PGM and PBM "
                 "(P1 to P6) are read", r->name, c1);
    if (c0 == 0x89 && c1 == 'P')
        pm_error("%s: this is a PNG image, not a PPM, PGM or PBM image",
                 r->name);
    if (c0 == 'B' && c1 == 'M')
        pm_error("%s: this is a BMP image, not a PPM, PGM or PBM image",
                 r->name);
    pm_error("%s: not a PPM, PGM or PBM image (bad magic number)", r->name);
}

} // namespace

void
ppm_setheadercheck(ppm_headercheck check, void *context) {
    headerCheck = check;
    headerCheckContext = context;
}

uint64_t
ppm_memorylimit(void) {
    return plat_memorylimit(NULL);
}

PixelRows
ppm_readppm(FILE *in, int32_t *colsP, int32_t *rowsP, uint32_t *maxvalP) {
    Reader r{};
    r.f = in;
    r.name = pm_streamname(in);
    r.buf = (unsigned char *)malloc(READ_BUFFER_SIZE + 1);
    Guard g{&r, NULL};
    if (!r.buf)
        pm_error("out of memory: cannot allocate %d bytes for reading",
                 (int)READ_BUFFER_SIZE);

    const int c0 = nextByte(&r);
    const int c1 = c0 == -1 ? -1 : nextByte(&r);
    if (c0 != 'P' || c1 < '1' || c1 > '6')
        badMagic(&r, c0, c1);
    const bool plain = c1 <= '3';
    const Format fmt = (c1 == '1' || c1 == '4') ? PBM
                     : (c1 == '2' || c1 == '5') ? PGM : PPM;

    const uint32_t cols = readHeaderNumber(&r, "width", INT32_MAX);
    const uint32_t rows = readHeaderNumber(&r, "height", INT32_MAX);
    uint32_t maxval = 1;
    if (fmt != PBM) {
        maxval = readHeaderNumber(&r, "maxval", PPM_OVERALLMAXVAL);
        if (maxval == 0)
            pm_error("%s: bad maxval %u in the header: it must be from 1 to %d",
                     r.name, maxval, PPM_OVERALLMAXVAL);
    }
    if (cols == 0 || rows == 0)
        pm_error("%s: the image has no pixels (width %u, height %u)",
                 r.name, cols, rows);

    if (!plain) {
        /* Exactly one whitespace byte ends a raw header: the raster may
         * start with a byte that looks like whitespace or '#'.  A comment
         * may stand right after the last field, and then its line end is
         * that one byte.  The number parser let nothing else follow the
         * field, so what is here is whitespace, '#' or the end. */
        int c = nextByte(&r);
        if (c == '#')
            do
                c = nextByte(&r);
            while (c != -1 && c != '\n' && c != '\r');
        if (c == -1)
            pm_error("%s: the header ends early, before the image data",
                     r.name);
    }

    /* What the caller can tell from the header alone, before any sample
     * is read or memory is taken for the pixels. */
    if (headerCheck)
        headerCheck((int32_t)cols, (int32_t)rows, maxval, headerCheckContext);

    Block b{NULL, 0, (uint64_t)cols * rows};
    /* The pixels and the row pointers; up to 2^62 pixels would wrap 64
     * bits, so the product saturates. */
    const uint64_t need = b.total > (UINT64_MAX >> 5)
        ? UINT64_MAX
        : b.total * sizeof(Pixel) + (uint64_t)rows * sizeof(Pixel *);
    PlatLimitSource source;
    uint64_t limit = plat_memorylimit(&source);
    if (limit == 0 || limit > SIZE_MAX / 2)
        limit = SIZE_MAX / 2;   /* what one block can be on this machine */
    if (need > limit)
        pm_error("%s: the image is %u x %u pixels: it needs %llu bytes of "
                 "memory, more than the %llu bytes %s", r.name, cols, rows,
                 (unsigned long long)need, (unsigned long long)limit,
                 source == PLAT_LIMIT_PROCESS
                     ? "the process may use (its address-space or data limit)"
                     : "of physical memory this machine has");

    /* The least number of bytes the raster can take in the file. */
    const uint64_t bps = maxval > 255 ? 2 : 1;
    const uint64_t minBytes = fmt == PBM
        ? (plain ? b.total : (uint64_t)rows * ((cols + 7u) / 8u))
        : (plain ? b.total * (fmt == PPM ? 6 : 2) - 1
                 : b.total * (fmt == PPM ? 3 : 1) * bps);
    const long long left = bytesLeft(&r);
    if (left >= 0 && (uint64_t)left >= minBytes)
        ensure(&b, b.total, &g);

    const int32_t icols = (int32_t)cols, irows = (int32_t)rows;
    if (plain)
        readPlain(&r, &b, icols, irows, maxval, fmt, &g);
    else if (fmt == PPM)
        readRawColor(&r, &b, icols, irows, maxval, &g);
    else if (fmt == PGM)
        readRawGray(&r, &b, icols, irows, maxval, &g);
    else
        readRawBits(&r, &b, icols, irows, &g);

    Pixel **rowPtrs = (Pixel **)malloc((size_t)rows * sizeof(Pixel *));
    if (!rowPtrs)
        pm_error("out of memory: cannot allocate %zu bytes for row pointers",
                 (size_t)rows * sizeof(Pixel *));
    for (uint32_t y = 0; y < rows; ++y)
        rowPtrs[y] = b.pixels + (size_t)y * cols;
    g.block = NULL;   /* the image is the caller's now */

    *colsP = icols;
    *rowsP = irows;
    *maxvalP = maxval;
    return rowPtrs;
}

void
ppm_freearray(PixelRows pixels) {
    if (!pixels)
        return;
    free(pixels[0]);
    free(pixels);
}
