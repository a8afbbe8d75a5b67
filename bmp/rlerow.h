/*
 * rlerow.h - the plain run-length coder's row state and its one step
 * (private to bmp/: bmprle.cpp alone includes it, and rleword.h).
 *
 * The coder of one row takes its pixels one by one (rleStep): a run goes
 * on while a pixel equals the one before it (at 4 bits the one two
 * before); a short run that ends joins the stretch of pixels not written
 * yet; a long run, or a stretch without room, is decided out of line
 * (endRunSlow): written as a run, or the stretch written as one absolute
 * stretch or as its runs, whichever is not longer.  Every template takes
 * a Sink: a type with sinkPut (a byte) and sinkPutBytes (n bytes), found
 * by argument-dependent lookup, and a `static constexpr bool
 * KEEPS_INDICES` (whether it needs the pixels' indices or only counts the
 * bytes).
 */
#ifndef BMPWRIGHT_BMP_RLEROW_H
#define BMPWRIGHT_BMP_RLEROW_H

#include <stdint.h>
#include <string.h>

#include "imagelib/platform_cc.h"

namespace {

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
    const int a = Sink::KEEPS_INDICES ? e->pix[at] : 0;
    const int b = Sink::KEEPS_INDICES && n > 1 ? e->pix[at + 1] : a;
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
    if (Sink::KEEPS_INDICES) {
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
        } else if (BITS == 8 && Sink::KEEPS_INDICES) {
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
                const int end = Sink::KEEPS_INDICES ? e->runEnd[k] : at;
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
PM_NOINLINE void
endRunSlow(Sink *s, Stretch *e) {
    const int n = e->runLen, start = e->pixLen;
    if (n >= longRun<BITS>(start)) {
        e->longPixels += n;
        putStretch<Sink, BITS>(s, e);
        if (Sink::KEEPS_INDICES)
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
    if (Sink::KEEPS_INDICES)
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
        (int)LAST | (int)(runLen == RUN_MAX) |
        (BITS == 8 ? (int)(p != st->prev) : (int)(runLen >= 2) & (int)(p != st->prev2));
    const bool slow = (int)ends & ((int)(runLen >= longRun<BITS>(st->start)) |
                                   (int)(st->pos > stretchMax<BITS>()));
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
        if (Sink::KEEPS_INDICES && BITS == 4)
            e->runEnd[st->runs] = (uint16_t)st->pos;
        st->runs += ends;
        st->start = ends ? st->pos : st->start;
    }
    if (Sink::KEEPS_INDICES && !LAST)
        e->pix[st->pos] = (unsigned char)p;
    ++st->pos;
    st->prev2 = st->prev;
    st->prev = p;
}

} // namespace

#endif
