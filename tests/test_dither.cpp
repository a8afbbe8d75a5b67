/* --dither's arithmetic: the nearest entry against a search of every
 * entry, each kernel against a plain reading of its rules, and a few
 * images' indices pinned, so that every machine the suites run on (x86-64,
 * arm64, s390x, Windows) must give the same bytes. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "driver/dither.h"
#include "imagelib/pm.h"
#include "support.h"

namespace {

struct Rng {
    uint32_t k;
    uint32_t next(uint32_t n) {
        k = k * 1103515245u + 12345u;
        return (k >> 8) % n;
    }
};

FixedPalette
paletteOf(const std::vector<uint32_t> &rgb) {
    FixedPalette f{};
    f.count = (int32_t)rgb.size();
    for (size_t i = 0; i < rgb.size(); ++i) {
        f.entries.red[i] = (unsigned char)(rgb[i] >> 16);
        f.entries.green[i] = (unsigned char)(rgb[i] >> 8);
        f.entries.blue[i] = (unsigned char)rgb[i];
    }
    f.name = "test";
    return f;
}

/* Every entry looked at: the least squared distance, the first on a tie. */
int
bruteNearest(const FixedPalette &f, int r, int g, int b) {
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < f.count; ++i) {
        const long d = (long)(f.entries.red[i] - r) * (f.entries.red[i] - r) +
                       (long)(f.entries.green[i] - g) * (f.entries.green[i] - g) +
                       (long)(f.entries.blue[i] - b) * (f.entries.blue[i] - b);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

/* Palettes that test the search: random ones of every size, repeated
 * entries, entries placed in pairs about a colour (ties), greys. */
std::vector<std::vector<uint32_t>>
testPalettes() {
    std::vector<std::vector<uint32_t>> v;
    Rng rng{5};
    for (int n : {1, 2, 3, 7, 16, 40, 100, 255, 256}) {
        std::vector<uint32_t> p;
        for (int i = 0; i < n; ++i)
            p.push_back(rng.next(1u << 24));
        v.push_back(p);
    }
    v.push_back({0x000000, 0xffffff, 0x000000, 0xff0000, 0xffffff, 0xff0000});
    /* ties: 100 +- 10 in each channel, both ways; and a lattice */
    v.push_back({0x5a6464, 0x6e6464, 0x645a64, 0x646e64, 0x64645a, 0x64646e});
    std::vector<uint32_t> lattice;
    for (uint32_t r = 0; r < 256; r += 51)
        for (uint32_t g = 0; g < 256; g += 85)
            for (uint32_t b = 0; b < 256; b += 128)
                lattice.push_back(r << 16 | g << 8 | b);
    v.push_back(lattice);
    std::vector<uint32_t> grey;
    for (uint32_t k = 0; k < 16; ++k)
        grey.push_back(0x111111u * k);
    v.push_back(grey);
    return v;
}

TEST(Dither, NearestIsTheSearchOfEveryEntry) {
    Rng rng{11};
    for (const auto &rgb : testPalettes()) {
        const FixedPalette f = paletteOf(rgb);
        NearestSearch *np = nearestMake(&f);
        std::vector<uint32_t> colours;
        for (int i = 0; i < 4000; ++i)
            colours.push_back(rng.next(1u << 24));
        /* the cells' corners and the entries themselves, and next to them */
        for (uint32_t c : {0u, 7u, 8u, 248u, 255u})
            colours.push_back(c << 16 | (255 - c) << 8 | c);
        for (uint32_t e : rgb)
            for (uint32_t d : {0u, 1u, 0x010101u})
                colours.push_back((e + d) & 0xffffff);
        for (uint32_t c : colours) {
            const int r = (int)(c >> 16), g = (int)(c >> 8 & 255), b = (int)(c & 255);
            ASSERT_EQ(nearestFind(np, r, g, b), bruteNearest(f, r, g, b))
                << rgb.size() << " entries, colour " << std::hex << c;
        }
        nearestFree(np);
    }
}

/* The kernels as their rules read, with the error sums in doubles and
 * floor() from the C library: a different road to the same integers. */
std::vector<int>
referenceDither(const std::vector<uint32_t> &img, int w, int h, const FixedPalette &f,
                DitherMethod m) {
    std::vector<long> err((size_t)w * (size_t)h * 3, 0);
    std::vector<int> out;
    const double unit = m == DITHER_ATKINSON ? 8 : 16;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = img[(size_t)y * (size_t)w + (size_t)x];
            int s[3] = {(int)(c >> 16), (int)(c >> 8 & 255), (int)(c & 255)};
            int wv[3];
            for (int k = 0; k < 3; ++k) {
                const long e = err[((size_t)y * (size_t)w + (size_t)x) * 3 + (size_t)k];
                const int v =
                    m == DITHER_NONE ? s[k] : s[k] + (int)floor(((double)e + unit / 2) / unit);
                wv[k] = v < 0 ? 0 : v > 255 ? 255 : v;
            }
            const int i = bruteNearest(f, wv[0], wv[1], wv[2]);
            out.push_back(i);
            const int chosen[3] = {f.entries.red[i], f.entries.green[i], f.entries.blue[i]};
            auto give = [&](int dx, int dy, int weight) {
                if (x + dx < 0 || x + dx >= w || y + dy >= h)
                    return;
                for (int k = 0; k < 3; ++k)
                    err[((size_t)(y + dy) * (size_t)w + (size_t)(x + dx)) * 3 + (size_t)k] +=
                        weight * (wv[k] - chosen[k]);
            };
            if (m == DITHER_FLOYD_STEINBERG) {
                give(1, 0, 7);
                give(-1, 1, 3);
                give(0, 1, 5);
                give(1, 1, 1);
            } else if (m == DITHER_ATKINSON) {
                give(1, 0, 1);
                give(2, 0, 1);
                give(-1, 1, 1);
                give(0, 1, 1);
                give(1, 1, 1);
                give(0, 2, 1);
            }
        }
    return out;
}

