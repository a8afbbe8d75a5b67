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
 * the two passes the tests hold it to.  The stretch keeps where each of
 * its runs ends, so that it is written as the runs that were found, never
 * as runs found again.  Every decision rests on where runs begin and end,
 * so the counting pass tells pixels apart by their colours (equal colours
 * have equal indices: the hash is one to one), looks nothing up and keeps
 * no pixels.
 *
 * State: none.
 */
#include "bmp/bmp.h"
#include "bmp/bmpput.h"

#include "imagelib/pm.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct CountSink {
    uint64_t n;
};

struct WriteSink {
    FILE *out;
    uint64_t n;
};

/* The codes into memory, for a file written in one pass: a block of
 * `first` bytes with the pixel block's page size, taken as written, grown
 * if the codes need more, to at most `most` bytes; beyond that only
 * counted, for the refusal the limits make of such a file. */
struct BufferSink {
    unsigned char *buf;
    size_t len, cap, most, first;
    uint64_t n;
};

/* Whether the sink needs the pixels' indices, or only how many bytes. */
constexpr bool
keepsIndices(const CountSink *) {
    return false;
}
constexpr bool
keepsIndices(const WriteSink *) {
    return true;
}
constexpr bool
keepsIndices(const BufferSink *) {
    return true;
}

/* What a pass tells pixels apart by: their colours when counting, their
 * indices, which it writes, when writing: a pixel of the colour before it
 * has its index, not looked up again (a flat image's most pixels). */
struct Values {
    ColorHashTable table;
    uint64_t key;
    uint64_t index;
};

inline uint64_t
valueOf(const CountSink *, Values *, const Pixel *p) {
    return ppm_colorkey(p);
}
/* Writing, to a stream or into memory: the pixel's index. */
inline uint64_t
valueOf(const void *, Values *v, const Pixel *p) {
    const uint64_t key = ppm_colorkey(p);
    if (key != v->key) {
        v->key = key;
        v->index = (uint64_t)ppm_lookupcolor(&v->table, p);
    }
    return v->index;
}

/* The one interface both passes code through: a byte, and `n` bytes at
 * once (an absolute stretch in one write).  Counting keeps only how many;
 * the bytes it is handed are not made (see keepsIndices). */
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
#if defined(__GNUC__)
__attribute__((noinline))
#endif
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

enum { RUN_MAX = 255, STRETCH_MAX8 = 255, STRETCH_MAX4 = 252 };

/* What a row's coder holds between pixels, as the rare calls out of line
 * see it: the stretch not written yet, its runs' ends, and the run it is
 * in.  When writing, pix holds the stretch's indices, [0, pixLen), then
 * the run's, [pixLen, pixLen + runLen), and the stretch's run k ends at
 * runEnd[k]: the runs are written as they were found, never found again.
 * Counting keeps the number of runs alone, which is what their codes
 * cost. */
struct Stretch {
    int runLen, pixLen, runs;
    int longPixels; /* the row's pixels in runs written as runs, so far */
    unsigned char pix[STRETCH_MAX8 + RUN_MAX + 2 + 64]; /* room for a word copied whole */
    uint16_t runEnd[STRETCH_MAX8 + RUN_MAX + 2];
};

template <int BITS>
constexpr int
stretchMax() {
    return BITS == 8 ? STRETCH_MAX8 : STRETCH_MAX4;
}

/* The least length of a run written as a run, with `pending` pixels in
 * the stretch. */
template <int BITS>
inline int
longRun(int pending) {
    return BITS == 8 ? (pending ? 5 : 3) : (pending ? 11 : 5);
}

/* The run of n pixels whose first is pix[at]. */
template <class Sink, int BITS>
void
putRun(Sink *s, const Stretch *e, int at, int n) {
    sinkPut(s, n);
    const int a = keepsIndices(s) ? e->pix[at] : 0;
    const int b = keepsIndices(s) && n > 1 ? e->pix[at + 1] : a;
    sinkPut(s, BITS == 8 ? a : (a << 4 | b));
}

/* The bytes of an absolute stretch of n pixels (n even at 4 bits): its
 * two-byte code, the indices, a pad to 16 bits. */
template <int BITS>
constexpr int
absoluteLen(int n) {
    return 2 + (BITS == 8 ? n : n / 2) + ((BITS == 8 ? n : n / 2) & 1);
}

