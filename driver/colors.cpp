/* Colour analysis, the depth decision and the format's size limits. */
#include "bmpwright.h"

#include "../imagelib/pm.h"

ColorHash
analyzeColors(PixelRows pixels, int32_t cols, int32_t rows, uint32_t maxval,
              int32_t *colorCountP, Palette *palette, int *minimumBppP) {
    pm_message("analyzing colors...");
    ColorHist hist =
        ppm_computecolorhist(pixels, cols, rows, MAXCOLORS, colorCountP);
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
                 "image.", requestedBpp);
    return requestedBpp;
}

void
checkBmpLimits(BmpClass bmpClass, int bpp, int32_t cols, int32_t rows) {
    if (bmpClass == BMP_CLASS_OS2 && (cols > 65535 || rows > 65535))
        pm_error("the image is %d x %d pixels, but the OS/2 header class "
                 "holds width and height only up to 65535; "
                 "use --windows", cols, rows);

    /* The length rules round a row's bit count up to whole 32-bit words in
     * 32-bit arithmetic, so the rounded count must fit 32 bits, not only
     * the product.  The writers count bytes in signed 32-bit integers (and
     * bfSize is 32 bits): the file must stay below 2^31. */
    const uint64_t rowBits = ((uint64_t)cols * (uint64_t)bpp + 31) / 32 * 32;
    if (rowBits > UINT32_MAX)
        pm_error("the image is %d x %d pixels: a row of a %d-bit BMP of it "
                 "would take %llu bits, more than the %llu a BMP row can "
                 "have (its length is counted in 32 bits)", cols, rows, bpp,
                 (unsigned long long)rowBits, (unsigned long long)UINT32_MAX / 32 * 32);
    const uint64_t mapLen =
        bpp <= 8 ? (uint64_t)BMPlenrgb(bmpClass) << bpp : 0;
    const uint64_t fileLen = BMP_FILEHEADER_LEN +
                             (uint64_t)BMPleninfoheader(bmpClass) + mapLen +
                             rowBits / 8 * (uint64_t)rows;
    if (fileLen > INT32_MAX)
        pm_error("the image is %d x %d pixels: a %d-bit BMP of it would take "
                 "%llu bytes, more than the %d bytes a BMP file can have",
                 cols, rows, bpp, (unsigned long long)fileLen, INT32_MAX);
}

void
checkHeaderLimits(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    (void)maxval;
    const CmdlineInfo *cmdline = (const CmdlineInfo *)context;
    /* The colours are not known yet: the least depth the request allows
     * is the requested one, or 1 bit without a request. */
    checkBmpLimits(cmdline->bmpClass, cmdline->bpp == -1 ? 1 : cmdline->bpp,
                   cols, rows);
}