/* ditherToPalette on an image of 8-bit colours: each pixel's index, found
 * again from the colour it was given (the first entry of that colour). */
std::vector<int>
ditherIndices(const std::vector<uint32_t> &img, int w, int h, const FixedPalette &f,
              DitherMethod m) {
    Image image(w, h);
    for (size_t i = 0; i < img.size(); ++i)
        image.data[i] = Pixel{img[i] >> 16, img[i] >> 8 & 255, img[i] & 255};
    ColorMap map{};
    map.pixels = image.pixels();
    map.cols = w;
    map.rows = h;
    map.maxval = 255;
    ditherToPalette(&map, &f, m);
    std::vector<int> out;
    for (const Pixel &p : image.data) {
        int i = 0;
        while (f.entries.red[i] != p.r || f.entries.green[i] != p.g || f.entries.blue[i] != p.b)
            ++i;
        out.push_back(i);
    }
    return out;
}

/* Images that push the error sums: noise, a ramp, a flat colour far from
 * every entry (sums far below 0 and past 255), black and white only. */
std::vector<uint32_t>
testImage(int kind, int w, int h, Rng *rng) {
    std::vector<uint32_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            switch (kind) {
            case 0: v.push_back(rng->next(1u << 24)); break;
            case 1: v.push_back(0x010101u * (uint32_t)((x * 255) / (w > 1 ? w - 1 : 1))); break;
            case 2: v.push_back(0xff00ffu); break;
            default: v.push_back((x + y) % 3 ? 0xffffffu : 0); break;
            }
    return v;
}

TEST(Dither, EachKernelIsItsRules) {
    pm_setquiet(1);
    Rng rng{3};
    const std::vector<std::vector<uint32_t>> palettes = {
        {0x000000, 0xffffff},
        {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff8000},
        {0x202020, 0x404040, 0x202020, 0xc0c0c0}, /* no extremes, an entry repeated */
        testPalettes()[5]};
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {31, 17}};
    for (DitherMethod m : {DITHER_NONE, DITHER_FLOYD_STEINBERG, DITHER_ATKINSON})
        for (const auto &rgb : palettes) {
            const FixedPalette f = paletteOf(rgb);
            for (const auto &sz : sizes)
                for (int kind = 0; kind < 4; ++kind) {
                    const std::vector<uint32_t> img = testImage(kind, sz[0], sz[1], &rng);
                    ASSERT_EQ(ditherIndices(img, sz[0], sz[1], f, m),
                              referenceDither(img, sz[0], sz[1], f, m))
                        << "method " << m << ", " << rgb.size() << " entries, " << sz[0] << " x "
                        << sz[1] << ", image " << kind;
                }
        }
    pm_setquiet(0);
}

TEST(Dither, SixteenBitSamplesAreScaledFirst) {
    /* a 16-bit sample maps as the BMP stores it: 32896 as 128 */
    pm_setquiet(1);
    const FixedPalette f = paletteOf({0x000000, 0x808080, 0xffffff});
    Image image(3, 1);
    image.data = {Pixel{0, 0, 0}, Pixel{32896, 32896, 32896}, Pixel{65535, 65535, 65535}};
    ColorMap map{};
    map.pixels = image.pixels();
    map.cols = 3;
    map.rows = 1;
    map.maxval = 65535;
    ditherToPalette(&map, &f, DITHER_NONE);
    EXPECT_EQ(map.maxval, 255u);
    EXPECT_EQ(image.data[1].r, 0x80u);
    EXPECT_EQ(image.data[2].r, 0xffu);
    pm_setquiet(0);
}

/* FNV-1a of a list of indices. */
uint32_t
fnv(const std::vector<int> &v) {
    uint32_t h = 2166136261u;
    for (int i : v) {
        h ^= (uint32_t)i;
        h *= 16777619u;
    }
    return h;
}

TEST(Dither, TheSameIndicesOnEveryMachine) {
    /* a 64 x 48 gradient onto the 7 colours of an e-paper panel and onto
     * a grey ramp of 4; the figures were taken on x86-64 */
    pm_setquiet(1);
    std::vector<uint32_t> img;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            img.push_back((uint32_t)(x * 4) << 16 | (uint32_t)(y * 5) << 8 |
                          (uint32_t)((x + y) * 2));
    const FixedPalette panel =
        paletteOf({0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff8000});
    const FixedPalette grey4 = paletteOf({0x000000, 0x555555, 0xaaaaaa, 0xffffff});
    const struct {
        const FixedPalette *f;
        DitherMethod m;
        uint32_t want;
    } cases[] = {
        {&panel, DITHER_NONE, 907897728u},
        {&panel, DITHER_FLOYD_STEINBERG, 74886304u},
        {&panel, DITHER_ATKINSON, 28014687u},
        {&grey4, DITHER_FLOYD_STEINBERG, 1696284380u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fnv(ditherIndices(img, 64, 48, *c.f, c.m)), c.want)
            << c.f->count << " entries, method " << c.m;
    pm_setquiet(0);
}

} // namespace
