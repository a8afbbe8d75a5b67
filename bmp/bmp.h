/*
 * bmp.h - the BMP encoder: BMP files of 1, 4, 8 or 24 bits per pixel,
 * Windows or OS/2 header class, uncompressed; and in the Windows class,
 * 16-bit RGB565 and RGB555, 32-bit with alpha, and run-length encoded
 * colour maps, each with the 40-, 108- or 124-byte info header.
 *
 * File layout, sections back to back:
 *
 *   offset  length                      section
 *   0       14                          file header
 *   14      BMPleninfoheader(file)      info header (12 OS/2; Windows 40,
 *                                       or 108 or 124 as the file's header
 *                                       asks, 124 the alpha form's default)
 *   ..      BMPlenmasks(file)           three bit masks (RGB565 only)
 *   ..      BMPlencolormap(class, bpp)  colour map, 2^bpp entries (bpp <= 8)
 *   ..      rows * BMPlenline(bpp,cols) pixel rows, bottom row first (or
 *                                       the run-length codes, BMPlenrle)
 *
 * File header (both classes), little-endian:
 *
 *   0  2  bfType       "BM"
 *   2  4  bfSize       BMPlenfile(...)
 *   6  2  bfReserved1  0
 *   8  2  bfReserved2  0
 *   10 4  bfOffBits    14 + info header + masks + colour map
 *
 * Windows info header (BITMAPINFOHEADER, 40 bytes):
 *
 *   0 4 biSize 40 | 4 4 biWidth | 8 4 biHeight (> 0: bottom row first)
 *   12 2 biPlanes 1 | 14 2 biBitCount | 16 4 biCompression | 20 4
 *   biSizeImage | 24 4 biXPelsPerMeter | 28 4 biYPelsPerMeter | 32 4
 *   biClrUsed 0 | 36 4 biClrImportant 0
 *
 *   form     bpp    biCompression    biSizeImage      after the header
 *   plain    1-24   0 BI_RGB         0, or the rows'  colour map (<= 8)
 *                                    bytes (sizeImage)
 *   rgb565   16     3 BI_BITFIELDS   rows' bytes      masks F800 07E0 001F
 *   rgb555   16     0 BI_RGB         rows' bytes      nothing (5-5-5 is
 *                                                     BI_RGB's 16 bits)
 *   rle      8, 4   1 BI_RLE8,       the codes'       colour map
 *                   2 BI_RLE4        bytes
 *
 * BITMAPV5HEADER (124 bytes; the alpha form, 32 bits, pixels at 138): the
 * 40 bytes above with BI_BITFIELDS and the rows' bytes, then 40 4 red
 * mask 00FF0000 | 44 4 green 0000FF00 | 48 4 blue 000000FF | 52 4 alpha
 * FF000000 | 56 4 bV5CSType 'sRGB' (73524742) | 60 36 endpoints 0 | 96 12
 * gammas 0 | 108 4 bV5Intent 4 (LCS_GM_IMAGES) | 112 12 profile data,
 * size, reserved 0.
 *
 * Any Windows-class form takes another header on request (BmpFile's
 * header): a BITMAPV4HEADER is the first 108 bytes of the V5 one.  In V4
 * and V5 the masks are the form's (RGB565 F800 07E0 001F, RGB555 7C00
 * 03E0 001F, alpha as above, 0 for the others), with BI_BITFIELDS for the
 * 16- and 32-bit forms and none after the header; RGB565 in a 40-byte
 * header has them after it.  The alpha form in a 40-byte header is
 * BI_RGB: blue, green, red and the alpha in the fourth byte, pixels at 54.
 *
 * OS/2 info header (BITMAPCOREHEADER, 12 bytes; the plain form only):
 *
 *   0 4 bcSize 12 | 4 2 bcWidth | 6 2 bcHeight | 8 2 bcPlanes 1
 *   10 2 bcBitCount
 *
 * Colour-map entry: blue, green, red, 0 (Windows); blue, green, red (OS/2).
 * Pixel row: palette indices packed from the most significant bit, or
 * blue, green, red bytes (blue, green, red, alpha at 32 bits; one
 * little-endian word of 5-6-5 bits at 16); then zero bytes up to a
 * multiple of 4.  Run-length codes (BI_RLE8, BI_RLE4), rows bottom first:
 * a run is (count, index), at 4 bits (count, two indices) whose nibbles
 * alternate from the high one; an absolute stretch is (0, n >= 3, n
 * indices, padded to 16 bits), at 4 bits of an even n only; each row ends
 * with (0, 0) but the last, which the end of the bitmap (0, 1) ends (a
 * file of no rows is that alone).  No delta.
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

/* How a file stores its pixels beside its class and depth.  The OS/2
 * class has the plain form only: its 12-byte header has no compression
 * field and no masks. */