/* Pixels [0, n) of the stretch as one absolute stretch. */
template <class Sink, int BITS>
void
putAbsolute(Sink *s, const Stretch *e, int n) {
    unsigned char bytes[2 + STRETCH_MAX8 + 1];
    const int len = absoluteLen<BITS>(n);
    if (keepsIndices(s)) {
        size_t at = 0;
        bytes[at++] = 0;
        bytes[at++] = (unsigned char)n;
        if (BITS == 8) {
            memcpy(bytes + at, e->pix, (size_t)n);
            at += (size_t)n;
        } else {
            for (int i = 0; i < n; i += 2)
                bytes[at++] = (unsigned char)(e->pix[i] << 4 | e->pix[i + 1]);
        }
        if (at & 1)
            bytes[at++] = 0;
    }
    sinkPutBytes(s, bytes, (size_t)len);
}

/* The stretch, as one absolute stretch or as its runs, whichever is not
 * longer; at 4 bits an odd last pixel as a run of its own. */
template <class Sink, int BITS>
void
putStretch(Sink *s, Stretch *e) {
    const int n = e->pixLen;
    if (n > 0) {
        const int whole = BITS == 8 ? n : n & ~1;
        const bool odd = BITS == 4 && (n & 1);
        const int absCost = absoluteLen<BITS>(whole) + (odd ? 2 : 0);
        if (whole >= (BITS == 8 ? 3 : 4) && absCost <= 2 * e->runs) {
            putAbsolute<Sink, BITS>(s, e, whole);
            if (odd)
                putRun<Sink, BITS>(s, e, n - 1, 1);
        } else if (BITS == 8 && keepsIndices(s)) {
            /* at 8 bits a stretch holds whole runs, each of one index and
             * unlike the next: its runs are its stretches of equal bytes */
            for (int at = 0; at < n;) {
                int end = at + 1;
                while (end < n && e->pix[end] == e->pix[at])
                    ++end;
                putRun<Sink, BITS>(s, e, at, end - at);
                at = end;
            }
        } else {
            for (int k = 0, at = 0; k < e->runs; ++k) {
                const int end = keepsIndices(s) ? e->runEnd[k] : at;
                putRun<Sink, BITS>(s, e, at, end - at);
                at = end;
            }
        }
    }
    e->pixLen = 0;
    e->runs = 0;
}

/* The run just ended where it is long, or where the stretch has no room
 * for it: written as a run, or the stretch written and the run (what of
 * it does not fill the stretch, at 4 bits) begun again at its start. */
template <class Sink, int BITS>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void
endRunSlow(Sink *s, Stretch *e) {
    const int n = e->runLen, start = e->pixLen;
    if (n >= longRun<BITS>(start)) {
        e->longPixels += n;
        putStretch<Sink, BITS>(s, e);
        if (keepsIndices(s))
            memmove(e->pix, e->pix + start, n > 1 ? 2 : 1);
        putRun<Sink, BITS>(s, e, 0, n);
        return;
    }
    /* at 8 bits a run stays whole, so that the stretch costs no more than
     * its runs; at 4 bits the stretch is filled and the run split */
    const int take = BITS == 8 ? 0 : stretchMax<BITS>() - start;
    if (take > 0)
        e->runEnd[e->runs++] = (uint16_t)(start + take); /* (unread when counting) */
    e->pixLen += take;
    putStretch<Sink, BITS>(s, e);
    if (keepsIndices(s))
        memmove(e->pix, e->pix + start + take, (size_t)(n - take));
    e->pixLen = n - take;
    e->runs = 1;
    e->runEnd[0] = (uint16_t)(n - take);
}

/* The loop's state, locals of codeRow that the compiler keeps in
 * registers: the last two pixels' values, where the run begins in pix
 * (the stretch's length), where the next pixel goes, the stretch's runs. */
struct RowState {
    uint64_t prev, prev2;
    int start, pos, runs;
};

/* One pixel of value p; LAST: past the row's end, where the last run
 * ends.  A run goes on while a pixel equals the one before it (at 4 bits
 * the one two before, any second pixel joining); a short run that ends
 * joins the stretch without a branch, and only the rare rest (a long run,
 * a stretch without room) takes one, out of line.  Every pixel is stored
 * at pos, whether it lengthens the run or begins the next. */
template <class Sink, int BITS, bool LAST>
inline void
rleStep(Sink *s, Stretch *e, RowState *st, uint64_t p) {
    const int runLen = st->pos - st->start;
    /* (bitwise, not short-circuit: no branch but the rare one) */
    const bool ends =
        LAST | (runLen == RUN_MAX) | (BITS == 8 ? p != st->prev : (runLen >= 2) & (p != st->prev2));
    const bool slow =
        ends & ((runLen >= longRun<BITS>(st->start)) | (st->pos > stretchMax<BITS>()));
    if (slow) {
        e->runLen = runLen;
        e->pixLen = st->start;
        e->runs = st->runs;
        endRunSlow<Sink, BITS>(s, e);
        st->start = st->pos = e->pixLen;
        st->runs = e->runs;
    } else {
        /* where the run in hand ends, so far: its end once it has ended
         * (counting needs the runs, not where they are) */
        if (keepsIndices(s) && BITS == 4)
            e->runEnd[st->runs] = (uint16_t)st->pos;
        st->runs += ends;
        st->start = ends ? st->pos : st->start;
    }
    if (keepsIndices(s) && !LAST)
        e->pix[st->pos] = (unsigned char)p;
    ++st->pos;
    st->prev2 = st->prev;
    st->prev = p;
}

