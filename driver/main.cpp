/* bmpwright: one PPM image in, one uncompressed BMP file out on stdout. */
#include <stdlib.h>

#include "../imagelib/pm.h"
#include "../imagelib/ppm.h"
#include "bmpwright.h"

static const char usage[] =
    "usage: bmpwright [--windows | --os2] [--bpp=N] [--quiet] [FILE]\n"
    "\n"
    "Converts one PPM image (PGM and PBM too) to an uncompressed BMP file\n"
    "on standard output.  Reads standard input when FILE is absent or \"-\".\n"
    "\n"
    "  -w, --windows  Windows header class (the default)\n"
    "  -o, --os2      OS/2 header class (width and height up to 65535)\n"
    "      --bpp=N    bits per pixel: 1, 4, 8 or 24; N must hold the colours\n"
    "      --quiet    no informational messages, only errors\n"
    "      --help     this text\n"
    "      --version  name and version\n"
    "\n"
    "Depth: the smallest of 1, 4 and 8 bits with a colour map that holds\n"
    "the image's colours (2, 16, 256); 24-bit truecolour above 256.\n"
    "\n"
    "Examples: bmpwright photo.ppm > photo.bmp\n"
    "          bmpwright --bpp=24 logo.ppm > logo.bmp\n";

int
main(int argc, char *argv[]) {
    pm_setusage(usage);
    ppm_init(&argc, argv);

    CmdlineInfo cmdline;
    parseCommandLine(argc, argv, &cmdline);

    ppm_setheadercheck(checkHeaderLimits, &cmdline);
    FILE *ifP = pm_openr(cmdline.inputFilespec);
    int32_t  cols, rows;
    uint32_t maxval;
    PixelRows pixels = ppm_readppm(ifP, &cols, &rows, &maxval);
    pm_close(ifP);

    int32_t colorCount = 0;
    Palette palette;
    int minimumBpp;
    ColorHash colorHash = analyzeColors(pixels, cols, rows, maxval,
                                        &colorCount, &palette, &minimumBpp);

    const int bpp = chooseDepth(cmdline.bpp, minimumBpp);
    const int colormapped = bpp <= 8 ? 1 : 0;
    checkBmpLimits(cmdline.bmpClass, bpp, cols, rows);

    BMPEncode(stdout, cmdline.bmpClass, colormapped, bpp, cols, rows, pixels,
              maxval, colorCount, colorHash, &palette);

    if (colorHash)
        ppm_freecolorhash(colorHash);
    pm_close(stdout);
    exit(0);
}
