/*
 * colormap.h - the colour map of one image: the image's own colours, or
 * the map a user chooses, and the colour hash from a pixel to its index.
 *
 *   ColorChoice       what the command line chooses of the map
 *   mapColors         the dispatch: merged first where asked, then a
 *                     palette file's map, the image's with a background
 *                     at index 0, or the image's own
 *   analyzeColors     the image's own colours, sorted as stored
 *   mapToPalette      every pixel onto a palette file's entries
 *   analyzeWithBackground  the image's colours after a colour at index 0
 *   mergeColors       pixels as the BMP stores them, so that colours
 *                     stored alike are one
 *   mergedColorCount  what --merge-colors would count, for a refusal
 *   sortAsStored      a histogram in the order of its colours as stored
 *
 * The data it works on is palette.h's; the palette file is read by
 * palettefile.h, any image mapped onto a palette by dither.h: this file
 * dispatches over both.
 *
 * The functions that cannot go on end the run through pm_error.
 */
#ifndef BMPWRIGHT_DRIVER_COLORMAP_H
#define BMPWRIGHT_DRIVER_COLORMAP_H

#include <stdint.h>

#include "driver/palette.h"

/* What the command line chooses of the map. */
typedef struct ColorChoice {
    int merge;                 /* --merge-colors */
    const FixedPalette *fixed; /* --palette's entries, or NULL */
    int32_t background;        /* --background as 0xRRGGBB, or -1 */
    int bpp;                   /* the depth asked for, or -1 */
    Mapping mapping;           /* --dither and its settings; method DITHER_OFF: none */
} ColorChoice;

/* "analyzing colors...", then the map the choice asks for.  Refuses a
 * pixel missing from the palette file, a palette larger than the depth
 * asked for, an image or image and background over MAXCOLORS with
 * --background (saying what --merge-colors would count). */
void
mapColors(ColorMap *map, const ColorChoice *choice);

/* The image's own colours (up to MAXCOLORS), in the histogram's order of
 * their colours as stored: the palette, the hash and minimumBpp; or no
 * hash and 24 above MAXCOLORS.  Shows how many it found. */
void
analyzeColors(ColorMap *map);

/* The map of --palette: every pixel, as the BMP stores it (the pixels are
 * left so, at maxval 255), must be one of the palette's colours, or the
 * run ends naming the first pixel that is not; a pixel takes the first
 * index of its colour.  `mapped`: the pixels are the palette's colours
 * already (ditherToPalette made them so), and are not checked again. */
void
mapToPalette(ColorMap *map, const FixedPalette *fixed, bool mapped = false);

/* The image's colours as analyzeColors counts them, with `background`
 * (0xRRGGBB, compared as the BMP stores the colours) at index 0: the
 * image's colour that is stored so, or a new entry, the others after it
 * in their order.  No hash when the image has more than MAXCOLORS colours;
 * refuses more than MAXCOLORS with the background. */
void
analyzeWithBackground(ColorMap *map, int32_t background);

/* --merge-colors: the pixels as the BMP stores them, each sample scaled to
 * 0..255, and the maxval 255, so that colours stored alike are one colour;
 * nothing at a maxval of 255 or below, where no two scale alike. */
void
mergeColors(ColorMap *map);

/* For a refusal that --merge-colors would have let through: the image's
 * colours as the BMP stores them (at most MAXCOLORS counted), or 0 where
 * merging would change nothing (samples of 8 bits or fewer, merged
 * already, or more than MAXCOLORS even so).  The pixels are merged for the
 * count: the run ends after it. */
int32_t
mergedColorCount(ColorMap *map, const ColorChoice *choice);

/* Puts the histogram of an image of `maxval` in the histogram's order of
 * its colours as the BMP stores them (each sample scaled to 0..255), so
 * that the map rises as stored; colours stored alike keep their order. */
void
sortAsStored(ColorHist hist, int32_t n, uint32_t maxval);

#endif