typedef enum BmpForm {
    BMP_FORM_PLAIN = 0, /* BI_RGB: 1, 4 or 8-bit indices with a colour map, or 24-bit */
    BMP_FORM_RGB565,    /* 16 bits, BI_BITFIELDS 5-6-5, the masks after the header */
    BMP_FORM_RGB555,    /* 16 bits, BI_RGB 5-5-5, the top bit 0: no masks */
    BMP_FORM_ALPHA,     /* 32 bits, blue green red alpha, in a BITMAPV5HEADER */
    BMP_FORM_RLE        /* BI_RLE8 or BI_RLE4 by the depth, with a colour map */
} BmpForm;

/* The Windows-class info header a file asks for: the form's own (40
 * bytes, 124 for the alpha form), or one by its size. */
typedef enum BmpHeader {
    BMP_HEADER_DEFAULT = 0,
    BMP_HEADER_INFO = 40, /* BITMAPINFOHEADER */
    BMP_HEADER_V4 = 108,  /* BITMAPV4HEADER: the masks inside, sRGB */
    BMP_HEADER_V5 = 124   /* BITMAPV5HEADER: the same, intent and profile fields */
} BmpHeader;

/* One file's shape: every length and header field follows from it. */
typedef struct BmpFile {
    BmpClass bmpClass;
    BmpForm form;
    uint32_t bpp; /* 1, 4, 8, 24 plain; 16 RGB565 and RGB555; 32 alpha; 4, 8 RLE */
    int32_t cols, rows;
    uint32_t rleLen;               /* BMP_FORM_RLE: the codes' bytes, as BMPlenrle counts them */
    const unsigned char *rleCodes; /* BMP_FORM_RLE: those bytes (BMPcoderle), or NULL to
                                    * code them again as they are written */
    int32_t pelsPerMeter;          /* biXPelsPerMeter and biYPelsPerMeter; 0 unless asked for */
    int sizeImage;                 /* biSizeImage filled in a BI_RGB file too (else 0 there) */
    int premultiply;               /* BMP_FORM_ALPHA: the colours premultiplied by alpha */
    BmpHeader header;              /* the Windows class's info header */
} BmpFile;

/* The depth a form writes: 16 for RGB565 and RGB555, 32 for alpha, else
 * `bpp`. */
uint32_t
BMPformbpp(BmpForm form, uint32_t bpp);

/* The file of a class, form, depth (BMPformbpp's) and size, no codes
 * counted and no resolution; BMPplainfile the plain form's.  Each fixed
 * function below that takes a class, a depth and a size is the same
 * function of the plain file of them. */
BmpFile
BMPformfile(BmpClass bmpClass, BmpForm form, uint32_t bpp, int32_t cols, int32_t rows);
BmpFile
BMPplainfile(BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);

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

/* The rules of a file of any form: its info header (40, 12, or 124 for
 * the alpha form), its masks (12 for RGB565, else 0), the offset of its
 * pixels, its pixel data (rows * BMPlenline, or rleLen), the whole. */
int32_t
BMPleninfoheader(const BmpFile *f);
int32_t
BMPlenmasks(const BmpFile *f);
int32_t
BMPlenoffbits(const BmpFile *f);
int32_t
BMPlenimage(const BmpFile *f);
int32_t
BMPlenfile(const BmpFile *f);

