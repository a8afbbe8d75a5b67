/* --dither's arithmetic: the nearest entry against a search of every
 * entry, each kernel against a plain reading of its rules, and a few
 * images' indices pinned, so that every machine the suites run on (x86-64,
 * arm64, s390x, Windows) must give the same bytes. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "driver/bluenoise.h"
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
bruteNearest(const FixedPalette &f, int r, int g, int b, bool luma = false) {
    int best = 0;
    long bestD = -1;
    const long w[3] = {luma ? 299 : 1, luma ? 587 : 1, luma ? 114 : 1};
    for (int i = 0; i < f.count; ++i) {
        const long d = w[0] * (f.entries.red[i] - r) * (f.entries.red[i] - r) +
                       w[1] * (f.entries.green[i] - g) * (f.entries.green[i] - g) +
                       w[2] * (f.entries.blue[i] - b) * (f.entries.blue[i] - b);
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
        NearestSearch *np = nearestMake(&f, DISTANCE_RGB);
        NearestSearch *luma = nearestMake(&f, DISTANCE_LUMA);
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
            ASSERT_EQ(nearestFind(luma, r, g, b), bruteNearest(f, r, g, b, true))
                << rgb.size() << " entries, by luma, colour " << std::hex << c;
        }
        nearestFree(np);
        nearestFree(luma);
    }
}

/* The kernels by their published weights, as the documentation gives
 * them: (dx, dy, weight) a share, and the divisor. */
struct RefKernel {
    DitherMethod m;
    double divisor;
    std::vector<std::array<int, 3>> shares;
};

const std::vector<RefKernel> &
refKernels() {
    static const std::vector<RefKernel> k = {
        {DITHER_FLOYD_STEINBERG, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}},
        {DITHER_ATKINSON, 8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}},
        {DITHER_JARVIS,
         48,
         {{1, 0, 7},
          {2, 0, 5},
          {-2, 1, 3},
          {-1, 1, 5},
          {0, 1, 7},
          {1, 1, 5},
          {2, 1, 3},
          {-2, 2, 1},
          {-1, 2, 3},
          {0, 2, 5},
          {1, 2, 3},
          {2, 2, 1}}},
        {DITHER_STUCKI,
         42,
         {{1, 0, 8},
          {2, 0, 4},
          {-2, 1, 2},
          {-1, 1, 4},
          {0, 1, 8},
          {1, 1, 4},
          {2, 1, 2},
          {-2, 2, 1},
          {-1, 2, 2},
          {0, 2, 4},
          {1, 2, 2},
          {2, 2, 1}}},
        {DITHER_BURKES,
         32,
         {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}},
        {DITHER_SIERRA3,
         32,
         {{1, 0, 5},
          {2, 0, 3},
          {-2, 1, 2},
          {-1, 1, 4},
          {0, 1, 5},
          {1, 1, 4},
          {2, 1, 2},
          {-1, 2, 2},
          {0, 2, 3},
          {1, 2, 2}}},
        {DITHER_SIERRA2,
         16,
         {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}},
        {DITHER_SIERRA_LITE, 4, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}},
    };
    return k;
}

/* The standard recursive Bayer matrix of n x n, by its recurrence:
 * M(2n) = [4M, 4M + 2; 4M + 3, 4M + 1]. */
