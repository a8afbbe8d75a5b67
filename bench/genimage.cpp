/* Deterministic test images for the benchmark, written to stdout.
 *
 *   genimage photo  W H     raw P6, smooth shapes plus grain: millions of colours
 *   genimage photo16 W H    the same at maxval 65535
 *   genimage pal N W H      the photo posterised to exactly N colours (2, 16, 256)
 *   genimage dither N W H   the photo error-diffused (Floyd-Steinberg) to the
 *                           same N colours: most neighbouring pixels differ,
 *                           as in what quantisers make
 *   genimage random W H     every pixel one of 256 random colours
 *   genimage collide W H    the same with 256 colours chosen so that their
 *                           keys, packed red << 32 | green << 16 | blue, share
 *                           their top 10 bits after the golden-ratio multiply:
 *                           one fixed hash would put them all in one place
 *   genimage plain W H      the photo as plain P3
 *   genimage photoa W H     the photo as a PAM RGB_ALPHA, its alpha a soft
 *                           ramp with a transparent hole (an icon's edges)
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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
    fprintf(stderr, "usage: genimage photo|photo16|photoa|plain|random|collide W H | "
                    "genimage pal|dither N W H\n");
    return 2;
}

/* Levels of red, green and blue of the N-colour palettes: 8x8x4, 4x2x2,
 * and for 2 colours black and white. */
const int LEVEL_BITS[3][3] = {{3, 3, 2}, {2, 1, 1}, {1, 0, 0}};

const int *
levelBits(int colours) {
    return LEVEL_BITS[colours == 256 ? 0 : colours == 16 ? 1 : 2];
}

/* Nearest level of an 8-bit value with `bits` bits of levels, as 0..255. */
int
nearestLevel(int v, int bits) {
    if (bits == 0)
        return 0;
    const int top = (1 << bits) - 1;
    int l = (v * top + 127) / 255;
    l = l < 0 ? 0 : l > top ? top : l;
    return l * 255 / top;
}

/* Error diffusion of the photo to the palette, row by row. */
int
dithered(int colours, int w, int h) {
    const int *bt = levelBits(colours);
    printf("P6\n%d %d\n255\n", w, h);
    std::vector<uint16_t> rgb((size_t)w * 3);
    std::vector<float> err((size_t)(w + 2) * 3), next((size_t)(w + 2) * 3);
    std::vector<unsigned char> out((size_t)w * 3);
    for (int y = 0; y < h; ++y) {
        photoRow(w, h, y, rgb);
        std::fill(next.begin(), next.end(), 0.0f);
        for (int x = 0; x < w; ++x) {
            float want[3];
            for (int k = 0; k < 3; ++k)
                want[k] = rgb[(size_t)(3 * x + k)] / 257.0f + err[(size_t)(3 * (x + 1) + k)];
            if (colours == 2) {
                const float grey = (want[0] + want[1] + want[2]) / 3;
                want[0] = want[1] = want[2] = grey;
            }
            for (int k = 0; k < 3; ++k) {
                const int v = nearestLevel((int)(want[k] + 0.5f), colours == 2 ? 1 : bt[k]);
                out[(size_t)(3 * x + k)] = (unsigned char)v;
                const float e = want[k] - (float)v;
                err[(size_t)(3 * (x + 2) + k)] += e * 7 / 16;
                next[(size_t)(3 * x + k)] += e * 3 / 16;
                next[(size_t)(3 * (x + 1) + k)] += e * 5 / 16;
                next[(size_t)(3 * (x + 2) + k)] += e * 1 / 16;
            }
        }
        /* row 0 shows every colour, as in the posterised images */
        if (y == 0)
            for (int x = 0; x < colours && x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int b = colours == 2 ? (k == 0 ? 1 : 0) : bt[k];
                    const int shift = colours == 2 ? 0
                                      : k == 0     ? bt[1] + bt[2]
                                      : k == 1     ? bt[2]
                                                   : 0;
                    const int top = (1 << b) - 1;
                    const int level = b ? (x >> shift) & top : 0;
                    out[(size_t)(3 * x + k)] = (unsigned char)(b ? level * 255 / top : 0);
                    if (colours == 2)
                        out[(size_t)(3 * x + k)] = (unsigned char)(x ? 255 : 0);
                }
        fwrite(out.data(), 1, out.size(), stdout);
        err.swap(next);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

/* Noise over 256 colours: random ones, or ones picked to collide. */
int
noise(bool collide, int w, int h) {
    unsigned char pal[256][3];
    uint32_t seed = 1;
    for (int n = 0; n < 256;) {
        const uint32_t c = mix(seed++) & 0xffffff;
        const uint64_t key =
            (uint64_t)(c >> 16) << 32 | (uint64_t)(c >> 8 & 0xff) << 16 | (c & 0xff);
        if (collide && (key * 0x9E3779B97F4A7C15ull) >> 54 != 0)
            continue;
        bool dup = false;
        for (int k = 0; k < n; ++k)
            dup |=
                pal[k][0] == (c >> 16) && pal[k][1] == (c >> 8 & 0xff) && pal[k][2] == (c & 0xff);
        if (dup)
            continue;
        pal[n][0] = (unsigned char)(c >> 16);
        pal[n][1] = (unsigned char)(c >> 8);
        pal[n][2] = (unsigned char)c;
        ++n;
    }
    printf("P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> out((size_t)w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int i = y == 0 && x < 256 ? x : (int)(mix((uint32_t)(y * 7919 + x)) & 255);
            memcpy(&out[(size_t)(3 * x)], pal[i], 3);
        }
        fwrite(out.data(), 1, out.size(), stdout);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int
main(int argc, char **argv) {
    if (argc < 4)
        return usage();
    const char *kind = argv[1];
    int colours = 0, a = 2;
    const bool dither = strcmp(kind, "dither") == 0;
    if (strcmp(kind, "pal") == 0 || dither) {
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
    const bool alpha = strcmp(kind, "photoa") == 0;
    static char obuf[1 << 20];
    setvbuf(stdout, obuf, _IOFBF, sizeof obuf);
    if (dither)
        return dithered(colours, w, h);
    if (strcmp(kind, "random") == 0 || strcmp(kind, "collide") == 0)
        return noise(kind[0] == 'c', w, h);
    if (alpha)
        printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
    else
        printf("%s\n%d %d\n%d\n", plain ? "P3" : "P6", w, h, wide ? 65535 : 255);

    std::vector<uint16_t> rgb((size_t)w * 3);
    std::vector<unsigned char> out((size_t)w * 6 + (size_t)w);
    for (int y = 0; y < h; ++y) {
        photoRow(w, h, y, rgb);
        size_t n = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t s[3] = {rgb[(size_t)(3 * x)], rgb[(size_t)(3 * x + 1)],
                             rgb[(size_t)(3 * x + 2)]};
            if (colours) {
                /* posterise: 8x8x4, 4x2x2 or 2x1x1 levels */
                const int *bt = levelBits(colours);
                uint32_t code = (uint32_t)x; /* row 0 shows every colour */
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
                if (alpha) {
                    const int dx = x - w / 2, dy = y - h / 2;
                    const double r = sqrt((double)dx * dx + (double)dy * dy) / (w < h ? w : h);
                    out[n++] = (unsigned char)(r < 0.1 ? 0 : r > 0.45 ? 255 : (r - 0.1) * 728);
                }
            }
        }
        if (plain)
            putchar('\n');
        else
            fwrite(out.data(), 1, n, stdout);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
