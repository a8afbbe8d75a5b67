/* Reading a portable anymap (P1..P6) into PixelRows: the magic number
 * and its diagnosis, the header fields, the end of a raw header, the
 * checks that the header alone allows (the caller's hook, memory), and the
 * dispatch to the raster decoders of pnmraster.cpp. */
#include "platform.h"
#include "pm.h"
#include "pnm.h"
#include "ppm.h"

#include <stdlib.h>
#include <string.h>

namespace {

ppm_headercheck headerCheck;
void           *headerCheckContext;

/* One decimal header field, no sign, at most `limit`. */
uint32_t
readHeaderNumber(PnmReader *r, const char *field, uint32_t limit) {
    pnm_skipseparators(r);
    int c = pnm_peekbyte(r);
    if (c == -1)
        pm_error("%s: the header ends early, before the %s", r->name, field);
    if (c < '0' || c > '9')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 pnm_printable(c));
    uint64_t v = 0;
    while ((c = pnm_peekbyte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > limit)
            pm_error("%s: bad number in the header: the %s is too large "
                     "(at most %u)", r->name, field, limit);
        ++r->pos;
    }
    if (c != -1 && !pnm_isspace(c) && c != '#')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 pnm_printable(c));
    return (uint32_t)v;
}

/* Bytes not yet taken by the reader when the input is a regular file,
 * or -1 when that cannot be known (a pipe, a terminal): what the file
 * holds past stdio's position, and the buffer's unread part. */
long long
bytesLeft(PnmReader *r) {
    const long long left = plat_bytesleft(r->f);
    return left < 0 ? -1 : left + (long long)(r->len - r->pos);
}

[[noreturn]] void
badMagic(PnmReader *r, int c0, int c1) {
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
    PnmReader r{};
    r.f = in;
    r.name = pm_streamname(in);
    r.buf = (unsigned char *)malloc(PNM_READ_BUFFER_SIZE + 1);
    PnmGuard g{&r, NULL};
    if (!r.buf)
        pm_error("%s: out of memory: cannot allocate %d bytes for reading",
                 r.name, (int)PNM_READ_BUFFER_SIZE);

    const int c0 = pnm_nextbyte(&r);
    const int c1 = c0 == -1 ? -1 : pnm_nextbyte(&r);
    if (c0 != 'P' || c1 < '1' || c1 > '6')
        badMagic(&r, c0, c1);
    const bool plain = c1 <= '3';
    const PnmFormat fmt = (c1 == '1' || c1 == '4') ? PNM_PBM
                     : (c1 == '2' || c1 == '5') ? PNM_PGM : PNM_PPM;

    const uint32_t cols = readHeaderNumber(&r, "width", INT32_MAX);
    const uint32_t rows = readHeaderNumber(&r, "height", INT32_MAX);
    uint32_t maxval = 1;
    if (fmt != PNM_PBM) {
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
        int c = pnm_nextbyte(&r);
        if (c == '#')
            c = pnm_skipcomment(&r);
        if (c == -1)
            pm_error("%s: the header ends early, before the image data",
                     r.name);
    }

    /* What the caller can tell from the header alone, before any sample
     * is read or memory is taken for the pixels. */
    if (headerCheck)
        headerCheck((int32_t)cols, (int32_t)rows, maxval, headerCheckContext);

    PnmBlock b{NULL, 0, (uint64_t)cols * rows};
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

    /* The least number of bytes the raster can take in the file.  The
     * products cannot wrap: the memory check above has refused every image
     * of more than SIZE_MAX / 24 pixels (12 bytes each against a limit of
     * at most SIZE_MAX / 2), so total * 6 stays far below 2^64. */
    const uint64_t bps = maxval > 255 ? 2 : 1;
    const uint64_t minBytes = fmt == PNM_PBM
        ? (plain ? b.total : (uint64_t)rows * ((cols + 7u) / 8u))
        : (plain ? b.total * (fmt == PNM_PPM ? 6 : 2) - 1
                 : b.total * (fmt == PNM_PPM ? 3 : 1) * bps);
    const long long left = bytesLeft(&r);
    if (left >= 0 && (uint64_t)left >= minBytes)
        pnm_ensure(&b, b.total, &g);

    const int32_t icols = (int32_t)cols, irows = (int32_t)rows;
    if (plain)
        pnm_readplain(&r, &b, icols, irows, maxval, fmt, &g);
    else if (fmt == PNM_PPM)
        pnm_readrawcolor(&r, &b, icols, irows, maxval, &g);
    else if (fmt == PNM_PGM)
        pnm_readrawgray(&r, &b, icols, irows, maxval, &g);
    else
        pnm_readrawbits(&r, &b, icols, irows, &g);

    Pixel **rowPtrs = (Pixel **)malloc((size_t)rows * sizeof(Pixel *));
    if (!rowPtrs)
        pm_error("%s: out of memory: cannot allocate %zu bytes for row pointers",
                 r.name, (size_t)rows * sizeof(Pixel *));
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
