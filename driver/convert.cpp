/* The conversion of one image: colour analysis, the depth decision, the
 * header-time check, reading, writing and freeing. */
#include "driver/bmpwright.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "imagelib/pm.h"

ColorHash
analyzeColors(PixelRows pixels, int32_t cols, int32_t rows, uint32_t maxval, int32_t *colorCountP,
              Palette *palette, int *minimumBppP) {
    pm_message("analyzing colors...");
    ColorHist hist = ppm_computecolorhist(pixels, cols, rows, MAXCOLORS, colorCountP);
    if (!hist) {
        pm_message("More than %d colors found", MAXCOLORS);
        *minimumBppP = 24;
        return NULL;
    }
    const int32_t colorCount = *colorCountP;
    sortAsStored(hist, colorCount, maxval);
    *minimumBppP = pm_maxvaltobits(colorCount - 1);
    pm_message("%d colors found", colorCount);

    /* Palette index i is histogram entry i, in the order of the colours as
     * stored. */
    for (int32_t i = 0; i < colorCount; ++i) {
        palette->red[i] = BMPscalesample(hist[i].color.r, maxval);
        palette->green[i] = BMPscalesample(hist[i].color.g, maxval);
        palette->blue[i] = BMPscalesample(hist[i].color.b, maxval);
    }
    ColorHash hash = ppm_colorhisttocolorhash(hist, colorCount);
    ppm_freecolorhist(hist);
    return hash;
}

int
chooseDepth(int requestedBpp, int minimumBpp) {
    if (requestedBpp == -1) {
        if (minimumBpp <= 1)
            return 1;
        if (minimumBpp <= 4)
            return 4;
        if (minimumBpp <= 8)
            return 8;
        return 24;
    }
    if (requestedBpp < minimumBpp)
        pm_error("There are too many colors in the image to represent in the\n"
                 "number of bits per pixel you requested: %d.\n"
                 "You may use Tintfold to reduce the number of colors in the "
                 "image.",
                 requestedBpp);
    return requestedBpp;
}

namespace {

/* The file of the command line's class, form and resolution at a depth
 * (the least one the command line allows, before the colours are known). */
BmpFile
formFile(const CmdlineInfo *cmdline, int bpp, int32_t cols, int32_t rows) {
    BmpFile f = BMPformfile(cmdline->bmpClass, cmdline->form, (uint32_t)bpp, cols, rows);
    f.pelsPerMeter = cmdline->pelsPerMeter;
    return f;
}

/* What the image would have, merged: its colours as the BMP stores them
 * (at most MAXCOLORS counted), for a refusal that --merge-colors would
 * have let through; 0 when it would not help (samples of 8 bits or
 * fewer, or merged already).  The run ends after it, so the image's own
 * pixels are merged for the count. */
int32_t
mergedColorCount(const CmdlineInfo *cmdline, Conversion *conv) {
    if (cmdline->mergeColors || conv->maxval <= 255)
        return 0;
    mergeColors(conv);
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(conv->pixels, conv->cols, conv->rows, MAXCOLORS, &n);
    if (!hist)
        return 0;
    ppm_freecolorhist(hist);
    return n;
}

/* The colours, as the options choose them: a palette file's, the image's
 * with a colour at index 0, or the image's; merged first where asked.
 * Sets *minimumBppP (24 when there is no colour map). */
void
mapColors(const CmdlineInfo *cmdline, Conversion *conv, int *minimumBppP) {
    if (cmdline->mergeColors)
        mergeColors(conv);
    if (conv->fixed) {
        conv->colorHash = mapToPalette(conv, conv->fixed, minimumBppP);
        if (cmdline->bpp != -1 && cmdline->bpp < *minimumBppP)
            pm_error("--bpp=%d cannot hold the %d entries of the palette %s", cmdline->bpp,
                     conv->fixed->count, conv->fixed->name);
    } else if (cmdline->background >= 0) {
        conv->colorHash = analyzeWithBackground(conv, cmdline->background, minimumBppP);
        if (!conv->colorHash) {
            /* the image's own colours do not fit; merged they may */
            const int32_t merged = mergedColorCount(cmdline, conv);
            if (merged > 0)
                pm_error("the image has more than %d colors: --background needs a colour map, "
                         "which holds %d; as the BMP stores its samples, in 8 bits, it has %d: "
                         "--merge-colors counts them so",
                         MAXCOLORS, MAXCOLORS, merged);
            pm_error("the image has more than %d colors: --background needs a colour map, which "
                     "holds %d",
                     MAXCOLORS, MAXCOLORS);
        }
    } else
        conv->colorHash = analyzeColors(conv->pixels, conv->cols, conv->rows, conv->maxval,
                                        &conv->colorCount, &conv->palette, minimumBppP);
}

/* The depth of a file with a colour map, as chooseDepth decides it, but
 * with a word of why when the request does not hold the colours and the
 * colours are not quite the image's: the background added to them, or
 * samples above 8 bits that --merge-colors would count as one. */
int
mapDepth(const CmdlineInfo *cmdline, Conversion *conv, int minimumBpp, int automatic) {
    const int bpp = cmdline->bpp;
    if (bpp == -1)
        return automatic;
    if (bpp >= minimumBpp)
        return bpp;
    if (conv->backgroundAdded && conv->colorCount - 1 <= 1 << bpp)
        pm_error("--bpp=%d holds %d colors: the image's %d and the background #%06x, which is "
                 "not one of them, need %d",
                 bpp, 1 << bpp, conv->colorCount - 1, (unsigned)cmdline->background,
                 conv->colorCount);
    const int32_t merged = mergedColorCount(cmdline, conv);
    if (merged > 0 && merged <= 1 << bpp)
        pm_error("There are too many colors in the image to represent in the\n"
                 "number of bits per pixel you requested: %d.\n"
                 "You may use Tintfold to reduce the number of colors in the image.\n"
                 "As the BMP stores its samples, in 8 bits, the image has %d colors: "
                 "--merge-colors counts them so",
                 bpp, merged);
    return chooseDepth(bpp, minimumBpp);
}

/* The form's depth and colour map, the file described, its limits
 * checked: the header-time limit again at the depth chosen, and for
 * run-length codes at the codes' own length, counted by the encoder that
 * writes them.  Then the whole file. */
void
writeBmp(FILE *ofP, const CmdlineInfo *cmdline, Conversion *conv) {
    conv->colorCount = 0;
    conv->colorHash = NULL;
    int minimumBpp = 24;
    if (cmdline->form == BMP_FORM_RGB565 || cmdline->form == BMP_FORM_ALPHA) {
        /* truecolour of 16 or 32 bits: no colour map, so no colours to count
         * (the form gives the depth) */
        conv->bpp = 24;
        conv->colormapped = 0;
    } else {
        mapColors(cmdline, conv, &minimumBpp);
        if (cmdline->form == BMP_FORM_RLE) {
            if (!conv->colorHash) {
                const int32_t merged = mergedColorCount(cmdline, conv);
                if (merged > 0)
                    pm_error("run-length encoding needs at most %d colors, and the image has "
                             "more; as the BMP stores its samples, in 8 bits, it has %d: "
                             "--merge-colors counts them so",
                             MAXCOLORS, merged);
                pm_error("run-length encoding needs at most %d colors, and the image has more: "
                         "leave out --rle",
                         MAXCOLORS);
            }
            conv->bpp = mapDepth(cmdline, conv, minimumBpp, minimumBpp <= 4 ? 4 : 8);
            conv->colormapped = 1;
        } else {
            conv->bpp = mapDepth(cmdline, conv, minimumBpp, chooseDepth(-1, minimumBpp));
            conv->colormapped = conv->bpp <= 8 ? 1 : 0;
        }
    }
    BmpFile f = formFile(cmdline, conv->bpp, conv->cols, conv->rows);
    conv->bpp = (int)f.bpp;
    BMPchecklimits(&f);
    if (f.form == BMP_FORM_RLE) {
        f.rleLen = BMPlenrle(conv->cols, conv->rows, f.bpp, conv->pixels, conv->colorHash);
        BMPchecklimits(&f);
    }
    BMPEncode(ofP, &f, conv->colormapped, conv->pixels, conv->maxval, conv->colorCount,
              conv->colorHash, &conv->palette, conv->alpha);
}

/* The image of `ifP` with the header check of the command line
 * (checkHeaderLimits), into conv->pixels, cols, rows and maxval, and for
 * the alpha form conv->alpha.  A bad image ends the run. */
void
readInput(FILE *ifP, const CmdlineInfo *cmdline, Conversion *conv) {
    ppm_setheadercheck(checkHeaderLimits, (void *)cmdline);
    ppm_keepalpha(cmdline->form == BMP_FORM_ALPHA);
    conv->pixels = ppm_readppm(ifP, &conv->cols, &conv->rows, &conv->maxval);
    conv->alpha = ppm_takealpha();
    /* both name this command line, which the next read may not have */
    ppm_setheadercheck(NULL, NULL);
    ppm_keepalpha(0);
}

} // namespace

