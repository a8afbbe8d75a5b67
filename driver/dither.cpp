/* --dither: the nearest palette entry of each pixel, found exactly through
 * cells of the colour cube (a cell's candidates; for a palette of more
 * than 16 entries an exact table filled from them as it is asked; for up
 * to 16, one pass over every entry where the pixels are independent),
 * and the error diffused by a kernel, an ordered map's threshold added,
 * or neither.
 *
 * State: none.
 */
#include "driver/dither.h"

#include <string.h>

#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/bluenoise.h"
#include "driver/oklab.h"
#include "imagelib/pm.h"

#if PM_HAVE_SSE2
#include <emmintrin.h>
#endif

struct NearestSearch {
    int32_t count;
    unsigned char rgb[MAXCOLORS][3]; /* the colours searched: --match's, or the palette's */
    unsigned char out[MAXCOLORS][3]; /* the colours written: the palette's */
    int weight[3];                   /* each channel's weight in the distance: 1s, or luma's */
    int64_t lab[MAXCOLORS][3];       /* --distance=oklab: the entries searched, in OKLab */
    ColourDistance distance;
    /* per cell: where its list begins; -1 not made; -2 - i where entry i
     * is its one candidate, with no list */
    std::vector<int32_t> cellStart;
    std::vector<uint16_t> lists; /* each cell's candidates: a count, then indices */
    /* the colours found lately, direct-mapped by colourSlot: the colour
     * (or ~0, none) and its entry */
    std::vector<uint32_t> seenColour;
    std::vector<unsigned char> seenEntry;
    /* The exact answer of every colour, filled a block of 4 x 4 x 4
     * colours at a time when a colour of it is first asked (by the plain
     * and the luma distances): block-major, a block's 64 answers one cache
     * line; `filled` a bit a block.  16 MiB of address space, its pages
     * taken only as blocks are filled; NULL until the first. */
    unsigned char *table = nullptr;
    uint64_t *filled = nullptr;
    /* A palette of up to 16 entries searched by the plain distance, every
     * entry in one pass (fewNearest): the entries four to a group, red
     * and green interleaved, blue beside a 0; the groups past the
     * palette's end copies of entry 0 (whose ties go to entry 0). */
    int fewGroups; /* 0: not so searched */
    alignas(16) int16_t fewRG[4][8];
    alignas(16) int16_t fewB0[4][8];
    ~NearestSearch() {
        free(table);
        free(filled);
    }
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

/* The candidates of a cell, made once, into np->lists; WEIGHTED: each
 * channel's distances times its weight. */
template <bool WEIGHTED>
PM_NOINLINE void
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
            l += WEIGHTED ? np->weight[c] * lc : lc;
            m += WEIGHTED ? np->weight[c] * mc : mc;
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
    const uint32_t lift = (uint32_t)UNIT << 16;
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
    /* whether any entry has this value in the channel: most of a photo's
     * colours are told apart by one of these bytes, before the hash */
    unsigned char value[3][256];
    explicit EntrySet(const NearestSearch *np) : slots(), value() {
        for (int32_t i = 0; i < np->count; ++i) {
            for (int c = 0; c < 3; ++c)
                value[c][np->rgb[i][c]] = 1;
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
        if (!(value[0][r] & value[1][g] & value[2][b]))
            return false;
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
template <bool WEIGHTED>
inline int32_t
cellOf(NearestSearch *np, int r, int g, int b) {
    const int cell = (r >> CELL_BITS) * CELLS_A_SIDE * CELLS_A_SIDE +
                     (g >> CELL_BITS) * CELLS_A_SIDE + (b >> CELL_BITS);
    const int32_t start = np->cellStart.data()[cell];
    if (start != CELL_UNMADE)
        return start;
    makeCell<WEIGHTED>(np, cell);
    return np->cellStart[(size_t)cell];
}

/* The nearest of a cell's list of candidates, from lists[start]: the
 * least of distance x 256 + index, the nearest, on a tie the lowest
 * index, with no branch a pixel cannot foretell.  WEIGHTED: each
 * channel's square times its weight (luma's), in 64 bits. */
template <bool WEIGHTED>
inline int32_t
searchList(const NearestSearch *np, int32_t start, int r, int g, int b) {
    const uint16_t *list = np->lists.data() + start;
    const int n = list[0];
    if constexpr (WEIGHTED) {
        uint64_t best = ~(uint64_t)0;
        for (int k = 1; k <= n; ++k) {
            const unsigned char *e = np->rgb[list[k]];
            const uint64_t d =
                (uint64_t)(np->weight[0] * squared(e[0] - r) + np->weight[1] * squared(e[1] - g) +
                           np->weight[2] * squared(e[2] - b));
            const uint64_t key = d << 8 | list[k];
            best = key < best ? key : best;
        }
        return (int32_t)(best & 0xff);
    } else {
        uint32_t best = ~0u;
        for (int k = 1; k <= n; ++k) {
            const unsigned char *e = np->rgb[list[k]];
            const uint32_t key =
                (uint32_t)(squared(e[0] - r) + squared(e[1] - g) + squared(e[2] - b)) << 8 |
                list[k];
            best = key < best ? key : best;
        }
        return (int32_t)(best & 0xff);
    }
}

/* The search itself, through the colour's cell: its one candidate, or
 * the nearest of its list. */
template <bool WEIGHTED>
inline int32_t
searchNearest(NearestSearch *np, int r, int g, int b) {
    const int32_t start = cellOf<WEIGHTED>(np, r, g, b);
    return start <= CELL_ONE ? CELL_ONE - start : searchList<WEIGHTED>(np, start, r, g, b);
}

/* The colour (r, g, b) through the cache of colours found: its entry
 * there, else search() found and kept (the colours an image asks again
 * are mostly those of the pixels near before). */
template <class Search>
inline int32_t
throughCache(NearestSearch *np, int r, int g, int b, Search search) {
    const uint32_t key = (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    const uint32_t at = colourSlot(key, SEEN_BITS);
    if (np->seenColour.data()[at] == key)
        return np->seenEntry.data()[at];
    const int32_t i = search();
    np->seenColour.data()[at] = key;
    np->seenEntry.data()[at] = (unsigned char)i;
    return i;
}

/* A palette of this many entries or fewer is searched at once, every
 * cell's list short: quicker than a load from the table, most of whose
 * lines are far from the first cache (Floyd-Steinberg onto 7 colours:
 * 1.13 of the time through the table).  A larger one's lists all go
 * through the table (onto 256 colours: 0.53 to 0.74 of the time, by how
 * long its cells' lists are). */
enum { SMALL_PALETTE = 16 };

/* The nearest of a palette of up to 16 entries by the plain distance:
 * every entry looked at in one pass without a branch, the least of
 * distance x 256 + index (searchList's key; 3 x 255² x 256 fits in 31
 * bits).  Two bodies, one answer: SSE2's, four entries a vector; the
 * scalar twin's, an entry at a time (BMPWRIGHT_NO_SIMD, and the machines
 * without SSE2). */
inline int32_t
fewNearest(const NearestSearch *np, int r, int g, int b) {
#if PM_HAVE_SSE2
    const __m128i rg = _mm_set_epi16((short)g, (short)r, (short)g, (short)r, (short)g, (short)r,
                                     (short)g, (short)r);
    const __m128i b0 = _mm_set_epi16(0, (short)b, 0, (short)b, 0, (short)b, 0, (short)b);
    __m128i best = _mm_set1_epi32(0x7fffffff);
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    const __m128i four = _mm_set1_epi32(4);
    for (int k = 0; k < np->fewGroups; ++k) {
        const __m128i drg = _mm_sub_epi16(_mm_load_si128((const __m128i *)np->fewRG[k]), rg);
        const __m128i db = _mm_sub_epi16(_mm_load_si128((const __m128i *)np->fewB0[k]), b0);
        const __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
        const __m128i key = _mm_or_si128(_mm_slli_epi32(d, 8), index);
        const __m128i less = _mm_cmplt_epi32(key, best);
        best = _mm_or_si128(_mm_and_si128(less, key), _mm_andnot_si128(less, best));
        index = _mm_add_epi32(index, four);
    }
    /* the least of the four lanes */
    __m128i other = _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2));
    __m128i less = _mm_cmplt_epi32(other, best);
    best = _mm_or_si128(_mm_and_si128(less, other), _mm_andnot_si128(less, best));
    other = _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1));
    less = _mm_cmplt_epi32(other, best);
    best = _mm_or_si128(_mm_and_si128(less, other), _mm_andnot_si128(less, best));
    return _mm_cvtsi128_si32(best) & 0xff;
#else
    uint32_t best = ~0u;
    for (int k = 0; k < np->fewGroups; ++k)
        for (int j = 0; j < 4; ++j) {
            const int dr = np->fewRG[k][2 * j] - r, dg = np->fewRG[k][2 * j + 1] - g,
                      db = np->fewB0[k][2 * j] - b;
            const uint32_t key =
                (uint32_t)(dr * dr + dg * dg + db * db) << 8 | (uint32_t)(4 * k + j);
            best = key < best ? key : best;
        }
    return (int32_t)(best & 0xff);
#endif
}

