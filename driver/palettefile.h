/*
 * palettefile.h - the --palette file read into a FixedPalette: an image
 * file's pixels, the built-in grey ramps, GIMP, JASC, Adobe and hex
 * palettes.
 *
 *   readPaletteFile  the --palette file's entries, whatever its form
 *   readPaletteForm  the forms beside the images
 *   keptName         a palette's name for the run
 *
 * A malformed palette ends the run through pm_error, naming the file.
 */
#ifndef BMPWRIGHT_DRIVER_PALETTEFILE_H
#define BMPWRIGHT_DRIVER_PALETTEFILE_H

#include <string>

#include "driver/palette.h"

/* Reads the --palette file with the reader's own limits and messages
 * (which name it, prefixed "--palette: ") and one of its own: more than
 * MAXCOLORS pixels, refused at its header.  Its pixels, top row first,
 * are the entries. */
void
readPaletteFile(const char *filespec, FixedPalette *fixed);

/* The palette forms beside the images: "grey:N", a ramp
 * of N greys (N 2, 4, 16 or 256: entry k is k * 255 / (N - 1)); by the
 * name, an Adobe colour table (.act: 768 bytes, or 772 with a count) and
 * the text palettes (.gpl, .pal, .hex, .txt), each told by its first
 * line: a GIMP palette, a JASC palette, else a hex list (one rrggbb or
 * #rrggbb a line; a .gpl or .pal must be the first two).  True with the
 * entries in *fixed, in file order; false for any other file, and for
 * an image file under a palette's name, for readPaletteFile (a file of
 * any other name is not opened here, so that a pipe is read once).  A
 * malformed palette ends the run, naming the file, the line and the
 * fault. */
bool
readPaletteForm(const char *filespec, FixedPalette *fixed);

/* --match's colours as what `fixed`'s entries show (fixed->shown), entry
 * for entry: a palette of another count is refused, naming both counts. */
void
matchPalette(FixedPalette *fixed, const FixedPalette *shown);

/* The value of `h` when all of it is hex digits (either case), else -1:
 * the hex lists' colours, and --background's and --flatten's. */
long
hexValue(const std::string &h);

/* A copy of a palette's name for FixedPalette's `name`, which lives for
 * the run. */
const char *
keptName(const std::string &name);

#endif
