/* The raster decoders: raw colour, grey and bit rasters decoded from the
 * read buffer in chunks, the plain parser with its fast and careful paths,
 * and the pixel block that grows as they decode.  Every hot loop of the
 * reader, and every scanner call it inlines, is in this one file.
 *
 * State: none.
 */
#include "imagelib/platform.h"
#include "imagelib/pm.h"
#include "imagelib/pnm.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#if PM_HAVE_SSE2
#include <emmintrin.h>
#endif

size_t
pnm_refill(PnmReader *r) {
    const size_t tail = r->len - r->pos;
    if (tail && r->pos)
        memmove(r->buf, r->buf + r->pos, tail);
    r->pos = 0;
    r->len = tail;
    if (tail < PNM_READ_BUFFER_SIZE && !r->ended) {
        int err;
        const size_t got = plat_readsome(r->f, r->buf + tail, PNM_READ_BUFFER_SIZE - tail, &err);
        if (err)
            pm_error("%s: read error: %s", r->name, strerror(err));
        r->ended = got == 0;
        r->len += got;
    }
    r->buf[r->len] = 0; /* a sentinel: neither digit nor whitespace */
    return r->len;
}

size_t
pnm_fill(PnmReader *r, size_t need) {
    while (r->len - r->pos < need && !r->ended)
        pnm_refill(r);
    return r->len - r->pos;
}

/* The row of pixel `pixel`, counted from 1 at the top as a height is. */
unsigned long long
pnm_rowof(uint64_t pixel, int32_t cols) {
    return (unsigned long long)(pixel / (uint32_t)cols) + 1;
}

[[noreturn]] void
pnm_truncated(PnmReader *r, uint64_t pixelsDone, int32_t cols, int32_t rows) {
    pm_error("%s: truncated: the image data stops in row %llu of %d", r->name,
             pnm_rowof(pixelsDone, cols), rows);
}

[[noreturn]] void
pnm_sampletoobig(PnmReader *r, uint64_t pixel, int32_t cols, uint32_t s, uint32_t maxval) {
    pm_error("%s: sample value %u in row %llu is above the maxval %u", r->name, s,
             pnm_rowof(pixel, cols), maxval);
}

/* Makes room for `need` pixels. */
void
pnm_ensure(PnmBlock *b, uint64_t need, PnmGuard *g) {
    if (need <= b->capacity)
        return;
    uint64_t cap = b->capacity * 2;
    if (cap < need)
        cap = need;
    if (cap < PNM_CHUNK_PIXELS)
        cap = PNM_CHUNK_PIXELS;
    if (cap > b->total)
        cap = b->total;
    const size_t bytes = (size_t)cap * sizeof(Pixel);
    Pixel *p = (Pixel *)realloc(b->pixels, bytes);
    if (!p)
        pm_error("%s: out of memory: cannot allocate %zu bytes for the image", g->r->name, bytes);
    plat_advisepixels(p, bytes);
    b->pixels = p;
    g->block = p;
    b->capacity = cap;
}

/* ---- raw rasters ------------------------------------------------------- */

namespace {

inline uint32_t
sampleAt(const unsigned char *s, uint64_t i, size_t sampleBytes) {
    return sampleBytes == 1 ? s[i] : (uint32_t)(s[2 * i] << 8 | s[2 * i + 1]);
}

/* The plain loops of the raw decoders, both roads': a raw pixmap's
 * samples [from, to) as the block's words, and a raw greymap's pixels
 * [from, to) with the grey in all three words. */
inline void
widenPlain(const unsigned char *s, uint32_t *w, uint64_t from, uint64_t to, size_t sampleBytes) {
    for (uint64_t i = from; i < to; ++i)
        w[i] = sampleAt(s, i, sampleBytes);
}

inline void
greyPlain(const unsigned char *s, Pixel *d, uint64_t from, uint64_t to, size_t sampleBytes) {
    for (uint64_t i = from; i < to; ++i)
        d[i].r = d[i].g = d[i].b = sampleAt(s, i, sampleBytes);
}

} // namespace

bool
pnm_storesaround(const PnmBlock *b) {
#if PM_HAVE_SSE2
    return b->total >= PNM_AROUND_PIXELS;
#else
    (void)b;
    return false;
#endif
}

