/*
 * dither.h - any image onto a palette's colours (--dither): the nearest
 * entry, found exactly, and the error diffused or not.
 *
 *   NearestSearch     the search for a palette's nearest entry, opaque:
 *                     nearestMake, nearestFind, nearestFree
 *   ditherToPalette   every pixel of an image onto the palette
 *
 * All of it integer arithmetic: the same bytes on every machine.  It
 * works on palette.h's data alone; colormap.cpp calls it.
 */
#ifndef BMPWRIGHT_DRIVER_DITHER_H
#define BMPWRIGHT_DRIVER_DITHER_H

#include <stdint.h>

#include "driver/palette.h"

/* The search for a palette's nearest entry: the cell method of
 * Heckbert's locally sorted search.  The cube of 8-bit colours is cut
 * into 32 x 32 x 32 cells; a cell's candidates, found the first time a
 * colour falls in it, are the entries whose least distance to the cell
 * is at most the least of the entries' greatest distances to it: every
 * entry that can be nearest anywhere in the cell, or tie there, in index
 * order (searched whole, not sorted).  So the search is exact, ties
 * going to the lowest index and a repeated entry never chosen over its
 * first copy.  The colours found are kept in a cache of their own, which
 * an image of smooth gradients (a photo) asks again and again. */
typedef struct NearestSearch NearestSearch;

/* The search of `fixed`'s entries; its cells are made as colours ask for
 * them.  Out of memory ends the run. */
NearestSearch *
nearestMake(const FixedPalette *fixed, ColourDistance distance);

/* The entry nearest (r, g, b), each 0..255: the least
 * (R - r)^2 + (G - g)^2 + (B - b)^2 (each square times luma's weight,
 * 299, 587, 114, for DISTANCE_LUMA), on a tie the lowest index. */
int32_t
nearestFind(NearestSearch *search, int r, int g, int b);

/* Frees what nearestMake made (NULL is fine). */
void
nearestFree(NearestSearch *search);

/* Every pixel of the map's image, its samples first scaled to 8 bits as
 * the BMP stores them, replaced by the palette's colour that the mapping
 * chooses for it: the nearest (DITHER_NONE); the nearest to the pixel
 * with the error diffused so far by the method's kernel (its shares
 * summed in the receiving pixel and divided once; rows top first, each
 * left to right, or the odd rows right to left with the kernel mirrored
 * for --serpentine; each share times the strength); or the nearest to
 * the pixel moved by an ordered map's threshold (Bayer, blue noise).
 * The rules are docs/forms.md's.  The pixels are left at maxval 255, each
 * a colour of the palette.  Says how many pixels were not colours of the
 * palette.
 *
 * The mapped image is handed on as colours, not indices: the encoder's
 * fixed interface takes pixels and a colour hash (BMPEncode, BMPcoderle),
 * so mapToPalette makes the hash of the palette and the encoder looks
 * each pixel's colour up again.  The colour a pixel is given is its
 * entry's, and a repeated entry's colour hashes to its first copy, which
 * the search chose anyway: the index the encoder finds is the one the
 * search found. */
void
ditherToPalette(ColorMap *map, const FixedPalette *fixed, const Mapping *how);

/* The same onto the lattice of a 16-bit form's codes (greenBits 6:
 * 5-6-5, 5: 5-5-5): each channel's working value to its nearest code by
 * the form's rounding, (2·v·top + 255) / 510, the colour the code widened
 * as readers widen it, (c·255 + top / 2) / top, and the error the working
 * value less that; an ordered map's amplitude each channel's code step
 * rounded up (9 for 5 bits, 5 for 6) times the strength.  The pixels are
 * left at maxval 255, each a colour whose nearest code is the one chosen,
 * for the form's writer.  Not for DITHER_NONE, whose file is the form's
 * own rounding of the samples. */
void
ditherToCodes(ColorMap *map, int greenBits, const Mapping *how);

#endif
