/* The colour map, the pixel rows and the whole file.
 *
 * State: none.
 */
#include "bmp/bmp.h"
#include "bmp/bmpput.h"

#include "imagelib/pm.h"

#include <stdlib.h>

unsigned char
BMPscalesample(uint32_t sample, uint32_t maxval) {
    return (unsigned char)(sample * 255u / maxval);
}

namespace {

/* s * 255 / maxval without a division per sample: q = (n * m) >> 40 with
 * m = 2^40 / maxval + 1 is exact for n = s * 255 < 255 * maxval whenever
 * n * maxval < 2^40, which holds for every maxval up to 65535. */
struct Scaler {
    uint64_t m;
    bool identity;
};

inline Scaler
makeScaler(uint32_t maxval) {
    return Scaler{((uint64_t)1 << 40) / maxval + 1, maxval == 255};
}

inline int
scale(const Scaler &sc, uint32_t s) {
    if (sc.identity)
        return (int)(s & 0xff);
    return (int)((((uint64_t)s * 255u * sc.m) >> 40) & 0xff);
}

/* The indices of one row through the bit writer, one lookup and one
 * pm_bitwrite per pixel.  Instantiated for the usual depths so that the
 * bit count is a constant the compiler can fold into the inlined writer;
 * BITS 0 takes it from `bits`.  Returns the bytes the writer reported,
 * or -1. */
template <int BITS>
int32_t
writeIndices(BitWriter *bw, const Pixel *row, int32_t cols, ColorHash hash, int bits) {
    const int nbits = BITS ? BITS : bits;
    /* The hash's few fields in a local for the row: the bit writer's
     * stores could otherwise be taken to change them, and reloaded. */
    ColorHashTable table = *hash;
    int32_t count = 0;
    for (int32_t x = 0; x < cols; ++x) {
        const int32_t index = ppm_lookupcolor(&table, &row[x]);
        const int n = pm_bitwrite(bw, nbits, (uint32_t)index);
        if (n == -1)
            return -1; /* the run ends; the writer is not ended */
        count += n;
    }
    return count;
}

/* A truecolour row's pixels, blue, green, red, each byte through putc.
 * Kept out of its callers, even under link-time optimisation, so that the
 * loop's registers are its own whatever is inlined around it: on the
 * machines measured, where the stream's write pointer lives decided the
 * loop's speed by a tenth and more. */
template <bool IDENTITY>
PM_NOINLINE void
writeTruecolorRow(FILE *out, const Pixel *row, int32_t cols, uint32_t maxval) {
    const Scaler sc = makeScaler(maxval);
    for (int32_t x = 0; x < cols; ++x) {
        /* the pixel's three bytes before the first putc: a putc's store
         * could otherwise be taken to change the row, and the samples be
         * loaded again after each */
        const Pixel p = row[x];
        const int b = IDENTITY ? (int)(p.b & 0xff) : scale(sc, p.b);
        const int g = IDENTITY ? (int)(p.g & 0xff) : scale(sc, p.g);
        const int r = IDENTITY ? (int)(p.r & 0xff) : scale(sc, p.r);
        putByte(out, b);
        putByte(out, g);
        putByte(out, r);
    }
}

/* 8-bit samples need no scaling: a loop of their own, with no test. */
inline void
writeTruecolor(FILE *out, const Pixel *row, int32_t cols, uint32_t maxval) {
    if (maxval == 255)
        writeTruecolorRow<true>(out, row, cols, maxval);
    else
        writeTruecolorRow<false>(out, row, cols, maxval);
}

/* Samples to 5 or 6 bits, rounded to nearest from the sample itself:
 * (2 s (2^bits - 1) + maxval) / (2 maxval), so that 8-bit 255 gives the
 * top code and a reader that widens the code back gets the nearest value.
 * A table of maxval + 1 entries, made once a file. */
struct Narrow {
    unsigned char *to5, *to6;
};

Narrow
makeNarrow(uint32_t maxval) {
    Narrow n;
    n.to5 = (unsigned char *)malloc((size_t)maxval + 1);
    n.to6 = (unsigned char *)malloc((size_t)maxval + 1);
    if (!n.to5 || !n.to6)
        pm_error("out of memory: cannot allocate a table of %u samples", maxval + 1);
    for (uint32_t s = 0; s <= maxval; ++s) {
        n.to5[s] = (unsigned char)((2 * s * 31 + maxval) / (2 * maxval));
        n.to6[s] = (unsigned char)((2 * s * 63 + maxval) / (2 * maxval));
    }
    return n;
}

/* A 16-bit row's pixels, one little-endian 5-6-5 word each, byte by byte
 * through putc; out of line for the reason writeTruecolor is. */
PM_NOINLINE
void
write565(FILE *out, const Pixel *row, int32_t cols, const Narrow *n) {
    const unsigned char *to5 = n->to5, *to6 = n->to6;
    for (int32_t x = 0; x < cols; ++x) {
        const unsigned w =
            (unsigned)to5[row[x].r] << 11 | (unsigned)to6[row[x].g] << 5 | (unsigned)to5[row[x].b];
        putByte(out, (int)(w & 0xff));
        putByte(out, (int)(w >> 8));
    }
}

/* A 16-bit row's pixels as 5-5-5 words, the top bit 0, as write565. */
PM_NOINLINE
void
write555(FILE *out, const Pixel *row, int32_t cols, const Narrow *n) {
    const unsigned char *to5 = n->to5;
    for (int32_t x = 0; x < cols; ++x) {
        const Pixel p = row[x];
        const unsigned w = (unsigned)to5[p.r] << 10 | (unsigned)to5[p.g] << 5 | (unsigned)to5[p.b];
        putByte(out, (int)(w & 0xff));
        putByte(out, (int)(w >> 8));
    }
}

/* A 32-bit row's pixels: blue, green, red and alpha bytes through putc;
 * the alpha from the red word (ppm.h), 255 where the image has none.
 * Made for each case (8-bit samples, which need no scaling; alpha or
 * none) so that the loop tests neither.  PREMULT: each colour byte times
 * the alpha byte, (c a + 127) / 255. */
template <bool IDENTITY, bool ALPHA, bool PREMULT = false>
PM_NOINLINE void
writeBgra(FILE *out, const Pixel *row, int32_t cols, uint32_t maxval) {
    const Scaler sc = makeScaler(maxval);
    for (int32_t x = 0; x < cols; ++x) {
        /* the pixel's bytes before the first putc, as writeTruecolorRow */
        const Pixel p = row[x];
        const int b = IDENTITY ? (int)(p.b & 0xff) : scale(sc, p.b);
        const int g = IDENTITY ? (int)(p.g & 0xff) : scale(sc, p.g);
        const int r = IDENTITY ? (int)(p.r & 0xff) : scale(sc, ppm_redsample(&p));
        const int a = !ALPHA     ? 255
                      : IDENTITY ? (int)(ppm_alphasample(&p) & 0xff)
                                 : scale(sc, ppm_alphasample(&p));
        putByte(out, PREMULT ? (b * a + 127) / 255 : b);
        putByte(out, PREMULT ? (g * a + 127) / 255 : g);
        putByte(out, PREMULT ? (r * a + 127) / 255 : r);
        putByte(out, a);
    }
}

/* The zero bytes that make a row of `count` bytes a multiple of 4. */
int32_t
padRow(FILE *out, int32_t count) {
    for (; count % 4 != 0; ++count)
        putByte(out, 0);
    return count;
}

} // namespace