#if PM_HAVE_SSE2
namespace {

/* The words of four grey pixels, a b c d, as the block holds them: a a a
 * b, b b c c, c d d d. */
inline void
streamGreyQuad(__m128i *out, __m128i q) {
    _mm_stream_si128(out, _mm_shuffle_epi32(q, _MM_SHUFFLE(1, 0, 0, 0)));
    _mm_stream_si128(out + 1, _mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 1, 1)));
    _mm_stream_si128(out + 2, _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 3, 2)));
}

/* Eight big-endian 16-bit samples with their bytes swapped. */
inline __m128i
swapWords(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

} // namespace

void
pnm_widenaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes) {
    /* A raw pixmap's samples are the block's words in the same order:
     * the words up to a 16-byte boundary one at a time, then 16 (8-bit)
     * or 8 (16-bit) a step, then the rest. */
    uint32_t *w = &d->r;
    const uint64_t words = 3 * n;
    uint64_t i = 0;
    while (i < words && ((uintptr_t)(w + i) & 15) != 0)
        ++i;
    widenPlain(s, w, 0, i, sampleBytes);
    const __m128i zero = _mm_setzero_si128();
    if (sampleBytes == 1)
        for (; i + 16 <= words; i += 16) {
            const __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            _mm_stream_si128((__m128i *)(w + i), _mm_unpacklo_epi16(lo, zero));
            _mm_stream_si128((__m128i *)(w + i + 4), _mm_unpackhi_epi16(lo, zero));
            _mm_stream_si128((__m128i *)(w + i + 8), _mm_unpacklo_epi16(hi, zero));
            _mm_stream_si128((__m128i *)(w + i + 12), _mm_unpackhi_epi16(hi, zero));
        }
    else
        for (; i + 8 <= words; i += 8) {
            const __m128i v = swapWords(_mm_loadu_si128((const __m128i *)(s + 2 * i)));
            _mm_stream_si128((__m128i *)(w + i), _mm_unpacklo_epi16(v, zero));
            _mm_stream_si128((__m128i *)(w + i + 4), _mm_unpackhi_epi16(v, zero));
        }
    widenPlain(s, w, i, words, sampleBytes);
    _mm_sfence();
}

void
pnm_greyaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes) {
    /* whole pixels up to a 16-byte boundary (at most three: a pixel is
     * 12 bytes), then 16 (8-bit) or 8 (16-bit) a step, then the rest */
    uint64_t i = 0;
    while (i < n && ((uintptr_t)(d + i) & 15) != 0)
        ++i;
    greyPlain(s, d, 0, i, sampleBytes);
    const __m128i zero = _mm_setzero_si128();
    if (sampleBytes == 1)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            __m128i *out = (__m128i *)(d + i);
            streamGreyQuad(out, _mm_unpacklo_epi16(lo, zero));
            streamGreyQuad(out + 3, _mm_unpackhi_epi16(lo, zero));
            streamGreyQuad(out + 6, _mm_unpacklo_epi16(hi, zero));
            streamGreyQuad(out + 9, _mm_unpackhi_epi16(hi, zero));
        }
    else
        for (; i + 8 <= n; i += 8) {
            const __m128i v = swapWords(_mm_loadu_si128((const __m128i *)(s + 2 * i)));
            __m128i *out = (__m128i *)(d + i);
            streamGreyQuad(out, _mm_unpacklo_epi16(v, zero));
            streamGreyQuad(out + 3, _mm_unpackhi_epi16(v, zero));
        }
    greyPlain(s, d, i, n, sampleBytes);
    _mm_sfence();
}
#else
/* No stores around the cache here: the scalar twins are the plain loops. */
void
pnm_widenaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes) {
    widenPlain(s, &d->r, 0, 3 * n, sampleBytes);
}

void
pnm_greyaround(const unsigned char *s, Pixel *d, uint64_t n, size_t sampleBytes) {
    greyPlain(s, d, 0, n, sampleBytes);
}
#endif

namespace {

/* The whole pixels of `pixelBytes` bytes the buffer holds, at least one
 * (else the raster is truncated), at most what is left of the image, with
 * room made for them in the block. */
uint64_t
nextChunk(PnmReader *r, PnmBlock *b, uint64_t done, size_t pixelBytes, int32_t cols, int32_t rows,
          PnmGuard *g) {
    size_t avail = r->len - r->pos;
    if (avail < pixelBytes)
        avail = pnm_fill(r, pixelBytes);
    if (avail < pixelBytes)
        pnm_truncated(r, done, cols, rows);
    uint64_t n = avail / pixelBytes;
    if (n > b->total - done)
        n = b->total - done;
    /* grow in steps while the block is not at its full size */
    if (n > PNM_CHUNK_PIXELS && b->capacity < done + n)
        n = PNM_CHUNK_PIXELS;
    pnm_ensure(b, done + n, g);
    return n;
}

} // namespace

