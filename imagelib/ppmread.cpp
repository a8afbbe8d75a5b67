/* Reading a portable anymap (P1..P6) or a PAM image (P7) into PixelRows,
 * as a short sequence: the magic number (and what else the input is, when
 * it is not one), the header of its form, the checks the header alone
 * allows (the caller's hook, memory), the raster decoded by its form
 * (pnmraster.cpp), the row pointers.
 *
 * State: the header check and its context (ppm_setheadercheck),
 * ppm_keepalpha's setting and whether the last image kept alpha, the pixel
 * block ppm_recyclearray handed back, and the memory limit, learnt once.
 */
#include "imagelib/platform.h"
#include "imagelib/pm.h"
#include "imagelib/pnm.h"
#include "imagelib/ppm.h"
#include "imagelib/readahead.h"

#include <stdlib.h>
#include <string.h>

namespace {

ppm_headercheck headerCheck;
void *headerCheckContext;
/* ppm_keepalpha's setting, and whether the last read kept alpha */
bool keepAlpha;
bool keptAlpha;

/* One decimal header field, no sign, at most `limit`. */
uint32_t
readHeaderNumber(PnmReader *r, const char *field, uint32_t limit) {
    pnm_skipseparators(r);
    int c = pnm_peekbyte(r);
    if (c == -1)
        pm_error("%s: the header ends early, before the %s", r->name, field);
    if (c < '0' || c > '9')
        pnm_badnumber(r, field, c);
    uint64_t v = 0;
    while ((c = pnm_peekbyte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > limit)
            pnm_numbertoolarge(r, field, limit);
        ++r->pos;
    }
    if (c != -1 && !pnm_isspace(c) && c != '#')
        pnm_badnumber(r, field, c);
    return (uint32_t)v;
}

/* Bytes not yet taken by the reader when the input is a regular file,
 * or -1 when that cannot be known (a pipe, a terminal): what the file
 * holds past stdio's position, and the buffer's unread part. */
long long
bytesLeft(PnmReader *r) {
    const long long left = stream_bytesleft(r->f);
    return left < 0 ? -1 : left + (long long)(r->len - r->pos);
}

/* Formats a PPM reader is handed by mistake, by their first bytes. */
struct ForeignFormat {
    const char *magic; /* the first bytes; '?' matches any byte */
    size_t len;
    const char *what;   /* "a JPEG image" */
    const char *unpack; /* for a compressed file, the command that unpacks it */
};

const ForeignFormat FOREIGN[] = {
    {"\x89PNG", 4, "a PNG image", NULL},
    {"\xff\xd8\xff", 3, "a JPEG image", NULL},
    {"GIF8", 4, "a GIF image", NULL},
    {"II*\0", 4, "a TIFF image", NULL},
    {"MM\0*", 4, "a TIFF image", NULL},
    {"RIFF????WEBP", 12, "a WebP image", NULL},
    {"\0\0\1\0", 4, "a Windows icon (ICO)", NULL},
    {"PF\n", 3, "a PFM (floating-point) image", NULL},
    {"Pf\n", 3, "a PFM (floating-point) image", NULL},
    {"PF\r", 3, "a PFM (floating-point) image", NULL},
    {"Pf\r", 3, "a PFM (floating-point) image", NULL},
    {"BM", 2, "a BMP image", NULL},
    {"\x1f\x8b", 2, "a gzip-compressed file", "zcat"},
    {"BZh", 3, "a bzip2-compressed file", "bzcat"},
    {"\xfd"
     "7zXZ\0",
     6, "an xz-compressed file", "xzcat"},
    {"\x28\xb5\x2f\xfd", 4, "a zstd-compressed file", "zstdcat"},
};

/* The longest magic above. */
const size_t FOREIGN_MAGIC_MAX = 12;

/* The input does not start with P1..P7: name what it is, when its first
 * bytes, the `avail` at `head`, tell. */
[[noreturn]] void
badMagic(PnmReader *r, const unsigned char *head, size_t avail, int c0, int c1) {
    if (c0 == -1)
        pm_error("%s: empty input: not a PPM, PGM, PBM or PAM image", r->name);
    for (const ForeignFormat &f : FOREIGN) {
        size_t k = 0;
        while (k < f.len && k < avail &&
               (f.magic[k] == '?' || head[k] == (unsigned char)f.magic[k]))
            ++k;
        if (k < f.len)
            continue;
        if (!f.unpack)
            pm_error("%s: %s: bmpwright reads PPM, PGM, PBM and PAM", r->name, f.what);
        pm_error("%s: %s: decompress it first, e.g. %s FILE | bmpwright", r->name, f.what,
                 f.unpack);
    }
    if (c0 == 'P' && c1 >= '0' && c1 <= '9')
        pm_error("%s: unsupported format P%c: only PPM, PGM, PBM and PAM "
                 "(P1 to P7) are read",
                 r->name, c1);
    pm_error("%s: not a PPM, PGM, PBM or PAM image (bad magic number)", r->name);
}

/* The reader's buffer: what an earlier read of this stream took in beyond
 * its image, or a new one. */
void
takeBuffer(PnmReader *r, FILE *in) {
    r->f = in;
    r->name = pm_streamname(in);
    if (!stream_takeback(in, &r->buf, &r->pos, &r->len, &r->ended))
        r->buf = (unsigned char *)malloc(PNM_READ_BUFFER_SIZE + 1);
    if (!r->buf)
        pm_error("%s: out of memory: cannot allocate %d bytes for reading", r->name,
                 (int)PNM_READ_BUFFER_SIZE);
}

/* The buffer, with the image's first bytes in it, for badMagic. */
void
openReader(PnmReader *r, FILE *in) {
    takeBuffer(r, in);
    /* a magic number of ours needs its two bytes only: an image shorter
     * than the longest foreign magic (a P4 of 9 bytes) arriving on a pipe
     * is read once its bytes are there */
    const size_t avail = pnm_fill(r, 2);
    const unsigned char *m = r->buf + r->pos;
    if (avail < 2 || m[0] != 'P' || m[1] < '1' || m[1] > '7')
        pnm_fill(r, FOREIGN_MAGIC_MAX);
}

/* A pixel block that ppm_recyclearray handed back, for the next image. */
struct {
    Pixel *block;
    uint64_t capacity; /* in pixels */
} spare;

/* The P1..P6 header after its magic, and the byte that ends a raw one. */
void
readPnmHeader(PnmReader *r, PnmHeader *h) {
    const bool bits = h->raster == PNM_PLAIN_BITS || h->raster == PNM_RAW_BITS;
    h->cols = readHeaderNumber(r, "width", INT32_MAX);
    h->rows = readHeaderNumber(r, "height", INT32_MAX);
    h->maxval = bits ? 1 : readHeaderNumber(r, "maxval", PPM_OVERALLMAXVAL);
    h->depth = h->raster == PNM_PLAIN_COLOR || h->raster == PNM_RAW_COLOR ? 3 : 1;
    pnm_checksize(r, h);
    if (h->raster <= PNM_PLAIN_COLOR)
        return;
    /* Exactly one whitespace byte ends a raw header: the raster may start
     * with a byte that looks like whitespace or '#'.  A comment may stand
     * right after the last field, and then its line end is that one byte.
     * The number parser let nothing else follow the field, so what is here
     * is whitespace, '#' or the end. */
    int c = pnm_nextbyte(r);
    if (c == '#')
        c = pnm_skipcomment(r);
    if (c == -1)
        pm_error("%s: the header ends early, before the image data", r->name);
}

/* The magic number, then the header of its form. */
PnmHeader
readHeader(PnmReader *r) {
    const size_t start = r->pos;
    const int c0 = pnm_nextbyte(r);
    const int c1 = c0 == -1 ? -1 : pnm_nextbyte(r);
    if (c0 != 'P' || c1 < '1' || c1 > '7')
        badMagic(r, r->buf + start, r->len - start, c0, c1);
    if (c1 == '7')
        return pam_readheader(r);
    PnmHeader h{};
    h.raster = (PnmRaster)(PNM_PLAIN_BITS + (c1 - '1')); /* P1..P6 in order */
    readPnmHeader(r, &h);
    return h;
}

/* Refuses an image whose pixels (12 bytes each, alpha kept or not) and
 * row pointers would not fit what this process may have, before any of it
 * is taken. */
void
checkMemory(PnmReader *r, const PnmHeader *h) {
    const uint64_t total = (uint64_t)h->cols * h->rows;
    /* up to 2^62 pixels would wrap 64 bits, so the product saturates */
    const uint64_t need = total > (UINT64_MAX >> 5)
                              ? UINT64_MAX
                              : total * sizeof(Pixel) + (uint64_t)h->rows * sizeof(Pixel *);
    /* learnt once a run: a stream's every image would read the cgroup's
     * files again for the same answer */
    static PlatLimitSource source;
    static uint64_t limit;
    static bool known;
    if (!known)
        limit = plat_memorylimit(&source);
    known = true;
    const uint64_t most = limit == 0 || limit > SIZE_MAX / 2
                              ? SIZE_MAX / 2 /* what one block can be on this machine */
                              : limit;
    if (need <= most)
        return;
    pm_error("%s: the image is %u x %u pixels: it needs %llu bytes of "
             "memory, more than the %llu bytes %s",
             r->name, h->cols, h->rows, (unsigned long long)need, (unsigned long long)most,
             source == PLAT_LIMIT_PROCESS ? "the process may use (its address-space or data limit)"
             : source == PLAT_LIMIT_CGROUP
                 ? "its container may use (the memory limit of its cgroup)"
                 : "of physical memory this machine has");
}

/* The least number of bytes the raster can take in the file.  The products
 * cannot wrap: checkMemory has refused every image of more than
 * SIZE_MAX / 24 pixels (12 bytes each against a limit of at most
 * SIZE_MAX / 2), so total * 6 stays far below 2^64. */
uint64_t
minimumRaster(const PnmHeader *h) {
    const uint64_t total = (uint64_t)h->cols * h->rows;
    switch (h->raster) {
    case PNM_PLAIN_BITS: return total;         /* a digit a pixel, run together */
    case PNM_PLAIN_GRAY: return total * 2 - 1; /* a digit and a blank a sample */
    case PNM_PLAIN_COLOR: return total * 6 - 1;
    case PNM_RAW_BITS: return (uint64_t)h->rows * ((h->cols + 7u) / 8u);
    default: return total * h->depth * pnm_samplebytes(h->maxval);
    }
}

/* The raster into the block, by its form. */
void
decode(PnmReader *r, const PnmHeader *h, PnmBlock *b, PnmGuard *g) {
    const int32_t cols = (int32_t)h->cols, rows = (int32_t)h->rows;
    switch (h->raster) {
    case PNM_PLAIN_BITS:
    case PNM_PLAIN_GRAY:
    case PNM_PLAIN_COLOR: pnm_readplain(r, b, cols, rows, h->maxval, h->raster, g); return;
    case PNM_RAW_BITS: pnm_readrawbits(r, b, cols, rows, g); return;
    case PNM_RAW_GRAY:
    case PNM_PAM_GRAY: pnm_readrawgray(r, b, cols, rows, h->maxval, g); return;
    case PNM_RAW_COLOR:
    case PNM_PAM_COLOR: pnm_readrawcolor(r, b, cols, rows, h->maxval, g); return;
    case PNM_PAM_GRAY_ALPHA:
    case PNM_PAM_COLOR_ALPHA:
        pnm_readpamtuples(r, b, cols, rows, h->maxval, h->depth, h->raster == PNM_PAM_COLOR_ALPHA,
                          g);
        return;
    }
}

/* The row pointers into the block, top row first. */
PixelRows
rowPointers(PnmReader *r, const PnmHeader *h, Pixel *pixels) {
    Pixel **rows = (Pixel **)malloc((size_t)h->rows * sizeof(Pixel *));
    if (!rows)
        pm_error("%s: out of memory: cannot allocate %zu bytes for row pointers", r->name,
                 (size_t)h->rows * sizeof(Pixel *));
    for (uint32_t y = 0; y < h->rows; ++y)
        rows[y] = pixels + (size_t)y * h->cols;
    return rows;
}

} // namespace

