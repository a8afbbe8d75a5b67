/*
 * pnm.h - the reader's own structures and its byte scanner (private to
 * imagelib/): what the header code (ppmread.cpp) and the raster decoders
 * (pnmraster.cpp) share.
 *
 * The reader keeps a block buffer over the stream: the header is parsed a
 * byte at a time from it, raw rasters are decoded from it in chunks, plain
 * samples are parsed from it without stdio per character.  The buffer has
 * one byte more than it holds, a 0 after the data: neither digit nor
 * whitespace, it stops the plain parser's loops.
 *
 * Memory follows the data: the pixel block grows (geometrically, capped at
 * the header's size) as pixels are actually decoded, so a header that
 * claims a huge image on a short stream costs only what arrived.  When
 * the input is a regular file that holds the whole raster, the block is
 * taken at its full size at once.
 *
 * The header, whatever the form, is one PnmHeader: ppmread.cpp reads the
 * P1..P6 header, pamheader.cpp the PAM one, and the raster decoders of
 * pnmraster.cpp take it as they find it.
 */
#ifndef BMPWRIGHT_PNM_H
#define BMPWRIGHT_PNM_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "imagelib/ppm.h"

/* 64 KiB: the buffer and the pixels decoded from it stay in the
 * processor's cache, which the system's copy into the buffer needs; at
 * 256 KiB a 96 MB PAM with alpha spent twice the system time reading
 * (bench/README.md). */
enum { PNM_READ_BUFFER_SIZE = 1 << 16 };

/* Pixels decoded between two checks of the block's capacity. */
const uint64_t PNM_CHUNK_PIXELS = 1 << 16;

/* From this many pixels (96 MiB of block) the decoders store around the
 * cache: a block this far past the last level of the cache is evicted
 * before it is read again, and a plain store would first read in each
 * line it fills.  A smaller block (a stream's frames) may still be in the
 * cache when the writer reads it, and takes plain stores. */
const uint64_t PNM_AROUND_PIXELS = (uint64_t)8 << 20;

/* Every form of raster the reader decodes. */
enum PnmRaster {
    PNM_PLAIN_BITS,     /* P1 */
    PNM_PLAIN_GRAY,     /* P2 */
    PNM_PLAIN_COLOR,    /* P3 */
    PNM_RAW_BITS,       /* P4 */
    PNM_RAW_GRAY,       /* P5 */
    PNM_RAW_COLOR,      /* P6 */
    PNM_PAM_GRAY,       /* P7 GRAYSCALE, BLACKANDWHITE: laid out as P5's */
    PNM_PAM_COLOR,      /* P7 RGB: laid out as P6's */
    PNM_PAM_GRAY_ALPHA, /* P7 GRAYSCALE_ALPHA, BLACKANDWHITE_ALPHA */
    PNM_PAM_COLOR_ALPHA /* P7 RGB_ALPHA */
};

/* What a header says, in the reader's terms, for every form. */
struct PnmHeader {
    uint32_t cols, rows;
    uint32_t maxval; /* 1 for a bitmap */
    uint32_t depth;  /* samples a pixel in the file (a bitmap's: 1) */
    bool alpha;      /* the last of them is an alpha sample */
    PnmRaster raster;
};

/* Bytes a raw sample takes: one up to maxval 255, two above. */
static inline uint32_t
pnm_samplebytes(uint32_t maxval) {
    return maxval > 255 ? 2 : 1;
}

struct PnmReader {
    FILE *f;
    const char *name;
    unsigned char *buf; /* PNM_READ_BUFFER_SIZE + 1 bytes */
    size_t pos, len;
    bool ended; /* a read found the input's end: none is tried again */
};

/* The image's pixels as they are decoded. */
struct PnmBlock {
    Pixel *pixels;
    uint64_t capacity; /* in pixels */
    uint64_t total;    /* the header's cols * rows */
    bool keepAlpha;    /* alpha samples into the red words (ppm.h) */
};

/* Frees the reader's buffer and a half-built image if the run is aborted
 * by a test's failure handler (in the program, pm_error never unwinds). */
struct PnmGuard {
    PnmReader *r;
    Pixel *block;
    ~PnmGuard() {
        free(r->buf);
        free(block);
    }
};

/* Refills the buffer, keeping the unread tail, with what the input has
 * ready (waiting for one byte at least, unless it has ended).  Returns
 * the bytes now available; a read error ends the run. */
size_t
pnm_refill(PnmReader *r);