std::vector<int>
bayerMatrix(int n) {
    std::vector<int> m = {0};
    for (int size = 1; size < n; size *= 2) {
        std::vector<int> next((size_t)(4 * size * size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const int v = 4 * m[(size_t)(y * size + x)];
                const int w = 2 * size;
                next[(size_t)(y * w + x)] = v;
                next[(size_t)(y * w + x + size)] = v + 2;
                next[(size_t)((y + size) * w + x)] = v + 3;
                next[(size_t)((y + size) * w + x + size)] = v + 1;
            }
        m = next;
    }
    return m;
}

/* The rules as the documentation reads, with the error sums in doubles
 * and floor() from the C library: a different road to the same integers.
 * The kernels from refKernels, the odd rows right to left with the shares
 * mirrored (serpentine), each share times P and the unit 100 x the
 * divisor below 100 %; the ordered maps by their thresholds. */
std::vector<int>
referenceDither(const std::vector<uint32_t> &img, int w, int h, const FixedPalette &f,
                const Mapping &how, int greenBits = 0) {
    /* greenBits 6 or 5: onto the 16-bit codes, each channel to its
     * nearest code, the colour the code widened; the result is then each
     * pixel's colour as 0xRRGGBB */
    const int tops[3] = {31, greenBits == 6 ? 63 : 31, 31};
    auto code = [&](int v, int c) {
        const int top = tops[c];
        const int k = (int)floor((double)v * top / 255.0 + 0.5);
        return (k * 255 + top / 2) / top;
    };
    const DitherMethod m = how.method;
    const bool luma = how.distance == DISTANCE_LUMA;
    std::vector<long> err((size_t)w * (size_t)h * 3, 0);
    std::vector<int> out((size_t)w * (size_t)h);
    const RefKernel *k = nullptr;
    for (const RefKernel &r : refKernels())
        if (r.m == m)
            k = &r;
    const double unit = k ? k->divisor * (how.strength == 100 ? 1 : 100) : 1;
    const double p = how.strength == 100 ? 1 : how.strength;
    /* the ordered maps: thresholds and amplitude */
    const int n = m == DITHER_BAYER2 ? 2 : m == DITHER_BAYER4 ? 4 : m == DITHER_BAYER8 ? 8 : 64;
    std::vector<int> thresholds;
    if (m >= DITHER_BAYER2 && m <= DITHER_BAYER8)
        thresholds = bayerMatrix(n);
    if (m == DITHER_BLUE_NOISE)
        thresholds.assign(BLUE_NOISE, BLUE_NOISE + 4096);
    long most = 0;
    for (int i = 0; i < f.count; ++i) {
        long nearest = -1;
        for (int j = 0; j < f.count; ++j) {
            const long d = (long)(f.entries.red[i] - f.entries.red[j]) *
                               (f.entries.red[i] - f.entries.red[j]) +
                           (long)(f.entries.green[i] - f.entries.green[j]) *
                               (f.entries.green[i] - f.entries.green[j]) +
                           (long)(f.entries.blue[i] - f.entries.blue[j]) *
                               (f.entries.blue[i] - f.entries.blue[j]);
            if (d > 0 && (nearest < 0 || d < nearest))
                nearest = d;
        }
        most = std::max(most, nearest);
    }
    long amplitudes[3];
    for (int c = 0; c < 3; ++c)
        amplitudes[c] = greenBits
                            ? (tops[c] == 63 ? 5 : 9) * how.strength / 100
                            : (long)floor(sqrt((double)(most / 3)) + 1e-9) * how.strength / 100;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            const bool back = k && how.serpentine && (y & 1);
            const int x = back ? w - 1 - i : i;
            const uint32_t c = img[(size_t)y * (size_t)w + (size_t)x];
            int s[3] = {(int)(c >> 16), (int)(c >> 8 & 255), (int)(c & 255)};
            int wv[3];
            for (int ch = 0; ch < 3; ++ch) {
                const long e = err[((size_t)y * (size_t)w + (size_t)x) * 3 + (size_t)ch];
                int v = s[ch];
                if (k)
                    v += (int)floor(((double)e + unit / 2) / unit);
                if (!thresholds.empty()) {
                    const long N = (long)n * n;
                    const long t = thresholds[(size_t)((y % n) * n + x % n)];
                    v += (int)floor((double)((2 * t + 1 - N) * amplitudes[ch]) / (double)(2 * N));
                }
                wv[ch] = v < 0 ? 0 : v > 255 ? 255 : v;
            }
            const int idx = greenBits ? 0 : bruteNearest(f, wv[0], wv[1], wv[2], luma);
            const int chosen[3] = {greenBits ? code(wv[0], 0) : f.entries.red[idx],
                                   greenBits ? code(wv[1], 1) : f.entries.green[idx],
                                   greenBits ? code(wv[2], 2) : f.entries.blue[idx]};
            out[(size_t)y * (size_t)w + (size_t)x] =
                greenBits ? chosen[0] << 16 | chosen[1] << 8 | chosen[2] : idx;
            for (const auto &sh : k ? k->shares : std::vector<std::array<int, 3>>()) {
                const int dx = back ? -sh[0] : sh[0], dy = sh[1];
                if (x + dx < 0 || x + dx >= w || y + dy >= h)
                    continue;
                for (int ch = 0; ch < 3; ++ch)
                    err[((size_t)(y + dy) * (size_t)w + (size_t)(x + dx)) * 3 + (size_t)ch] +=
                        (long)(sh[2] * (wv[ch] - chosen[ch]) * p);
            }
        }
    return out;
}

