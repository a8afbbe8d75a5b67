/* Run-length codes, BI_RLE8 and BI_RLE4.
 *
 * The encoder sits beside the bit writer and is called as it is: one
 * colour lookup and one step a pixel, but for the pixels of a run already
 * long enough to be written as a run, which are only compared with the
 * pixel before them, at 4 bits two before (in rows after one mostly in
 * such runs, see codeRow).  It keeps, of the row it is coding,
 * the run it is in (a colour, or at 4 bits two colours that alternate) and
 * a stretch of pixels in short runs not written yet (at most 255); bytes
 * go to the sink as soon as a run or a stretch is decided.
 *
 *   - A long run (at 8 bits 3 pixels when no stretch is pending, else 5;
 *     at 4 bits 5, else 11: the points where a run's two bytes beat the
 *     pixels it would add to a stretch and the header a split stretch
 *     costs) is written as a run, at most 255 pixels each.
 *   - Short runs gather in the stretch.  When it ends, it is written as
 *     one absolute stretch where that is no longer than its runs written
 *     one by one, else as those runs: a stretch never costs more than its
 *     runs, so no row costs more than plain runs of 255 do (what
 *     ImageMagick and GraphicsMagick write).  At 8 bits a stretch holds
 *     whole runs; at 4 bits it is even and filled to 252 pixels (126
 *     bytes, no padding), a run split where it is full.
 *
 * One routine codes every row, through one Sink interface (a byte; n
 * bytes at once) with three sinks: into memory for BMPcoderle, the one
 * pass a file is written with (the header's count is the block's
 * length); counted for BMPlenrle and written to a stream for BMPwriterle,
 * the two passes the tests hold it to.  A sink says what it keeps with
 * static constexpr members: KEEPS_INDICES (the pixels' indices, or only
 * the count of bytes) and FROM_INDICES (its rows are looked up first).
 *
 * Two roads through a row, the same codes:
 *   - codeRowPlain: the pixels themselves, told apart by colour (counting)
 *     or looked up as they come (writing to a stream), each through
 *     rleStep (rlerow.h): BMPlenrle's and BMPwriterle's road.
 *   - codeRowWords: a row of indices looked up beforehand, one byte a
 *     pixel, taken 64 at a time by the word coder (rleword.h) up to the
 *     pixel where a decision can fall, which rleStep takes: BMPcoderle's
 *     road, every file the program writes.
 *
 * The stretch keeps where each of its runs ends, so that it is written as
 * the runs that were found, never as runs found again.  Every decision
 * rests on where runs begin and end, so the counting pass tells pixels
 * apart by their colours (equal colours have equal indices: the hash is
 * one to one), looks nothing up and keeps no pixels.
 *
 * State: none.
 */
#include "bmp/bmp.h"
#include "bmp/bmpput.h"
#include "bmp/rleword.h"

#include "imagelib/pm.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

