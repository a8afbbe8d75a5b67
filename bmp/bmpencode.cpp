/* The colour map, the pixel rows and the whole file. */
#include "bmp.h"
#include "bmpput.h"

#include "../imagelib/pm.h"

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
    bool     identity;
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

/* A truecolour row reads its pixels once, in order, out of a block far
 * larger than any cache, while every byte goes out through putc.  Left to
 * the hardware prefetcher, that loop's speed moved by half with nothing
 * but the register the compiler kept the row pointer in; asked for 2 KiB
 * ahead, three cache lines every 16 pixels (192 bytes), the pixels are
 * there whatever the compiler does.  Where every putc waits on the store
 * of the one before (the write pointer goes through memory), that wait is
 * the loop's speed and the prefetch changes nothing; it costs nothing
 * either.  A prefetch never faults, so reading
 * ahead past the row's end is harmless; the address is formed as an
 * integer, not as a pointer past the block. */
const size_t TRUECOLOR_AHEAD = 2048;

inline void
prefetchLine(uintptr_t at) {
#if defined(__GNUC__)
    __builtin_prefetch((const void *)at);
#else
    (void)at;
#endif
}

inline void
prefetchAhead(const Pixel *from, size_t bytes) {
    const uintptr_t at = (uintptr_t)from + bytes;
    prefetchLine(at);
    prefetchLine(at + 64);
    prefetchLine(at + 128);
}

/* The head of the next row to be written (rows go out bottom first, so it
 * lies before this one in memory, where the in-row prefetch never goes). */
inline void
prefetchRowHead(const Pixel *row) {
    for (uintptr_t at = (uintptr_t)row; at < (uintptr_t)row + TRUECOLOR_AHEAD; at += 64)
        prefetchLine(at);
}

/* The indices of one row through the bit writer, one lookup and one
 * pm_bitwrite per pixel.  Instantiated for the usual depths so that the
 * bit count is a constant the compiler can fold into the inlined writer;
 * BITS 0 takes it from `bits`.  Returns the bytes the writer reported,
 * or -1. */
template <int BITS>
int32_t
writeIndices(BitWriter *bw, const Pixel *row, int32_t cols, ColorHash hash,
             int bits) {
    const int nbits = BITS ? BITS : bits;
    /* The hash's few fields in a local for the row: the bit writer's
     * stores could otherwise be taken to change them, and reloaded. */
    ColorHashTable table = *hash;
    int32_t count = 0;
    for (int32_t x = 0; x < cols; ++x) {
        const int32_t index = ppm_lookupcolor(&table, &row[x]);
        const int n = pm_bitwrite(bw, nbits, (uint32_t)index);
        if (n == -1)
            return -1;   /* the run ends; the writer is not ended */
        count += n;
    }
    return count;
}

} // namespace

int32_t
BMPwritecolormap(FILE *out, BmpClass bmpClass, uint32_t bpp,
                 int32_t colorCount, const Palette *palette) {
    int32_t total = 0;
    int64_t i;
    /* The palette has 256 entries; the driver never asks for more. */
    for (i = 0; i < colorCount && i < 256; ++i)
        total += BMPwritergb(out, bmpClass, palette->red[i], palette->green[i],
                             palette->blue[i]);
    for (; i < ((int64_t)1 << bpp); ++i)
        total += BMPwritergb(out, bmpClass, 0, 0, 0);
    return total;
}

int32_t
BMPwriterow(FILE *out, const Pixel *row, int32_t cols, uint16_t bpp,
            int colormapped, ColorHash colorHash, uint32_t maxval) {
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
        const Scaler sc = makeScaler(maxval);
        for (int32_t x = 0; x < cols; ++x) {
            if ((x & 15) == 0)
                prefetchAhead(row + x, TRUECOLOR_AHEAD);
            putByte(out, scale(sc, row[x].b));
            putByte(out, scale(sc, row[x].g));
            putByte(out, scale(sc, row[x].r));
        }
        count = 3 * cols;
    }
    while (count % 4 != 0) {
        putByte(out, 0);
        ++count;
    }
    return count;
}

int32_t
BMPwriteraster(FILE *out, int32_t cols, int32_t rows, int colormapped,
               uint16_t bpp, PixelRows pixels, ColorHash colorHash,
               uint32_t maxval) {
    if (bpp > 24)
        pm_error("cannot handle cBitCount: %d", bpp);
    int32_t total = 0;
    for (int32_t y = rows - 1; y >= 0; --y) {
        if (colormapped != 1 && y > 0)
            prefetchRowHead(pixels[y - 1]);
        const int32_t n = BMPwriterow(out, pixels[y], cols, bpp, colormapped,
                                      colorHash, maxval);
        if (n == -1)
            pm_error("couldn't write row %ld", (long)y);
        if (n % 4 != 0)
            pm_error("row had bad number of bytes: %d", n);
        total += n;
    }
    return total;
}

void
BMPEncode(FILE *out, BmpClass bmpClass, int colormapped, int bpp,
          int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval,
          int32_t colorCount, ColorHash colorHash, const Palette *palette) {
    if (colormapped == 1)
        pm_message("Writing %d bits per pixel with a color pallette", bpp);
    else
        pm_message("Writing %d bits per pixel truecolor (no pallette)", bpp);

    const uint32_t ubpp = (uint32_t)bpp;
    int32_t count = BMPwritefileheader(out, bmpClass, ubpp, cols, rows);
    count += BMPwriteinfoheader(out, bmpClass, ubpp, cols, rows);
    if (colormapped == 1)
        count += BMPwritecolormap(out, bmpClass, ubpp, colorCount, palette);

    if (count != BMP_FILEHEADER_LEN + BMPleninfoheader(bmpClass) +
                     BMPlencolormap(bmpClass, ubpp))
        pm_error("%s: internal error!", "BMPEncode 1");

    count += BMPwriteraster(out, cols, rows, colormapped, (uint16_t)bpp,
                            pixels, colorHash, maxval);

    if (count != BMPlenfile(bmpClass, ubpp, cols, rows))
        pm_error("%s: internal error!", "BMPEncode 2");
}
