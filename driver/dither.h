/*
 * dither.h - any image onto a palette file's colours (--dither): the
 * nearest entry, found exactly, and the error diffused or not.
 *
 *   NearestPalette    the palette's entries, and for each cell of the
 *                     colour cube the entries that can be nearest in it
 *   nearestEntry      the entry nearest a colour of 8-bit samples
 *   ditherToPalette   every pixel of an image onto the palette
 *
 * All of it integer arithmetic: the same bytes on every machine.
 */
#ifndef BMPWRIGHT_DRIVER_DITHER_H
#define BMPWRIGHT_DRIVER_DITHER_H

#include <stdint.h>

#include <vector>

#include "driver/colormap.h"

/* The search for a palette's nearest entry.  The cube of 8-bit colours is
 * cut into 32 x 32 x 32 cells; a cell's candidates, found the first time
 * a colour falls in it, are the entries whose least distance to the cell
 * is at most the least of the entries' greatest distances to it: every
 * entry that can be nearest anywhere in the cell, or tie there, in index
 * order.  So the search is exact, ties going to the lowest index and a
 * repeated entry never chosen over its first copy.  The colours found
 * are kept in a cache of their own, which an image of smooth gradients
 * (a photo) asks again and again. */
typedef struct NearestPalette {
    int32_t count;
    unsigned char rgb[MAXCOLORS][3];
    /* per cell: where its list begins; -1 not made; -2 - i where entry i
     * is its one candidate, with no list */
    std::vector<int32_t> cellStart;
    std::vector<uint16_t> lists; /* each cell's candidates: a count, then indices */
    /* the colours found lately, direct-mapped by a hash of 0xRRGGBB: the
     * colour (or ~0, none) and its entry */
    std::vector<uint32_t> seenColour;
    std::vector<unsigned char> seenEntry;
} NearestPalette;

/* The search of `fixed`'s entries. */
void
makeNearest(NearestPalette *np, const FixedPalette *fixed);

/* The entry nearest (r, g, b), each 0..255: the least
 * (R - r)^2 + (G - g)^2 + (B - b)^2, on a tie the lowest index. */
int32_t
nearestEntry(NearestPalette *np, int r, int g, int b);

/* Every pixel of the map's image, its samples first scaled to 8 bits as
 * the BMP stores them, replaced by the palette's colour that `method`
 * chooses for it: the nearest (DITHER_NONE), or the nearest to the pixel
 * with the error diffused so far (Floyd-Steinberg in sixteenths,
 * Atkinson in eighths; rows top first, each left to right).  The pixels
 * are left at maxval 255, each a colour of the palette.  Says how many
 * pixels were not colours of the palette. */
void
ditherToPalette(ColorMap *map, const FixedPalette *fixed, DitherMethod method);

#endif