namespace {

/* Counting: the bytes' number alone; no pixel is looked up. */
struct CountSink {
    static constexpr bool KEEPS_INDICES = false, FROM_INDICES = false;
    uint64_t n;
};

/* Writing to a stream, each pixel looked up as it comes. */
struct WriteSink {
    static constexpr bool KEEPS_INDICES = true, FROM_INDICES = false;
    FILE *out;
    uint64_t n;
};

/* The codes into memory, for a file written in one pass: a block of
 * `first` bytes with the pixel block's page size, taken as written, grown
 * if the codes need more, to at most `most` bytes; beyond that only
 * counted, for the refusal the limits make of such a file.  Its rows are
 * looked up first and go the word road. */
struct BufferSink {
    static constexpr bool KEEPS_INDICES = true, FROM_INDICES = true;
    unsigned char *buf;
    size_t len, cap, most, first;
    uint64_t n;
};

/* What a pass tells pixels apart by: their colours when counting, their
 * indices, which it writes, when writing: a pixel of the colour before it
 * has its index, not looked up again (a flat image's most pixels). */
struct Values {
    ColorHashTable table;
    uint64_t key;
    uint64_t index;
};

template <class Sink>
inline uint64_t
valueOf(Values *v, const Pixel *p) {
    const uint64_t key = ppm_colorkey(p);
    if constexpr (!Sink::KEEPS_INDICES)
        return key;
    if (key != v->key) {
        v->key = key;
        v->index = (uint64_t)ppm_lookupcolor(&v->table, p);
    }
    return v->index;
}

/* The one interface both passes code through: a byte, and `n` bytes at
 * once (an absolute stretch in one write).  Counting keeps only how many;
 * the bytes it is handed are not made (KEEPS_INDICES false). */
inline void
sinkPut(CountSink *s, int) {
    ++s->n;
}

inline void
sinkPut(WriteSink *s, int c) {
    putByte(s->out, c);
    ++s->n;
}

inline void
sinkPutBytes(CountSink *s, const unsigned char *, size_t n) {
    s->n += n;
}

/* Room for `n` more bytes, or false past the most the sink may hold. */
PM_NOINLINE
bool
growBuffer(BufferSink *s, size_t n) {
    if (s->len + n > s->most)
        return false;
    size_t cap = s->cap ? s->cap * 2 : s->first;
    while (cap < s->len + n)
        cap *= 2;
    if (cap > s->most)
        cap = s->most;
    unsigned char *p = (unsigned char *)(s->buf ? realloc(s->buf, cap) : pm_allocbuffer(cap));
    if (!p && !s->buf && cap > ((size_t)1 << 20) + n) {
        /* the codes may be far smaller than the first guess */
        cap = ((size_t)1 << 20) + n;
        p = (unsigned char *)malloc(cap);
    }
    if (!p)
        pm_error("out of memory: cannot allocate %zu bytes for the run-length codes", cap);
    s->buf = p;
    s->cap = cap;
    return true;
}

inline void
sinkPut(BufferSink *s, int c) {
    ++s->n;
    if (s->len == s->cap && !growBuffer(s, 1))
        return;
    s->buf[s->len++] = (unsigned char)c;
}

inline void
sinkPutBytes(BufferSink *s, const unsigned char *bytes, size_t n) {
    s->n += n;
    if (s->len + n > s->cap && !growBuffer(s, n))
        return;
    memcpy(s->buf + s->len, bytes, n);
    s->len += n;
}

inline void
sinkPutBytes(WriteSink *s, const unsigned char *bytes, size_t n) {
    /* an unbuffered stream can take the last byte of a failed write into
     * its one-byte buffer and call it written; the error flag tells */
    if (n && (fwrite(bytes, 1, n, s->out) != n || ferror(s->out)))
        pm_writeerror(s->out);
    s->n += n;
}

/* A run's length from which it is written as a run whatever follows, at
 * both depths (longRun's largest). */
enum { LONG_RUN = 11 };

inline bool
samePixel(const Pixel &a, const Pixel &b) {
    return ((a.r ^ b.r) | (a.g ^ b.g) | (a.b ^ b.b)) == 0;
}

/* Where a row's pixels come from: the pixels themselves, told apart by
 * colour or looked up as valueOf does (the two passes the tests hold the
 * coder to), or a row of indices looked up beforehand, one byte a pixel
 * (the one pass a file is written with). */
struct PixelSource {
    const Pixel *row;
    ColorHash hash;
};
struct IndexSource {
    const unsigned char *idx;
};

/* One row: its codes and its end of line (the last row's: the end of the
 * bitmap); returns its pixels in runs
 * written as runs.  SKIP: once a run is LONG_RUN long, the rest of it is
 * found by compares alone (its pixels repeat the last one, at 4 bits the
 * last two in turn, and only a run's first two have a place in pix).  The
 * same codes either way; SKIP is for rows of long runs, since its check
 * costs every other pixel a few instructions. */
template <class Sink, int BITS, bool SKIP, class Src>
int
codeRow(Sink *s, const Src &src, int32_t cols, bool last) {
    int longPixels = 0;
    if (cols > 0) {
        constexpr bool indexed = std::is_same<Src, IndexSource>::value;
        /* the hash's fields in a local, as writeIndices keeps them */
        Values v;
        if constexpr (!indexed)
            v.table = *src.hash;
        v.key = ~(uint64_t)0; /* no colour's key */
        v.index = 0;
        auto value = [&](int32_t x) -> uint64_t {
            if constexpr (indexed)
                return src.idx[x];
            else
                return valueOf<Sink>(&v, &src.row[x]);
        };
        auto same = [&](int32_t a, int32_t b) -> bool {
            if constexpr (indexed)
                return src.idx[a] == src.idx[b];
            else
                return samePixel(src.row[a], src.row[b]);
        };
        Stretch e;
        e.longPixels = 0;
        RowState st;
        st.prev = st.prev2 = value(0);
        st.start = 0;
        st.pos = 1;
        st.runs = 0;
        if (Sink::KEEPS_INDICES)
            e.pix[0] = (unsigned char)st.prev;
        int32_t nextWord = 1; /* where a word of 64 is tried next */
        for (int32_t x = 1; x < cols; ++x) {
            if constexpr (indexed) {
                if (x >= nextWord && cols - x >= 64 && (BITS == 8 || x >= 2)) {
                    if (const int taken = takeWord<Sink, BITS>(s, &e, &st, src.idx + x)) {
                        x += taken - 1;
                        continue;
                    }
                    nextWord = x + 16;
                }
            }
            rleStep<Sink, BITS, false>(s, &e, &st, value(x));
            if (SKIP && st.pos - st.start == LONG_RUN) {
                const int32_t end =
                    cols - 1 - x < RUN_MAX - LONG_RUN ? cols - 1 : x + (RUN_MAX - LONG_RUN);
                const int32_t from = x;
                if constexpr (indexed) {
                    /* 64 indices at a time while they all go on the run */
                    while (end - x >= 64) {
                        const uint64_t z = equalMask < BITS == 8 ? 1 : 2 > (src.idx + x + 1);
                        if (z != ~(uint64_t)0) {
                            x += lowestBit(~z);
                            break;
                        }
                        x += 64;
                    }
                }
                while (x < end && same(x + 1, x + 1 - (BITS == 8 ? 1 : 2)))
                    ++x;
                st.pos += x - from;
                if (BITS == 4 && ((x - from) & 1)) {
                    const uint64_t t = st.prev;
                    st.prev = st.prev2;
                    st.prev2 = t;
                }
            }
        }
        rleStep<Sink, BITS, true>(s, &e, &st, st.prev);
        e.pixLen = st.start;
        e.runs = st.runs;
        putStretch<Sink, BITS>(s, &e);
        longPixels = e.longPixels;
    }
    /* the last row's end is the bitmap's: end of bitmap alone, which
     * some readers need (they take an end of line there for a row more) */
    sinkPut(s, 0);
    sinkPut(s, last ? 1 : 0);
    return longPixels;
}

/* A row's indices, one byte a pixel, a lookup each; RUNS (rows of long
 * runs): a lookup only for a pixel whose colour is not the one before.
 * Every pixel's colour is in the hash (the colour map is made from the
 * image, or the image checked against it), so the lookup tests nothing. */
template <bool RUNS>
void
lookUpRow(unsigned char *idx, const Pixel *row, int32_t cols, ColorHash hash) {
    ColorHashTable table = *hash;
    uint64_t key = ~(uint64_t)0; /* no colour's key */
    unsigned char index = 0;
    for (int32_t x = 0; x < cols; ++x) {
        if (!RUNS) {
            idx[x] = (unsigned char)ppm_lookupknowncolor(&table, &row[x]);
            continue;
        }
        const uint64_t k = ppm_colorkey(&row[x]);
        if (k != key) {
            key = k;
            index = (unsigned char)ppm_lookupknowncolor(&table, &row[x]);
        }
        idx[x] = index;
    }
}

/* One row from the source of its pixels, at the depth and with SKIP as
 * the row before it decided. */
template <class Sink, class Src>
int
codeRowAt(Sink *s, const Src &src, int32_t cols, uint32_t bpp, bool skip, bool last) {
    if (bpp == 8)
        return skip ? codeRow<Sink, 8, true>(s, src, cols, last)
                    : codeRow<Sink, 8, false>(s, src, cols, last);
    return skip ? codeRow<Sink, 4, true>(s, src, cols, last)
                : codeRow<Sink, 4, false>(s, src, cols, last);
}

/* The plain road: the pixels, each through rleStep. */
template <class Sink>
int
codeRowPlain(Sink *s, const PixelSource &src, int32_t cols, uint32_t bpp, bool skip, bool last) {
    return codeRowAt(s, src, cols, bpp, skip, last);
}

/* The word road: the row's indices, 64 at a time where no decision
 * falls (takeWord), the same codes. */
template <class Sink>
int
codeRowWords(Sink *s, const IndexSource &src, int32_t cols, uint32_t bpp, bool skip, bool last) {
    return codeRowAt(s, src, cols, bpp, skip, last);
}

/* Every row, bottom first, the last (the image's top row) ending with the
 * end of the bitmap; no rows, the end of the bitmap alone. */
template <class Sink>
void
codeRows(Sink *s, int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash hash) {
    if (bpp != 4 && bpp != 8)
        pm_error("%s: internal error!", "BMPwriterle");
    /* a row is coded with SKIP where the row before it had a quarter of
     * its pixels in long runs, as the rows of a flat image do */
    bool skip = false;
    /* the one pass codes from each row's indices, looked up first */
    unsigned char *idx = NULL;
    if (Sink::FROM_INDICES && rows > 0) {
        idx = (unsigned char *)malloc((size_t)cols + 1);
        if (!idx)
            pm_error("out of memory: cannot allocate a row of %d indices", cols);
    }
    for (int32_t y = rows - 1; y >= 0; --y) {
        const bool last = y == 0;
        int longPixels;
        if (idx) {
            if (skip)
                lookUpRow<true>(idx, pixels[y], cols, hash);
            else
                lookUpRow<false>(idx, pixels[y], cols, hash);
            longPixels = codeRowWords(s, IndexSource{idx}, cols, bpp, skip, last);
        } else {
            longPixels = codeRowPlain(s, PixelSource{pixels[y], hash}, cols, bpp, skip, last);
        }
        skip = longPixels >= cols / 4;
    }
    free(idx);
    if (rows <= 0) {
        sinkPut(s, 0);
        sinkPut(s, 1);
    }
}

} // namespace