/* Refills until `need` bytes are available or the input has ended;
 * returns the bytes available. */
size_t
pnm_fill(PnmReader *r, size_t need);

static inline int
pnm_nextbyte(PnmReader *r) {
    if (r->pos == r->len && pnm_refill(r) == 0)
        return -1;
    return r->buf[r->pos++];
}

static inline int
pnm_peekbyte(PnmReader *r) {
    if (r->pos == r->len && pnm_refill(r) == 0)
        return -1;
    return r->buf[r->pos];
}

static inline bool
pnm_isspace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* A byte as a message can show it: itself when printable, else '?'. */
static inline int
pnm_printable(int c) {
    return c >= 0x20 && c < 0x7f ? c : '?';
}

/* After a '#' has been taken: skips to the end of the line (CR or LF) and
 * takes that too.  Returns the byte that ended the comment, or -1 at the
 * end of the input. */
static inline int
pnm_skipcomment(PnmReader *r) {
    int c;
    do
        c = pnm_nextbyte(r);
    while (c != -1 && c != '\n' && c != '\r');
    return c;
}

/* Skips whitespace and comments. */
static inline void
pnm_skipseparators(PnmReader *r) {
    for (;;) {
        const int c = pnm_peekbyte(r);
        if (c == '#') {
            ++r->pos;
            pnm_skipcomment(r);
        } else if (pnm_isspace(c)) {
            ++r->pos;
        } else {
            return;
        }
    }
}

/* The row of pixel `pixel` for a message: counted from 1 at the top, as
 * the height it is compared with is. */
unsigned long long
pnm_rowof(uint64_t pixel, int32_t cols);

/* ---- the header -------------------------------------------------------- */

/* The faults of a header number, worded alike for every form: `field` is
 * "width", "maxval", or a PAM keyword. */
[[noreturn]] void
pnm_badnumber(PnmReader *r, const char *field, int c);
[[noreturn]] void
pnm_numbertoolarge(PnmReader *r, const char *field, uint32_t limit);

/* What every form refuses alike: a maxval of 0, an image without pixels. */
void
pnm_checksize(PnmReader *r, const PnmHeader *h);

/* After "P7": the PAM header's lines up to ENDHDR and its line end, so
 * that the raster is next (pamheader.cpp).  Ends the run on any fault,
 * naming it and the field. */
PnmHeader
pam_readheader(PnmReader *r);

/* ---- the raster -------------------------------------------------------- */

/* The raster ended before pixel `pixelsDone`: "truncated", with the row. */
[[noreturn]] void
pnm_truncated(PnmReader *r, uint64_t pixelsDone, int32_t cols, int32_t rows);

/* A sample above maxval in the pixel's row. */
[[noreturn]] void
pnm_sampletoobig(PnmReader *r, uint64_t pixel, int32_t cols, uint32_t s, uint32_t maxval);

/* Makes room for `need` pixels (at most the block's total); no memory
 * ends the run with a message naming the file. */
void
pnm_ensure(PnmBlock *b, uint64_t need, PnmGuard *g);

/* Whether the raster decoders store the block's pixels around the cache
 * (non-temporal stores, the SSE2 paths): a block of PNM_AROUND_PIXELS or
 * more, which the cache could not hold, where PM_HAVE_SSE2; never
 * elsewhere. */
bool
pnm_storesaround(const PnmBlock *b);

/* n pixels of a raw pixmap's red, green and blue samples (sampleBytes 1
 * or 2, none above the maxval), or of a raw greymap's grey, into d through
 * stores around the cache: the words the plain loops would store. */
void
pnm_widenaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes);
void
pnm_greyaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes);
/* The same for 8-bit red, green, blue, alpha tuples, the alpha kept in
 * the red words (ppm.h) or dropped; returns 0. */
uint32_t
pnm_rgbaaround(const unsigned char *s, Pixel *d, uint64_t n, bool keep);

void
pnm_readrawcolor(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                 PnmGuard *g);
void
pnm_readrawgray(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                PnmGuard *g);
void
pnm_readrawbits(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, PnmGuard *g);
/* PAM tuples of `depth` samples (an alpha sample last, checked, and kept
 * in the red words when the block keeps alpha, ppm.h): red, green, blue when
 * `color`, else one grey sample. */
void
pnm_readpamtuples(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                  uint32_t depth, bool color, PnmGuard *g);
/* P1, P2 or P3, as `raster` says. */
void
pnm_readplain(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
              PnmRaster raster, PnmGuard *g);

#endif