void
pnm_readrawcolor(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                 PnmGuard *g) {
    const size_t sampleBytes = pnm_samplebytes(maxval);
    const size_t pixelBytes = 3 * sampleBytes;
    /* At maxval 255 or 65535 no sample can exceed it: no check. */
    const bool full = maxval == (sampleBytes == 1 ? 255u : 65535u);
    const bool around = full && pnm_storesaround(b);
    uint64_t done = 0;
    while (done < b->total) {
        const uint64_t n = nextChunk(r, b, done, pixelBytes, cols, rows, g);
        const unsigned char *s = r->buf + r->pos;
        Pixel *d = b->pixels + done;
        if (around) {
            pnm_widenaround(s, d, n, sampleBytes);
        } else if (sampleBytes == 1) {
            for (uint64_t i = 0; i < n; ++i, s += 3) {
                d[i].r = s[0];
                d[i].g = s[1];
                d[i].b = s[2];
            }
        } else {
            for (uint64_t i = 0; i < n; ++i, s += 6) {
                d[i].r = (uint32_t)(s[0] << 8 | s[1]);
                d[i].g = (uint32_t)(s[2] << 8 | s[3]);
                d[i].b = (uint32_t)(s[4] << 8 | s[5]);
            }
        }
        if (!full) {
            uint32_t hi = 0;
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t m = d[i].r > d[i].g ? d[i].r : d[i].g;
                hi = hi > m ? hi : m;
                hi = hi > d[i].b ? hi : d[i].b;
            }
            /* only when the chunk holds a culprit do we look for it */
            if (hi > maxval)
                for (uint64_t i = 0; i < n; ++i) {
                    const uint32_t v[3] = {d[i].r, d[i].g, d[i].b};
                    for (uint32_t x : v)
                        if (x > maxval)
                            pnm_sampletoobig(r, done + i, cols, x, maxval);
                }
        }
        r->pos += (size_t)n * pixelBytes;
        done += n;
    }
}

void
pnm_readrawgray(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                PnmGuard *g) {
    const size_t sampleBytes = pnm_samplebytes(maxval);
    /* At maxval 255 or 65535 no sample can exceed it. */
    const bool full = maxval == (sampleBytes == 1 ? 255u : 65535u);
    const bool around = full && pnm_storesaround(b);
    uint64_t done = 0;
    while (done < b->total) {
        const uint64_t n = nextChunk(r, b, done, sampleBytes, cols, rows, g);
        const unsigned char *s = r->buf + r->pos;
        Pixel *d = b->pixels + done;
        if (around)
            pnm_greyaround(s, d, n, sampleBytes);
        else
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t v = sampleAt(s, i, sampleBytes);
                if (v > maxval)
                    pnm_sampletoobig(r, done + i, cols, v, maxval);
                d[i].r = d[i].g = d[i].b = v;
            }
        r->pos += (size_t)n * sampleBytes;
        done += n;
    }
}

void
pnm_readrawbits(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, PnmGuard *g) {
    uint64_t done = 0;
    for (int32_t y = 0; y < rows; ++y) {
        uint32_t x = 0;
        while (x < (uint32_t)cols) {
            size_t avail = r->len - r->pos;
            if (avail == 0)
                avail = pnm_refill(r);
            if (avail == 0)
                pnm_truncated(r, done, cols, rows);
            const uint64_t leftBytes = ((uint64_t)cols - x + 7) / 8;
            uint64_t nbytes = avail < leftBytes ? avail : leftBytes;
            if (nbytes > PNM_CHUNK_PIXELS / 8)
                nbytes = PNM_CHUNK_PIXELS / 8;
            uint64_t npix = nbytes * 8;
            if (npix > (uint64_t)cols - x)
                npix = (uint64_t)cols - x;
            pnm_ensure(b, done + npix, g);
            const unsigned char *s = r->buf + r->pos;
            Pixel *d = b->pixels + done;
            for (uint64_t i = 0; i < npix; ++i) {
                /* 1 is black; white is maxval 1 in every sample */
                const uint32_t v = (((uint32_t)s[i >> 3] >> (7 - (i & 7))) & 1u) ^ 1u;
                d[i].r = d[i].g = d[i].b = v;
            }
            r->pos += (size_t)nbytes;
            x += (uint32_t)npix;
            done += npix;
        }
    }
}