/* The table's blocks: (r >> 2, g >> 2, b >> 2), 2^18 of them; a colour's
 * place in its block: (r & 3, g & 3, b & 3). */
enum { TABLE_BLOCKS = 1 << 18 };

inline uint32_t
blockOf(int r, int g, int b) {
    return (uint32_t)(r >> 2) << 12 | (uint32_t)(g >> 2) << 6 | (uint32_t)(b >> 2);
}

inline uint32_t
placeOf(int r, int g, int b) {
    return (uint32_t)(r & 3) << 4 | (uint32_t)(g & 3) << 2 | (uint32_t)(b & 3);
}

/* A block's 64 answers, each by the exact search (a block lies in one
 * cell: its candidates are the cell's). */
template <bool WEIGHTED>
PM_NOINLINE void
fillBlock(NearestSearch *np, uint32_t block) {
    if (!np->table) {
        np->table = (unsigned char *)malloc((size_t)TABLE_BLOCKS * 64);
        np->filled = (uint64_t *)calloc(TABLE_BLOCKS / 64, sizeof(uint64_t));
        if (!np->table || !np->filled)
            pm_error("out of memory: cannot allocate the nearest-colour table");
    }
    const int r0 = (int)(block >> 12) << 2, g0 = (int)(block >> 6 & 63) << 2,
              b0 = (int)(block & 63) << 2;
    const int32_t start = cellOf<WEIGHTED>(np, r0, g0, b0);
    unsigned char *out = np->table + (size_t)block * 64;
    for (int i = 0; i < 64; ++i) {
        const int r = r0 + (i >> 4), g = g0 + (i >> 2 & 3), b = b0 + (i & 3);
        out[i] = (unsigned char)(start <= CELL_ONE ? CELL_ONE - start
                                                   : searchList<WEIGHTED>(np, start, r, g, b));
    }
    np->filled[block >> 6] |= (uint64_t)1 << (block & 63);
}

