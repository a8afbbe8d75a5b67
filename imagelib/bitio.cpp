/* Packed bit fields for one row, most significant bit first.
 *
 * State: none.
 */
#include "imagelib/pm.h"

#include <stdlib.h>
#include <string.h>

/* A row of 8-bit indices up to 4 * PM_BIT_BUFFER_WORDS pixels goes out in
 * one fwrite; wider rows go out in pieces of that size.  pm_bitwrite
 * itself is inline, in pm.h. */

BitWriter *
pm_bitinit(FILE *out, const char *mode) {
    if (!out || !mode || strcmp(mode, "w") != 0)
        return NULL;
    BitWriter *bw = (BitWriter *)malloc(sizeof(BitWriter));
    uint32_t *buf = (uint32_t *)malloc(PM_BIT_BUFFER_WORDS * sizeof(uint32_t));
    if (!bw || !buf) {
        free(bw);
        free(buf);
        return NULL;
    }
    bw->out = out;
    bw->acc = 0;
    bw->nbits = 0;
    bw->buf = buf;
    bw->nwords = 0;
    return bw;
}

namespace {

int
putBytes(FILE *out, const void *bytes, size_t n) {
    /* An unbuffered stream can take the last byte of a failed write into
     * its one-byte buffer and call it written; the error flag tells. */
    if (n && (fwrite(bytes, 1, n, out) != n || ferror(out)))
        return -1;
    return (int)n;
}

} // namespace

int
pm_bitputwords(FILE *out, const uint32_t *buf, uint64_t nwords) {
    return putBytes(out, buf, (size_t)nwords * sizeof(uint32_t));
}

int
pm_bitfini(BitWriter *bw) {
    /* The pending bits, made up to whole bytes, after the held words. */
    const size_t tail = (size_t)(bw->nbits + 7) / 8;
    int written = 0;
    if (tail && bw->nwords == PM_BIT_BUFFER_WORDS) {
        written = pm_bitputwords(bw->out, bw->buf, bw->nwords);
        bw->nwords = 0;
    }
    int n = -1;
    if (written >= 0) {
        if (tail) {
            const uint32_t last = (uint32_t)(bw->acc << (32 - bw->nbits));
            bw->buf[bw->nwords] = pm_bigendianword(last);
        }
        n = putBytes(bw->out, bw->buf, (size_t)bw->nwords * sizeof(uint32_t) + tail);
    }
    free(bw->buf);
    free(bw);
    return n < 0 ? -1 : written + n;
}
