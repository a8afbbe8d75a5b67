/* What the design's memory passes cost on this machine, with nothing else
 * in the way: the floors under bmpwright's phases for a W x H image held
 * as three 32-bit samples a pixel.
 *
 *   passes [W H] [plain.ppm]
 *
 *   fault-in   first touch of the pixel block (the kernel zeroes it)
 *   write      filling the block (what the reader must do)
 *   scan       one compare per pixel over the block (histogram, encoder)
 *   parse      a minimal decimal parser over a plain file, if given
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <vector>

#include "bench/clock.h"

namespace {

struct Px {
    uint32_t r, g, b;
};

} // namespace

int
main(int argc, char **argv) {
    const size_t w = argc > 2 ? (size_t)atol(argv[1]) : 6000;
    const size_t h = argc > 2 ? (size_t)atol(argv[2]) : 4000;
    const char *plain = argc == 2 ? argv[1] : argc > 3 ? argv[3] : NULL;
    const size_t n = w * h;

    double t = now();
    Px *p = (Px *)malloc(n * sizeof(Px));
    if (!p)
        return 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise((void *)(((uintptr_t)p + (2u << 20) - 1) & ~(uintptr_t)((2u << 20) - 1)),
            n * sizeof(Px) - (4u << 20), MADV_HUGEPAGE);
#endif
    for (size_t i = 0; i < n * sizeof(Px); i += 4096)
        ((volatile char *)p)[i] = 0;
    const double fault = now() - t;

    t = now();
    for (size_t i = 0; i < n; ++i)
        p[i] = Px{(uint32_t)(i / 17 % 256), 7, (uint32_t)(i / 5 % 3)};
    const double write = now() - t;

    t = now();
    size_t changes = 0;
    Px last{~0u, 0, 0};
    for (size_t i = 0; i < n; ++i)
        if (p[i].r != last.r || p[i].g != last.g || p[i].b != last.b) {
            ++changes;
            last = p[i];
        }
    const double scan = now() - t;
    printf("%zu x %zu, %.0f MB of pixels\n", w, h, (double)(n * sizeof(Px)) / 1e6);
    printf("fault-in %.3f s   write %.3f s   scan %.3f s (%zu runs)\n", fault, write, scan,
           changes);

    if (plain) {
        FILE *f = fopen(plain, "rb");
        if (!f)
            return 1;
        std::vector<unsigned char> buf;
        unsigned char chunk[1 << 16];
        size_t k;
        while ((k = fread(chunk, 1, sizeof chunk, f)) > 0)
            buf.insert(buf.end(), chunk, chunk + k);
        fclose(f);
        buf.push_back(0);
        std::vector<uint32_t> out(buf.size() / 2 + 1);
        t = now();
        const unsigned char *q = buf.data();
        size_t count = 0;
        while (*q && *q != '\n') /* skip the magic line */
            ++q;
        while (*q) {
            while (*q == ' ' || *q == '\n')
                ++q;
            if (!*q)
                break;
            uint32_t v = 0;
            while ((unsigned)(*q - '0') < 10u)
                v = v * 10 + (uint32_t)(*q++ - '0');
            out[count++] = v;
            if ((unsigned)(*q - '0') >= 10u && *q != ' ' && *q != '\n' && *q)
                ++q;
        }
        printf("parse %.3f s (%zu numbers, %.0f MB)\n", now() - t, count, (double)buf.size() / 1e6);
    }
    free(p);
    return 0;
}