/* ---- plain rasters ----------------------------------------------------- */

namespace {

/* The careful path for one plain sample: comments, buffer ends. */
uint32_t
readPlainSampleSlow(PnmReader *r, uint64_t pixel, int32_t cols, int32_t rows, uint32_t maxval) {
    pnm_skipseparators(r);
    int c = pnm_peekbyte(r);
    if (c == -1)
        pnm_truncated(r, pixel, cols, rows);
    if (c < '0' || c > '9')
        pm_error("%s: bad sample in row %llu: '%c' is not a decimal digit", r->name,
                 pnm_rowof(pixel, cols), pnm_printable(c));
    uint32_t v = 0;
    while ((c = pnm_peekbyte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint32_t)(c - '0');
        if (v > maxval)
            pnm_sampletoobig(r, pixel, cols, v, maxval);
        ++r->pos;
    }
    return v;
}

/* Byte classes for the plain parser's fast path. */
enum { C_SPACE = 1, C_DIGIT = 2 };

struct ByteClasses {
    unsigned char c[256];
    ByteClasses() : c() {
        for (const char *w = " \t\n\r\v\f"; *w; ++w)
            c[(unsigned char)*w] = C_SPACE;
        for (int d = '0'; d <= '9'; ++d)
            c[d] = C_DIGIT;
    }
};

const ByteClasses byteClass;

/* One plain sample, parsed straight from the buffer; anything unusual
 * (a comment, the buffer's end inside the sample, more than five digits,
 * a bad byte) goes to the careful path, which gives the same result or
 * the same error. */
inline uint32_t
readPlainSample(PnmReader *r, uint64_t pixel, int32_t cols, int32_t rows, uint32_t maxval) {
    /* No refill here: the careful path refills when the buffer is empty,
     * so that the last sample of an image in a pipe is taken without
     * waiting for bytes after it. */
    const unsigned char *p = r->buf + r->pos;
    /* the sentinel after the data stops both loops */
    while (byteClass.c[*p] == C_SPACE)
        ++p;
    const unsigned char *start = p;
    uint32_t v = 0;
    while (byteClass.c[*p] == C_DIGIT)
        v = v * 10 + (uint32_t)(*p++ - '0'); /* wraps only past 9 digits */
    /* No digits, or the sentinel after them, also fail the last test:
     * neither is followed by whitespace here. */
    if ((p - start > 5) | (v > maxval) | (byteClass.c[*p] != C_SPACE))
        return readPlainSampleSlow(r, pixel, cols, rows, maxval);
    r->pos = (size_t)(p - r->buf);
    return v;
}

} // namespace

/* Kept out of its caller, even under link-time optimisation: alone, its
 * loops get the registers they need (inlined into ppm_readppm, the
 * byte-class table's address was reloaded per byte). */
PM_NOINLINE
void
pnm_readplain(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
              PnmRaster raster, PnmGuard *g) {
    for (uint64_t done = 0; done < b->total; ++done) {
        if (done % PNM_CHUNK_PIXELS == 0) {
            uint64_t n = b->total - done;
            pnm_ensure(b, done + (n < PNM_CHUNK_PIXELS ? n : PNM_CHUNK_PIXELS), g);
        }
        Pixel *d = b->pixels + done;
        if (raster == PNM_PLAIN_BITS) {
            /* Plain bitmap digits may run together: "0110" is 4 pixels. */
            pnm_skipseparators(r);
            const int c = pnm_nextbyte(r);
            if (c == -1)
                pnm_truncated(r, done, cols, rows);
            if (c != '0' && c != '1')
                pm_error("%s: bad bit in row %llu: '%c' is not 0 or 1", r->name,
                         pnm_rowof(done, cols), pnm_printable(c));
            d->r = d->g = d->b = c == '0' ? 1u : 0u;
        } else if (raster == PNM_PLAIN_GRAY) {
            d->r = d->g = d->b = readPlainSample(r, done, cols, rows, maxval);
        } else {
            d->r = readPlainSample(r, done, cols, rows, maxval);
            d->g = readPlainSample(r, done, cols, rows, maxval);
            d->b = readPlainSample(r, done, cols, rows, maxval);
        }
    }
}

/* ---- PAM tuples --------------------------------------------------------- */