/* ditherToPalette on an image of 8-bit colours: each pixel's index, found
 * again from the colour it was given (the first entry of that colour). */
std::vector<int>
ditherIndices(const std::vector<uint32_t> &img, int w, int h, const FixedPalette &f,
              const Mapping &how) {
    Image image(w, h);
    for (size_t i = 0; i < img.size(); ++i)
        image.data[i] = Pixel{img[i] >> 16, img[i] >> 8 & 255, img[i] & 255};
    ColorMap map{};
    map.pixels = image.pixels();
    map.cols = w;
    map.rows = h;
    map.maxval = 255;
    ditherToPalette(&map, &f, &how);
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
    /* every method plainly; the kernels serpentine and at strengths below
     * 100; every method by luma */
    std::vector<Mapping> mappings;
    for (int m = DITHER_NONE; m <= DITHER_BLUE_NOISE; ++m) {
        const DitherMethod dm = (DitherMethod)m;
        const bool kernel = dm >= DITHER_FLOYD_STEINBERG && dm <= DITHER_SIERRA_LITE;
        mappings.push_back(Mapping{dm, 0, 100, DISTANCE_RGB});
        mappings.push_back(Mapping{dm, kernel, 100, DISTANCE_LUMA});
        if (dm != DITHER_NONE)
            for (int strength : {0, 37, 99})
                mappings.push_back(Mapping{dm, kernel && strength == 37, strength, DISTANCE_RGB});
    }
    for (const Mapping &how : mappings)
        for (const auto &rgb : palettes) {
            const FixedPalette f = paletteOf(rgb);
            for (const auto &sz : sizes)
                for (int kind = 0; kind < 4; ++kind) {
                    const std::vector<uint32_t> img = testImage(kind, sz[0], sz[1], &rng);
                    ASSERT_EQ(ditherIndices(img, sz[0], sz[1], f, how),
                              referenceDither(img, sz[0], sz[1], f, how))
                        << "method " << how.method << (how.serpentine ? " serpentine" : "")
                        << " strength " << how.strength << " distance " << how.distance << ", "
                        << rgb.size() << " entries, " << sz[0] << " x " << sz[1] << ", image "
                        << kind;
                }
        }
    pm_setquiet(0);
}

TEST(Dither, EachMethodOntoTheSixteenBitCodes) {
    /* every code widened is its own nearest code again: the form's writer
     * stores the code the mapping chose */
    for (int top : {31, 63})
        for (int c = 0; c <= top; ++c) {
            const int v = (c * 255 + top / 2) / top;
            ASSERT_EQ((2 * v * top + 255) / 510, c) << top << ", code " << c;
        }
    pm_setquiet(1);
    Rng rng{9};
    const FixedPalette none{};
    for (int greenBits : {6, 5})
        for (int m = DITHER_FLOYD_STEINBERG; m <= DITHER_BLUE_NOISE; ++m)
            for (int strength : {100, 60}) {
                const Mapping how{(DitherMethod)m, m <= DITHER_SIERRA_LITE && strength == 60,
                                  strength, DISTANCE_RGB};
                for (const auto &sz : {std::array<int, 2>{1, 7}, std::array<int, 2>{23, 11}})
                    for (int kind = 0; kind < 3; ++kind) {
                        const std::vector<uint32_t> img = testImage(kind, sz[0], sz[1], &rng);
                        Image image(sz[0], sz[1]);
                        for (size_t i = 0; i < img.size(); ++i)
                            image.data[i] = Pixel{img[i] >> 16, img[i] >> 8 & 255, img[i] & 255};
                        ColorMap map{};
                        map.pixels = image.pixels();
                        map.cols = sz[0];
                        map.rows = sz[1];
                        map.maxval = 255;
                        ditherToCodes(&map, greenBits, &how);
                        std::vector<int> got;
                        for (const Pixel &p : image.data)
                            got.push_back((int)(p.r << 16 | p.g << 8 | p.b));
                        ASSERT_EQ(got, referenceDither(img, sz[0], sz[1], none, how, greenBits))
                            << "5-" << greenBits << "-5, method " << m << ", strength " << strength
                            << ", image " << kind;
                    }
            }
    pm_setquiet(0);
}

