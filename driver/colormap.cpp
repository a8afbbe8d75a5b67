/* The colour map the user chooses: a palette file's entries (--palette),
 * a colour at index 0 (--background), and colours merged as the BMP
 * stores them (--merge-colors). */
#include "driver/bmpwright.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "imagelib/pm.h"

namespace {

/* The palette file's header: more pixels than a colour map holds is
 * refused before its raster is read. */
void
checkPaletteHeader(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    (void)maxval;
    const uint64_t entries = (uint64_t)cols * (uint64_t)rows;
    if (entries > MAXCOLORS)
        pm_error("%s: a palette of %llu entries (%d x %d pixels): a colour map holds at "
                 "most %d",
                 pm_streamname((FILE *)context), (unsigned long long)entries, cols, rows,
                 MAXCOLORS);
}

/* A colour as the BMP stores it: each sample scaled to 0..255. */
inline Pixel
scaled(const Pixel &p, uint32_t maxval) {
    return Pixel{BMPscalesample(p.r, maxval), BMPscalesample(p.g, maxval),
                 BMPscalesample(p.b, maxval)};
}

inline bool
sameColour(const Pixel &a, const Pixel &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

/* A colour the image cannot have (above its maxval, every sample at most
 * 65535 as the colour keys need), the `k`th of them, or at maxval 65535
 * one that none of `hist`'s colours is. */
Pixel
absentColour(const ColorHistEntry *hist, int32_t n, uint32_t maxval, uint32_t k) {
    if (maxval < PPM_OVERALLMAXVAL)
        return Pixel{maxval + 1, k, 0};
    for (uint32_t c = 0;; ++c) {
        const Pixel p{0, 0, c};
        bool taken = false;
        for (int32_t i = 0; i < n && !taken; ++i)
            taken = sameColour(hist[i].color, p);
        if (!taken && k-- == 0)
            return p;
    }
}

} // namespace

void
sortAsStored(ColorHist hist, int32_t n, uint32_t maxval) {
    if (maxval == 255 || n < 2)
        return;
    /* the stored colours, each with its place; colours stored alike keep
     * the order of their own samples */
    std::vector<ColorHistEntry> stored((size_t)n), own(hist, hist + n);
    for (int32_t i = 0; i < n; ++i)
        stored[(size_t)i] = ColorHistEntry{scaled(hist[i].color, maxval), i};
    ppm_sortcolorhist(stored.data(), n);
    for (int32_t i = 0; i < n; ++i)
        hist[i] = own[(size_t)stored[(size_t)i].value];
}

void
readPaletteFile(const char *filespec, FixedPalette *fixed) {
    /* the reader's messages name the file; they say it is the palette */
    pm_setmessageprefix("--palette: ");
    FILE *f = pm_openr(filespec);
    /* the reader's own limits, and a colour map's */
    ppm_setheadercheck(checkPaletteHeader, (void *)f);
    int32_t cols, rows;
    uint32_t maxval;
    PixelRows px = ppm_readppm(f, &cols, &rows, &maxval);
    ppm_setheadercheck(NULL, NULL);
    const std::string name = pm_streamname(f);
    pm_close(f);
    pm_setmessageprefix(NULL);
    fixed->count = cols * rows;
    for (int32_t i = 0; i < fixed->count; ++i) {
        const Pixel p = scaled(px[i / cols][i % cols], maxval);
        fixed->entries.red[i] = (unsigned char)p.r;
        fixed->entries.green[i] = (unsigned char)p.g;
        fixed->entries.blue[i] = (unsigned char)p.b;
    }
    ppm_freearray(px);
    char *copy = (char *)malloc(name.size() + 1);
    if (!copy)
        pm_error("out of memory: cannot copy the palette file's name");
    memcpy(copy, name.c_str(), name.size() + 1);
    fixed->name = copy;
}

void
mergeColors(Conversion *conv) {
    if (conv->maxval <= 255)
        return; /* no two samples scale alike */
    for (int32_t y = 0; y < conv->rows; ++y)
        for (Pixel *p = conv->pixels[y], *end = p + conv->cols; p < end; ++p)
            *p = scaled(*p, conv->maxval);
    conv->maxval = 255;
}

ColorHash
mapToPalette(Conversion *conv, const FixedPalette *fixed, int *minimumBppP) {
    pm_message("analyzing colors...");
    /* The palette's entries as the colours they match, index by index; an
     * entry that repeats an earlier one is a colour no pixel has, so that
     * a pixel takes the first index of its colour. */
    std::vector<ColorHistEntry> hist((size_t)fixed->count);
    for (int32_t i = 0; i < fixed->count; ++i) {
        hist[(size_t)i].color = Pixel{fixed->entries.red[i], fixed->entries.green[i],
                                      fixed->entries.blue[i]};
        hist[(size_t)i].value = 0;
        for (int32_t k = 0; k < i; ++k)
            if (sameColour(hist[(size_t)k].color, hist[(size_t)i].color)) {
                hist[(size_t)i].color = Pixel{256 + (uint32_t)i, 0, 0};
                break;
            }
    }
    ColorHash hash = ppm_colorhisttocolorhash(hist.data(), fixed->count);

    /* Every pixel, as the BMP stores it: in the palette, or the run ends
     * at the first that is not, before anything is written. */
    const uint32_t maxval = conv->maxval;
    for (int32_t y = 0; y < conv->rows; ++y)
        for (int32_t x = 0; x < conv->cols; ++x) {
            Pixel *p = &conv->pixels[y][x];
            const Pixel s = maxval == 255 ? *p : scaled(*p, maxval);
            if (ppm_lookupcolor(hash, &s) < 0) {
                ppm_freecolorhash(hash);
                pm_error("the color %u %u %u (#%02x%02x%02x) of the image, first at column %d, "
                         "row %d, is not in the palette %s",
                         p->r, p->g, p->b, s.r, s.g, s.b, x + 1, y + 1, fixed->name);
            }
            *p = s;
        }
    conv->maxval = 255;
    conv->colorCount = fixed->count;
    conv->palette = fixed->entries;
    *minimumBppP = pm_maxvaltobits(fixed->count - 1);
    pm_message("all colors are in the palette %s (%d entries)", fixed->name, fixed->count);
    return hash;
}

ColorHash
analyzeWithBackground(Conversion *conv, int32_t background, int *minimumBppP) {
    pm_message("analyzing colors...");
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(conv->pixels, conv->cols, conv->rows, MAXCOLORS, &n);
    if (!hist)
        return NULL;
    sortAsStored(hist, n, conv->maxval);
    pm_message("%d colors found", n);
    const Pixel bg{(uint32_t)background >> 16, (uint32_t)background >> 8 & 255,
                   (uint32_t)background & 255};
    /* the first colour that the BMP stores as the background, if any */
    int32_t at = 0;
    while (at < n && !sameColour(scaled(hist[at].color, conv->maxval), bg))
        ++at;
    const int32_t count = at < n ? n : n + 1;
    if (count > MAXCOLORS)
        pm_error("with the background #%06x, not a color of the image, the colour map would "
                 "need %d entries, more than the %d it holds",
                 background, count, MAXCOLORS);
    /* index 0 the background, then the others in their order */
    std::vector<ColorHistEntry> map;
    map.push_back(at < n ? hist[at] : ColorHistEntry{absentColour(hist, n, conv->maxval, 0), 0});
    for (int32_t i = 0; i < n; ++i)
        if (i != at)
            map.push_back(hist[i]);
    ppm_freecolorhist(hist);
    for (int32_t i = 0; i < count; ++i) {
        const Pixel s = i == 0 ? bg : scaled(map[(size_t)i].color, conv->maxval);
        conv->palette.red[i] = (unsigned char)s.r;
        conv->palette.green[i] = (unsigned char)s.g;
        conv->palette.blue[i] = (unsigned char)s.b;
    }
    if (at < n)
        pm_message("index 0: the background #%06x, a color of the image", background);
    else
        pm_message("index 0: the background #%06x, not a color of the image: %d entries",
                   background, count);
    conv->colorCount = count;
    conv->backgroundAdded = at == n;
    *minimumBppP = pm_maxvaltobits(count - 1);
    return ppm_colorhisttocolorhash(map.data(), count);
}
