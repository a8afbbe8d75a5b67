/* The image library's own operations: integers, bits, colour tables and
 * start-up. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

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

#if BMPWRIGHT_HAVE_FAILING_STREAMS
    FailingOut bad(2);
    EXPECT_EQ(pm_writelittlelong(bad.f, 1), -1);
    EXPECT_EQ(bad.written, 2u);
    EXPECT_EQ(bad.attemptsAfterFailure, 0) << "stops at the first failed byte";
#endif
}

TEST(Output, MaxvalToBits) {
    const std::pair<int32_t, int> cases[] = {
        {0, 1},  {1, 1},   {2, 2},   {3, 2},   {4, 3},   {15, 4},
        {16, 5}, {127, 7}, {128, 8}, {255, 8}, {256, 9}, {65535, 16},
    };
    for (auto [v, bits] : cases)
        EXPECT_EQ(pm_maxvaltobits(v), bits) << v;
}

TEST(BitWriter, PacksAcrossCallsAndCountsBytes) {
    MemOut out;
    BitWriter *bw = pm_bitinit(out.f, "w");
    ASSERT_NE(bw, nullptr);
    int total = 0;
    for (uint32_t v : {1u, 0u, 1u, 1u, 0u}) /* 3-bit fields: 001 000 001 001 000 */
        total += pm_bitwrite(bw, 3, v);
    total += pm_bitfini(bw);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(bytesDiff(out.bytes(), hex("20 90")), "");
    EXPECT_EQ(pm_bitinit(out.f, "r"), nullptr);

#if BMPWRIGHT_HAVE_FAILING_STREAMS
    /* A failing stream shows in the call that hands bytes over. */
    FailingOut bad(0);
    bw = pm_bitinit(bad.f, "w");
    EXPECT_EQ(pm_bitwrite(bw, 8, 0xAB), 0);
    EXPECT_EQ(pm_bitfini(bw), -1);
#endif
}

Image
stripes(const std::vector<Pixel> &colours, int32_t cols, int32_t rows) {
    Image img(cols, rows);
    for (int32_t i = 0; i < cols * rows; ++i)
        img.data[(size_t)i] = colours[(size_t)(i / 3) % colours.size()];
    return img;
}

std::string
colours(ColorHist hist, int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i)
        s += "(" + std::to_string(hist[i].color.r) + "," + std::to_string(hist[i].color.g) + "," +
             std::to_string(hist[i].color.b) + ")";
    return s;
}

/* Histogram and hash of an image: each pixel must look up to the entry
 * holding its colour; returns the histogram's colours in order. */
std::string
orderOf(Image &img, int32_t limit = 256) {
    int32_t n = -1;
    ColorHist hist = ppm_computecolorhist(img.pixels(), img.cols, img.rows, limit, &n);
    if (!hist)
        return "(none)";
    ColorHash hash = ppm_colorhisttocolorhash(hist, n);
    for (const Pixel &p : img.data) {
        const int32_t i = ppm_lookupcolor(hash, &p);
        if (i < 0 || i >= n || memcmp(&hist[i].color, &p, sizeof p) != 0) {
            ADD_FAILURE() << "pixel (" << p.r << "," << p.g << "," << p.b << ") looks up to " << i;
            break;
        }
    }
    const std::string s = colours(hist, n);
    ppm_freecolorhist(hist);
    ppm_freecolorhash(hash);
    return s;
}

