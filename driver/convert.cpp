/* The conversion of one image: reading, the depth decision, the
 * header-time check, writing and freeing (the colour map is
 * colormap.cpp's).
 *
 * State: none.
 */
#include "driver/bmpwright.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "driver/dither.h"
#include "imagelib/pm.h"

const char *
mappingHint(int bpp) {
    if (bpp == 1)
        return "--palette=grey:2 --dither=floyd-steinberg maps any image onto 2 colors "
               "(black first), as a 1-bit panel takes it";
    if (bpp == 4)
        return "--palette=grey:16 --dither=floyd-steinberg maps any image onto 16 greys; "
               "--palette=PAL with --dither onto a palette of your own";
    return "--palette=grey:256 --dither=none maps any image onto 256 greys; --palette=PAL "
           "with --dither onto a palette of your own";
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
                 "image.\n"
                 "%s",
                 requestedBpp, mappingHint(requestedBpp));
    return requestedBpp;
}

namespace {

/* The file of the command line's class, form and resolution at a depth
 * (the least one the command line allows, before the colours are known). */
BmpFile
formFile(const CmdlineInfo *cmdline, int bpp, int32_t cols, int32_t rows) {
    BmpFile f = BMPformfile(cmdline->bmpClass, cmdline->form, (uint32_t)bpp, cols, rows);
    f.pelsPerMeter = cmdline->pelsPerMeter;
    f.sizeImage = cmdline->sizeImage;
    f.premultiply = cmdline->premultiply;
    f.header = cmdline->header;
    return f;
}

/* The depth of a file with a colour map, as chooseDepth decides it, but
 * with a word of why when the request does not hold the colours and the
 * colours are not quite the image's: the background added to them, or
 * samples above 8 bits that --merge-colors would count as one. */
int
mapDepth(ColorMap *map, const ColorChoice *choice, int automatic) {
    const int bpp = choice->bpp;
    if (bpp == -1)
        return automatic;
    if (bpp >= map->minimumBpp)
        return bpp;
    if (map->backgroundAdded && map->colorCount - 1 <= 1 << bpp)
        pm_error("--bpp=%d holds %d colors: the image's %d and the background #%06x, which is "
                 "not one of them, need %d",
                 bpp, 1 << bpp, map->colorCount - 1, (unsigned)choice->background, map->colorCount);
    const int32_t merged = mergedColorCount(map, choice);
    if (merged > 0 && merged <= 1 << bpp)
        pm_error("There are too many colors in the image to represent in the\n"
                 "number of bits per pixel you requested: %d.\n"
                 "You may use Tintfold to reduce the number of colors in the image.\n"
                 "As the BMP stores its samples, in 8 bits, the image has %d colors: "
                 "--merge-colors counts them so",
                 bpp, merged);
    return chooseDepth(bpp, map->minimumBpp);
}

/* --preview's file, into conv->preview: the image as the device shows
 * it.  A colour-map file's indices with --match's colours as the map
 * (without --match, the palette's), in the same depth and header; a file
 * of the palette's colours (--bpp=24) with each pixel the colour its
 * entry shows; a 16-bit form's codes widened as readers widen them,
 * (c·255 + top / 2) / top, in a 24-bit file.  Made through a temporary
 * file (tmpfile) by the one encoder, its messages held back. */
void
makePreview(const CmdlineInfo *cmdline, const FixedPalette *fixed, const BmpFile *f,
            Conversion *conv) {
    ColorMap *map = &conv->map;
    FILE *tmp = tmpfile();
    if (!tmp)
        pm_error("--preview: cannot make a temporary file for it: %s", strerror(errno));
    const int quiet = pm_quiet();
    pm_setquiet(1);
    const bool codes = cmdline->form == BMP_FORM_RGB565 || cmdline->form == BMP_FORM_RGB555;
    const Palette *shown = fixed && fixed->shown ? fixed->shown : &map->palette;
    if (codes || !conv->colormapped) {
        /* the pixels as the colours shown, then a 24-bit file of them */
        const uint64_t m = map->maxval;
        for (int32_t y = 0; y < map->rows; ++y)
            for (Pixel *p = map->pixels[y], *end = p + map->cols; p < end; ++p) {
                if (codes) {
                    const uint32_t s[3] = {ppm_redsample(p), p->g, p->b};
                    uint32_t v[3];
                    for (int c = 0; c < 3; ++c) {
                        const uint64_t top = cmdline->form == BMP_FORM_RGB565 && c == 1 ? 63 : 31;
                        const uint64_t code = (2 * s[c] * top + m) / (2 * m);
                        v[c] = (uint32_t)((code * 255 + top / 2) / top);
                    }
                    *p = Pixel{v[0], v[1], v[2]};
                } else {
                    const int32_t i = ppm_lookupcolor(map->colorHash, p);
                    *p = Pixel{shown->red[i], shown->green[i], shown->blue[i]};
                }
            }
        map->maxval = 255;
        BmpFile pf = BMPformfile(f->bmpClass, BMP_FORM_PLAIN, 24, map->cols, map->rows);
        pf.pelsPerMeter = f->pelsPerMeter;
        pf.sizeImage = f->sizeImage;
        BMPEncode(tmp, &pf, 0, map->pixels, 255, 0, NULL, &map->palette, 0);
    } else {
        BMPEncode(tmp, f, 1, map->pixels, map->maxval, map->colorCount, map->colorHash, shown, 0);
    }
    pm_setquiet(quiet);
    const long len = ftell(tmp);
    if (fflush(tmp) != 0 || len < 0 || fseek(tmp, 0, SEEK_SET) != 0)
        pm_error("--preview: its temporary file cannot be read back: %s", strerror(errno));
    conv->preview = (unsigned char *)malloc(len > 0 ? (size_t)len : 1);
    if (!conv->preview)
        pm_error("out of memory: cannot hold the preview's %ld bytes", len);
    conv->previewLen = fread(conv->preview, 1, (size_t)len, tmp);
    fclose(tmp);
    if (conv->previewLen != (size_t)len)
        pm_error("--preview: its temporary file cannot be read back");
}

/* The form's depth and colour map, the file described, its limits
 * checked: the header-time limit again at the depth chosen, and for
 * run-length codes at the codes' own length, coded before the header goes
 * out.  Then the whole file. */
void
writeBmp(FILE *ofP, const CmdlineInfo *cmdline, const FixedPalette *fixed, Conversion *conv) {
    ColorMap *map = &conv->map;
    map->minimumBpp = 24;
    const Mapping how{cmdline->dither, cmdline->serpentine, cmdline->ditherStrength,
                      cmdline->distance};
    if (cmdline->form == BMP_FORM_RGB565 || cmdline->form == BMP_FORM_RGB555 ||
        cmdline->form == BMP_FORM_ALPHA) {
        /* truecolour of 16 or 32 bits: no colour map, so no colours to count
         * (the form gives the depth); a 16-bit form's codes dithered where
         * asked */
        conv->bpp = 24;
        conv->colormapped = 0;
        if (cmdline->form != BMP_FORM_ALPHA && cmdline->dither != DITHER_OFF &&
            cmdline->dither != DITHER_NONE)
            ditherToCodes(map, cmdline->form == BMP_FORM_RGB565 ? 6 : 5, &how);
    } else {
        const ColorChoice choice{cmdline->mergeColors, fixed, cmdline->background, cmdline->bpp,
                                 how};
        mapColors(map, &choice);
        if (cmdline->form == BMP_FORM_RLE) {
            if (!map->colorHash) {
                const int32_t merged = mergedColorCount(map, &choice);
                if (merged > 0)
                    pm_error("run-length encoding needs at most %d colors, and the image has "
                             "more; as the BMP stores its samples, in 8 bits, it has %d: "
                             "--merge-colors counts them so",
                             MAXCOLORS, merged);
                pm_error("run-length encoding needs at most %d colors, and the image has more: "
                         "leave out --rle",
                         MAXCOLORS);
            }
            conv->bpp = mapDepth(map, &choice, map->minimumBpp <= 4 ? 4 : 8);
            conv->colormapped = 1;
        } else {
            conv->bpp = mapDepth(map, &choice, chooseDepth(-1, map->minimumBpp));
            conv->colormapped = conv->bpp <= 8 ? 1 : 0;
        }
    }
    BmpFile f = formFile(cmdline, conv->bpp, map->cols, map->rows);
    conv->bpp = (int)f.bpp;
    BMPchecklimits(&f);
    if (f.form == BMP_FORM_RLE) {
        /* coded once, into memory: the header's count is the codes' length */
        f.rleLen =
            BMPcoderle(map->cols, map->rows, f.bpp, map->pixels, map->colorHash, &conv->rleCodes);
        f.rleCodes = conv->rleCodes;
        BMPchecklimits(&f);
    }
    BMPEncode(ofP, &f, conv->colormapped, map->pixels, map->maxval, map->colorCount, map->colorHash,
              &map->palette, conv->alpha ? 1 : 0);
    if (cmdline->previewFilespec)
        makePreview(cmdline, fixed, &f, conv);
}

/* What a conversion holds, freed; `keepPreview`: its preview file kept
 * for the caller (writePreview). */
void
releaseConversion(Conversion *conv, bool keepPreview) {
    ppm_setheadercheck(NULL, NULL);
    ppm_keepalpha(0);
    ppm_freecolorhash(conv->map.colorHash);
    conv->map.colorHash = NULL;
    conv->alpha = false;
    free(conv->rleCodes);
    conv->rleCodes = NULL;
    if (!keepPreview) {
        free(conv->preview);
        conv->preview = NULL;
        conv->previewLen = 0;
    }
    /* the block is kept for the next image, which is likely its size */
    if (conv->map.pixels)
        ppm_recyclearray(conv->map.pixels, conv->map.cols, conv->map.rows);
    conv->map.pixels = NULL;
}

/* --flatten: each pixel of an image whose alpha is kept composited onto
 * `colour` (0xRRGGBB), in the image's own range: with maxval M, alpha a
 * and the colour's sample b taken to the range as (b·M + 127) / 255, a
 * sample c becomes (c·a + b·(M − a) + M / 2) / M, every quotient
 * floored.  The alpha goes with it. */
void
flattenAlpha(ColorMap *map, int32_t colour) {
    const uint64_t m = map->maxval;
    uint64_t under[3];
    for (int k = 0; k < 3; ++k)
        under[k] = ((uint64_t)(colour >> (16 - 8 * k) & 255) * m + 127) / 255;
    for (int32_t y = 0; y < map->rows; ++y)
        for (Pixel *p = map->pixels[y], *end = p + map->cols; p < end; ++p) {
            const uint64_t a = ppm_alphasample(p), rest = m - a;
            const uint64_t c[3] = {ppm_redsample(p), p->g, p->b};
            uint32_t out[3];
            for (int k = 0; k < 3; ++k)
                out[k] = (uint32_t)((c[k] * a + under[k] * rest + m / 2) / m);
            *p = Pixel{out[0], out[1], out[2]};
        }
}

/* The image of `ifP` with the header check of the command line
 * (checkHeaderLimits), into conv->map's pixels, cols, rows and maxval, and for
 * the alpha form whether its pixels carry alpha.  A bad image ends the run. */
void
readInput(FILE *ifP, const CmdlineInfo *cmdline, Conversion *conv) {
    ppm_setheadercheck(checkHeaderLimits, (void *)cmdline);
    ppm_keepalpha(cmdline->form == BMP_FORM_ALPHA || cmdline->flatten >= 0);
    conv->map.pixels = ppm_readppm(ifP, &conv->map.cols, &conv->map.rows, &conv->map.maxval);
    conv->alpha = ppm_alphakept() != 0;
    /* both name this command line, which the next read may not have */
    ppm_setheadercheck(NULL, NULL);
    ppm_keepalpha(0);
    if (cmdline->flatten < 0)
        return;
    if (!conv->alpha) {
        pm_message("%s: the image has no alpha channel: nothing was flattened", pm_streamname(ifP));
        return;
    }
    flattenAlpha(&conv->map, cmdline->flatten);
    conv->alpha = false;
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
convertImage(FILE **ifPP, FILE *ofP, const CmdlineInfo *cmdline, const FixedPalette *fixed,
             bool alone, Conversion *conv) {
    *conv = Conversion();
    readInput(*ifPP, cmdline, conv);
    if (alone) {
        /* a stream of frames (ffmpeg's image2pipe) gives only its first
         * here, unless --output numbers them */
        if (pm_moredata(*ifPP))
            pm_message("%s: more data follows the image: only the first image is "
                       "converted (--output=NAME%%03d.bmp writes each image of a stream "
                       "to a file of its own)",
                       pm_streamname(*ifPP));
        /* the one image's input is released before its colours are
         * analysed */
        pm_close(*ifPP);
        *ifPP = NULL;
    }
    writeBmp(ofP, cmdline, fixed, conv);
    releaseConversion(conv, true);
}

void
freeConversion(Conversion *conv) {
    releaseConversion(conv, false);
}

void
writePreview(const char *name, Conversion *conv) {
    if (!conv->preview)
        return;
    FILE *f = pm_openwreplace(name);
    if (fwrite(conv->preview, 1, conv->previewLen, f) != conv->previewLen)
        pm_writeerror(f);
    pm_close(f);
    freeConversion(conv);
}
