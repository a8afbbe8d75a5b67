/*
 * rleword.h - the run-length coder's word road (private to bmp/:
 * bmprle.cpp alone includes it).
 *
 * The contract with the plain coder (rlerow.h's rleStep, one pixel at a
 * time): takeWord takes up to 64 indices of a row that rleStep would take
 * one by one, and stops at the first pixel at which a decision can fall
 * (a run long enough to be written as a run ends, the stretch runs out
 * of room, the run in hand reaches RUN_MAX); that pixel it hands to
 * rleStep itself.  Every other ending run joins the stretch as rleStep
 * would have it, its end kept where rleStep keeps it, so the codes are
 * the plain coder's, byte for byte.  The tests hold the two roads to
 * each other: BMPlenrle and BMPwriterle go the plain road, BMPcoderle
 * (every file the program writes) the word road.
 *
 * The word's compares are one function with its SSE2 and its portable
 * body side by side (equalMask); the bit helpers are the compiler's
 * builtins where it has them.
 */
#ifndef BMPWRIGHT_BMP_RLEWORD_H
#define BMPWRIGHT_BMP_RLEWORD_H

#include <stdint.h>
#include <string.h>

#include "bmp/rlerow.h"

#if PM_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace {

/* Bit i set where p[i] equals p[i - BACK], for the 64 indices from p
 * (p[-BACK] is read). */
template <int BACK>
inline uint64_t
equalMask(const unsigned char *p) {
#if PM_HAVE_SSE2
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
    return PM_CTZ64(m);
}

inline int
highestBit(uint64_t m) {
    return 63 - PM_CLZ64(m);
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

} // namespace

#endif