/* The nearest entry of (r, g, b) for the colours an image asks again
 * (undithered, its own colours): a cell's one candidate at once, else from
 * the cache of colours found. */
template <bool WEIGHTED>
inline int32_t
findNearest(NearestSearch *np, int r, int g, int b) {
    const int32_t start = cellOf<WEIGHTED>(np, r, g, b);
    if (start <= CELL_ONE)
        return CELL_ONE - start;
    return throughCache(np, r, g, b, [&] { return searchList<WEIGHTED>(np, start, r, g, b); });
}

/* How a small palette's cells' lists are searched (tableNearest): a
 * scan of the list, where each pixel waits on the one before it (error
 * diffusion: the scan's latency is the least), or one pass over every
 * entry, where the pixels are independent (the ordered maps: 0.70 of the
 * time onto 16 entries, 0.94 onto 7). */
enum SmallSearch { SCAN_LIST, EVERY_ENTRY };

/* The exact nearest entry of (r, g, b): a cell's one candidate at once
 * (most cells of a small palette: its table is not touched); a small
 * palette's list as HOW says; else from the table, its block filled first
 * if it was not.  searchNearest's answer. */
template <bool WEIGHTED, SmallSearch HOW>
inline int32_t
tableNearest(NearestSearch *np, int r, int g, int b) {
    const int32_t start = cellOf<WEIGHTED>(np, r, g, b);
    if (start <= CELL_ONE)
        return CELL_ONE - start;
    if (np->count <= SMALL_PALETTE)
        return !WEIGHTED && HOW == EVERY_ENTRY && np->fewGroups
                   ? fewNearest(np, r, g, b)
                   : searchList<WEIGHTED>(np, start, r, g, b);
    const uint32_t block = blockOf(r, g, b);
    if (PM_UNLIKELY(!np->filled || !(np->filled[block >> 6] >> (block & 63) & 1)))
        fillBlock<WEIGHTED>(np, block);
    return np->table[(size_t)block * 64 + placeOf(r, g, b)];
}

/* What the pixels are mapped onto: a palette by the plain distance or by
 * luma's, or the lattice of a 16-bit form's codes, 5-6-5 or 5-5-5 (each
 * channel to its nearest code, the colour the code widened as readers
 * widen it). */
enum Target { TARGET_RGB, TARGET_LUMA, TARGET_OKLAB, TARGET_565, TARGET_555 };

constexpr bool
lattice(int target) {
    return target == TARGET_565 || target == TARGET_555;
}

/* ---- OKLab in integers (Ottosson 2020; docs/forms.md) ---- */

/* floor(cbrt(n)) for n below 2^63, exactly. */
uint64_t
icbrt(uint64_t n) {
    uint64_t lo = 0, hi = (uint64_t)1 << 21;
    while (lo < hi) {
        const uint64_t mid = (lo + hi + 1) / 2;
        if (mid * mid * mid <= n)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

/* floor(cbrt(x · 2^32)) for each x of 0 to 65535: a linear LMS value of 16
 * bits to its cube root in 16 bits, made once. */
const uint32_t *
cubeRoots() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        for (uint64_t x = 0; x < 65536; ++x)
            t[(size_t)x] = (uint32_t)icbrt(x << 32);
        return t;
    }();
    return table.data();
}

/* Ottosson's two matrices, each coefficient times 2^16, rounded. */
const int64_t TO_LMS[3][3] = {{27015, 35149, 3372}, {13887, 44610, 7038}, {5787, 18463, 41286}};
const int64_t TO_LAB[3][3] = {
    {13792, 52011, -267}, {129630, -159160, 29530}, {1698, 51300, -52997}};

/* floor((v + 2^15) / 2^16), for either sign. */
inline int64_t
shiftRound16(int64_t v) {
    const int64_t t = v + 32768;
    return t >= 0 ? t / 65536 : -((-t + 65535) / 65536);
}

/* An 8-bit sRGB colour in OKLab, each of L, a, b in units of 2^-16. */
void
oklabOf(int r, int g, int b, int64_t lab[3]) {
    const int64_t lin[3] = {SRGB_TO_LINEAR[r], SRGB_TO_LINEAR[g], SRGB_TO_LINEAR[b]};
    const uint32_t *root = cubeRoots();
    int64_t c[3];
    for (int k = 0; k < 3; ++k) {
        int64_t lms =
            shiftRound16(TO_LMS[k][0] * lin[0] + TO_LMS[k][1] * lin[1] + TO_LMS[k][2] * lin[2]);
        lms = lms < 0 ? 0 : lms > 65535 ? 65535 : lms;
        c[k] = root[lms];
    }
    for (int k = 0; k < 3; ++k)
        lab[k] = shiftRound16(TO_LAB[k][0] * c[0] + TO_LAB[k][1] * c[1] + TO_LAB[k][2] * c[2]);
}

/* The entry nearest (r, g, b) in OKLab: every entry looked at, the least
 * squared distance, on a tie the lowest index. */
