/* Colour histogram and colour hash.
 *
 * Both are open-addressed tables keyed on the packed colour (16 bits a
 * sample is all a PPM can hold), with linear probing at a load of at most
 * one half, and a one-entry cache in front: images repeat the colour of
 * the pixel before far more often than not.
 */
#include "ppm.h"
#include "pm.h"

#include <stdlib.h>
#include <string.h>

namespace {

const uint64_t EMPTY_KEY = ~(uint64_t)0;

/* Samples never exceed 65535, so this colour is in no image. */
const Pixel NO_COLOR = {~0u, ~0u, ~0u};

inline uint64_t
packColor(const Pixel *p) {
    return (uint64_t)p->r << 32 | (uint64_t)(p->g & 0xffff) << 16 |
           (p->b & 0xffff);
}

inline uint32_t
slotOf(const ColorHashTable *t, uint64_t key) {
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> t->shift);
}

bool
tableInit(ColorHashTable *t, uint32_t size) {
    int log2 = 0;
    while ((1u << log2) < size)
        ++log2;
    t->size = 1u << log2;
    t->shift = 64 - log2;
    t->count = 0;
    t->lastPixel = NO_COLOR;
    t->lastValue = -1;
    t->keys = (uint64_t *)malloc(t->size * sizeof(uint64_t));
    t->values = (int32_t *)malloc(t->size * sizeof(int32_t));
    if (!t->keys || !t->values) {
        free(t->keys);
        free(t->values);
        return false;
    }
    memset(t->keys, 0xff, t->size * sizeof(uint64_t));
    return true;
}

void
tableFree(ColorHashTable *t) {
    free(t->keys);
    free(t->values);
}

/* The slot holding `key`, or the free slot where it belongs. */
inline uint32_t
findSlot(const ColorHashTable *t, uint64_t key) {
    const uint32_t mask = t->size - 1;
    uint32_t i = slotOf(t, key);
    while (t->keys[i] != key && t->keys[i] != EMPTY_KEY)
        i = (i + 1) & mask;
    return i;
}

void
tableInsert(ColorHashTable *t, uint64_t key, int32_t value);

void
tableGrow(ColorHashTable *t) {
    ColorHashTable old = *t;
    if (!tableInit(t, old.size * 2)) {
        tableFree(&old);
        pm_error("out of memory: cannot grow the colour table to %u entries",
                 old.size * 2);
    }
    for (uint32_t i = 0; i < old.size; ++i)
        if (old.keys[i] != EMPTY_KEY)
            tableInsert(t, old.keys[i], old.values[i]);
    tableFree(&old);
}

void
tableInsert(ColorHashTable *t, uint64_t key, int32_t value) {
    if ((t->count + 1) * 2 > t->size)
        tableGrow(t);
    const uint32_t i = findSlot(t, key);
    if (t->keys[i] == EMPTY_KEY)
        ++t->count;
    t->keys[i] = key;
    t->values[i] = value;
}

/* The count is informational; it saturates rather than wraps. */
inline void
addCount(ColorHistEntry *e, uint64_t run) {
    const uint64_t v = (uint64_t)e->value + run;
    e->value = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

} // namespace

ColorHist
ppm_computecolorhist(PixelRows pixels, int32_t cols, int32_t rows,
                     int32_t maxColors, int32_t *colorCountP) {
    if (maxColors < 0)
        maxColors = 0;
    ColorHashTable t;
    if (!tableInit(&t, 2 * (uint32_t)(maxColors < 1024 ? maxColors + 1 : 1024)))
        pm_error("out of memory: cannot allocate a colour table");

    /* The histogram never holds more than maxColors entries: colour
     * maxColors + 1 ends the count. */
    size_t cap = (size_t)(maxColors < 1024 ? maxColors : 1024);
    if (cap < 1)
        cap = 1;
    ColorHistEntry *hist = (ColorHistEntry *)malloc(cap * sizeof(ColorHistEntry));
    if (!hist) {
        tableFree(&t);
        pm_error("out of memory: cannot allocate a colour histogram");
    }
    int32_t n = 0;
    int32_t lastIdx = -1;
    Pixel last = NO_COLOR;   /* matches no pixel until the first is seen */
    uint64_t run = 0;        /* pixels of colour `last` not yet counted */

    for (int32_t y = 0; y < rows; ++y) {
        const Pixel *row = pixels[y];
        for (int32_t x = 0; x < cols; ++x) {
            const Pixel p = row[x];
            /* Runs of one colour are the common case. */
            if (ppm_samepixel(&p, &last)) {
                ++run;
                continue;
            }
            if (lastIdx >= 0)
                addCount(&hist[lastIdx], run);
            const uint64_t key = packColor(&p);
            const uint32_t i = findSlot(&t, key);
            if (t.keys[i] == key) {
                lastIdx = t.values[i];
            } else {
                if (n == maxColors) {
                    free(hist);
                    tableFree(&t);
                    return NULL;
                }
                if ((size_t)n == cap) {
                    cap *= 2;
                    ColorHistEntry *h = (ColorHistEntry *)realloc(
                        hist, cap * sizeof(ColorHistEntry));
                    if (!h) {
                        free(hist);
                        tableFree(&t);
                        pm_error("out of memory: cannot grow the colour "
                                 "histogram");
                    }
                    hist = h;
                }
                hist[n].color = p;
                hist[n].value = 0;
                tableInsert(&t, key, n);
                lastIdx = n++;
            }
            last = p;
            run = 1;
        }
    }
    if (lastIdx >= 0)
        addCount(&hist[lastIdx], run);
    tableFree(&t);
    *colorCountP = n;
    return hist;
}

ColorHash
ppm_colorhisttocolorhash(ColorHist hist, int32_t colorCount) {
    ColorHashTable *t = (ColorHashTable *)malloc(sizeof(ColorHashTable));
    if (!t || !tableInit(t, 2 * (uint32_t)(colorCount > 0 ? colorCount : 1) + 2)) {
        free(t);
        pm_error("out of memory: cannot allocate a colour hash");
    }
    for (int32_t i = 0; i < colorCount; ++i)
        tableInsert(t, packColor(&hist[i].color), i);
    return t;
}

int32_t
ppm_lookupcolor_uncached(ColorHash hash, const Pixel *pixel) {
    const uint64_t key = packColor(pixel);
    const uint32_t i = findSlot(hash, key);
    if (hash->keys[i] != key)
        return -1;
    hash->lastPixel = *pixel;
    hash->lastValue = hash->values[i];
    return hash->lastValue;
}

void
ppm_freecolorhist(ColorHist hist) {
    free(hist);
}

void
ppm_freecolorhash(ColorHash hash) {
    if (!hash)
        return;
    tableFree(hash);
    free(hash);
}
