/*
 * ppm.h - the pixel half of bmpwright's image library: reading a portable
 * anymap into memory, and counting and looking up its colours.
 *
 * The image in memory:
 *
 *     PixelRows  rows[0] -> | Pixel | Pixel | ... cols ... |   top row
 *                rows[1] -> | Pixel | ...                  |
 *                ...
 *     Pixel      { uint32 r, g, b }, each 0..maxval, maxval 1..65535
 *
 * The samples take bits 0-15 of their words.  An image read for its alpha
 * (ppm_keepalpha) carries its alpha sample in bits 16-31 of the red word:
 *
 *     r = alpha << 16 | red      g = green      b = blue
 *
 * so the alpha costs no memory beside the pixels.  Only the reader that
 * asked for it may see it: colour counting, hashing and every row writer
 * but the alpha form's read r as a sample, so such an image goes to the
 * alpha form's writer alone (ppm_alphasample, ppm_redsample read it).
 *
 * All rows live in one block; the row pointers point into it.  The block
 * is released by ppm_freearray, or simply lives until the process ends.
 *
 * Formats read (magic number, then width, height, and maxval except for
 * bitmaps; whitespace and '#' comments between header fields):
 *
 *     P1 plain bitmap   P2 plain greymap   P3 plain pixmap
 *     P4 raw bitmap     P5 raw greymap     P6 raw pixmap
 *     P7 PAM: "P7" on its own line, then lines "KEYWORD value" (WIDTH,
 *        HEIGHT, DEPTH, MAXVAL, TUPLTYPE; '#' comments, blank lines) in
 *        any order up to "ENDHDR"; tuples of DEPTH samples.  Tuple types
 *        RGB, GRAYSCALE and BLACKANDWHITE (0 black, 1 white), each also
 *        with _ALPHA: the alpha sample is checked and dropped.
 *
 * Grey g becomes the colour (g, g, g); a bitmap's 1 bit is black (0,0,0)
 * and its 0 bit white (1,1,1) at maxval 1.  Raw samples are one byte at a
 * maxval up to 255, two bytes big-endian above.
 */
#ifndef BMPWRIGHT_PPM_H
#define BMPWRIGHT_PPM_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct Pixel {
    uint32_t r, g, b;
} Pixel;

typedef Pixel **PixelRows;

/* Largest maxval the formats allow. */
enum { PPM_OVERALLMAXVAL = 65535 };

/* Reads one image from the stream, top row first.  Sets *colsP, *rowsP
 * and *maxvalP.  Anything malformed ends the run with a message naming
 * the stream and the fault: an unknown or unsupported magic number, a bad
 * or missing header field, a maxval outside 1..65535, a width or height of
 * 0, a sample above maxval, a raster that ends early ("truncated", with
 * the row), a read error, no memory.  Right after the header it runs the
 * check set by ppm_setheadercheck, then refuses an image whose pixel block
 * would exceed ppm_memorylimit().  Memory grows with the data actually
 * read, never with what the header claims alone (a regular file that holds
 * the whole raster gets its block at once).  What the reader took in beyond
 * the image stays with the stream: a seekable input is set back to the
 * image's end, a pipe's bytes wait for the next read of the same stream,
 * so that images that follow each other are read one by one. */
PixelRows
ppm_readppm(FILE *in, int32_t *colsP, int32_t *rowsP, uint32_t *maxvalP);

/* A check of the header, run by ppm_readppm once it knows the width,
 * height and maxval and before it reads a single sample or takes memory
 * for them: what the header alone rules out is refused at once, not after
 * reading gigabytes.  It ends the run through pm_error to refuse; when it
 * returns, the raster is read.  `context` is handed back unchanged.
 *
 * A hook set beside the reader, not an argument, because ppm_readppm's
 * signature is the library's and fixed.  It stays set until it is changed:
 * a caller clears it after reading (the driver's readInput does), so that
 * a later read does not run a check whose context is gone. */
typedef void (*ppm_headercheck)(int32_t cols, int32_t rows, uint32_t maxval, void *context);

/* Sets the check the next ppm_readppm calls (NULL for none, the default). */
void
ppm_setheadercheck(ppm_headercheck check, void *context);

/* Whether the next reads keep the alpha samples of an image that has them
 * (a PAM *_ALPHA tuple type): 1 keeps them in the red words (above) and
 * shows no "alpha channel is dropped" message; 0, the default, drops them.
 * A setting beside the reader, as the header check is. */
void
ppm_keepalpha(int keep);

/* Whether the image just read carries its alpha in its pixels: it had
 * alpha samples and they were kept. */
int
ppm_alphakept(void);

enum { PPM_ALPHASHIFT = 16 };

/* A pixel's alpha sample, in an image whose alpha is kept. */
inline uint32_t
ppm_alphasample(const Pixel *p) {
    return p->r >> PPM_ALPHASHIFT;
}

/* A pixel's red sample, whether or not its alpha is kept. */
inline uint32_t
ppm_redsample(const Pixel *p) {
    return p->r & 0xffff;
}

