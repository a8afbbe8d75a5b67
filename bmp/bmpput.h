/* bmpput.h - the encoder's checked writes (private to bmp/): one byte, a
 * 32-bit and a 16-bit little-endian integer; a failed write ends the run
 * through pm_writeerror ("stdout: write error" on standard output). */
#ifndef BMPWRIGHT_BMPPUT_H
#define BMPWRIGHT_BMPPUT_H

#include <stdio.h>

#include "imagelib/pm.h"

/* Every byte of a truecolour row goes through here, so it is the hot loop:
 * the unlocked putc skips a lock the single-threaded program does not
 * need. */
#if defined(_WIN32)
#define BMP_PUTC(c, f) _putc_nolock((c), (f))
#elif defined(_POSIX_C_SOURCE) || defined(__unix__)
#define BMP_PUTC(c, f) putc_unlocked((c), (f))
#else
#define BMP_PUTC(c, f) putc((c), (f))
#endif

static inline void
putByte(FILE *out, int c) {
    if (BMP_PUTC(c, out) == EOF)
        pm_writeerror(out);
}

static inline void
putLong(FILE *out, int32_t v) {
    if (pm_writelittlelong(out, v) == -1)
        pm_writeerror(out);
}

static inline void
putShort(FILE *out, int16_t v) {
    if (pm_writelittleshort(out, v) == -1)
        pm_writeerror(out);
}

#endif
