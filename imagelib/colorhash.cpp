/* Colour histogram and colour hash.
 *
 * Both rest on one kind of table: a perfect hash of at most a few hundred
 * colours.  A colour's key (ppm_colorkey) times an odd multiplier, top
 * bits, is its home slot; a table is kept only when every colour has a
 * home of its own, and when a new colour finds its home taken, another
 * multiplier is drawn and the table rebuilt.  With about n^2/4 slots for
 * n colours a random multiplier succeeds about one time in seven, and a
 * rebuild is a few hundred stores, so rebuilding costs nothing next to
 * one pass over an image, while every lookup is branch-free: dithered
 * images, whose neighbouring pixels differ, cost what flat ones do.
 *
 * The multipliers come from a seed drawn at start-up, so nobody can pick
 * colours that collide under them; the output does not depend on them.
 *
 * State: the seed of the colour tables' multipliers, drawn once.
 */
#include "imagelib/pm.h"
#include "imagelib/ppm.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <random>

namespace {

/* Lanes of counts: neighbouring pixels count into different arrays, so
 * that a run of one colour is not a chain of dependent increments. */
enum { LANES = 4 };

/* Rebuilds with one table size before the table doubles; past the largest
 * size the run ends (never seen: at the nominal size one multiplier in
 * seven works for any colours). */
enum { TRIES_PER_SIZE = 64, MAX_GROWTH = 6 };

uint64_t
splitmix(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t
freshSeed(void) {
    uint64_t seed = (uint64_t)time(NULL) ^ (uint64_t)clock() << 32;
    seed ^= (uint64_t)(uintptr_t)&seed; /* the stack's place varies too */
    try {
        std::random_device rd;
        seed ^= (uint64_t)rd() << 32 ^ rd();
    } catch (...) {
        /* no device: the clock and the address will do */
    }
    return seed;
}

uint64_t
nextMultiplier(void) {
    static uint64_t state = freshSeed();
    return splitmix(&state) | 1u;
}

/* Slots for n colours: about n^2 / 4, at least 64, a power of two. */
uint32_t
slotsFor(uint32_t n) {
    const uint64_t want = (uint64_t)n * n / 4;
    uint32_t size = 64;
    while (size < want)
        size *= 2;
    return size;
}

inline uint32_t
homeOf(const ColorHashTable *t, uint64_t key) {
    return (uint32_t)((key * t->multiplier) >> t->shift);
}

void
setSize(ColorHashTable *t, uint32_t size) {
    int log2 = 0;
    while ((1u << log2) < size)
        ++log2;
    free(t->slots);
    t->size = size;
    t->shift = (uint64_t)(64 - log2);
    t->slots = (uint64_t *)malloc(size * sizeof(uint64_t));
    if (!t->slots)
        pm_error("out of memory: cannot allocate a colour table of %u slots", size);
}

/* Free slots hold the key of white at 16 bits, index field 0; white's own
 * home, if free, holds the key of black (0).  A key found in a slot it
 * does not call home is no match, so neither marker ever matches a key
 * that is looked up: one compare tells a colour from a free slot.  A
 * multiplier that sends white home to slot 0, black's home, is not used. */
const uint64_t FREE_KEY = PPM_KEYMASK;

inline bool
isFree(const ColorHashTable *t, uint32_t home) {
    return (t->slots[home] >> PPM_KEYBITS) == 0;
}

/* Empties the table: every slot free, under the table's multiplier. */
void
clearAll(ColorHashTable *t) {
    for (uint32_t i = 0; i < t->size; ++i)
        t->slots[i] = FREE_KEY;
    t->slots[homeOf(t, FREE_KEY)] = 0;
}

/* Frees the homes of keys[0..n) again, under the table's multiplier, so
 * that a failed try costs what it wrote, not the whole table. */
void
clearKeys(ColorHashTable *t, const uint64_t *keys, uint32_t n) {
    const uint32_t whiteHome = homeOf(t, FREE_KEY);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t home = homeOf(t, keys[i]);
        t->slots[home] = home == whiteHome ? 0 : FREE_KEY;
    }
}

/* Places keys[0..n) at their homes, key i carrying index i, under the
 * table's multiplier, in a table that is empty under it.  False when two
 * share a home; the table is then empty again. */
bool
place(ColorHashTable *t, const uint64_t *keys, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t home = homeOf(t, keys[i]);
        if (!isFree(t, home)) {
            clearKeys(t, keys, i);
            return false;
        }
        t->slots[home] = keys[i] | (uint64_t)(i + 1) << PPM_KEYBITS;
    }
    return true;
}

