/* The colour map of one image: the image's own colours, a palette file's
 * entries (--palette, read by palettefile.cpp, any image mapped onto them
 * by dither.cpp), a colour at index 0 (--background), and colours merged
 * as the BMP stores them (--merge-colors): the dispatch over them all.
 *
 * State: none.
 */
#include "driver/colormap.h"
#include "driver/dither.h"
#include "driver/palettefile.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "imagelib/pm.h"

namespace {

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

/* Entry i of a palette: a colour as the BMP stores it. */
inline void
setEntry(Palette *palette, int32_t i, const Pixel &stored) {
    palette->red[i] = (unsigned char)stored.r;
    palette->green[i] = (unsigned char)stored.g;
    palette->blue[i] = (unsigned char)stored.b;
}

/* A colour no pixel of an image of `maxval` has (one above its maxval,
 * every sample at most 65535 as the colour keys need), the `k`th of them;
 * at maxval 65535 one that none of `hist`'s `n` colours is. */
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
analyzeColors(ColorMap *map) {
    ColorHist hist =
        ppm_computecolorhist(map->pixels, map->cols, map->rows, MAXCOLORS, &map->colorCount);
    if (!hist) {
        pm_message("More than %d colors found", MAXCOLORS);
        map->colorCount = 0;
        map->minimumBpp = 24;
        return;
    }
    const int32_t n = map->colorCount;
    sortAsStored(hist, n, map->maxval);
    map->minimumBpp = pm_maxvaltobits(n - 1);
    pm_message("%d colors found", n);
    /* palette index i is histogram entry i */
    for (int32_t i = 0; i < n; ++i)
        setEntry(&map->palette, i, scaled(hist[i].color, map->maxval));
    map->colorHash = ppm_colorhisttocolorhash(hist, n);
    ppm_freecolorhist(hist);
}

void
mergeColors(ColorMap *map) {
    if (map->maxval <= 255)
        return; /* no two samples scale alike */
    for (int32_t y = 0; y < map->rows; ++y)
        for (Pixel *p = map->pixels[y], *end = p + map->cols; p < end; ++p)
            *p = scaled(*p, map->maxval);
    map->maxval = 255;
}

int32_t
mergedColorCount(ColorMap *map, const ColorChoice *choice) {
    if (choice->merge || map->maxval <= 255)
        return 0;
    mergeColors(map);
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(map->pixels, map->cols, map->rows, MAXCOLORS, &n);
    if (!hist)
        return 0;
    ppm_freecolorhist(hist);
    return n;
}

/* Kept out of its callers: inlined, it changed how the link-time
 * optimiser laid out the writer's row loops of every run (an 8-bit run
 * of a dithered image took 6 % more instructions). */
PM_NOINLINE
void
mapToPalette(ColorMap *map, const FixedPalette *fixed, bool mapped) {
    /* The palette's entries as the colours they match, index by index; an
     * entry that repeats an earlier one is a colour no pixel has, so that
     * a pixel takes the first index of its colour. */
    std::vector<ColorHistEntry> hist((size_t)fixed->count);
    for (int32_t i = 0; i < fixed->count; ++i) {
        hist[(size_t)i].color =
            Pixel{fixed->entries.red[i], fixed->entries.green[i], fixed->entries.blue[i]};
        hist[(size_t)i].value = 0;
        for (int32_t k = 0; k < i; ++k)
            if (sameColour(hist[(size_t)k].color, hist[(size_t)i].color)) {
                hist[(size_t)i].color = absentColour(NULL, 0, 255, (uint32_t)i);
                break;
            }
    }
    ColorHash hash = ppm_colorhisttocolorhash(hist.data(), fixed->count);

    /* Every pixel, as the BMP stores it: in the palette, or the run ends
     * at the first that is not, before anything is written (after
     * --dither every pixel is one of its colours already). */
    const uint32_t maxval = map->maxval;
    for (int32_t y = 0; y < (mapped ? 0 : map->rows); ++y)
        for (int32_t x = 0; x < map->cols; ++x) {
            Pixel *p = &map->pixels[y][x];
            const Pixel s = maxval == 255 ? *p : scaled(*p, maxval);
            if (ppm_lookupcolor(hash, &s) < 0) {
                ppm_freecolorhash(hash);
                pm_error("the color %u %u %u (#%02x%02x%02x) of the image, first at column %d, "
                         "row %d, is not in the palette %s\n"
                         "--dither=floyd-steinberg maps every colour to its nearest entry",
                         p->r, p->g, p->b, s.r, s.g, s.b, x + 1, y + 1, fixed->name);
            }
            *p = s;
        }
    map->maxval = 255;
    map->colorCount = fixed->count;
    map->palette = fixed->entries;
    map->colorHash = hash;
    map->minimumBpp = pm_maxvaltobits(fixed->count - 1);
    /* after --dither its own line has told how many were mapped */
    if (!mapped)
        pm_message("all colors are in the palette %s (%d entries)", fixed->name, fixed->count);
}

void
analyzeWithBackground(ColorMap *map, int32_t background) {
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(map->pixels, map->cols, map->rows, MAXCOLORS, &n);
    if (!hist)
        return;
    sortAsStored(hist, n, map->maxval);
    pm_message("%d colors found", n);
    const Pixel bg{(uint32_t)background >> 16, (uint32_t)background >> 8 & 255,
                   (uint32_t)background & 255};
    /* the first colour that the BMP stores as the background, if any */
    int32_t at = 0;
    while (at < n && !sameColour(scaled(hist[at].color, map->maxval), bg))
        ++at;
    const int32_t count = at < n ? n : n + 1;
    if (count > MAXCOLORS) {
        ppm_freecolorhist(hist); /* a test's or the fuzzer's run goes on */
        pm_error("with the background #%06x, not a color of the image, the colour map would "
                 "need %d entries, more than the %d it holds",
                 background, count, MAXCOLORS);
    }
    /* index 0 the background, then the others in their order */
    std::vector<ColorHistEntry> entries;
    entries.push_back(at < n ? hist[at] : ColorHistEntry{absentColour(hist, n, map->maxval, 0), 0});
    for (int32_t i = 0; i < n; ++i)
        if (i != at)
            entries.push_back(hist[i]);
    ppm_freecolorhist(hist);
    for (int32_t i = 0; i < count; ++i)
        setEntry(&map->palette, i, i == 0 ? bg : scaled(entries[(size_t)i].color, map->maxval));
    if (at < n)
        pm_message("index 0: the background #%06x, a color of the image", background);
    else
        pm_message("index 0: the background #%06x, not a color of the image: %d entries",
                   background, count);
    map->colorCount = count;
    map->backgroundAdded = at == n;
    map->minimumBpp = pm_maxvaltobits(count - 1);
    map->colorHash = ppm_colorhisttocolorhash(entries.data(), count);
}

void
mapColors(ColorMap *map, const ColorChoice *choice) {
    pm_message("analyzing colors...");
    if (choice->merge)
        mergeColors(map);
    if (choice->fixed) {
        const bool dithered = choice->mapping.method != DITHER_OFF;
        if (dithered)
            ditherToPalette(map, choice->fixed, &choice->mapping);
        mapToPalette(map, choice->fixed, dithered);
        if (choice->bpp != -1 && choice->bpp < map->minimumBpp)
            pm_error("--bpp=%d cannot hold the %d entries of the palette %s", choice->bpp,
                     choice->fixed->count, choice->fixed->name);
        return;
    }
    if (choice->background < 0) {
        analyzeColors(map);
        return;
    }
    analyzeWithBackground(map, choice->background);
    if (map->colorHash)
        return;
    /* the image's own colours do not fit; merged they may */
    const int32_t merged = mergedColorCount(map, choice);
    if (merged > 0)
        pm_error("the image has more than %d colors: --background needs a colour map, "
                 "which holds %d; as the BMP stores its samples, in 8 bits, it has %d: "
                 "--merge-colors counts them so",
                 MAXCOLORS, MAXCOLORS, merged);
    pm_error("the image has more than %d colors: --background needs a colour map, which "
             "holds %d",
             MAXCOLORS, MAXCOLORS);
}