namespace {

/* 16-bit rows, bottom row first, each by `writeRow` (write565, write555)
 * with the tables of the maxval, padded. */
int32_t
write16(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval,
        void (*writeRow)(FILE *, const Pixel *, int32_t, const Narrow *)) {
    Narrow n = makeNarrow(maxval);
    int32_t total = 0;
    for (int32_t y = rows - 1; y >= 0; --y) {
        writeRow(out, pixels[y], cols, &n);
        total += padRow(out, 2 * cols);
    }
    free(n.to5);
    free(n.to6);
    return total;
}

} // namespace

int32_t
BMPwrite565(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval) {
    return write16(out, cols, rows, pixels, maxval, write565);
}

int32_t
BMPwrite555(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval) {
    return write16(out, cols, rows, pixels, maxval, write555);
}

int32_t
BMPwritebgra(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval, int alpha,
             int premultiply) {
    /* premultiplied by an alpha of 255 (none) is the colour itself */
    const bool pre = premultiply && alpha;
    auto writeRow =
        pre ? (maxval == 255 ? writeBgra<true, true, true> : writeBgra<false, true, true>)
        : maxval == 255 ? (alpha ? writeBgra<true, true> : writeBgra<true, false>)
                        : (alpha ? writeBgra<false, true> : writeBgra<false, false>);
    int32_t total = 0;
    for (int32_t y = rows - 1; y >= 0; --y) {
        writeRow(out, pixels[y], cols, maxval);
        total += 4 * cols;
    }
    return total;
}

int32_t
BMPwritecolormap(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t colorCount,
                 const Palette *palette) {
    int32_t total = 0;
    int64_t i;
    /* The palette has BMP_PALETTE_MAX entries; the driver never asks for
     * more. */
    for (i = 0; i < colorCount && i < BMP_PALETTE_MAX; ++i)
        total += BMPwritergb(out, bmpClass, palette->red[i], palette->green[i], palette->blue[i]);
    for (; i < ((int64_t)1 << bpp); ++i)
        total += BMPwritergb(out, bmpClass, 0, 0, 0);
    return total;
}

