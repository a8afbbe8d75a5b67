/* Packed bit fields for one row, most significant bit first. */
#include "pm.h"

#include <stdlib.h>
#include <string.h>

/* A row of 8-bit indices up to PM_BIT_BUFFER_SIZE pixels goes out in one
 * fwrite; wider rows go out in pieces of that size.  pm_bitwrite itself is
 * inline, in pm.h. */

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

int
pm_bitflushheld(BitWriter *bw) {
    const size_t n = bw->len;
    bw->len = 0;
    /* An unbuffered stream can take the last byte of a failed write into
     * its one-byte buffer and call it written; the error flag tells. */
    if (n && (fwrite(bw->buf, 1, n, bw->out) != n || ferror(bw->out)))
        return -1;
    return (int)n;
}

int
pm_bitfini(BitWriter *bw) {
    int written = 0;
    if (bw->nbits > 0) {
        if (bw->len == PM_BIT_BUFFER_SIZE) {   /* room for the last byte */
            written = pm_bitflushheld(bw);
            if (written < 0) {
                free(bw);
                return -1;
            }
        }
        bw->buf[bw->len++] = (unsigned char)(bw->acc << (8 - bw->nbits));
        bw->nbits = 0;
    }
    const int n = pm_bitflushheld(bw);
    free(bw);
    return n < 0 ? -1 : written + n;
}
