/* Run-length codes, BI_RLE8 and BI_RLE4.
 *
 * The encoder sits beside the bit writer and is called as it is: one
 * colour lookup and one call a pixel.  It keeps two things of the row it
 * is coding, the run it is in (a colour, or at 4 bits two colours that
 * alternate, and how many pixels) and a stretch of pixels in short runs
 * not written yet (at most 255, with the runs they came in); bytes go out
 * as soon as a run or a stretch is decided.
 *
 *   - A long run (at 8 bits 3 pixels when no stretch is pending, else 5;
 *     at 4 bits 5, else 11: the points where a run's two bytes beat the
 *     pixels it would add to a stretch and the header a split stretch
 *     costs) is written as a run, at most 255 pixels each.
 *   - Short runs gather in the stretch.  When it ends, it is written as
 *     one absolute stretch where that is no longer than its runs written
 *     one by one, else as those runs: a stretch never costs more than its runs,
 *     so no row costs more than plain runs of 255 do (what ImageMagick and
 *     GraphicsMagick write).  At 4 bits a stretch is even and filled to
 *     252 pixels (126 bytes, no padding), its runs split where it is full.
 *
 * One routine codes every row; a Sink takes its bytes: counted for
 * BMPlenrle, written for BMPwriterle, so that the count the file's header
 * carries and the bytes written are the same encoder's. */
#include "bmp/bmp.h"
#include "bmp/bmpput.h"

#include "imagelib/pm.h"