/* A multiplier for the table; white must not be sent to slot 0. */
void
drawMultiplier(ColorHashTable *t) {
    do
        t->multiplier = nextMultiplier();
    while (homeOf(t, FREE_KEY) == 0);
}

/* A table at least slotsFor(n) large in which keys[0..n) all sit at
 * home, drawing multipliers until one works. */
void
rebuild(ColorHashTable *t, const uint64_t *keys, uint32_t n) {
    uint32_t size = slotsFor(n);
    if (!t->slots || t->size < size)
        setSize(t, size);
    for (int growth = 0;; ++growth) {
        /* Only the marker moves with the multiplier: a whole clear per
         * size, and each failed try undoes just what it wrote. */
        drawMultiplier(t);
        clearAll(t);
        for (int tries = 0; tries < TRIES_PER_SIZE; ++tries) {
            if (place(t, keys, n))
                return;
            const uint32_t oldWhite = homeOf(t, FREE_KEY);
            drawMultiplier(t);
            t->slots[oldWhite] = FREE_KEY;
            t->slots[homeOf(t, FREE_KEY)] = 0;
        }
        if (growth == MAX_GROWTH)
            pm_error("%s: internal error!", "colour table");
        setSize(t, t->size * 2);
    }
}

/* The histogram's order: luminance, then red, green, blue. */
bool
brighter(const ColorHistEntry &a, const ColorHistEntry &b) {
    const uint32_t la = 299 * a.color.r + 587 * a.color.g + 114 * a.color.b;
    const uint32_t lb = 299 * b.color.r + 587 * b.color.g + 114 * b.color.b;
    if (la != lb)
        return la < lb;
    if (a.color.r != b.color.r)
        return a.color.r < b.color.r;
    if (a.color.g != b.color.g)
        return a.color.g < b.color.g;
    return a.color.b < b.color.b;
}

/* What ppm_computecolorhist holds while it counts. */
struct Counting {
    ColorHashTable table;
    uint64_t *keys; /* by first appearance */
    Pixel *colors;
    uint64_t *counts; /* LANES rows of 1 + limit: by index + 1 */
    uint32_t n;
    uint32_t limit;
    ~Counting() {
        free(table.slots);
        free(keys);
        free(colors);
        free(counts);
    }
};

/* A colour the table does not hold yet: false when it is one too many. */
bool
addColor(Counting *c, const Pixel *p, uint64_t key) {
    if (c->n == c->limit)
        return false;
    c->keys[c->n] = key;
    c->colors[c->n] = *p;
    ++c->n;
    const uint32_t home = homeOf(&c->table, key);
    if (isFree(&c->table, home) && c->table.size >= slotsFor(c->n))
        c->table.slots[home] = key | (uint64_t)c->n << PPM_KEYBITS;
    else
        rebuild(&c->table, c->keys, c->n);
    return true;
}

} // namespace

