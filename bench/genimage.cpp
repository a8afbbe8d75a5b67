/* Deterministic test images for the benchmark, written to stdout.
 *
 *   genimage photo  W H     raw P6, smooth shapes plus grain: millions of colours
 *   genimage photo16 W H    the same at maxval 65535
 *   genimage pal N W H      the photo posterised to exactly N colours (2, 16, 256)
 *   genimage plain W H      the photo as plain P3
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

uint32_t
mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

/* One row of the photo: gradients, a few soft discs, fine grain. */
void
photoRow(int w, int h, int y, std::vector<uint16_t> &rgb) {
    for (int x = 0; x < w; ++x) {
        const double u = (double)x / w, v = (double)y / h;
        double r = 0.2 + 0.6 * u, g = 0.3 + 0.5 * v, b = 0.5 + 0.4 * sin(6.0 * u + 4.0 * v);
        const double cx[3] = {0.3, 0.7, 0.5}, cy[3] = {0.3, 0.6, 0.8};
        for (int k = 0; k < 3; ++k) {
            const double d = (u - cx[k]) * (u - cx[k]) + (v - cy[k]) * (v - cy[k]);
            const double a = exp(-d * 40.0);
            r += a * (k == 0 ? 0.5 : -0.2);
            g += a * (k == 1 ? 0.4 : -0.1);
            b += a * (k == 2 ? -0.4 : 0.2);
        }
        const uint32_t n = mix((uint32_t)(y * 65537 + x));
        const double grain = ((int)(n & 1023) - 512) / 65536.0;
        const double c[3] = {r + grain, g + grain * 0.8, b - grain};
        for (int k = 0; k < 3; ++k) {
            double s = c[k] < 0 ? 0 : c[k] > 1 ? 1 : c[k];
            rgb[(size_t)(3 * x + k)] = (uint16_t)(s * 65535.0 + 0.5);
        }
    }
}

int
usage() {
    fprintf(stderr, "usage: genimage photo|photo16|plain W H | genimage pal N W H\n");
    return 2;
}

} // namespace

int
main(int argc, char **argv) {
    if (argc < 4)
        return usage();
    const char *kind = argv[1];
    int colours = 0, a = 2;
    if (strcmp(kind, "pal") == 0) {
        if (argc < 5)
            return usage();
        colours = atoi(argv[2]);
        a = 3;
        if (colours != 2 && colours != 16 && colours != 256)
            return usage();
    }
    const int w = atoi(argv[a]), h = atoi(argv[a + 1]);
    if (w < 16 || h < 1)
        return usage();
    const bool wide = strcmp(kind, "photo16") == 0;
    const bool plain = strcmp(kind, "plain") == 0;
    static char obuf[1 << 20];
    setvbuf(stdout, obuf, _IOFBF, sizeof obuf);
    printf("%s\n%d %d\n%d\n", plain ? "P3" : "P6", w, h, wide ? 65535 : 255);

    std::vector<uint16_t> rgb((size_t)w * 3);
    std::vector<unsigned char> out((size_t)w * 6);
    for (int y = 0; y < h; ++y) {
        photoRow(w, h, y, rgb);
        size_t n = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t s[3] = {rgb[(size_t)3 * x], rgb[(size_t)3 * x + 1], rgb[(size_t)3 * x + 2]};
            if (colours) {
                /* posterise: 8x8x4, 4x2x2 or 2x1x1 levels */
                const int bits[3][3] = {{3, 3, 2}, {2, 1, 1}, {1, 0, 0}};
                const int *bt = bits[colours == 256 ? 0 : colours == 16 ? 1 : 2];
                uint32_t code = (uint32_t)x;   /* row 0 shows every colour */
                for (int k = 0; k < 3; ++k) {
                    uint32_t level;
                    if (y == 0 && x < colours) {
                        const int shift = k == 0 ? bt[1] + bt[2] : k == 1 ? bt[2] : 0;
                        level = (code >> shift) & ((1u << bt[k]) - 1u);
                    } else {
                        level = bt[k] ? s[k] >> (16 - bt[k]) : 0;
                    }
                    s[k] = bt[k] ? level * 255u / ((1u << bt[k]) - 1u) : 0;
                }
                if (colours == 2)
                    s[1] = s[2] = s[0];
            } else if (!wide) {
                for (uint32_t &v : s)
                    v >>= 8;
            }
            if (plain) {
                printf("%u %u %u%c", s[0], s[1], s[2], x % 5 == 4 ? '\n' : ' ');
            } else if (wide) {
                for (uint32_t v : s) {
                    out[n++] = (unsigned char)(v >> 8);
                    out[n++] = (unsigned char)v;
                }
            } else {
                for (uint32_t v : s)
                    out[n++] = (unsigned char)v;
            }
        }
        if (plain)
            putchar('\n');
        else
            fwrite(out.data(), 1, n, stdout);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