TEST(ColourHistogram, CountsEveryColourAndTheHashFindsIt) {
    const std::vector<Pixel> cs{{9, 9, 9}, {0, 0, 0}, {65535, 1, 2}, {0, 0, 1}};
    Image img = stripes(cs, 5, 6); /* runs of 3 across row ends */
    int32_t n = 0;
    ColorHist hist = ppm_computecolorhist(img.pixels(), 5, 6, 256, &n);
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(n, 4);
    /* black, then the faint blue (114), the grey 9 (9000), the red */
    EXPECT_EQ(colours(hist, n), "(0,0,0)(0,0,1)(9,9,9)(65535,1,2)");
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i)
        total += hist[i].value;
    EXPECT_EQ(total, 30);
    EXPECT_EQ(hist[2].value, 9); /* the grey: pixels 0-2, 12-14, 24-26 */

    ColorHash hash = ppm_colorhisttocolorhash(hist, n);
    ppm_freecolorhist(hist); /* the hash must not need it */
    const int32_t want[] = {2, 0, 3, 1};
    for (int32_t i = 0; i < 30; ++i)
        EXPECT_EQ(ppm_lookupcolor(hash, &img.data[(size_t)i]), want[i / 3 % 4]) << i;
    for (const Pixel absent : {Pixel{1, 2, 3}, Pixel{0, 1, 0}, Pixel{65535, 65535, 65535}})
        EXPECT_EQ(ppm_lookupcolor(hash, &absent), -1);
    ppm_freecolorhash(hash);

    /* black is absent here: the key 0 must not be found in a free slot */
    Image white(2, 1);
    white.at(0, 0) = white.at(1, 0) = Pixel{1, 1, 1};
    ASSERT_EQ(orderOf(white), "(1,1,1)");
    hist = ppm_computecolorhist(white.pixels(), 2, 1, 256, &n);
    hash = ppm_colorhisttocolorhash(hist, n);
    const Pixel black{0, 0, 0};
    EXPECT_EQ(ppm_lookupcolor(hash, &black), -1);
    ppm_freecolorhist(hist);
    ppm_freecolorhash(hash);
}

TEST(ColourHistogram, AscendsByLuminanceWhateverThePixelOrder) {
    /* black and white, white first: black is still entry 0 */
    Image bw(3, 1);
    bw.at(0, 0) = bw.at(2, 0) = Pixel{1, 1, 1};
    bw.at(1, 0) = Pixel{0, 0, 0};
    EXPECT_EQ(orderOf(bw), "(0,0,0)(1,1,1)");

    /* every grey of maxval 255, shuffled: the identity ramp */
    Image ramp(256, 3);
    std::string identity;
    for (uint32_t g = 0; g < 256; ++g)
        identity +=
            "(" + std::to_string(g) + "," + std::to_string(g) + "," + std::to_string(g) + ")";
    for (size_t i = 0; i < ramp.data.size(); ++i) {
        const uint32_t g = (uint32_t)((i * 97 + 13) % 256);
        ramp.data[i] = Pixel{g, g, g};
    }
    EXPECT_EQ(orderOf(ramp), identity);
    std::reverse(ramp.data.begin(), ramp.data.end());
    EXPECT_EQ(orderOf(ramp), identity);

    /* equal luminance (299 * 587 = 587 * 299): red, then green, then blue
     * break the tie; (0,0,0) and (1,0,0) differ in luminance */
    Image ties(5, 1);
    ties.at(0, 0) = Pixel{0, 299, 0};
    ties.at(1, 0) = Pixel{587, 0, 0};
    ties.at(2, 0) = Pixel{0, 0, 0};
    ties.at(3, 0) = Pixel{0, 114, 0}; /* 66918 */
    ties.at(4, 0) = Pixel{0, 0, 587}; /* 66918 too */
    EXPECT_EQ(orderOf(ties), "(0,0,0)(0,0,587)(0,114,0)(0,299,0)(587,0,0)");

    /* 16-bit samples: the key keeps all 16 bits of each */
    Image deep(4, 1);
    deep.at(0, 0) = Pixel{65535, 65535, 65535};
    deep.at(1, 0) = Pixel{65535, 0, 0};
    deep.at(2, 0) = Pixel{256, 256, 256};
    deep.at(3, 0) = Pixel{0, 65535, 0};
    EXPECT_EQ(orderOf(deep), "(256,256,256)(65535,0,0)(0,65535,0)(65535,65535,65535)");
}

