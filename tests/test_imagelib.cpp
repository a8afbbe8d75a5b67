/* The image library's own operations: integers, bits, colour tables and
 * start-up. */
#include <gtest/gtest.h>

#include <string.h>

#include "imagelib/pm.h"
#include "imagelib/ppm.h"
#include "support.h"

namespace {

TEST(Output, LittleEndianIntegers) {
    MemOut out;
    EXPECT_EQ(pm_writelittlelong(out.f, 0x12345678), 0);
    EXPECT_EQ(pm_writelittlelong(out.f, -2), 0);
    EXPECT_EQ(pm_writelittleshort(out.f, (int16_t)0xBEEF), 0);
    EXPECT_EQ(bytesDiff(out.bytes(), hex("78 56 34 12 FE FF FF FF EF BE")), "");

    FailingOut bad(2);
    EXPECT_EQ(pm_writelittlelong(bad.f, 1), -1);
    EXPECT_EQ(bad.written, 2u);
    EXPECT_EQ(bad.attemptsAfterFailure, 0) << "stops at the first failed byte";
}

TEST(Output, MaxvalToBits) {
    const std::pair<int32_t, int> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {15, 4}, {16, 5},
        {127, 7}, {128, 8}, {255, 8}, {256, 9}, {65535, 16},
    };
    for (auto [v, bits] : cases)
        EXPECT_EQ(pm_maxvaltobits(v), bits) << v;
}

TEST(BitWriter, PacksAcrossCallsAndCountsBytes) {
    MemOut out;
    BitWriter *bw = pm_bitinit(out.f, "w");
    ASSERT_NE(bw, nullptr);
    int total = 0;
    for (uint32_t v : {1u, 0u, 1u, 1u, 0u})   /* 3-bit fields: 001 000 001 001 000 */
        total += pm_bitwrite(bw, 3, v);
    total += pm_bitfini(bw);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(bytesDiff(out.bytes(), hex("20 90")), "");
    EXPECT_EQ(pm_bitinit(out.f, "r"), nullptr);

    /* A failing stream shows in the call that hands bytes over. */
    FailingOut bad(0);
    bw = pm_bitinit(bad.f, "w");
    EXPECT_EQ(pm_bitwrite(bw, 8, 0xAB), 0);
    EXPECT_EQ(pm_bitfini(bw), -1);
}

Image
stripes(const std::vector<Pixel> &colours, int32_t cols, int32_t rows) {
    Image img(cols, rows);
    for (int32_t i = 0; i < cols * rows; ++i)
        img.data[(size_t)i] = colours[(size_t)(i / 3) % colours.size()];
    return img;
}

TEST(ColourHistogram, CountsInFirstAppearanceOrder) {
    const std::vector<Pixel> colours{{9, 9, 9}, {0, 0, 0}, {65535, 1, 2}, {0, 0, 1}};
    Image img = stripes(colours, 5, 6);   /* runs of 3 across row ends */
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(img.pixels(), 5, 6, 256, &n);
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(n, 4);
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(memcmp(&hist[i].color, &colours[(size_t)i], sizeof(Pixel)), 0) << i;
        total += hist[i].value;
    }
    EXPECT_EQ(total, 30);
    EXPECT_EQ(hist[0].value, 9);   /* pixels 0-2, 12-14, 24-26 */

    ColorHash hash = ppm_colorhisttocolorhash(hist, n);
    ppm_freecolorhist(hist);   /* the hash must not need it */
    for (int32_t i = 0; i < 30; ++i)
        EXPECT_EQ(ppm_lookupcolor(hash, &img.data[(size_t)i]), i / 3 % 4) << i;
    const Pixel absent{1, 2, 3};
    EXPECT_EQ(ppm_lookupcolor(hash, &absent), -1);
    ppm_freecolorhash(hash);
}

TEST(ColourHistogram, GivesUpAtTheColourBeyondTheLimit) {
    for (int colours : {255, 256, 257, 5000}) {
        Image img(100, 60);
        for (size_t i = 0; i < img.data.size(); ++i)
            img.data[i] = Pixel{(uint32_t)(i % (size_t)colours), 0, 0};
        int32_t n = -7;
        ColorHist hist = ppm_computecolorhist(img.pixels(), 100, 60, 256, &n);
        EXPECT_EQ(hist != nullptr, colours <= 256) << colours;
        if (hist)
            EXPECT_EQ(n, colours);
        else
            EXPECT_EQ(n, -7) << "count untouched without a histogram";
        ppm_freecolorhist(hist);
    }
    /* limits other than 256 work too, including a table that must grow */
    Image img(3000, 1);
    for (size_t i = 0; i < 3000; ++i)
        img.data[i] = Pixel{(uint32_t)i, (uint32_t)(i * 7 % 11), 0};
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(img.pixels(), 3000, 1, 100000, &n);
    ASSERT_NE(hist, nullptr);
    EXPECT_EQ(n, 3000);
    ColorHash hash = ppm_colorhisttocolorhash(hist, n);
    for (size_t i = 0; i < 3000; ++i)
        ASSERT_EQ(ppm_lookupcolor(hash, &img.data[i]), (int32_t)i);
    ppm_freecolorhist(hist);
    ppm_freecolorhash(hash);
}

TEST(StartUp, QuietIsTakenOutOfTheArguments) {
    std::string a0 = "/usr/bin/bmpwright", a1 = "-quiet", a2 = "x.ppm",
                a3 = "--", a4 = "--quiet";
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    int argc = 5;
    ppm_init(&argc, argv);
    pm_setquiet(1);
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[1], "x.ppm");
    EXPECT_STREQ(argv[2], "--");
    EXPECT_STREQ(argv[3], "--quiet") << "nothing after -- is an option";
    EXPECT_EQ(argv[4], nullptr);
}

} // namespace