int32_t
oklabNearest(const NearestSearch *np, int r, int g, int b) {
    int64_t p[3];
    oklabOf(r, g, b, p);
    int32_t best = 0;
    int64_t bestD = -1;
    for (int32_t i = 0; i < np->count; ++i) {
        const int64_t *e = np->lab[i];
        const int64_t d = (e[0] - p[0]) * (e[0] - p[0]) + (e[1] - p[1]) * (e[1] - p[1]) +
                          (e[2] - p[2]) * (e[2] - p[2]);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

/* The same through the cache of colours found. */
int32_t
oklabCached(NearestSearch *np, int r, int g, int b) {
    return throughCache(np, r, g, b, [&] { return oklabNearest(np, r, g, b); });
}

/* A channel's nearest code of `top` (31 or 63) for an 8-bit value, by the
 * 16-bit forms' rounding, and the code widened back to 8 bits. */
inline int
codeOf(int v, int top) {
    return (2 * v * top + 255) / 510;
}

inline int
widened(int code, int top) {
    return (code * 255 + top / 2) / top;
}

/* The lattice colour nearest (w0, w1, w2), into out. */
template <int TARGET>
inline void
nearestCode(const int w[3], unsigned char out[3]) {
    for (int c = 0; c < 3; ++c) {
        const int top = TARGET == TARGET_565 && c == 1 ? 63 : 31;
        out[c] = (unsigned char)widened(codeOf(w[c], top), top);
    }
}

/* A pixel's samples scaled to 8 bits as the BMP stores them (as they
 * are at maxval 255, with no division); always inlined: left to itself
 * the optimiser calls it from the kernel loop (3 % more instructions). */
PM_ALWAYS_INLINE void
samplesOf(const Pixel *p, uint32_t maxval, int s[3]) {
    if (maxval == 255) {
        s[0] = (int)p->r;
        s[1] = (int)p->g;
        s[2] = (int)p->b;
    } else {
        s[0] = BMPscalesample(p->r, maxval);
        s[1] = BMPscalesample(p->g, maxval);
        s[2] = BMPscalesample(p->b, maxval);
    }
}

/* One share of an error-diffusion kernel: the pixel dx to the right and
 * dy rows below gets w of the divisor's parts. */
struct Share {
    int dx, dy, w;
};

/* A kernel by its published weights (x is the pixel, the rows below it
 * follow): its shares, its divisor and the rows below it reaches. */
struct Kernel {
    int divisor, rows, count;
    Share shares[12];
};

constexpr Kernel
kernelOf(DitherMethod m) {
    switch (m) {
    case DITHER_FLOYD_STEINBERG: /* x 7 / 3 5 1 */
        return Kernel{16, 1, 4, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
    case DITHER_ATKINSON: /* x 1 1 / 1 1 1 / 1: six eighths in all */
        return Kernel{8, 2, 6, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}};
    case DITHER_JARVIS: /* x 7 5 / 3 5 7 5 3 / 1 3 5 3 1 */
        return Kernel{48,
                      2,
                      12,
                      {{1, 0, 7},
                       {2, 0, 5},
                       {-2, 1, 3},
                       {-1, 1, 5},
                       {0, 1, 7},
                       {1, 1, 5},
                       {2, 1, 3},
                       {-2, 2, 1},
                       {-1, 2, 3},
                       {0, 2, 5},
                       {1, 2, 3},
                       {2, 2, 1}}};
    case DITHER_STUCKI: /* x 8 4 / 2 4 8 4 2 / 1 2 4 2 1 */
        return Kernel{42,
                      2,
                      12,
                      {{1, 0, 8},
                       {2, 0, 4},
                       {-2, 1, 2},
                       {-1, 1, 4},
                       {0, 1, 8},
                       {1, 1, 4},
                       {2, 1, 2},
                       {-2, 2, 1},
                       {-1, 2, 2},
                       {0, 2, 4},
                       {1, 2, 2},
                       {2, 2, 1}}};
    case DITHER_BURKES: /* x 8 4 / 2 4 8 4 2 */
        return Kernel{
            32,
            1,
            7,
            {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}};
    case DITHER_SIERRA3: /* x 5 3 / 2 4 5 4 2 / 2 3 2 */
        return Kernel{32,
                      2,
                      10,
                      {{1, 0, 5},
                       {2, 0, 3},
                       {-2, 1, 2},
                       {-1, 1, 4},
                       {0, 1, 5},
                       {1, 1, 4},
                       {2, 1, 2},
                       {-1, 2, 2},
                       {0, 2, 3},
                       {1, 2, 2}}};
    case DITHER_SIERRA2: /* x 4 3 / 1 2 3 2 1 */
        return Kernel{
            16,
            1,
            7,
            {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}};
    case DITHER_SIERRA_LITE: /* x 2 / 1 1 */
        return Kernel{4, 1, 3, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}};
    default: return Kernel{1, 0, 0, {}};
    }
}

/* floor((e + unit / 2) / unit) for the error sums a pixel gathers, with
 * a runtime unit (100 x the divisor, at a strength below 100): shifted up
 * by a multiple of the unit to a sum that is never negative. */
inline int
roundedShareOf(int e, int unit) {
    const uint32_t lift = (uint32_t)unit << 16;
    return (int)(((uint32_t)(e + unit / 2) + lift) / (uint32_t)unit) - (int)(lift / (uint32_t)unit);
}

/* Every pixel of the map by method M (the loops made for each method, so
 * that they test none of it): DITHER_NONE, or the error diffused by M's
 * kernel.  Each row's errors are kept in a ring of the kernel's rows, a
 * margin of 2 columns either side, where the shares that would leave the
 * image fall and are dropped.  SERPENTINE rows (the odd ones) go right to
 * left with the kernel mirrored.  STRENGTH: each share times P, the unit
 * 100 x the divisor.  Returns the pixels that were not colours of the
 * palette. */
template <DitherMethod M> struct KernelTable { static constexpr Kernel K = kernelOf(M); };

/* Share I of the kernel T, of the error d, to the pixel it reaches: its
 * place and weight known when the loop is made. */
template <class T, int DIR, size_t I>
inline void
giveShare(int32_t *const *at, const int d[3]) {
    constexpr Share sh = T::K.shares[I];
    for (int c = 0; c < 3; ++c)
        at[sh.dy][3 * DIR * sh.dx + c] += sh.w * d[c];
}

template <class T, int DIR, size_t... I>
inline void
giveShares(int32_t *const *at, const int d[3], std::index_sequence<I...>) {
    (giveShare<T, DIR, I>(at, d), ...);
}

/* One row of mapPixels, its pixels in the order DIR says (1: left to
 * right; -1: right to left, the kernel mirrored); `rows` the ring's rows
 * of errors from this one down.  Returns the pixels that were not colours
 * of the palette. */
template <DitherMethod M, bool STRENGTH, int TARGET, int DIR>
unsigned long long
mapRow(Pixel *row, int32_t cols, uint32_t maxval, int32_t *const *rows, NearestSearch *np,
       const EntrySet &entries, int strength, uint32_t *lastKeyP, int32_t *lastIndexP) {
    using T = KernelTable<M>;
    constexpr int AHEAD = T::K.rows;
    const int unit = STRENGTH ? 100 * T::K.divisor : T::K.divisor;
    unsigned long long mapped = 0;
    uint32_t lastKey = *lastKeyP; /* the last pixel's colour, for DITHER_NONE */
    int32_t lastIndex = *lastIndexP;
    int32_t *ring[(size_t)AHEAD + 1];
    for (int k = 0; k <= AHEAD; ++k)
        ring[k] = rows[k];
    for (int32_t n = 0; n < cols; ++n) {
        const int32_t x = DIR > 0 ? n : cols - 1 - n;
        Pixel *p = &row[x];
        int s[3];
        samplesOf(p, maxval, s);
        const uint32_t key = (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | (uint32_t)s[2];
        int32_t i;
        unsigned char code[3]; /* a lattice's colour */
        const unsigned char *chosen = code;
        i = 0;
        if constexpr (M == DITHER_NONE && !lattice(TARGET)) {
            if (key != lastKey) {
                lastKey = key;
                lastIndex = TARGET == TARGET_OKLAB
                                ? oklabCached(np, s[0], s[1], s[2])
                                : findNearest<TARGET == TARGET_LUMA>(np, s[0], s[1], s[2]);
            }
            i = lastIndex;
            chosen = np->rgb[i];
        } else if constexpr (M == DITHER_NONE) {
            nearestCode<TARGET>(s, code);
        } else {
            int32_t *at[(size_t)AHEAD + 1];
            for (int k = 0; k <= AHEAD; ++k)
                at[k] = ring[k] + 3 * (size_t)x;
            int w[3];
            for (int c = 0; c < 3; ++c)
                w[c] = clamp255(s[c] + (STRENGTH ? roundedShareOf(at[0][c], unit)
                                                 : roundedShare<T::K.divisor>(at[0][c])));
            /* working values seldom repeat: no cache */
            if constexpr (lattice(TARGET)) {
                nearestCode<TARGET>(w, code);
            } else {
                i = TARGET == TARGET_OKLAB
                        ? oklabNearest(np, w[0], w[1], w[2])
                        : tableNearest<TARGET == TARGET_LUMA, SCAN_LIST>(np, w[0], w[1], w[2]);
                chosen = np->rgb[i];
            }
            int d[3] = {w[0] - chosen[0], w[1] - chosen[1], w[2] - chosen[2]};
            if (STRENGTH)
                for (int c = 0; c < 3; ++c)
                    d[c] *= strength;
            giveShares<T, DIR>(at, d, std::make_index_sequence<(size_t)T::K.count>());
        }
        (void)i;
        if constexpr (lattice(TARGET)) {
            /* a colour of the lattice is its own nearest code */
            unsigned char own[3];
            nearestCode<TARGET>(s, own);
            mapped += (unsigned)((own[0] != s[0]) | (own[1] != s[1]) | (own[2] != s[2]));
        } else {
            /* undithered, a colour of the palette is its own nearest */
            mapped +=
                M == DITHER_NONE
                    ? (unsigned)((chosen[0] != s[0]) | (chosen[1] != s[1]) | (chosen[2] != s[2]))
                    : !entries.has(s[0], s[1], s[2]);
        }
        /* the colour written: the palette's entry (the one searched, but
         * for --match), or the lattice's */
        const unsigned char *written = lattice(TARGET) ? chosen : np->out[i];
        *p = Pixel{written[0], written[1], written[2]};
    }
    *lastKeyP = lastKey;
    *lastIndexP = lastIndex;
    return mapped;
}

template <DitherMethod M, bool STRENGTH, int TARGET, bool SERPENTINE>
unsigned long long
mapPixels(ColorMap *map, NearestSearch *np, const EntrySet &entries, const Mapping *how) {
    constexpr int AHEAD = KernelTable<M>::K.rows;
    const int32_t cols = map->cols;
    const size_t stride = ((size_t)cols + 4) * 3;
    std::vector<int32_t> ring(stride * (AHEAD + 1), 0);
    unsigned long long mapped = 0;
    uint32_t lastKey = ~0u;
    int32_t lastIndex = 0;
    for (int32_t y = 0; y < map->rows; ++y) {
        int32_t *rows[(size_t)AHEAD + 1];
        for (int k = 0; k <= AHEAD; ++k)
            rows[k] = &ring[(size_t)((y + k) % (AHEAD + 1)) * stride + 6];
        if (AHEAD > 0) /* the farthest row is new: no error yet */
            memset(rows[AHEAD] - 6, 0, stride * sizeof(int32_t));
        if (SERPENTINE && (y & 1))
            mapped += mapRow<M, STRENGTH, TARGET, -1>(map->pixels[y], cols, map->maxval, rows, np,
                                                      entries, how->strength, &lastKey, &lastIndex);
        else
            mapped += mapRow<M, STRENGTH, TARGET, 1>(map->pixels[y], cols, map->maxval, rows, np,
                                                     entries, how->strength, &lastKey, &lastIndex);
    }
    return mapped;
}

/* The method's loop, with the strength, the distance and the order of
 * rows it asks for. */
template <DitherMethod M, bool STRENGTH, int TARGET>
unsigned long long
mapWithOrder(ColorMap *map, NearestSearch *np, const EntrySet &entries, const Mapping *how) {
    if (M != DITHER_NONE && how->serpentine)
        return mapPixels<M, STRENGTH, TARGET, true>(map, np, entries, how);
    return mapPixels<M, STRENGTH, TARGET, false>(map, np, entries, how);
}

template <DitherMethod M, int TARGET>
unsigned long long
mapOnto(ColorMap *map, NearestSearch *np, const EntrySet &entries, const Mapping *how) {
    if (M != DITHER_NONE && how->strength != 100)
        return mapWithOrder<M, true, TARGET>(map, np, entries, how);
    return mapWithOrder<M, false, TARGET>(map, np, entries, how);
}

template <DitherMethod M>
unsigned long long
mapWith(ColorMap *map, NearestSearch *np, const EntrySet &entries, const Mapping *how, int target) {
    switch (target) {
    case TARGET_LUMA: return mapOnto<M, TARGET_LUMA>(map, np, entries, how);
    case TARGET_OKLAB: return mapOnto<M, TARGET_OKLAB>(map, np, entries, how);
    case TARGET_565: return mapOnto<M, TARGET_565>(map, np, entries, how);
    case TARGET_555: return mapOnto<M, TARGET_555>(map, np, entries, how);
    default: return mapOnto<M, TARGET_RGB>(map, np, entries, how);
    }
}

/* The ordered maps' thresholds: the recursive Bayer matrices of n x n
 * (n 2, 4, 8), or the 64 x 64 blue-noise map of bluenoise.h; values 0 to
 * n² - 1. */
int
bayerAt(int n, int x, int y) {
    /* M(2n) = [4M, 4M + 2; 4M + 3, 4M + 1]: the pixel's highest bits
     * choose the least digit (0 2 / 3 1), its lowest bits the greatest */
    int v = 0;
    for (int size = n; size > 1; size /= 2) {
        const int bx = x & 1, by = y & 1;
        v = v * 4 + (by ? (bx ? 1 : 3) : (bx ? 2 : 0));
        x >>= 1;
        y >>= 1;
    }
    return v;
}

/* isqrt(v): the largest r with r² <= v. */
uint32_t
isqrt(uint64_t v) {
    uint64_t r = 0, bit = (uint64_t)1 << 62;
    while (bit > v)
        bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)r;
}

/* floor(a / b) for b > 0. */
inline int64_t
floorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

/* An ordered dither's amplitude for the palette: m² the largest, over
 * the entries, of the plain RGB squared distance to the nearest other
 * distinct entry; A = isqrt(m² / 3) · P / 100; 0 for one colour. */
int
amplitudeOf(const NearestSearch *np, int strength) {
    int64_t most = 0;
    for (int32_t i = 0; i < np->count; ++i) {
        int64_t nearest = -1;
        for (int32_t j = 0; j < np->count; ++j) {
            const int64_t d = squared(np->rgb[i][0] - np->rgb[j][0]) +
                              squared(np->rgb[i][1] - np->rgb[j][1]) +
                              squared(np->rgb[i][2] - np->rgb[j][2]);
            if (d > 0 && (nearest < 0 || d < nearest))
                nearest = d;
        }
        most = nearest > most ? nearest : most;
    }
    return (int)((int64_t)isqrt((uint64_t)most / 3) * strength / 100);
}

/* Every pixel by an ordered map of n x n (N = n² values): each channel's
 * working value clamp(s + floor(((2t + 1 - N) · A) / (2N)), 0, 255) for
 * the pixel's threshold t, then the nearest entry; no error carried. */
template <int TARGET>
unsigned long long
mapOrdered(ColorMap *map, NearestSearch *np, const EntrySet &entries, DitherMethod method,
           const int amplitude[3]) {
    const int n = method == DITHER_BAYER2   ? 2
                  : method == DITHER_BAYER4 ? 4
                  : method == DITHER_BAYER8 ? 8
                                            : BLUE_NOISE_SIDE;
    const int N = n * n;
    /* each threshold's offset, each channel's, made once: within -128 to
     * 127, since the amplitude is at most 255, so a byte each (the 64 x 64
     * map's table stays in the first cache) */
    std::vector<int8_t> offset((size_t)N * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int t = method == DITHER_BLUE_NOISE ? BLUE_NOISE[y * n + x] : bayerAt(n, x, y);
            for (int c = 0; c < 3; ++c)
                offset[(size_t)(y * n + x) * 3 + (size_t)c] =
                    (int8_t)floorDiv((int64_t)(2 * t + 1 - N) * amplitude[c], 2 * (int64_t)N);
        }
    const uint32_t maxval = map->maxval;
    unsigned long long mapped = 0;
    for (int32_t y = 0; y < map->rows; ++y) {
        Pixel *row = map->pixels[y];
        /* n is a power of two: the place in the map is a mask away */
        const int8_t *line = &offset[(size_t)(y & (n - 1)) * (size_t)n * 3];
        for (int32_t x = 0; x < map->cols; ++x) {
            Pixel *p = &row[x];
            int s[3];
            samplesOf(p, maxval, s);
            const int8_t *o = &line[(size_t)(x & (n - 1)) * 3];
            const int w[3] = {clamp255(s[0] + o[0]), clamp255(s[1] + o[1]), clamp255(s[2] + o[2])};
            unsigned char code[3];
            const unsigned char *chosen = code;
            if constexpr (lattice(TARGET)) {
                nearestCode<TARGET>(w, code);
                unsigned char own[3];
                nearestCode<TARGET>(s, own);
                mapped += (unsigned)((own[0] != s[0]) | (own[1] != s[1]) | (own[2] != s[2]));
            } else {
                chosen = np->out[TARGET == TARGET_OKLAB
                                     ? oklabCached(np, w[0], w[1], w[2])
                                     : tableNearest<TARGET == TARGET_LUMA, EVERY_ENTRY>(
                                           np, w[0], w[1], w[2])];
                mapped += !entries.has(s[0], s[1], s[2]);
            }
            *p = Pixel{chosen[0], chosen[1], chosen[2]};
        }
    }
    return mapped;
}

/* The names the messages give the methods. */
const char *
methodName(DitherMethod m) {
    switch (m) {
    case DITHER_NONE: return "no dithering";
    case DITHER_FLOYD_STEINBERG: return "Floyd-Steinberg";
    case DITHER_ATKINSON: return "Atkinson";
    case DITHER_JARVIS: return "Jarvis-Judice-Ninke";
    case DITHER_STUCKI: return "Stucki";
    case DITHER_BURKES: return "Burkes";
    case DITHER_SIERRA3: return "Sierra";
    case DITHER_SIERRA2: return "two-row Sierra";
    case DITHER_SIERRA_LITE: return "Sierra Lite";
    case DITHER_BAYER2: return "Bayer 2 x 2";
    case DITHER_BAYER4: return "Bayer 4 x 4";
    case DITHER_BAYER8: return "Bayer 8 x 8";
    case DITHER_BLUE_NOISE: return "blue noise";
    case DITHER_OFF: break;
    }
    return "";
}

} // namespace