/* The most memory an image may take: the lowest of the machine's physical
 * memory, the process's address-space or data limit and its memory
 * cgroup's limit (a container's), as the platform layer learns them.  0
 * when none of them can be learnt. */
uint64_t
ppm_memorylimit(void);

/* Releases what ppm_readppm returned (NULL is fine). */
void
ppm_freearray(PixelRows pixels);

/* Releases what ppm_readppm returned, an image of `cols` x `rows`, but
 * keeps its pixel block for the next ppm_readppm, which decodes into it
 * when the next image fits (else frees it first): a stream of images
 * takes the pages of its largest one once.  NULL frees the kept block. */
void
ppm_recyclearray(PixelRows pixels, int32_t cols, int32_t rows);

/* After an image of a stream: skips whitespace, waiting for the input as
 * it must, and says whether another image (any byte other than
 * whitespace) follows; false at the end of the input.  What it took in
 * stays with the stream for the next ppm_readppm, as ppm_readppm's own
 * surplus does. */
bool
ppm_nextimage(FILE *in);

/* ---- colour histogram and hash ----------------------------------------- */

typedef struct ColorHistEntry {
    Pixel color;
    int32_t value; /* number of pixels of this colour */
} ColorHistEntry;

typedef ColorHistEntry *ColorHist;

/* Most colours ppm_computecolorhist counts, whatever limit it is given. */
enum { PPM_MAXHISTCOLORS = 1024 };

/* A colour as one 64-bit word: red and green loaded together, blue in the
 * bits between them that no 16-bit sample uses.  On a little-endian
 * machine red is bits 0-15, blue 16-31, green 32-47; on a big-endian one
 * red and green trade places.  Either way the key is distinct for every
 * colour whose samples are at most 65535 (the reader guarantees it), and
 * bits 48-63 are 0. */
inline uint64_t
ppm_colorkey(const Pixel *p) {
    uint64_t rg;
    memcpy(&rg, p, sizeof rg);
    return rg | (uint64_t)p->b << 16;
}

enum { PPM_KEYBITS = 48 };
#define PPM_KEYMASK ((((uint64_t)1) << PPM_KEYBITS) - 1)

/* The colour hash: a perfect hash.  Every colour sits in its home slot,
 * the top bits of key * multiplier, which holds key | (index + 1) << 48;
 * a free slot holds, with index field 0, a key whose home it is not.  The table is sparse (a few
 * dozen slots a colour) and a multiplier is kept only when no two colours share a home, so a lookup
 * is one multiply, one load and one compare, with no probing and nothing
 * for a branch to mispredict.  Here, not hidden, so that ppm_lookupcolor
 * can be inlined. */
typedef struct ColorHashTable {
    uint64_t *slots;
    uint64_t multiplier; /* odd */
    uint64_t shift;      /* 64 - log2(slot count) */
    uint32_t size;       /* slot count, a power of two */
} ColorHashTable;

typedef ColorHashTable *ColorHash;

/* Counts the distinct colours.  Returns a histogram of *colorCountP
 * entries in ascending order of luminance (299 red + 587 green + 114 blue
 * on the image's own samples; ties broken by red, then green, then blue),
 * so that the same image gives the same histogram whatever the order of
 * its pixels, black comes before white and greys rise; or NULL as soon as
 * a colour beyond maxColors is seen (then *colorCountP is left unset).
 * maxColors is at most PPM_MAXHISTCOLORS.  No memory ends the run. */
ColorHist
ppm_computecolorhist(PixelRows pixels, int32_t cols, int32_t rows, int32_t maxColors,
                     int32_t *colorCountP);

/* Sorts `n` histogram entries into ppm_computecolorhist's order, entries
 * of one colour keeping theirs. */
void
ppm_sortcolorhist(ColorHist hist, int32_t n);

/* Builds a lookup from each colour of the histogram to its position in
 * it.  The hash does not refer to the histogram afterwards. */
ColorHash
ppm_colorhisttocolorhash(ColorHist hist, int32_t colorCount);

/* The one slot a colour's key can be in: the key, and the position + 1
 * above it (0 where the slot is free). */
inline uint64_t
ppm_colorslot(ColorHash hash, uint64_t key) {
    return hash->slots[(key * hash->multiplier) >> hash->shift];
}

/* The position of the pixel's colour, or -1 when it is not in the hash. */
inline int32_t
ppm_lookupcolor(ColorHash hash, const Pixel *pixel) {
    const uint64_t key = ppm_colorkey(pixel);
    const uint64_t slot = ppm_colorslot(hash, key);
    return (slot & PPM_KEYMASK) == key ? (int32_t)(slot >> PPM_KEYBITS) - 1 : -1;
}

/* ppm_lookupcolor for a colour known to be in the hash, without the test:
 * a colour that is not gives another's position, or -1. */
inline int32_t
ppm_lookupknowncolor(ColorHash hash, const Pixel *pixel) {
    return (int32_t)(ppm_colorslot(hash, ppm_colorkey(pixel)) >> PPM_KEYBITS) - 1;
}

void
ppm_freecolorhist(ColorHist hist);
void
ppm_freecolorhash(ColorHash hash);

#endif
