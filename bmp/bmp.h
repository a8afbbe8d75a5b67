/*
 * bmp.h - the BMP encoder: uncompressed BMP files of 1, 4, 8 or 24 bits
 * per pixel, Windows or OS/2 header class.
 *
 * File layout, sections back to back:
 *
 *   offset  length                      section
 *   0       14                          file header
 *   14      BMPleninfoheader(class)     info header (40 Windows, 12 OS/2)
 *   ..      BMPlencolormap(class, bpp)  colour map, 2^bpp entries (bpp <= 8)
 *   ..      rows * BMPlenline(bpp,cols) pixel rows, bottom row first
 *
 * File header (both classes), little-endian:
 *
 *   0  2  bfType       "BM"
 *   2  4  bfSize       BMPlenfile(...)
 *   6  2  bfReserved1  0
 *   8  2  bfReserved2  0
 *   10 4  bfOffBits    14 + info header + colour map
 *
 * Windows info header (BITMAPINFOHEADER, 40 bytes):
 *
 *   0 4 biSize 40 | 4 4 biWidth | 8 4 biHeight (> 0: bottom row first)
 *   12 2 biPlanes 1 | 14 2 biBitCount | 16..39 six 32-bit zeros
 *   (compression, image size, x and y resolution, colours used/important)
 *
 * OS/2 info header (BITMAPCOREHEADER, 12 bytes):
 *
 *   0 4 bcSize 12 | 4 2 bcWidth | 6 2 bcHeight | 8 2 bcPlanes 1
 *   10 2 bcBitCount
 *
 * Colour-map entry: blue, green, red, 0 (Windows); blue, green, red (OS/2).
 * Pixel row: palette indices packed from the most significant bit, or
 * blue, green, red bytes; then zero bytes up to a multiple of 4.
 *
 * Every writer puts each field on the stream as soon as it is known and
 * tests every single write: a failed write ends the run with
 * "stdout: write error" (a failed bit-writer row with "couldn't write row
 * %ld").  A broken internal rule ends it with "%s: internal error!".
 * Writers return the number of bytes they wrote.
 */
#ifndef BMPWRIGHT_BMP_H
#define BMPWRIGHT_BMP_H

#include <stdint.h>
#include <stdio.h>

#include "imagelib/ppm.h"

typedef enum BmpClass { BMP_CLASS_WINDOWS = 1, BMP_CLASS_OS2 = 2 } BmpClass;

/* The most entries a colour map can have: one for each 8-bit index. */
enum { BMP_PALETTE_MAX = 256 };

/* Three parallel arrays; entry i is palette index i, scaled to 0..255. */
typedef struct Palette {
    unsigned char red[BMP_PALETTE_MAX];
    unsigned char green[BMP_PALETTE_MAX];
    unsigned char blue[BMP_PALETTE_MAX];
} Palette;

enum { BMP_FILEHEADER_LEN = 14 };

/* ---- lengths (bytes, 32-bit; they write nothing) ----------------------- */

int32_t
BMPlenrgb(BmpClass bmpClass);
int32_t
BMPleninfoheader(BmpClass bmpClass);
/* 2^bpp entries for bpp <= 8, 0 above; bpp 0 is an internal error. */
int32_t
BMPlencolormap(BmpClass bmpClass, uint32_t bpp);
/* cols * bpp bits, rounded up to a whole number of 32-bit words. */
int32_t
BMPlenline(uint32_t bpp, int32_t cols);
int32_t
BMPlenfile(BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);

/* Ends the run when the file cannot be described by the BMP's fields: OS/2
 * width or height above 65535, a row whose rounded bit count does not fit
 * 32 bits, a file of 2^31 bytes or more.  When it returns, every length
 * rule above is exact for these arguments. */
void
BMPchecklimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows);

/* ---- fixed structures -------------------------------------------------- */

/* Returns 14. */
int32_t
BMPwritefileheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);
/* Returns 40 or 12; another class is an internal error. */
int32_t
BMPwriteinfoheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);
/* Returns 4 or 3; another class is an internal error. */
int32_t
BMPwritergb(FILE *out, BmpClass bmpClass, unsigned char red, unsigned char green,
            unsigned char blue);

/* ---- colour map, rows, the whole file ---------------------------------- */

/* The palette's colorCount entries, then black up to 2^bpp entries. */
int32_t
BMPwritecolormap(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t colorCount,
                 const Palette *palette);

/* One row of cols pixels.  Returns its bytes, or -1 when the bit writer
 * failed (colour-mapped rows only). */
int32_t
BMPwriterow(FILE *out, const Pixel *row, int32_t cols, uint16_t bpp, int colormapped,
            ColorHash colorHash, uint32_t maxval);

/* All rows, bottom row first.  Returns the bytes written. */
int32_t
BMPwriteraster(FILE *out, int32_t cols, int32_t rows, int colormapped, uint16_t bpp,
               PixelRows pixels, ColorHash colorHash, uint32_t maxval);

/* Writes the whole file to `out` (neither flushed nor closed here) and
 * checks the bytes written against the computed lengths. */
void
BMPEncode(FILE *out, BmpClass bmpClass, int colormapped, int bpp, int32_t cols, int32_t rows,
          PixelRows pixels, uint32_t maxval, int32_t colorCount, ColorHash colorHash,
          const Palette *palette);

/* s * 255 / maxval, truncated: the one scaling rule of the program. */
unsigned char
BMPscalesample(uint32_t sample, uint32_t maxval);

#endif
