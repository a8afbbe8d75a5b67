/*
 * bmpwright.h - the conversion driver: command line, colour analysis and
 * the depth decision.
 *
 *   parseCommandLine  arguments -> CmdlineInfo (input name, class, depth)
 *   analyzeColors     image -> colour count, palette, colour hash and the
 *                     least depth that holds the colours
 *   chooseDepth       least depth and request -> the depth to write
 *   checkBmpLimits    refuses an image the chosen BMP cannot describe
 *   checkHeaderLimits the same from the header alone, before the raster
 *
 * Each ends the run through pm_error on a fault of the user's; none
 * returns after an error.
 */
#ifndef BMPWRIGHT_DRIVER_H
#define BMPWRIGHT_DRIVER_H

#include <stdint.h>

#include "../bmp/bmp.h"
#include "../imagelib/ppm.h"

/* Largest number of colours a colour map can hold. */
enum { MAXCOLORS = 256 };

typedef struct CmdlineInfo {
    const char *inputFilespec;   /* "-" is standard input */
    BmpClass    bmpClass;
    int         bpp;             /* 1, 4, 8, 24, or -1: none requested */
    const char *outputFilespec;  /* --output; "-" is standard output */
} CmdlineInfo;

/* Fills *cmdlineP from the arguments left by ppm_init.  Tests, in this
 * order: at most one argument; not both --windows and --os2; --bpp one of
 * 1, 4, 8, 24; a non-empty --output (given at most once: the option
 * parser sees to that). */
void
parseCommandLine(int argc, char *argv[], CmdlineInfo *cmdlineP);

/* Counts the colours (up to MAXCOLORS).  When they fit, sets *colorCountP,
 * fills the palette (scaled to 0..255) and returns the colour hash, with
 * *minimumBppP the bits of the largest palette index; when they do not,
 * returns NULL with *minimumBppP 24.  Shows the colour messages. */
ColorHash
analyzeColors(PixelRows pixels, int32_t cols, int32_t rows, uint32_t maxval,
              int32_t *colorCountP, Palette *palette, int *minimumBppP);

/* The depth to write: the request (-1 for none) if it holds the colours,
 * the smallest of 1, 4, 8 (or 24) when there is none.  A request below
 * minimumBpp ends the run with the too-many-colours message. */
int
chooseDepth(int requestedBpp, int minimumBpp);

/* Ends the run when the file cannot be described by the BMP's fields:
 * OS/2 width or height above 65535, a row or file length beyond 32 bits. */
void
checkBmpLimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows);

/* The same limits as soon as the reader knows the size, at the least depth
 * the command line allows (the requested one, or 1 bit): handed to
 * ppm_setheadercheck with the CmdlineInfo as its context, so that what no
 * BMP can hold is refused before a pixel is read. */
void
checkHeaderLimits(int32_t cols, int32_t rows, uint32_t maxval, void *context);

#endif
