/* The conversion: colour analysis, the depth decision, the header-time
 * check, and main's two halves, reading and writing. */
#include "driver/bmpwright.h"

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
    *minimumBppP = pm_maxvaltobits(colorCount - 1);
    pm_message("%d colors found", colorCount);

    /* Palette index i is histogram entry i, whatever order that is. */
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

/* The file of the command line's form at a depth (the least one the
 * command line allows before the colours are known). */
BmpFile
formFile(const CmdlineInfo *cmdline, int bpp, int32_t cols, int32_t rows) {
    BmpFile f = BMPplainfile(cmdline->bmpClass, (uint32_t)bpp, cols, rows);
    f.form = cmdline->form;
    if (f.form == BMP_FORM_RGB565)
        f.bpp = 16;
    else if (f.form == BMP_FORM_ALPHA)
        f.bpp = 32;
    return f;
}

/* Truecolour of 16 or 32 bits: no colour map, so no colours to count. */
void
writeTruecolorForm(FILE *ofP, const CmdlineInfo *cmdline, Conversion *conv) {
    BmpFile f = formFile(cmdline, 24, conv->cols, conv->rows);
    f.pelsPerMeter = cmdline->pelsPerMeter;
    conv->bpp = (int)f.bpp;
    conv->colormapped = 0;
    BMPchecklimitsof(&f);
    BMPEncodeFile(ofP, &f, 0, conv->pixels, conv->maxval, 0, NULL, &conv->palette, conv->alpha);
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
    } else if (cmdline->background >= 0)
        conv->colorHash = analyzeWithBackground(conv, cmdline->background, minimumBppP);
    else
        conv->colorHash = analyzeColors(conv->pixels, conv->cols, conv->rows, conv->maxval,
                                        &conv->colorCount, &conv->palette, minimumBppP);
}

/* A run-length encoded colour map at 4 bits for 16 colours or fewer,
 * else 8; the codes counted before the header goes out, by the encoder
 * that writes them. */
void
writeRle(FILE *ofP, const CmdlineInfo *cmdline, Conversion *conv, int minimumBpp) {
    if (!conv->colorHash)
        pm_error("run-length encoding needs at most %d colors, and the image has more: "
                 "leave out --rle",
                 MAXCOLORS);
    conv->bpp = cmdline->bpp == -1 ? (minimumBpp <= 4 ? 4 : 8)
                                   : chooseDepth(cmdline->bpp, minimumBpp);
    conv->colormapped = 1;
    BmpFile f = formFile(cmdline, conv->bpp, conv->cols, conv->rows);
    f.pelsPerMeter = cmdline->pelsPerMeter;
    BMPchecklimitsof(&f);
    f.rleLen = BMPlenrle(conv->cols, conv->rows, f.bpp, conv->pixels, conv->colorHash);
    BMPchecklimitsof(&f);
    BMPEncodeFile(ofP, &f, 1, conv->pixels, conv->maxval, conv->colorCount, conv->colorHash,
                  &conv->palette, NULL);
}

} // namespace

void
checkHeaderLimits(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    (void)maxval;
    const CmdlineInfo *cmdline = (const CmdlineInfo *)context;
    /* The colours are not known yet: the least depth the request allows
     * is the requested one, or 1 bit without a request (4 run-length
     * encoded). */
    if (cmdline->form == BMP_FORM_PLAIN) {
        BMPchecklimits(cmdline->bmpClass, cmdline->bpp == -1 ? 1 : cmdline->bpp, cols, rows);
        return;
    }
    const BmpFile f = formFile(cmdline, cmdline->bpp == -1 ? 4 : cmdline->bpp, cols, rows);
    BMPchecklimitsof(&f);
}

void
readInput(FILE *ifP, const CmdlineInfo *cmdline, Conversion *conv) {
    ppm_setheadercheck(checkHeaderLimits, (void *)cmdline);
    ppm_keepalpha(cmdline->form == BMP_FORM_ALPHA);
    conv->pixels = ppm_readppm(ifP, &conv->cols, &conv->rows, &conv->maxval);
    conv->alpha = ppm_takealpha();
    /* both name this command line, which the next read may not have */
    ppm_setheadercheck(NULL, NULL);
    ppm_keepalpha(0);
    /* a stream of frames (ffmpeg's image2pipe) gives only its first here,
     * unless --output numbers them */
    if (!cmdline->outputNumbered && pm_moredata(ifP))
        pm_message("%s: more data follows the image: only the first image is "
                   "converted (--output=NAME%%03d.bmp writes each image of a stream "
                   "to a file of its own)",
                   pm_streamname(ifP));
}

void
writeBmp(FILE *ofP, const CmdlineInfo *cmdline, Conversion *conv) {
    conv->colorCount = 0;
    conv->colorHash = NULL;
    if (cmdline->form == BMP_FORM_RGB565 || cmdline->form == BMP_FORM_ALPHA) {
        writeTruecolorForm(ofP, cmdline, conv);
        return;
    }
    int minimumBpp;
    mapColors(cmdline, conv, &minimumBpp);
    if (cmdline->form == BMP_FORM_RLE) {
        writeRle(ofP, cmdline, conv, minimumBpp);
        return;
    }

    conv->bpp = chooseDepth(cmdline->bpp, minimumBpp);
    conv->colormapped = conv->bpp <= 8 ? 1 : 0;
    BMPchecklimits(cmdline->bmpClass, conv->bpp, conv->cols, conv->rows);

    if (cmdline->pelsPerMeter) {
        BmpFile f = BMPplainfile(cmdline->bmpClass, (uint32_t)conv->bpp, conv->cols, conv->rows);
        f.pelsPerMeter = cmdline->pelsPerMeter;
        BMPEncodeFile(ofP, &f, conv->colormapped, conv->pixels, conv->maxval, conv->colorCount,
                      conv->colorHash, &conv->palette, NULL);
        return;
    }
    BMPEncode(ofP, cmdline->bmpClass, conv->colormapped, conv->bpp, conv->cols, conv->rows,
              conv->pixels, conv->maxval, conv->colorCount, conv->colorHash, &conv->palette);
}