/* Bit i set where p[i] equals p[i - BACK], for the 64 indices from p
 * (p[-BACK] is read). */
template <int BACK>
inline uint64_t
equalMask(const unsigned char *p) {
#if defined(__SSE2__)
    uint64_t z = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i cur = _mm_loadu_si128((const __m128i *)(const void *)(p + 16 * k));
        const __m128i prv = _mm_loadu_si128((const __m128i *)(const void *)(p + 16 * k - BACK));
        z |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(cur, prv)) << (16 * k);
    }
    return z;
#else
    uint64_t z = 0;
    for (int i = 0; i < 64; ++i)
        z |= (uint64_t)(p[i] == p[i - BACK]) << i;
    return z;
#endif
}

inline int
lowestBit(uint64_t m) {
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    int i = 0;
    while (!(m >> i & 1))
        ++i;
    return i;
#endif
}

inline int
highestBit(uint64_t m) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(m);
#else
    int i = 63;
    while (!(m >> i & 1))
        --i;
    return i;
#endif
}

inline int
bitCount(uint64_t m) {
    /* in registers: the compiler's own call is a library routine where
     * the target has no popcount instruction */
    m = m - ((m >> 1) & 0x5555555555555555u);
    m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return (int)((m * 0x0101010101010101u) >> 56);
}

/* The word's 64 indices into the stretch from pos0, whatever part of
 * them is taken: a copy of a fixed size, no call (pix has room for them,
 * and what lies past the pixels taken is written again before it is
 * read). */
inline void
copyWord(Stretch *e, int pos0, const unsigned char *p) {
    /* in 8-byte moves: as one memcpy the compiler chose a string move,
     * whose start-up cost a word a fifth of RLE4's coding */
    unsigned char *to = e->pix + pos0;
    for (int k = 0; k < 64; k += 8) {
        uint64_t v;
        memcpy(&v, p + k, 8);
        memcpy(to + k, &v, 8);
    }
}

/* RLE4's run ends in a byte of a word's `differs` bits, the first bit
 * at which one can fall being the byte's first: greedily, each end at a
 * differing pixel two or more past the one before (a run's second pixel
 * joins it whatever it is).  An entry holds end k's bit in bits 16k to
 * 16k + 2 and their number in bits 12 to 14. */
struct ByteEnds {
    uint64_t entry[256];
};

constexpr ByteEnds
makeByteEnds() {
    ByteEnds t{};
    for (int b = 0; b < 256; ++b) {
        uint64_t v = 0;
        int n = 0;
        for (int k = 0; k < 8;) {
            if (b >> k & 1) {
                v |= (uint64_t)k << (16 * n++);
                k += 2;
            } else {
                ++k;
            }
        }
        t.entry[b] = v | (uint64_t)n << 12;
    }
    return t;
}

constexpr ByteEnds BYTE_ENDS = makeByteEnds();

/* The rest of a word at 4 bits, by bytes, from pixel i, the first a run
 * can end at, the run in hand having begun at cur, once the word's first
 * run has ended (so that no run can reach RUN_MAX).  Each run's end goes
 * to runEnd as rleStep keeps them, four slots a byte written whatever
 * their number.  The decision is the first run to end at 11 pixels or
 * more (it begins past the stretch's first pixel: longRun's least) or
 * past pixel `room` (the stretch's room).  Returns its pixel, or 64 where
 * there is none. */
inline int
takeEnds(Stretch *e, RowState *st, uint64_t differs, int i, int cur, int pos0, int room) {
    int count = 64;
    unsigned from = (unsigned)i & 7; /* the byte's first bit an end can fall at */
    for (int base = i & ~7; base < 64; base += 8) {
        const uint64_t t = BYTE_ENDS.entry[(differs >> base) & (0xffu << from) & 0xff];
        const int n = (int)(t >> 12 & 7);
        from = 0;
        if (n == 0)
            continue;
        const int first = base + (int)(t & 7);
        if (first - cur >= longRun<4>(1)) {
            count = first;
            break;
        }
        const int last = (int)(t >> (16 * (n - 1)) & 7);
        if (base + last > room) {
            /* the stretch fills in this byte (once a stretch): its ends
             * one by one, up to the first past the room, the decision */
            for (int k = 0;; ++k) {
                const int j = base + (int)(t >> (16 * k) & 7);
                if (j > room) {
                    count = j;
                    break;
                }
                e->runEnd[st->runs++] = (uint16_t)(pos0 + j);
                cur = j;
            }
            break;
        }
        /* the four ends moved to the stretch's positions at once, and
         * stored lane by lane (whatever the machine's byte order) */
        const uint64_t ends =
            (t & 0x0007000700070007u) + (uint64_t)(pos0 + base) * 0x0001000100010001u;
        for (int k = 0; k < 4; ++k)
            e->runEnd[st->runs + k] = (uint16_t)(ends >> (16 * k));
        st->runs += n;
        cur = base + last;
        from = last == 7; /* the next end two past the last */
    }
    st->start = pos0 + cur;
    return count;
}