namespace {

struct CountSink {
    uint64_t n;
};

inline void
sinkPut(CountSink *s, int) {
    ++s->n;
}

struct WriteSink {
    FILE *out;
    uint64_t n;
};

inline void
sinkPut(WriteSink *s, int c) {
    putByte(s->out, c);
    ++s->n;
}

enum { RUN_MAX = 255, STRETCH_MAX8 = 255, STRETCH_MAX4 = 252 };

/* One row's coder state. */
struct Rle {
    int a, b;   /* the run's colours: all a at 8 bits, a b a b ... at 4 */
    int runLen; /* pixels in the run, 0 before the first */
    unsigned char pix[STRETCH_MAX8];
    int pixLen; /* pixels in the stretch */
    /* the stretch's runs as they came, to write it run by run */
    unsigned char runA[STRETCH_MAX8], runB[STRETCH_MAX8], runN[STRETCH_MAX8];
    int runs;
};

template <class Sink>
void
putRun(Sink *s, int n, int a, int b, int bits) {
    sinkPut(s, n);
    sinkPut(s, bits == 8 ? a : (a << 4 | (n > 1 ? b : a)));
}

/* Pixels [0, n) of the stretch as one absolute stretch. */
template <class Sink>
void
putAbsolute(Sink *s, const Rle *e, int n, int bits) {
    sinkPut(s, 0);
    sinkPut(s, n);
    int bytes;
    if (bits == 8) {
        for (int i = 0; i < n; ++i)
            sinkPut(s, e->pix[i]);
        bytes = n;
    } else {
        for (int i = 0; i < n; i += 2)
            sinkPut(s, e->pix[i] << 4 | e->pix[i + 1]);
        bytes = n / 2;
    }
    if (bytes & 1)
        sinkPut(s, 0); /* to a 16-bit boundary */
}

/* The stretch, as one absolute stretch or as its runs, whichever is
 * shorter; at 4 bits an odd last pixel as a run of its own. */
template <class Sink>
void
putStretch(Sink *s, Rle *e, int bits) {
    const int n = e->pixLen;
    if (n == 0)
        return;
    const int whole = bits == 8 ? n : n & ~1;
    const int bytes = bits == 8 ? whole : whole / 2;
    const int absCost = 2 + bytes + (bytes & 1) + (bits == 4 && (n & 1) ? 2 : 0);
    if (whole >= (bits == 8 ? 3 : 4) && absCost <= 2 * e->runs) {
        putAbsolute(s, e, whole, bits);
        if (whole < n)
            putRun(s, 1, e->pix[n - 1], 0, bits);
    } else {
        for (int r = 0; r < e->runs; ++r)
            putRun(s, e->runN[r], e->runA[r], e->runB[r], bits);
    }
    e->pixLen = 0;
    e->runs = 0;
}

/* The run just ended: written as a run when long, else into the stretch. */
template <class Sink>
void
endRun(Sink *s, Rle *e, int bits) {
    int n = e->runLen;
    e->runLen = 0;
    if (n == 0)
        return;
    const int longRun = bits == 8 ? (e->pixLen ? 5 : 3) : (e->pixLen ? 11 : 5);
    if (n >= longRun) {
        putStretch(s, e, bits);
        putRun(s, n, e->a, e->b, bits);
        return;
    }
    const int room = bits == 8 ? STRETCH_MAX8 : STRETCH_MAX4;
    /* at 8 bits a run stays whole, so that the stretch costs no more than
     * its runs; at 4 bits the stretch is filled, the run split */
    if (bits == 8 && e->pixLen + n > room)
        putStretch(s, e, bits);
    int at = 0; /* pixels of the run placed */
    while (at < n) {
        const int take = n - at < room - e->pixLen ? n - at : room - e->pixLen;
        const bool odd = at & 1; /* a piece that starts on the run's b */
        e->runA[e->runs] = (unsigned char)(odd ? e->b : e->a);
        e->runB[e->runs] = (unsigned char)(odd ? e->a : e->b);
        e->runN[e->runs] = (unsigned char)take;
        ++e->runs;
        for (int i = 0; i < take; ++i)
            e->pix[e->pixLen++] = (unsigned char)((at + i) & 1 ? e->b : e->a);
        at += take;
        if (e->pixLen == room)
            putStretch(s, e, bits);
    }
}

/* One pixel's index. */
template <class Sink, int BITS>
inline void
rlePut(Sink *s, Rle *e, int p) {
    if (BITS == 8) {
        if (e->runLen && p == e->a && e->runLen < RUN_MAX) {
            ++e->runLen;
            return;
        }
    } else if (e->runLen == 1) {
        e->b = p; /* any second pixel: the run alternates a and b */
        e->runLen = 2;
        return;
    } else if (e->runLen && p == (e->runLen & 1 ? e->b : e->a) && e->runLen < RUN_MAX) {
        ++e->runLen;
        return;
    }
    endRun(s, e, BITS);
    e->a = e->b = p;
    e->runLen = 1;
}

/* One row: its codes and its end of line. */
template <class Sink, int BITS>
void
codeRow(Sink *s, const Pixel *row, int32_t cols, ColorHash hash) {
    /* the hash's fields in a local, as writeIndices keeps them */
    ColorHashTable table = *hash;
    Rle e;
    e.runLen = 0;
    e.pixLen = 0;
    e.runs = 0;
    e.a = e.b = 0;
    for (int32_t x = 0; x < cols; ++x)
        rlePut<Sink, BITS>(s, &e, ppm_lookupcolor(&table, &row[x]));
    endRun(s, &e, BITS);
    putStretch(s, &e, BITS);
    sinkPut(s, 0);
    sinkPut(s, 0);
}

/* Every row, bottom first, then the end of the bitmap. */
template <class Sink>
void
codeRows(Sink *s, int32_t cols, int32_t rows, uint32_t bpp, PixelRows pixels, ColorHash hash) {
    if (bpp != 4 && bpp != 8)
        pm_error("%s: internal error!", "BMPwriterle");
    for (int32_t y = rows - 1; y >= 0; --y) {
        if (bpp == 8)
            codeRow<Sink, 8>(s, pixels[y], cols, hash);
        else
            codeRow<Sink, 4>(s, pixels[y], cols, hash);
    }
    sinkPut(s, 0);
    sinkPut(s, 1);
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