uint32_t
BMPlenrle(int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash colorHash) {
    CountSink s{0};
    codeRows(&s, cols, rows, bpp, pixels, colorHash);
    return s.n > UINT32_MAX ? UINT32_MAX : (uint32_t)s.n;
}

int32_t
BMPwriterle(FILE *out, int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels,
            ColorHash colorHash) {
    WriteSink s{out, 0};
    codeRows(&s, cols, rows, bpp, pixels, colorHash);
    return (int32_t)s.n;
}

uint32_t
BMPcoderle(int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash colorHash,
           unsigned char **codesP) {
    /* no file holds more than INT32_MAX bytes: past that, only counted.
     * The first block holds the rows uncompressed and a little more,
     * which the codes of most images do not reach. */
    const uint64_t plain = ((uint64_t)cols * bpp + 7) / 8 * (uint64_t)(rows > 0 ? rows : 0);
    uint64_t first = plain + plain / 64 + 2 * (uint64_t)(rows > 0 ? rows : 0) + 64;
    if (first > (uint64_t)INT32_MAX)
        first = (uint64_t)INT32_MAX;
    BufferSink s{NULL, 0, 0, (size_t)INT32_MAX, (size_t)first, 0};
    codeRows(&s, cols, rows, bpp, pixels, colorHash);
    *codesP = s.buf;
    return s.n > UINT32_MAX ? UINT32_MAX : (uint32_t)s.n;
}
