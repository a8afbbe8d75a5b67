/* --dither: the nearest palette entry of each pixel, found exactly through
 * cells of the colour cube, and the error diffused (Floyd-Steinberg,
 * Atkinson) or not.
 *
 * State: none.
 */
#include "driver/dither.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "imagelib/pm.h"

struct NearestSearch {
    int32_t count;
    unsigned char rgb[MAXCOLORS][3];
    /* per cell: where its list begins; -1 not made; -2 - i where entry i
     * is its one candidate, with no list */
    std::vector<int32_t> cellStart;
    std::vector<uint16_t> lists; /* each cell's candidates: a count, then indices */
    /* the colours found lately, direct-mapped by colourSlot: the colour
     * (or ~0, none) and its entry */
    std::vector<uint32_t> seenColour;
    std::vector<unsigned char> seenEntry;
};

namespace {

enum { CELL_BITS = 3, CELLS_A_SIDE = 256 >> CELL_BITS, CELL_SIDE = 1 << CELL_BITS };

/* cellStart's marks: a cell not made yet; a cell whose candidates are one
 * entry i, CELL_ONE - i (its answer, with no list) */
enum { CELL_UNMADE = -1, CELL_ONE = -2 };

inline int
squared(int d) {
    return d * d;
}

/* How far the values lo..lo + CELL_SIDE - 1 are from v, at least and at
 * most, squared. */
inline void
reach(int v, int lo, int *leastP, int *mostP) {
    const int hi = lo + CELL_SIDE - 1;
    *leastP = v < lo ? squared(lo - v) : v > hi ? squared(v - hi) : 0;
    *mostP = squared(v - lo) > squared(v - hi) ? squared(v - lo) : squared(v - hi);
}

/* The candidates of a cell, made once, into np->lists. */
PM_NOINLINE
void
makeCell(NearestSearch *np, int cell) {
    const int lo[3] = {(cell / (CELLS_A_SIDE * CELLS_A_SIDE)) * CELL_SIDE,
                       (cell / CELLS_A_SIDE % CELLS_A_SIDE) * CELL_SIDE,
                       (cell % CELLS_A_SIDE) * CELL_SIDE};
    int least[MAXCOLORS];
    int bound = 1 << 30;
    for (int32_t i = 0; i < np->count; ++i) {
        int l = 0, m = 0;
        for (int c = 0; c < 3; ++c) {
            int lc, mc;
            reach(np->rgb[i][c], lo[c], &lc, &mc);
            l += lc;
            m += mc;
        }
        least[i] = l;
        bound = m < bound ? m : bound;
    }
    int32_t only = -1, candidates = 0;
    for (int32_t i = 0; i < np->count; ++i)
        if (least[i] <= bound && candidates++ == 0)
            only = i;
    if (candidates == 1) { /* the answer for every colour of the cell */
        np->cellStart[(size_t)cell] = CELL_ONE - only;
        return;
    }
    np->cellStart[(size_t)cell] = (int32_t)np->lists.size();
    np->lists.push_back((uint16_t)candidates);
    for (int32_t i = 0; i < np->count; ++i)
        if (least[i] <= bound)
            np->lists.push_back((uint16_t)i);
}

/* floor((e + UNIT / 2) / UNIT) for the error sums a pixel gathers (at
 * most 16 x 255 either way), without a branch: shifted up by a multiple
 * of UNIT to a sum that is never negative, shifted back after. */
template <int UNIT>
inline int
roundedShare(int e) {
    const uint32_t lift = (uint32_t)1 << 20;
    return (int)(((uint32_t)(e + UNIT / 2) + lift) / UNIT) - (int)(lift / UNIT);
}

inline int
clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

/* A colour's slot in a table of 2^bits, by a multiplicative hash of its
 * 0xRRGGBB: the search's cache's and the set of the palette's colours. */
inline uint32_t
colourSlot(uint32_t rgb, int bits) {
    return (rgb * 2654435761u) >> (32 - bits);
}

/* The palette's colours, for telling whether a colour is one of them: an
 * open hash of 0xRRGGBB + 1 (0 is a free slot). */
struct EntrySet {
    uint32_t slots[1024];
    explicit EntrySet(const NearestSearch *np) : slots() {
        for (int32_t i = 0; i < np->count; ++i) {
            const uint32_t key = keyOf(np->rgb[i][0], np->rgb[i][1], np->rgb[i][2]);
            uint32_t at = colourSlot(key - 1, 10);
            while (slots[at] && slots[at] != key)
                at = (at + 1) & 1023;
            slots[at] = key;
        }
    }
    static uint32_t keyOf(int r, int g, int b) {
        return ((uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b) + 1;
    }
    bool has(int r, int g, int b) const {
        const uint32_t key = keyOf(r, g, b);
        for (uint32_t at = colourSlot(key - 1, 10);; at = (at + 1) & 1023) {
            if (slots[at] == key)
                return true;
            if (!slots[at])
                return false;
        }
    }
};

/* "1843200" as "1,843,200". */
std::string
grouped(unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

/* the cache's slots: 2^16, 320 KiB (a photo's colours come again further
 * back than 2^12 slots hold: onto 256 colours 0.83 of the time; 2^18
 * gains nothing more) */
enum { SEEN_BITS = 16 };

/* Where the cell of (r, g, b) has its candidates (cellStart's value),
 * the cell made first if it was not. */
inline int32_t
cellOf(NearestSearch *np, int r, int g, int b) {
    const int cell = (r >> CELL_BITS) * CELLS_A_SIDE * CELLS_A_SIDE +
                     (g >> CELL_BITS) * CELLS_A_SIDE + (b >> CELL_BITS);
    const int32_t start = np->cellStart.data()[cell];
    if (start != CELL_UNMADE)
        return start;
    makeCell(np, cell);
    return np->cellStart[(size_t)cell];
}

/* The nearest of a cell's list of candidates, from lists[start]. */
inline int32_t
searchList(const NearestSearch *np, int32_t start, int r, int g, int b) {
    const uint16_t *list = np->lists.data() + start;
    const int n = list[0];
    /* the least of distance x 256 + index: the nearest, on a tie the
     * lowest index, with no branch a pixel cannot foretell */
    uint32_t best = ~0u;
    for (int k = 1; k <= n; ++k) {
        const unsigned char *e = np->rgb[list[k]];
        const uint32_t key =
            (uint32_t)(squared(e[0] - r) + squared(e[1] - g) + squared(e[2] - b)) << 8 | list[k];
        best = key < best ? key : best;
    }
    return (int32_t)(best & 0xff);
}

/* The search itself, through the colour's cell: its one candidate, or
 * the nearest of its list. */
inline int32_t
searchNearest(NearestSearch *np, int r, int g, int b) {
    const int32_t start = cellOf(np, r, g, b);
    return start <= CELL_ONE ? CELL_ONE - start : searchList(np, start, r, g, b);
}

/* nearestEntry's answer: a cell's one candidate at once, else from the
 * cache of colours found when it is there (the colours an image asks
 * again are mostly those of the pixels near before). */
inline int32_t
findNearest(NearestSearch *np, int r, int g, int b) {
    const int32_t start = cellOf(np, r, g, b);
    if (start <= CELL_ONE)
        return CELL_ONE - start;
    const uint32_t key = (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    const uint32_t at = colourSlot(key, SEEN_BITS);
    if (np->seenColour.data()[at] == key)
        return np->seenEntry.data()[at];
    const int32_t i = searchList(np, start, r, g, b);
    np->seenColour.data()[at] = key;
    np->seenEntry.data()[at] = (unsigned char)i;
    return i;
}

/* The rows of errors a method keeps: the row in hand and those after it
 * that its shares reach (Floyd-Steinberg 1, Atkinson 2), each a row of
 * pixels with a margin of 2 columns either side, where the shares that
 * would leave the image fall and are dropped. */
template <DitherMethod M>
constexpr int
rowsAhead() {
    return M == DITHER_ATKINSON ? 2 : M == DITHER_FLOYD_STEINBERG ? 1 : 0;
}

/* One pixel's error `d` (working value less the entry's, per channel),
 * given to the pixels its method's shares reach: FS 7/16 right, 3/16
 * below left, 5/16 below, 1/16 below right; Atkinson 1/8 each to x + 1
 * and x + 2, to x - 1, x and x + 1 below, and to x two rows below.  `at`
 * are the rows' errors at the pixel's column. */
template <DitherMethod M>
inline void
giveError(int32_t *const *at, const int d[3]) {
    for (int c = 0; c < 3; ++c) {
        if (M == DITHER_FLOYD_STEINBERG) {
            at[0][3 + c] += 7 * d[c];
            at[1][-3 + c] += 3 * d[c];
            at[1][c] += 5 * d[c];
            at[1][3 + c] += d[c];
        } else {
            at[0][3 + c] += d[c];
            at[0][6 + c] += d[c];
            at[1][-3 + c] += d[c];
            at[1][c] += d[c];
            at[1][3 + c] += d[c];
            at[2][c] += d[c];
        }
    }
}

/* Every pixel of the map by method M (the loops made for each method, so
 * that they test none of it); returns the pixels that were not colours
 * of the palette. */
template <DitherMethod M>
unsigned long long
mapPixels(ColorMap *map, NearestSearch *np, const EntrySet &entries) {
    constexpr int AHEAD = rowsAhead<M>();
    constexpr int UNIT = M == DITHER_ATKINSON ? 8 : 16;
    const int32_t cols = map->cols;
    const size_t stride = ((size_t)cols + 4) * 3;
    std::vector<int32_t> ring(stride * (AHEAD + 1), 0);
    const uint32_t maxval = map->maxval;
    unsigned long long mapped = 0;
    uint32_t lastKey = ~0u; /* the last pixel's colour, for DITHER_NONE */
    int32_t lastIndex = 0;
    for (int32_t y = 0; y < map->rows; ++y) {
        int32_t *rows[(size_t)AHEAD + 1];
        for (int k = 0; k <= AHEAD; ++k)
            rows[k] = &ring[(size_t)((y + k) % (AHEAD + 1)) * stride + 6];
        if (AHEAD > 0) /* the farthest row is new: no error yet */
            memset(rows[AHEAD] - 6, 0, stride * sizeof(int32_t));
        Pixel *row = map->pixels[y];
        for (int32_t x = 0; x < cols; ++x) {
            Pixel *p = &row[x];
            int s[3];
            if (maxval == 255) {
                s[0] = (int)p->r;
                s[1] = (int)p->g;
                s[2] = (int)p->b;
            } else {
                s[0] = BMPscalesample(p->r, maxval);
                s[1] = BMPscalesample(p->g, maxval);
                s[2] = BMPscalesample(p->b, maxval);
            }
            const uint32_t key = (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | (uint32_t)s[2];
            int32_t i;
            if (M == DITHER_NONE) {
                if (key != lastKey) {
                    lastKey = key;
                    lastIndex = findNearest(np, s[0], s[1], s[2]);
                }
                i = lastIndex;
            } else {
                int32_t *at[(size_t)AHEAD + 1];
                for (int k = 0; k <= AHEAD; ++k)
                    at[k] = rows[k] + 3 * (size_t)x;
                int w[3];
                for (int c = 0; c < 3; ++c)
                    w[c] = clamp255(s[c] + roundedShare<UNIT>(at[0][c]));
                i = searchNearest(np, w[0], w[1], w[2]); /* working values seldom repeat */
                const unsigned char *chosen = np->rgb[i];
                const int d[3] = {w[0] - chosen[0], w[1] - chosen[1], w[2] - chosen[2]};
                giveError<M>(at, d);
            }
            const unsigned char *chosen = np->rgb[i];
            /* undithered, a colour of the palette is its own nearest */
            mapped +=
                M == DITHER_NONE
                    ? (unsigned)((chosen[0] != s[0]) | (chosen[1] != s[1]) | (chosen[2] != s[2]))
                    : !entries.has(s[0], s[1], s[2]);
            *p = Pixel{chosen[0], chosen[1], chosen[2]};
        }
    }
    return mapped;
}

} // namespace

namespace {

void
makeNearest(NearestSearch *np, const FixedPalette *fixed) {
    np->count = fixed->count;
    for (int32_t i = 0; i < fixed->count; ++i) {
        np->rgb[i][0] = fixed->entries.red[i];
        np->rgb[i][1] = fixed->entries.green[i];
        np->rgb[i][2] = fixed->entries.blue[i];
    }
    np->cellStart.assign((size_t)CELLS_A_SIDE * CELLS_A_SIDE * CELLS_A_SIDE, CELL_UNMADE);
    np->lists.clear();
    np->seenColour.assign((size_t)1 << SEEN_BITS, ~(uint32_t)0);
    np->seenEntry.assign((size_t)1 << SEEN_BITS, 0);
}

} // namespace

NearestSearch *
nearestMake(const FixedPalette *fixed) {
    NearestSearch *np = new (std::nothrow) NearestSearch;
    if (!np)
        pm_error("out of memory: cannot allocate the nearest-colour search");
    makeNearest(np, fixed);
    return np;
}

int32_t
nearestFind(NearestSearch *np, int r, int g, int b) {
    return findNearest(np, r, g, b);
}

void
nearestFree(NearestSearch *np) {
    delete np;
}

void
ditherToPalette(ColorMap *map, const FixedPalette *fixed, DitherMethod method) {
    NearestSearch np;
    makeNearest(&np, fixed);
    const EntrySet entries(&np);
    const unsigned long long mapped =
        method == DITHER_FLOYD_STEINBERG ? mapPixels<DITHER_FLOYD_STEINBERG>(map, &np, entries)
        : method == DITHER_ATKINSON      ? mapPixels<DITHER_ATKINSON>(map, &np, entries)
                                         : mapPixels<DITHER_NONE>(map, &np, entries);
    map->maxval = 255;
    const char *how = method == DITHER_NONE              ? "no dithering"
                      : method == DITHER_FLOYD_STEINBERG ? "Floyd-Steinberg"
                                                         : "Atkinson";
    pm_message("%s pixels mapped to the nearest of %d colours, %s", grouped(mapped).c_str(),
               fixed->count, how);
}
