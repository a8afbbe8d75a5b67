/* Packed bit fields for one row, most significant bit first. */
#include "pm.h"

#include <stdlib.h>
#include <string.h>

/* A row of 8-bit indices up to this width goes out in one fwrite; wider
 * rows go out in pieces of this size. */
enum { BIT_BUFFER_SIZE = 16384 };

struct BitWriter {
    FILE         *out;
    uint32_t      acc;      /* pending bits, right-aligned */
    int           nbits;    /* how many of acc's bits are pending (< 8) */
    size_t        len;      /* bytes held in buf */
    unsigned char buf[BIT_BUFFER_SIZE];
};

BitWriter *
pm_bitinit(FILE *out, const char *mode) {
    if (!out || !mode || strcmp(mode, "w") != 0)
        return NULL;
    BitWriter *bw = (BitWriter *)malloc(sizeof(BitWriter));
    if (!bw)
        return NULL;
    bw->out = out;
    bw->acc = 0;
    bw->nbits = 0;
    bw->len = 0;
    return bw;
}

/* Hands the held bytes to the stream: their count, or -1. */
static int
flushHeld(BitWriter *bw) {
    const size_t n = bw->len;
    bw->len = 0;
    /* An unbuffered stream can take the last byte of a failed write into
     * its one-byte buffer and call it written; the error flag tells. */
    if (n && (fwrite(bw->buf, 1, n, bw->out) != n || ferror(bw->out)))
        return -1;
    return (int)n;
}

int
pm_bitwrite(BitWriter *bw, int nbits, uint32_t value) {
    if (nbits < 1 || nbits > 24)
        return -1;
    int written = 0;
    bw->acc = (bw->acc << nbits) | (value & ((1u << nbits) - 1u));
    bw->nbits += nbits;
    while (bw->nbits >= 8) {
        bw->nbits -= 8;
        if (bw->len == BIT_BUFFER_SIZE) {
            const int n = flushHeld(bw);
            if (n < 0)
                return -1;
            written += n;
        }
        bw->buf[bw->len++] = (unsigned char)(bw->acc >> bw->nbits);
    }
    bw->acc &= (1u << bw->nbits) - 1u;
    return written;
}

int
pm_bitfini(BitWriter *bw) {
    int written = 0;
    if (bw->nbits > 0) {
        if (bw->len == BIT_BUFFER_SIZE) {
            written = flushHeld(bw);
            if (written < 0) {
                free(bw);
                return -1;
            }
        }
        bw->buf[bw->len++] = (unsigned char)(bw->acc << (8 - bw->nbits));
        bw->nbits = 0;
    }
    const int n = flushHeld(bw);
    free(bw);
    return n < 0 ? -1 : written + n;
}