namespace {

void
makeNearest(NearestSearch *np, const FixedPalette *fixed, ColourDistance distance) {
    np->count = fixed->count;
    np->distance = distance;
    const int luma[3] = {299, 587, 114};
    for (int c = 0; c < 3; ++c)
        np->weight[c] = distance == DISTANCE_LUMA ? luma[c] : 1;
    const Palette *searched = fixed->shown ? fixed->shown : &fixed->entries;
    for (int32_t i = 0; i < fixed->count; ++i) {
        np->rgb[i][0] = searched->red[i];
        np->rgb[i][1] = searched->green[i];
        np->rgb[i][2] = searched->blue[i];
        np->out[i][0] = fixed->entries.red[i];
        np->out[i][1] = fixed->entries.green[i];
        np->out[i][2] = fixed->entries.blue[i];
        if (distance == DISTANCE_OKLAB)
            oklabOf(np->rgb[i][0], np->rgb[i][1], np->rgb[i][2], np->lab[i]);
    }
    /* up to 16 entries by the plain distance: one pass over them all */
    np->fewGroups = 0;
    if (distance == DISTANCE_RGB && fixed->count <= SMALL_PALETTE) {
        np->fewGroups = (fixed->count + 3) / 4;
        for (int i = 0; i < 4 * np->fewGroups; ++i) {
            const unsigned char *e = np->rgb[i < fixed->count ? i : 0];
            np->fewRG[i / 4][2 * (i % 4)] = e[0];
            np->fewRG[i / 4][2 * (i % 4) + 1] = e[1];
            np->fewB0[i / 4][2 * (i % 4)] = e[2];
            np->fewB0[i / 4][2 * (i % 4) + 1] = 0;
        }
    }
    np->cellStart.assign((size_t)CELLS_A_SIDE * CELLS_A_SIDE * CELLS_A_SIDE, CELL_UNMADE);
    np->lists.clear();
    np->seenColour.assign((size_t)1 << SEEN_BITS, ~(uint32_t)0);
    np->seenEntry.assign((size_t)1 << SEEN_BITS, 0);
}

} // namespace