TEST(Dither, MatchSearchesTheColoursShownAndWritesThePalettes) {
    /* a 7-colour panel's nominal inks, and the colours they show (one
     * published measurement): the pixels are mapped by the measured ones,
     * error and all, and written as the nominal ones, index for index */
    pm_setquiet(1);
    const std::vector<uint32_t> nominal = {0x000000, 0xffffff, 0x00ff00, 0x0000ff,
                                           0xff0000, 0xffff00, 0xff8000};
    const std::vector<uint32_t> measured = {0x393039, 0xffffff, 0x3a5b46, 0x3d3b5e,
                                            0x9c484b, 0xd0be47, 0xb16a49};
    FixedPalette f = paletteOf(nominal);
    const FixedPalette shown = paletteOf(measured);
    f.shown = &shown.entries;
    Rng rng{21};
    for (DitherMethod m : {DITHER_NONE, DITHER_FLOYD_STEINBERG, DITHER_JARVIS, DITHER_BAYER4})
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<uint32_t> img = testImage(kind, 19, 13, &rng);
            const Mapping how{m, 0, 100, DISTANCE_RGB};
            EXPECT_EQ(ditherIndices(img, 19, 13, f, how), referenceDither(img, 19, 13, shown, how))
                << "method " << m << ", image " << kind;
        }
    /* --match equal to --palette: the palette's own mapping */
    FixedPalette same = paletteOf(nominal);
    const FixedPalette again = paletteOf(nominal);
    same.shown = &again.entries;
    const std::vector<uint32_t> img = testImage(0, 31, 17, &rng);
    const Mapping fs{DITHER_FLOYD_STEINBERG, 0, 100, DISTANCE_RGB};
    EXPECT_EQ(ditherIndices(img, 31, 17, same, fs), ditherIndices(img, 31, 17, again, fs));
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
    const Mapping none{DITHER_NONE, 0, 100, DISTANCE_RGB};
    ditherToPalette(&map, &f, &none);
    EXPECT_EQ(map.maxval, 255u);
    EXPECT_EQ(image.data[1].r, 0x80u);
    EXPECT_EQ(image.data[2].r, 0xffu);
    pm_setquiet(0);
}

TEST(Dither, TheOrderedMapsAreTheirMatrices) {
    /* the Bayer matrices by their recurrence, against the published 4 x 4 */
    EXPECT_EQ(bayerMatrix(2), (std::vector<int>{0, 2, 3, 1}));
    EXPECT_EQ(bayerMatrix(4),
              (std::vector<int>{0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}));
    std::vector<int> eight = bayerMatrix(8);
    std::sort(eight.begin(), eight.end());
    for (int v = 0; v < 64; ++v)
        ASSERT_EQ(eight[(size_t)v], v);
    /* the blue-noise map: 0 to 4095, each once (its hash: bluenoise_data) */
    std::vector<int> seen(4096, 0);
    for (int v : BLUE_NOISE)
        ++seen[(size_t)v];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 4096);
    EXPECT_EQ(std::string(BLUE_NOISE_SHA256),
              "a81d6ba6cc4248443def7c7d524b267e3250068e836ebf2a8937ae03a4493d3e");
}

TEST(Dither, LumaPutsEachPixelOnTheGreyNearestItsLuminance) {
    pm_setquiet(1);
    Rng rng{5};
    for (int n : {2, 4, 16}) {
        std::vector<uint32_t> greys;
        for (int k = 0; k < n; ++k)
            greys.push_back(0x010101u * (uint32_t)(k * 255 / (n - 1)));
        const FixedPalette f = paletteOf(greys);
        std::vector<uint32_t> img;
        for (int i = 0; i < 500; ++i)
            img.push_back(rng.next(1u << 24));
        img.push_back(0x0000ff);
        img.push_back(0xffff00);
        const std::vector<int> got =
            ditherIndices(img, (int)img.size(), 1, f, Mapping{DITHER_NONE, 0, 100, DISTANCE_LUMA});
        for (size_t i = 0; i < img.size(); ++i) {
            /* the grey g nearest by luma: the least sum of w(c - g)^2, that
             * is the least (Y - g)^2 with Y the weighted mean */
            const double y =
                (299.0 * (img[i] >> 16) + 587.0 * (img[i] >> 8 & 255) + 114.0 * (img[i] & 255)) /
                1000.0;
            int best = 0;
            for (int k = 1; k < n; ++k)
                if (fabs(y - (double)(k * 255 / (n - 1))) <
                    fabs(y - (double)(best * 255 / (n - 1))) - 1e-9)
                    best = k;
            ASSERT_EQ(got[i], best) << n << " greys, colour " << std::hex << img[i];
        }
        if (n == 4) { /* pure blue is black, pure yellow white: not 85 and 170 */
            EXPECT_EQ(std::vector<int>(got.end() - 2, got.end()), (std::vector<int>{0, 3}));
        }
    }
    pm_setquiet(0);
}