namespace {

/* One chunk of `n` tuples with alpha: COLOR red, green, blue then alpha,
 * else grey then alpha; WIDE two bytes a sample; KEEP the alpha samples
 * in the red words (ppm.h).  Decoded straight, as the raw pixmap's are.  Returns the
 * largest sample (alpha too: kept or not, it must be valid), which the
 * caller compares with maxval; CHECK false where no sample can exceed it. */
template <bool COLOR, bool WIDE, bool KEEP, bool CHECK>
uint32_t
decodeAlphaTuples(const unsigned char *s, Pixel *d, uint64_t n) {
    const size_t tuple = (COLOR ? 4 : 2) * (WIDE ? 2 : 1);
    uint32_t hi = 0;
    for (uint64_t i = 0; i < n; ++i, s += tuple) {
        uint32_t v[4];
        for (size_t k = 0; k < (COLOR ? 4 : 2); ++k)
            v[k] = WIDE ? (uint32_t)(s[2 * k] << 8 | s[2 * k + 1]) : s[k];
        const uint32_t alpha = v[COLOR ? 3 : 1];
        d[i].r = KEEP ? v[0] | alpha << PPM_ALPHASHIFT : v[0];
        d[i].g = COLOR ? v[1] : v[0];
        d[i].b = COLOR ? v[2] : v[0];
        if (CHECK) {
            uint32_t m = v[0] > alpha ? v[0] : alpha;
            if (COLOR) {
                m = m > v[1] ? m : v[1];
                m = m > v[2] ? m : v[2];
            }
            hi = hi > m ? hi : m;
        }
    }
    return hi;
}

/* decodeRgba8's scalar twin: 8-bit red, green, blue, alpha tuples, no
 * sample to check, one at a time. */
template <bool KEEP>
uint32_t
decodeRgba8Plain(const unsigned char *s, Pixel *d, uint64_t n) {
    return decodeAlphaTuples<true, false, KEEP, false>(s, d, n);
}

#if PM_HAVE_SSE2
/* 8-bit red, green, blue, alpha tuples with no sample to check, four at a
 * time: the bytes widened to 16 bits, then to 32 with the alpha above red
 * (KEEP) and zeros above the rest.  Each pixel is stored as 16 bytes, the
 * last four of which the next pixel's store overwrites, so the loop stops
 * while a pixel is left after the four; the rest go through the plain
 * loop. */
template <bool KEEP>
uint32_t
decodeRgba8(const unsigned char *s, Pixel *d, uint64_t n) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 4 < n; i += 4, s += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)s);
        const __m128i lo = _mm_unpacklo_epi8(v, zero); /* pixels i, i+1 as words */
        const __m128i hi = _mm_unpackhi_epi8(v, zero); /* i+2, i+3 */
        /* each half's alpha word moved to its first word, or nothing */
        const __m128i alo = KEEP ? _mm_srli_epi64(lo, 48) : zero;
        const __m128i ahi = KEEP ? _mm_srli_epi64(hi, 48) : zero;
        unsigned char *out = (unsigned char *)(d + i);
        _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi16(lo, alo));
        _mm_storeu_si128((__m128i *)(out + 12), _mm_unpackhi_epi16(lo, alo));
        _mm_storeu_si128((__m128i *)(out + 24), _mm_unpacklo_epi16(hi, ahi));
        _mm_storeu_si128((__m128i *)(out + 36), _mm_unpackhi_epi16(hi, ahi));
    }
    decodeRgba8Plain<KEEP>(s, d + i, n - i);
    return 0;
}

/* The same, stored around the cache: whole pixels up to a 16-byte
 * boundary (at most three) through the plain loop, then four pixels a
 * step as three aligned stores (their words r0 g0 b0 r1, g1 b1 r2 g2,
 * b2 r3 g3 b3), then the rest. */