void
pnm_badnumber(PnmReader *r, const char *field, int c) {
    pm_error("%s: bad number in the header: the %s must be decimal digits, "
             "not '%c'",
             r->name, field, pnm_printable(c));
}

void
pnm_numbertoolarge(PnmReader *r, const char *field, uint32_t limit) {
    pm_error("%s: bad number in the header: the %s is too large (at most %u)", r->name, field,
             limit);
}

void
pnm_checksize(PnmReader *r, const PnmHeader *h) {
    if (h->maxval == 0)
        pm_error("%s: bad maxval %u in the header: it must be from 1 to %d", r->name, h->maxval,
                 PPM_OVERALLMAXVAL);
    if (h->cols == 0 || h->rows == 0)
        pm_error("%s: the image has no pixels (width %u, height %u)", r->name, h->cols, h->rows);
}

void
ppm_setheadercheck(ppm_headercheck check, void *context) {
    headerCheck = check;
    headerCheckContext = context;
}

void
ppm_keepalpha(int keep) {
    keepAlpha = keep != 0;
}

int
ppm_alphakept(void) {
    return keptAlpha ? 1 : 0;
}

uint64_t
ppm_memorylimit(void) {
    return plat_memorylimit(NULL);
}

PixelRows
ppm_readppm(FILE *in, int32_t *colsP, int32_t *rowsP, uint32_t *maxvalP) {
    PnmReader r{};
    PnmGuard g{&r, NULL};
    openReader(&r, in);
    const PnmHeader h = readHeader(&r);
    /* What the caller can tell from the header alone, before any sample
     * is read or memory is taken for the pixels. */
    if (headerCheck)
        headerCheck((int32_t)h.cols, (int32_t)h.rows, h.maxval, headerCheckContext);
    const bool alpha = h.alpha && keepAlpha;
    checkMemory(&r, &h);
    keptAlpha = false;

    PnmBlock b{NULL, 0, (uint64_t)h.cols * h.rows, alpha};
    /* the last image's block when this one fits it: no new pages to take */
    if (spare.block && spare.capacity >= b.total) {
        b.pixels = g.block = spare.block;
        b.capacity = spare.capacity;
    } else {
        free(spare.block);
    }
    spare.block = NULL;
    spare.capacity = 0;
    /* it is all there (in the buffer already, or in the file): take it at once */
    const uint64_t least = minimumRaster(&h);
    bool there = r.len - r.pos >= least;
    if (!there) {
        const long long left = bytesLeft(&r);
        there = left >= 0 && (uint64_t)left >= least;
    }
    if (there)
        pnm_ensure(&b, b.total, &g);
    decode(&r, &h, &b, &g);
    PixelRows rows = rowPointers(&r, &h, b.pixels);
    g.block = NULL; /* the image is the caller's now */
    keptAlpha = alpha;
    stream_putback(in, r.buf, r.pos, r.len, r.ended);
    r.buf = NULL; /* and the bytes after it the stream's */
    if (h.alpha && !alpha)
        pm_message("%s: the alpha channel is dropped: a BMP of these depths has "
                   "none, so transparent pixels show their colour",
                   r.name);

    *colsP = (int32_t)h.cols;
    *rowsP = (int32_t)h.rows;
    *maxvalP = h.maxval;
    return rows;
}

bool
ppm_nextimage(FILE *in) {
    PnmReader r{};
    PnmGuard g{&r, NULL};
    takeBuffer(&r, in);
    int c;
    while ((c = pnm_peekbyte(&r)) != -1 && pnm_isspace(c))
        ++r.pos;
    stream_putback(in, r.buf, r.pos, r.len, r.ended);
    r.buf = NULL;
    return c != -1;
}

void
ppm_recyclearray(PixelRows pixels, int32_t cols, int32_t rows) {
    free(spare.block);
    spare.block = NULL;
    spare.capacity = 0;
    if (!pixels)
        return;
    spare.block = pixels[0];
    spare.capacity = (uint64_t)cols * (uint64_t)rows;
    free(pixels);
}

void
ppm_freearray(PixelRows pixels) {
    if (!pixels)
        return;
    free(pixels[0]);
    free(pixels);
}