NearestSearch *
nearestMake(const FixedPalette *fixed, ColourDistance distance) {
    NearestSearch *np = new (std::nothrow) NearestSearch;
    if (!np)
        pm_error("out of memory: cannot allocate the nearest-colour search");
    makeNearest(np, fixed, distance);
    return np;
}

int32_t
nearestFind(NearestSearch *np, int r, int g, int b) {
    if (np->distance == DISTANCE_OKLAB)
        return oklabCached(np, r, g, b);
    return np->weight[0] == 1 ? tableNearest<false, EVERY_ENTRY>(np, r, g, b)
                              : tableNearest<true, EVERY_ENTRY>(np, r, g, b);
}

void
nearestFree(NearestSearch *np) {
    delete np;
}

namespace {

/* Every pixel by the mapping onto `target`, the search of np (a palette)
 * where it is one; returns the pixels that were not its colours. */
unsigned long long
mapByMethod(ColorMap *map, NearestSearch *np, const EntrySet &entries, const Mapping *how,
            int target, const int amplitude[3]) {
    switch (how->method) {
    case DITHER_FLOYD_STEINBERG:
        return mapWith<DITHER_FLOYD_STEINBERG>(map, np, entries, how, target);
    case DITHER_ATKINSON: return mapWith<DITHER_ATKINSON>(map, np, entries, how, target);
    case DITHER_JARVIS: return mapWith<DITHER_JARVIS>(map, np, entries, how, target);
    case DITHER_STUCKI: return mapWith<DITHER_STUCKI>(map, np, entries, how, target);
    case DITHER_BURKES: return mapWith<DITHER_BURKES>(map, np, entries, how, target);
    case DITHER_SIERRA3: return mapWith<DITHER_SIERRA3>(map, np, entries, how, target);
    case DITHER_SIERRA2: return mapWith<DITHER_SIERRA2>(map, np, entries, how, target);
    case DITHER_SIERRA_LITE: return mapWith<DITHER_SIERRA_LITE>(map, np, entries, how, target);
    case DITHER_BAYER2:
    case DITHER_BAYER4:
    case DITHER_BAYER8:
    case DITHER_BLUE_NOISE:
        switch (target) {
        case TARGET_LUMA: return mapOrdered<TARGET_LUMA>(map, np, entries, how->method, amplitude);
        case TARGET_OKLAB:
            return mapOrdered<TARGET_OKLAB>(map, np, entries, how->method, amplitude);
        case TARGET_565: return mapOrdered<TARGET_565>(map, np, entries, how->method, amplitude);
        case TARGET_555: return mapOrdered<TARGET_555>(map, np, entries, how->method, amplitude);
        default: return mapOrdered<TARGET_RGB>(map, np, entries, how->method, amplitude);
        }
    default: return mapWith<DITHER_NONE>(map, np, entries, how, target);
    }
}

/* The settings a message tells after the method's name. */
std::string
settingsOf(const Mapping *how) {
    const DitherMethod m = how->method;
    std::string extra;
    if (how->serpentine && m >= DITHER_FLOYD_STEINBERG && m <= DITHER_SIERRA_LITE)
        extra += ", serpentine";
    if (how->strength != 100 && m != DITHER_NONE)
        extra += ", strength " + std::to_string(how->strength) + "%";
    if (how->distance == DISTANCE_LUMA)
        extra += ", by luma";
    if (how->distance == DISTANCE_OKLAB)
        extra += ", in OKLab";
    return extra;
}

} // namespace