template <bool KEEP>
uint32_t
decodeRgba8Around(const unsigned char *s, Pixel *d, uint64_t n) {
    uint64_t i = 0;
    while (i < n && ((uintptr_t)(d + i) & 15) != 0)
        ++i;
    decodeRgba8Plain<KEEP>(s, d, i);
    s += 4 * i;
    const __m128i zero = _mm_setzero_si128();
    const __m128i first3 = _mm_set_epi32(0, -1, -1, -1), first2 = _mm_set_epi32(0, 0, -1, -1),
                  first1 = _mm_set_epi32(0, 0, 0, -1);
    for (; i + 4 <= n; i += 4, s += 16) {
        const __m128i v = _mm_loadu_si128((const __m128i *)s);
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        const __m128i alo = KEEP ? _mm_srli_epi64(lo, 48) : zero;
        const __m128i ahi = KEEP ? _mm_srli_epi64(hi, 48) : zero;
        /* each pixel's red, green, blue in its first three words */
        const __m128i p0 = _mm_unpacklo_epi16(lo, alo), p1 = _mm_unpackhi_epi16(lo, alo);
        const __m128i p2 = _mm_unpacklo_epi16(hi, ahi), p3 = _mm_unpackhi_epi16(hi, ahi);
        __m128i *out = (__m128i *)(d + i);
        _mm_stream_si128(out, _mm_or_si128(_mm_and_si128(p0, first3), _mm_slli_si128(p1, 12)));
        _mm_stream_si128(out + 1, _mm_or_si128(_mm_and_si128(_mm_srli_si128(p1, 4), first2),
                                               _mm_slli_si128(p2, 8)));
        _mm_stream_si128(out + 2, _mm_or_si128(_mm_and_si128(_mm_srli_si128(p2, 8), first1),
                                               _mm_slli_si128(p3, 4)));
    }
    decodeRgba8Plain<KEEP>(s, d + i, n - i);
    _mm_sfence();
    return 0;
}
#endif

/* The decoder of a chunk for a form of tuple. */
typedef uint32_t (*AlphaDecoder)(const unsigned char *, Pixel *, uint64_t);

template <bool COLOR, bool WIDE>
AlphaDecoder
alphaDecoder(bool keep, bool check, bool around) {
#if PM_HAVE_SSE2
    if (COLOR && !WIDE && !check && around)
        return keep ? decodeRgba8Around<true> : decodeRgba8Around<false>;
    if (COLOR && !WIDE && !check)
        return keep ? decodeRgba8<true> : decodeRgba8<false>;
#else
    (void)around;
#endif
    return keep ? (check ? decodeAlphaTuples<COLOR, WIDE, true, true>
                         : decodeAlphaTuples<COLOR, WIDE, true, false>)
                : (check ? decodeAlphaTuples<COLOR, WIDE, false, true>
                         : decodeAlphaTuples<COLOR, WIDE, false, false>);
}

} // namespace

uint32_t
pnm_rgbaaround(const unsigned char *s, Pixel *d, uint64_t n, bool keep) {
#if PM_HAVE_SSE2
    return keep ? decodeRgba8Around<true>(s, d, n) : decodeRgba8Around<false>(s, d, n);
#else
    return keep ? decodeRgba8Plain<true>(s, d, n) : decodeRgba8Plain<false>(s, d, n);
#endif
}

void
pnm_readpamtuples(PnmReader *r, PnmBlock *b, int32_t cols, int32_t rows, uint32_t maxval,
                  uint32_t depth, bool color, PnmGuard *g) {
    const size_t sampleBytes = pnm_samplebytes(maxval);
    const size_t tuple = depth * sampleBytes;
    /* At maxval 255 or 65535 no sample can exceed it: no check. */
    const bool check = maxval != (sampleBytes == 1 ? 255u : 65535u);
    const bool keep = b->keepAlpha;
    const bool around = pnm_storesaround(b);
    const AlphaDecoder decode =
        color ? (sampleBytes == 1 ? alphaDecoder<true, false>(keep, check, around)
                                  : alphaDecoder<true, true>(keep, check, around))
              : (sampleBytes == 1 ? alphaDecoder<false, false>(keep, check, around)
                                  : alphaDecoder<false, true>(keep, check, around));
    uint64_t done = 0;
    while (done < b->total) {
        const uint64_t n = nextChunk(r, b, done, tuple, cols, rows, g);
        const unsigned char *s = r->buf + r->pos;
        Pixel *d = b->pixels + done;
        const uint32_t hi = decode(s, d, n);
        /* only when the chunk holds a culprit do we look for it */
        if (hi > maxval)
            for (uint64_t i = 0; i < n; ++i)
                for (uint32_t k = 0; k < depth; ++k) {
                    const unsigned char *v = s + i * tuple + k * sampleBytes;
                    const uint32_t x = sampleBytes == 1 ? v[0] : (uint32_t)(v[0] << 8 | v[1]);
                    if (x > maxval)
                        pnm_sampletoobig(r, done + i, cols, x, maxval);
                }
        r->pos += (size_t)n * tuple;
        done += n;
    }
}