/* Ends the run when the file cannot be described by the BMP's fields: OS/2
 * width or height above 65535, a row whose rounded bit count does not fit
 * 32 bits, a file of 2^31 bytes or more.  When it returns, every length
 * rule above is exact for these arguments. */
void
BMPchecklimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows);

/* The same for a file of any form.  For a run-length encoded file
 * whose codes are not counted yet (rleLen 0), the least its codes can
 * take: what no such file can hold is refused before a pixel is read; a
 * counted one is checked at its own length, before a byte is written. */
void
BMPchecklimits(const BmpFile *f);

/* ---- fixed structures -------------------------------------------------- */

/* Returns 14. */
int32_t
BMPwritefileheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);
/* Returns 40 or 12; another class is an internal error. */
int32_t
BMPwriteinfoheader(FILE *out, BmpClass bmpClass, uint32_t bpp, int32_t cols, int32_t rows);
/* The same for a file of any form: 14; the info header's length; and
 * its masks, 12 or 0 bytes. */
int32_t
BMPwritefileheader(FILE *out, const BmpFile *f);
int32_t
BMPwriteinfoheader(FILE *out, const BmpFile *f);
int32_t
BMPwritemasks(FILE *out, const BmpFile *f);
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

/* 16-bit RGB565 rows, bottom row first: each sample to 5 bits (6 for
 * green) rounded to nearest, one little-endian word a pixel.  Returns the
 * bytes written. */
int32_t
BMPwrite565(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval);

/* 16-bit RGB555 rows, the same with 5 bits for green too and the top
 * bit 0.  Returns the bytes written. */
int32_t
BMPwrite555(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval);

/* 32-bit rows, bottom row first: blue, green, red, alpha, each scaled as
 * truecolour samples are; with `alpha` the pixels carry their alpha
 * samples (0..maxval) in their red words (ppm.h), else alpha is 255;
 * with `premultiply` each
 * colour byte times the alpha byte, (c a + 127) / 255.  Returns the
 * bytes. */
int32_t
BMPwritebgra(FILE *out, int32_t cols, int32_t rows, PixelRows pixels, uint32_t maxval, int alpha,
             int premultiply);

/* Run-length codes (bmprle.cpp) of `bpp` 8 or 4, the colour-mapped rows
 * bottom first: BMPlenrle counts them, BMPwriterle writes them, by one and
 * the same encoder, so that a file's length is known before its header. */
uint32_t
BMPlenrle(int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash colorHash);
int32_t
BMPwriterle(FILE *out, int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels,
            ColorHash colorHash);

/* The same codes in one pass, into memory: returns their length (as
 * BMPlenrle counts it) and sets *codesP to a block of them that the
 * caller frees, NULL for none; past INT32_MAX bytes, which no file can
 * hold, they are only counted (the block holds what came before). */
uint32_t
BMPcoderle(int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash colorHash,
           unsigned char **codesP);

/* Writes the whole file to `out` (neither flushed nor closed here) and
 * checks the bytes written against the computed lengths. */
void
BMPEncode(FILE *out, BmpClass bmpClass, int colormapped, int bpp, int32_t cols, int32_t rows,
          PixelRows pixels, uint32_t maxval, int32_t colorCount, ColorHash colorHash,
          const Palette *palette);

/* The same for a file of any form, with the same message, order and
 * checks: for BMP_FORM_RLE f->rleLen must be BMPlenrle's count; `alpha`
 * says the alpha form's pixels carry alpha (see BMPwritebgra). */
void
BMPEncode(FILE *out, const BmpFile *f, int colormapped, PixelRows pixels, uint32_t maxval,
          int32_t colorCount, ColorHash colorHash, const Palette *palette, int alpha);

/* s * 255 / maxval, truncated: the one scaling rule of the program. */
unsigned char
BMPscalesample(uint32_t sample, uint32_t maxval);

#endif