/* OKLab in doubles (Ottosson 2020), straight from its definition. */
void
oklabDouble(int r, int g, int b, double lab[3]) {
    auto lin = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    };
    const double R = lin(r), G = lin(g), B = lin(b);
    const double l = cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
    const double m = cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
    const double s = cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
    lab[0] = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    lab[1] = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    lab[2] = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
}

TEST(Dither, OklabIsTheDoubleReferenceWhereItIsClear) {
    /* the integer pipeline's entry is the double one's wherever the
     * nearest and the second nearest differ by more than 0.002 in OKLab
     * distance (a tenth of a just-noticeable step); ties to the lowest
     * index in both */
    Rng rng{17};
    size_t compared = 0, total = 0;
    for (const auto &rgb : testPalettes()) {
        const FixedPalette f = paletteOf(rgb);
        NearestSearch *np = nearestMake(&f, DISTANCE_OKLAB);
        std::vector<std::array<double, 3>> labs;
        for (uint32_t e : rgb) {
            std::array<double, 3> lab;
            oklabDouble((int)(e >> 16), (int)(e >> 8 & 255), (int)(e & 255), lab.data());
            labs.push_back(lab);
        }
        for (int k = 0; k < 3000; ++k) {
            const uint32_t c = rng.next(1u << 24);
            const int r = (int)(c >> 16), g = (int)(c >> 8 & 255), b = (int)(c & 255);
            double p[3];
            oklabDouble(r, g, b, p);
            double best = 1e9, second = 1e9;
            int at = 0;
            for (size_t i = 0; i < labs.size(); ++i) {
                const double d = sqrt((labs[i][0] - p[0]) * (labs[i][0] - p[0]) +
                                      (labs[i][1] - p[1]) * (labs[i][1] - p[1]) +
                                      (labs[i][2] - p[2]) * (labs[i][2] - p[2]));
                if (d < best - 1e-12) {
                    second = best;
                    best = d;
                    at = (int)i;
                } else if (d < second && fabs(d - best) > 1e-12) {
                    second = d;
                }
            }
            ++total;
            if (second - best <= 0.002)
                continue;
            ++compared;
            ASSERT_EQ(nearestFind(np, r, g, b), at)
                << rgb.size() << " entries, colour " << std::hex << c;
        }
        nearestFree(np);
    }
    EXPECT_GT(compared, total * 9 / 10);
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
        EXPECT_EQ(fnv(ditherIndices(img, 64, 48, *c.f, Mapping{c.m, 0, 100, DISTANCE_RGB})), c.want)
            << c.f->count << " entries, method " << c.m;
    /* every method, serpentine, at 70 %, and by luma, onto the panel */
    const uint32_t pinned[] = {3114887366u, 1318552049u, 585341077u,  1112444227u, 2174274199u,
                               788616332u,  1094781183u, 3023716151u, 468950774u,  1924307624u};
    for (int m = DITHER_JARVIS; m <= DITHER_BLUE_NOISE; ++m) {
        const bool kernel = m <= DITHER_SIERRA_LITE;
        const Mapping how{(DitherMethod)m, kernel, 70, DISTANCE_LUMA};
        EXPECT_EQ(fnv(ditherIndices(img, 64, 48, panel, how)), pinned[m - DITHER_JARVIS])
            << "method " << m;
    }
    /* OKLab, undithered and diffused */
    const struct {
        DitherMethod m;
        uint32_t want;
    } oklab[] = {{DITHER_NONE, 1189986874u},
                 {DITHER_FLOYD_STEINBERG, 2319423155u},
                 {DITHER_BLUE_NOISE, 3120772732u}};
    for (const auto &c : oklab)
        EXPECT_EQ(fnv(ditherIndices(img, 64, 48, panel, Mapping{c.m, 0, 100, DISTANCE_OKLAB})),
                  c.want)
            << "OKLab, method " << c.m;
    pm_setquiet(0);
}

} // namespace
