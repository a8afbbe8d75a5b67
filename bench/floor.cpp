/* The benchmark's floor: what any converter of this design must do, with
 * no conversion in between.  It reads the file through, takes a block of
 * 12 bytes a pixel (the image held as three 32-bit samples, with the same
 * huge-page advice) and touches, fills and scans it once each, then
 * writes as many bytes as the BMP has.
 *   floor FILE BYTES [PIXELS [putc]] > /dev/null
 * Without PIXELS it only reads and writes.  With "putc" its bytes go out
 * one at a time through putc on a 1 MiB stream buffer, as a truecolour
 * row's bytes must: what that part of the design costs on this machine,
 * next to one fwrite. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__linux__)
#include "imagelib/platform.h"
#endif

int
main(int argc, char **argv) {
    if (argc < 3 || argc > 5)
        return 2;
    const bool byByte = argc == 5 && strcmp(argv[4], "putc") == 0;
    if (argc == 5 && !byByte)
        return 2;
    static char obuf[1 << 20];
    setvbuf(stdout, obuf, _IOFBF, sizeof obuf);
    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return 1;
    static unsigned char buf[1 << 18];
    unsigned sum = 0;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        sum += buf[n - 1];
    fclose(f);

    if (argc >= 4) {
        const size_t words = (size_t)atoll(argv[3]) * 3;
        uint32_t *block = (uint32_t *)malloc(words * sizeof(uint32_t));
        if (!block)
            return 1;
        /* the page policy of bmpwright's reader for its pixel block */
        plat_advisepixels(block, words * sizeof(uint32_t));
        memset(block, 0, words * sizeof(uint32_t)); /* first touch */
        for (size_t i = 0; i < words; ++i)          /* fill */
            block[i] = (uint32_t)i ^ sum;
        uint32_t acc = 0;
        for (size_t i = 0; i < words; ++i) /* scan */
            acc += block[i];
        sum += acc;
        free(block);
    }

    long long left = atoll(argv[2]);
    for (size_t i = 0; i < sizeof buf; ++i)
        buf[i] = (unsigned char)(sum + i);
    if (byByte) {
        /* the stream in a local: a byte store could change the global */
        FILE *const out = stdout;
        for (size_t i = 0; i < (size_t)left; ++i)
            if (putc_unlocked(buf[i & (sizeof buf - 1)], out) == EOF)
                return 1;
        left = 0;
    }
    while (left > 0) {
        const size_t k = left < (long long)sizeof buf ? (size_t)left : sizeof buf;
        if (fwrite(buf, 1, k, stdout) != k)
            return 1;
        left -= (long long)k;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
