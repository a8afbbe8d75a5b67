/* --dither: the nearest palette entry of each pixel, found exactly through
 * cells of the colour cube, and the error diffused (Floyd-Steinberg,
 * Atkinson) or not.
 *
 * State: none.
 */
#include "driver/dither.h"

#include <string.h>

#include <string>

#include "imagelib/pm.h"

namespace {

enum { CELL_BITS = 3, CELLS_A_SIDE = 256 >> CELL_BITS, CELL_SIDE = 1 << CELL_BITS };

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
void
makeCell(NearestPalette *np, int cell) {
    const int lo[3] = {(cell / (CELLS_A_SIDE * CELLS_A_SIDE)) * CELL_SIDE,
                       (cell / CELLS_A_SIDE % CELLS_A_SIDE) * CELL_SIDE,
                       (cell % CELLS_A_SIDE) * CELL_SIDE};
    std::vector<int> least((size_t)np->count);
    int bound = 1 << 30;
    for (int32_t i = 0; i < np->count; ++i) {
        int l = 0, m = 0;
        for (int c = 0; c < 3; ++c) {
            int lc, mc;
            reach(np->rgb[i][c], lo[c], &lc, &mc);
            l += lc;
            m += mc;
        }
        least[(size_t)i] = l;
        bound = m < bound ? m : bound;
    }
    np->cellStart[(size_t)cell] = (int32_t)np->lists.size();
    np->lists.push_back(0);
    const size_t countAt = np->lists.size() - 1;
    for (int32_t i = 0; i < np->count; ++i)
        if (least[(size_t)i] <= bound) {
            np->lists.push_back((uint16_t)i);
            ++np->lists[countAt];
        }
}

/* floor(a / n) for n > 0, whatever a's sign. */
inline int
floorDiv(int a, int n) {
    return a >= 0 ? a / n : -((-a + n - 1) / n);
}

inline int
clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

/* The palette's colours, for telling whether a colour is one of them: an
 * open hash of 0xRRGGBB + 1 (0 is a free slot). */
struct EntrySet {
    uint32_t slots[1024];
    explicit EntrySet(const NearestPalette *np) : slots() {
        for (int32_t i = 0; i < np->count; ++i) {
            const uint32_t key = keyOf(np->rgb[i][0], np->rgb[i][1], np->rgb[i][2]);
            uint32_t at = hashOf(key);
            while (slots[at] && slots[at] != key)
                at = (at + 1) & 1023;
            slots[at] = key;
        }
    }
    static uint32_t keyOf(int r, int g, int b) {
        return ((uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b) + 1;
    }
    static uint32_t hashOf(uint32_t key) { return (key * 2654435761u) >> 22; }
    bool has(int r, int g, int b) const {
        const uint32_t key = keyOf(r, g, b);
        for (uint32_t at = hashOf(key);; at = (at + 1) & 1023) {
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

/* Where each share of a pixel's error goes: a column offset, a row
 * offset, and its weight in the method's unit. */
struct Share {
    int dx, dy, weight;
};

const Share FLOYD_STEINBERG[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
const Share ATKINSON[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};

/* Rows of errors, a row of pixels each with margins of 2 columns, for the
 * row in hand and the `ahead` rows after it, in a ring. */
struct Errors {
    int32_t cols, ahead;
    std::vector<int32_t> e; /* (ahead + 1) rows of (cols + 4) x 3 */
    Errors(int32_t c, int32_t a) : cols(c), ahead(a), e((size_t)(a + 1) * (size_t)(c + 4) * 3) {}
    int32_t *at(int32_t y, int32_t x) {
        return &e[(((size_t)(y % (ahead + 1)) * (size_t)(cols + 4)) + (size_t)(x + 2)) * 3];
    }
    void clearRow(int32_t y) { memset(at(y, -2), 0, (size_t)(cols + 4) * 3 * sizeof(int32_t)); }
};

} // namespace

void
makeNearest(NearestPalette *np, const FixedPalette *fixed) {
    np->count = fixed->count;
    for (int32_t i = 0; i < fixed->count; ++i) {
        np->rgb[i][0] = fixed->entries.red[i];
        np->rgb[i][1] = fixed->entries.green[i];
        np->rgb[i][2] = fixed->entries.blue[i];
    }
    np->cellStart.assign((size_t)CELLS_A_SIDE * CELLS_A_SIDE * CELLS_A_SIDE, -1);
    np->lists.clear();
}

int32_t
nearestEntry(NearestPalette *np, int r, int g, int b) {
    const int cell = (r >> CELL_BITS) * CELLS_A_SIDE * CELLS_A_SIDE +
                     (g >> CELL_BITS) * CELLS_A_SIDE + (b >> CELL_BITS);
    if (np->cellStart[(size_t)cell] < 0)
        makeCell(np, cell);
    const uint16_t *list = &np->lists[(size_t)np->cellStart[(size_t)cell]];
    const int n = list[0];
    int32_t best = list[1];
    int bestDistance = 1 << 30;
    for (int k = 1; k <= n; ++k) {
        const unsigned char *e = np->rgb[list[k]];
        const int d = squared(e[0] - r) + squared(e[1] - g) + squared(e[2] - b);
        if (d < bestDistance) {
            bestDistance = d;
            best = list[k];
        }
    }
    return best;
}

void
ditherToPalette(ColorMap *map, const FixedPalette *fixed, DitherMethod method) {
    NearestPalette np;
    makeNearest(&np, fixed);
    const EntrySet entries(&np);
    const Share *shares = method == DITHER_ATKINSON ? ATKINSON : FLOYD_STEINBERG;
    const int nShares = method == DITHER_ATKINSON ? 6 : 4;
    const int unit = method == DITHER_ATKINSON ? 8 : 16;
    const bool diffuse = method != DITHER_NONE;
    Errors err(map->cols, diffuse ? (method == DITHER_ATKINSON ? 2 : 1) : 0);
    const uint32_t maxval = map->maxval;
    unsigned long long mapped = 0;
    for (int32_t y = 0; y < map->rows; ++y) {
        if (diffuse)
            err.clearRow(y + err.ahead);
        Pixel *row = map->pixels[y];
        for (int32_t x = 0; x < map->cols; ++x) {
            Pixel *p = &row[x];
            const int s[3] = {maxval == 255 ? (int)p->r : BMPscalesample(p->r, maxval),
                              maxval == 255 ? (int)p->g : BMPscalesample(p->g, maxval),
                              maxval == 255 ? (int)p->b : BMPscalesample(p->b, maxval)};
            mapped += !entries.has(s[0], s[1], s[2]);
            int w[3] = {s[0], s[1], s[2]};
            int32_t *e = diffuse ? err.at(y, x) : NULL;
            if (diffuse)
                for (int c = 0; c < 3; ++c)
                    w[c] = clamp255(s[c] + floorDiv(e[c] + unit / 2, unit));
            const int32_t i = nearestEntry(&np, w[0], w[1], w[2]);
            const unsigned char *chosen = np.rgb[i];
            if (diffuse)
                for (int k = 0; k < nShares; ++k) {
                    const Share &sh = shares[k];
                    /* errors that would leave the image are dropped */
                    if (x + sh.dx < 0 || x + sh.dx >= map->cols || y + sh.dy >= map->rows)
                        continue;
                    int32_t *to = err.at(y + sh.dy, x + sh.dx);
                    for (int c = 0; c < 3; ++c)
                        to[c] += sh.weight * (w[c] - chosen[c]);
                }
            *p = Pixel{chosen[0], chosen[1], chosen[2]};
        }
    }
    map->maxval = 255;
    const char *how = method == DITHER_NONE              ? "no dithering"
                      : method == DITHER_FLOYD_STEINBERG ? "Floyd-Steinberg"
                                                         : "Atkinson";
    pm_message("%s pixels mapped to the nearest of %d colours, %s", grouped(mapped).c_str(),
               fixed->count, how);
}