ColorHist
ppm_computecolorhist(PixelRows pixels, int32_t cols, int32_t rows, int32_t maxColors,
                     int32_t *colorCountP) {
    if (maxColors < 0)
        maxColors = 0;
    if (maxColors > PPM_MAXHISTCOLORS)
        pm_error("ppm_computecolorhist: a limit of %d colours is more than "
                 "the %d it counts",
                 maxColors, PPM_MAXHISTCOLORS);
    const uint32_t limit = (uint32_t)maxColors;
    const size_t room = limit ? limit : 1;

    Counting c{};
    c.limit = limit;
    c.keys = (uint64_t *)malloc(room * sizeof(uint64_t));
    c.colors = (Pixel *)malloc(room * sizeof(Pixel));
    c.counts = (uint64_t *)calloc(LANES * (room + 1), sizeof(uint64_t));
    if (!c.keys || !c.colors || !c.counts)
        pm_error("out of memory: cannot allocate a colour histogram");
    rebuild(&c.table, NULL, 0); /* an empty table to start from */

    /* Four pixels a step, each counted in its own lane: their loads and
     * increments are independent, so several are in flight at once.  A
     * colour not yet in the table is one branch, taken at most limit + 1
     * times in the whole image.  The other: four pixels of the colour the
     * step before ended with, as flat images have them, are counted at
     * once; in a dithered image that is never so, and the branch is as
     * well predicted either way. */
    uint64_t *const lane0 = c.counts, *const lane1 = lane0 + room + 1,
                    *const lane2 = lane1 + room + 1, *const lane3 = lane2 + room + 1;
    uint64_t lastKey = ~(uint64_t)0; /* no colour's key */
    uint64_t lastIndex = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const Pixel *row = pixels[y];
        const uint64_t *slots = c.table.slots;
        uint64_t mult = c.table.multiplier;
        uint64_t shift = c.table.shift;
#define PPM_COUNT(lane, px, key)                                                                   \
    do {                                                                                           \
        uint64_t slot = slots[((key)*mult) >> shift];                                              \
        if (PM_UNLIKELY((slot & PPM_KEYMASK) != (key))) {                                          \
            if (!addColor(&c, px, key))                                                            \
                return NULL;                                                                       \
            slots = c.table.slots;                                                                 \
            mult = c.table.multiplier;                                                             \
            shift = c.table.shift;                                                                 \
            slot = slots[((key)*mult) >> shift];                                                   \
        }                                                                                          \
        lastIndex = slot >> PPM_KEYBITS;                                                           \
        ++lane[lastIndex];                                                                         \
    } while (0)
        int32_t x = 0;
        for (; x + 4 <= cols; x += 4) {
            const uint64_t k0 = ppm_colorkey(&row[x]), k1 = ppm_colorkey(&row[x + 1]),
                           k2 = ppm_colorkey(&row[x + 2]), k3 = ppm_colorkey(&row[x + 3]);
            if (((k0 ^ lastKey) | (k1 ^ lastKey) | (k2 ^ lastKey) | (k3 ^ lastKey)) == 0) {
                lane0[lastIndex] += 4;
                continue;
            }
            PPM_COUNT(lane0, &row[x], k0);
            PPM_COUNT(lane1, &row[x + 1], k1);
            PPM_COUNT(lane2, &row[x + 2], k2);
            PPM_COUNT(lane3, &row[x + 3], k3);
            lastKey = k3;
        }
        for (; x < cols; ++x) {
            const uint64_t k = ppm_colorkey(&row[x]);
            PPM_COUNT(lane0, &row[x], k);
            lastKey = k;
        }
#undef PPM_COUNT
    }
    const uint32_t n = c.n;

    ColorHistEntry *hist = (ColorHistEntry *)malloc((n ? n : 1) * sizeof(ColorHistEntry));
    if (!hist)
        pm_error("out of memory: cannot allocate a colour histogram");
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t total = 0;
        for (size_t lane = 0; lane < LANES; ++lane)
            total += c.counts[lane * (room + 1) + i + 1];
        hist[i].color = c.colors[i];
        /* the count is informational; it saturates rather than wraps */
        hist[i].value = total > INT32_MAX ? INT32_MAX : (int32_t)total;
    }
    std::sort(hist, hist + n, brighter);
    *colorCountP = (int32_t)n;
    return hist;
}

void
ppm_sortcolorhist(ColorHist hist, int32_t n) {
    if (n > 1)
        std::stable_sort(hist, hist + n, brighter);
}

ColorHash
ppm_colorhisttocolorhash(ColorHist hist, int32_t colorCount) {
    const uint32_t n = colorCount > 0 ? (uint32_t)colorCount : 0;
    ColorHashTable *t = (ColorHashTable *)calloc(1, sizeof(ColorHashTable));
    uint64_t *keys = (uint64_t *)malloc((n ? n : 1) * sizeof(uint64_t));
    if (!t || !keys) {
        free(t);
        free(keys);
        pm_error("out of memory: cannot allocate a colour hash");
    }
    for (uint32_t i = 0; i < n; ++i)
        keys[i] = ppm_colorkey(&hist[i].color);
    rebuild(t, keys, n);
    free(keys);
    return t;
}

void
ppm_freecolorhist(ColorHist hist) {
    free(hist);
}

void
ppm_freecolorhash(ColorHash hash) {
    if (!hash)
        return;
    free(hash->slots);
    free(hash);
}