TEST(ColourHistogram, GivesUpAtTheColourBeyondTheLimit) {
    for (int count : {255, 256, 257, 5000}) {
        Image img(100, 60);
        for (size_t i = 0; i < img.data.size(); ++i)
            img.data[i] = Pixel{(uint32_t)(i % (size_t)count), 0, 0};
        int32_t n = -7;
        ColorHist hist = ppm_computecolorhist(img.pixels(), 100, 60, 256, &n);
        EXPECT_EQ(hist != nullptr, count <= 256) << count;
        if (hist)
            EXPECT_EQ(n, count);
        else
            EXPECT_EQ(n, -7) << "count untouched without a histogram";
        ppm_freecolorhist(hist);
    }
    /* other limits work too, up to the largest the library counts */
    Image img(1024, 1);
    for (size_t i = 0; i < 1024; ++i)
        img.data[i] = Pixel{(uint32_t)(1023 - i), (uint32_t)(i * 7 % 11), 0};
    EXPECT_EQ(orderOf(img, 1023), "(none)");
    EXPECT_NE(orderOf(img, 1024), "(none)");
    int32_t n = 0;
    EXPECT_NE(errorOf([&] { ppm_computecolorhist(img.pixels(), 1024, 1, 1025, &n); }),
              "(no error)");
}

TEST(ColourHistogram, ColoursThatCollideUnderOneMultiplier) {
    /* 256 colours whose keys share their top bits after the golden-ratio
     * multiply, the classic hash: every table must still place them all */
    Image img(256, 8);
    std::vector<Pixel> picked;
    uint64_t state = 12345;
    while (picked.size() < 256) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const Pixel p{(uint32_t)(state >> 16 & 0xffff), (uint32_t)(state >> 32 & 0xffff),
                      (uint32_t)(state >> 48)};
        if ((ppm_colorkey(&p) * 0x9E3779B97F4A7C15ull) >> 54 == 0)
            picked.push_back(p);
    }
    for (size_t i = 0; i < img.data.size(); ++i)
        img.data[i] = picked[(i * 31) % 256];
    EXPECT_NE(orderOf(img), "(none)");
}

TEST(StartUp, QuietIsTakenOutOfTheArguments) {
    std::string a0 = "/usr/bin/bmpwright", a1 = "-quiet", a2 = "x.ppm", a3 = "--", a4 = "--quiet";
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

TEST(Messages, OutsideTextIsQuotedInert) {
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"photo 1.ppm", "photo 1.ppm"},
        {"C:\\images\\caf\xc3\xa9.ppm", "C:\\images\\caf\xc3\xa9.ppm"},   /* UTF-8 kept */
        {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"}, /* CJK, emoji */
        {"\x1b]0;t\x07\x1b[2J", "\\033]0;t\\a\\033[2J"},
        {"\t\n\v\f\r\b\x01\x1f\x7f", "\\t\\n\\v\\f\\r\\b\\001\\037\\177"},
        {"\xc2\x9b"
         "31m",
         "\\302\\23331m"},        /* C1 CSI as UTF-8 */
        {"\xc2\xa0", "\xc2\xa0"}, /* U+00A0 is text */
        {"\xff\xfe", "\\377\\376"},
        {"\xc3", "\\303"}, /* cut short */
        {"\xc3(", "\\303("},
        {"\xc0\xaf", "\\300\\257"},                   /* overlong / */
        {"\xe0\x80\xaf", "\\340\\200\\257"},          /* overlong */
        {"\xed\xa0\x80", "\\355\\240\\200"},          /* a surrogate */
        {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"}, /* above U+10FFFF */
        {"\x80x", "\\200x"},                          /* a stray continuation */
    };
    for (const auto &c : cases)
        EXPECT_EQ(pm_quoted(c.text), c.shown) << c.text;
}

} // namespace
