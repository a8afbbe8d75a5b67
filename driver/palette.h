/*
 * palette.h - the colour map's data, below everything that makes or uses
 * it (colormap.h's dispatch, palettefile.h's reading, dither.h's mapping):
 *
 *   MAXCOLORS     the most entries a colour map holds
 *   DitherMethod  how --dither maps the pixels onto a palette's colours
 *   ColourDistance, Mapping  the measure of nearest, the mapping's settings
 *   FixedPalette  a colour map given by --palette
 *   ColorMap      one image as the map reads it, and the map made of it
 */
#ifndef BMPWRIGHT_DRIVER_PALETTE_H
#define BMPWRIGHT_DRIVER_PALETTE_H

#include <stdint.h>

#include "bmp/bmp.h"
#include "imagelib/ppm.h"

/* How --dither maps the pixels onto a palette's colours: not at all
 * (DITHER_OFF: each must be one of them), each to its nearest colour,
 * with the error diffused by a kernel, or by an ordered threshold map. */
typedef enum DitherMethod {
    DITHER_OFF,
    DITHER_NONE,
    DITHER_FLOYD_STEINBERG,
    DITHER_ATKINSON,
    DITHER_JARVIS,
    DITHER_STUCKI,
    DITHER_BURKES,
    DITHER_SIERRA3,
    DITHER_SIERRA2,
    DITHER_SIERRA_LITE,
    DITHER_BAYER2,
    DITHER_BAYER4,
    DITHER_BAYER8,
    DITHER_BLUE_NOISE
} DitherMethod;

/* The measure of "nearest" (--distance): the plain squared RGB distance,
 * weighted by the luminance weights 299, 587, 114, or the squared
 * distance in OKLab (in integers: docs/forms.md). */
typedef enum ColourDistance { DISTANCE_RGB, DISTANCE_LUMA, DISTANCE_OKLAB } ColourDistance;

/* How the pixels are mapped: the method and its settings. */
typedef struct Mapping {
    DitherMethod method;
    int serpentine;          /* --serpentine: odd rows right to left, the kernel mirrored */
    int strength;            /* --dither-strength: 0 to 100 */
    ColourDistance distance; /* --distance */
} Mapping;

/* Largest number of colours a colour map can hold. */
enum { MAXCOLORS = BMP_PALETTE_MAX };

/* A colour map given by --palette: its entries in file order, scaled to
 * 0..255 as the BMP stores them. */
typedef struct FixedPalette {
    Palette entries;
    int32_t count;        /* 1 to MAXCOLORS */
    const char *name;     /* the file's, quoted for messages */
    const Palette *shown; /* --match: the colour each entry shows on the device, or NULL */
} FixedPalette;

/* One image's colour map: the image as the map reads it (its pixels are
 * merged in place by --merge-colors and left as the BMP stores them by
 * --palette, maxval 255 then), and what the map makes of it. */
typedef struct ColorMap {
    PixelRows pixels;
    int32_t cols, rows;
    uint32_t maxval;
    Palette palette;     /* entries 0 to colorCount - 1, scaled to 0..255 */
    int32_t colorCount;  /* 0 without a map */
    ColorHash colorHash; /* a pixel's index; NULL above MAXCOLORS colours */
    int minimumBpp;      /* the bits of the largest index, 24 without a map */
    int backgroundAdded; /* --background is an entry of its own, no colour of the image */
} ColorMap;

#endif