/* The pixels from p (their indices; p[-1], p[-2] the two before them,
 * in the row: at 4 bits p is two pixels into it at least)
 * taken at once up to the end of a word of 64, or up to and with the
 * first pixel at which a decision can fall: where a run of 3 pixels or
 * more ends (at 8 bits; at 4 bits the run in hand of 5, a run begun in
 * the word of 11, by takeEnds), so that it may be written as a run, or
 * where a run ends past the stretch's room.  That one pixel goes
 * through rleStep; every other ending run joins the stretch, as rleStep
 * would have it, its end kept as rleStep keeps it.  At 8 bits a run ends
 * at a pixel unlike the one before it; at 4 bits, once it has two
 * pixels, at one unlike the one two before it; and the run in hand ends
 * at its longest, RUN_MAX, which is a decision too.  Returns the pixels
 * taken. */
template <class Sink, int BITS>
inline int
takeWord(Sink *s, Stretch *e, RowState *st, const unsigned char *p) {
    const int inHand = st->pos - st->start;
    const int pos0 = st->pos;
    /* the pixel at which the run in hand would be RUN_MAX long */
    const int longest = RUN_MAX - inHand;
    int count = 64; /* the pixels taken in bulk */
    if (BITS == 8) {
        const uint64_t same = equalMask<1>(p);
        const uint64_t starts = ~same;
        /* pixel j ends a run of 3 or more where j - 1 and j - 2 went on
         * theirs (before the word: the run in hand's length says) */
        const uint64_t went1 = same << 1 | (uint64_t)(inHand >= 2);
        const uint64_t went2 = same << 2 | (uint64_t)(inHand >= 2) << 1 | (uint64_t)(inHand >= 3);
        const int room = stretchMax<BITS>() + 1 - pos0;
        const uint64_t late = room <= 0 ? ~(uint64_t)0 : room >= 64 ? 0 : ~(uint64_t)0 << room;
        const uint64_t decide =
            (starts & ((went1 & went2) | late)) | (longest < 64 ? (uint64_t)1 << longest : 0);
        if (decide)
            count = lowestBit(decide);
        const uint64_t taken = count == 64 ? starts : starts & (((uint64_t)1 << count) - 1);
        copyWord(e, pos0, p);
        if (taken) {
            st->runs += bitCount(taken);
            st->start = pos0 + highestBit(taken);
        }
    } else {
        const uint64_t differs = ~equalMask<2>(p);
        /* the run in hand first: it alone can reach RUN_MAX in a word */
        const int i = inHand < 2 ? 2 - inHand : 0; /* the first pixel it can end at */
        const uint64_t rest = differs >> i;
        const int j = rest ? i + lowestBit(rest) : 64;
        copyWord(e, pos0, p);
        if (longest < 64 && j >= longest) {
            count = longest;
        } else if (j < 64) {
            /* its length there, inHand + j, against the least of a run
             * that begins the stretch (whether or not this one does) */
            if (inHand + j >= longRun<BITS>(0) || pos0 + j > stretchMax<BITS>()) {
                count = j;
            } else {
                e->runEnd[st->runs++] = (uint16_t)(pos0 + j);
                count = takeEnds(e, st, differs, j + 2, j, pos0, stretchMax<BITS>() - pos0);
            }
        }
    }
    if (count) {
        st->pos = pos0 + count;
        st->prev = p[count - 1];
        st->prev2 = p[count - 2];
    }
    if (count == 64)
        return 64;
    rleStep<Sink, BITS, false>(s, e, st, p[count]);
    return count + 1;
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
                return valueOf(s, &v, &src.row[x]);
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
        if (keepsIndices(s))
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
    if (std::is_same<Sink, BufferSink>::value && rows > 0) {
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
            longPixels = codeRowAt(s, IndexSource{idx}, cols, bpp, skip, last);
        } else {
            longPixels = codeRowAt(s, PixelSource{pixels[y], hash}, cols, bpp, skip, last);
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