int32_t
BMPwriterow(FILE *out, const Pixel *row, int32_t cols, uint16_t bpp, int colormapped,
            ColorHash colorHash, uint32_t maxval) {
    int32_t count = 0;
    if (colormapped == 1) {
        BitWriter *bw = pm_bitinit(out, "w");
        if (!bw)
            return -1;
        int32_t n;
        switch (bpp) {
        case 1: n = writeIndices<1>(bw, row, cols, colorHash, 1); break;
        case 4: n = writeIndices<4>(bw, row, cols, colorHash, 4); break;
        case 8: n = writeIndices<8>(bw, row, cols, colorHash, 8); break;
        default: n = writeIndices<0>(bw, row, cols, colorHash, bpp); break;
        }
        if (n == -1)
            return -1;
        count += n;
        n = pm_bitfini(bw);
        if (n == -1)
            return -1;
        count += n;
    } else {
        writeTruecolor(out, row, cols, maxval);
        count = 3 * cols;
    }
    while (count % 4 != 0) {
        putByte(out, 0);
        ++count;
    }
    return count;
}

int32_t
BMPwriteraster(FILE *out, int32_t cols, int32_t rows, int colormapped, uint16_t bpp,
               PixelRows pixels, ColorHash colorHash, uint32_t maxval) {
    if (bpp > 24)
        pm_error("cannot handle cBitCount: %d", bpp);
    int32_t total = 0;
    for (int32_t y = rows - 1; y >= 0; --y) {
        const int32_t n = BMPwriterow(out, pixels[y], cols, bpp, colormapped, colorHash, maxval);
        if (n == -1)
            pm_error("couldn't write row %ld", (long)y);
        if (n % 4 != 0)
            pm_error("row had bad number of bytes: %d", n);
        total += n;
    }
    return total;
}

void
BMPEncode(FILE *out, BmpClass bmpClass, int colormapped, int bpp, int32_t cols, int32_t rows,
          PixelRows pixels, uint32_t maxval, int32_t colorCount, ColorHash colorHash,
          const Palette *palette) {
    const BmpFile f = BMPplainfile(bmpClass, (uint32_t)bpp, cols, rows);
    BMPEncode(out, &f, colormapped, pixels, maxval, colorCount, colorHash, palette, 0);
}

void
BMPEncode(FILE *out, const BmpFile *f, int colormapped, PixelRows pixels, uint32_t maxval,
          int32_t colorCount, ColorHash colorHash, const Palette *palette, int alpha) {
    const int bpp = (int)f->bpp;
    if (f->form == BMP_FORM_RLE)
        pm_message("Writing %d bits per pixel with a color pallette, run-length encoded", bpp);
    else if (colormapped == 1)
        pm_message("Writing %d bits per pixel with a color pallette", bpp);
    else if (f->form == BMP_FORM_RGB555)
        pm_message("Writing %d bits per pixel truecolor (no pallette), 5-5-5", bpp);
    else if (f->form == BMP_FORM_ALPHA && BMPleninfoheader(f) == 40)
        pm_message("Writing %d bits per pixel truecolor (no pallette), alpha in the fourth "
                   "byte%s",
                   bpp, f->premultiply ? ", premultiplied" : "");
    else if (f->form == BMP_FORM_ALPHA && f->premultiply)
        pm_message("Writing %d bits per pixel truecolor (no pallette), alpha premultiplied", bpp);
    else
        pm_message("Writing %d bits per pixel truecolor (no pallette)", bpp);

    int32_t count = BMPwritefileheader(out, f);
    count += BMPwriteinfoheader(out, f);
    count += BMPwritemasks(out, f);
    if (colormapped == 1)
        count += BMPwritecolormap(out, f->bmpClass, f->bpp, colorCount, palette);

    if (count != BMPlenoffbits(f))
        pm_error("%s: internal error!", "BMPEncode 1");

    switch (f->form) {
    case BMP_FORM_PLAIN:
        count += BMPwriteraster(out, f->cols, f->rows, colormapped, (uint16_t)bpp, pixels,
                                colorHash, maxval);
        break;
    case BMP_FORM_RGB565: count += BMPwrite565(out, f->cols, f->rows, pixels, maxval); break;
    case BMP_FORM_RGB555: count += BMPwrite555(out, f->cols, f->rows, pixels, maxval); break;
    case BMP_FORM_ALPHA:
        count += BMPwritebgra(out, f->cols, f->rows, pixels, maxval, alpha, f->premultiply);
        break;
    case BMP_FORM_RLE:
        if (f->rleCodes) {
            /* coded already, in one pass: the codes in one write */
            if (f->rleLen && (fwrite(f->rleCodes, 1, f->rleLen, out) != f->rleLen || ferror(out)))
                pm_writeerror(out);
            count += (int32_t)f->rleLen;
        } else {
            count += BMPwriterle(out, f->cols, f->rows, f->bpp, pixels, colorHash);
        }
        break;
    }

    if (count != BMPlenfile(f))
        pm_error("%s: internal error!", "BMPEncode 2");
}