void
ditherToPalette(ColorMap *map, const FixedPalette *fixed, const Mapping *how) {
    NearestSearch np;
    makeNearest(&np, fixed, how->distance);
    const EntrySet entries(&np);
    const int a = amplitudeOf(&np, how->strength);
    const int amplitude[3] = {a, a, a};
    const int target = how->distance == DISTANCE_LUMA    ? TARGET_LUMA
                       : how->distance == DISTANCE_OKLAB ? TARGET_OKLAB
                                                         : TARGET_RGB;
    const unsigned long long mapped = mapByMethod(map, &np, entries, how, target, amplitude);
    map->maxval = 255;
    pm_message("%s pixels mapped to the nearest of %d colours, %s%s", grouped(mapped).c_str(),
               fixed->count, methodName(how->method), settingsOf(how).c_str());
}

void
ditherToCodes(ColorMap *map, int greenBits, const Mapping *how) {
    NearestSearch none; /* no palette: the lattice is searched by rounding */
    none.count = 0;
    const EntrySet entries(&none);
    /* an ordered map's amplitude: each channel's code step, rounded up */
    const int amplitude[3] = {9 * how->strength / 100,
                              (greenBits == 6 ? 5 : 9) * how->strength / 100,
                              9 * how->strength / 100};
    const unsigned long long mapped =
        mapByMethod(map, &none, entries, how, greenBits == 6 ? TARGET_565 : TARGET_555, amplitude);
    map->maxval = 255;
    pm_message("%s pixels mapped to the nearest %s codes, %s%s", grouped(mapped).c_str(),
               greenBits == 6 ? "5-6-5" : "5-5-5", methodName(how->method),
               settingsOf(how).c_str());
}