void
checkHeaderLimits(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    (void)maxval;
    const CmdlineInfo *cmdline = (const CmdlineInfo *)context;
    /* The colours are not known yet: the least depth the request allows
     * is the requested one, or 1 bit without a request (4 run-length
     * encoded). */
    const int least = cmdline->bpp != -1 ? cmdline->bpp : cmdline->form == BMP_FORM_RLE ? 4 : 1;
    const BmpFile f = formFile(cmdline, least, cols, rows);
    BMPchecklimits(&f);
}

FILE *
openInput(const CmdlineInfo *cmdline) {
    const char *name = cmdline->inputFilespec;
    const size_t n = strlen(name);
    if (cmdline->bmpClass == BMP_CLASS_OS2 && n > 4 && strcmp(name + n - 4, ".bmp") == 0 &&
        !pm_inputexists(name))
        pm_error("Can't open input file '%s': %s\n"
                 "-o is --os2, the OS/2 header class: --output=%s names the output file",
                 pm_quoted(name).c_str(), strerror(ENOENT), pm_quoted(name).c_str());
    return pm_openr(name);
}

void
convertImage(FILE *ifP, FILE *ofP, const CmdlineInfo *cmdline, const FixedPalette *fixed,
             bool alone, Conversion *conv) {
    *conv = Conversion();
    conv->fixed = fixed;
    readInput(ifP, cmdline, conv);
    /* a stream of frames (ffmpeg's image2pipe) gives only its first here,
     * unless --output numbers them */
    if (alone && pm_moredata(ifP))
        pm_message("%s: more data follows the image: only the first image is "
                   "converted (--output=NAME%%03d.bmp writes each image of a stream "
                   "to a file of its own)",
                   pm_streamname(ifP));
    writeBmp(ofP, cmdline, conv);
    freeConversion(conv);
}

void
freeConversion(Conversion *conv) {
    ppm_setheadercheck(NULL, NULL);
    ppm_keepalpha(0);
    free(ppm_takealpha());
    ppm_freecolorhash(conv->colorHash);
    conv->colorHash = NULL;
    free(conv->alpha);
    conv->alpha = NULL;
    /* the block is kept for the next image, which is likely its size */
    if (conv->pixels)
        ppm_recyclearray(conv->pixels, conv->cols, conv->rows);
    conv->pixels = NULL;
}
