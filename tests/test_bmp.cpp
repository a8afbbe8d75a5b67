/* The BMP encoder: length rules, golden files, packing and scaling. */
#include <gtest/gtest.h>

#include "bmp/bmp.h"
#include "imagelib/pm.h"
#include "support.h"

namespace {

/* ---- length rules ------------------------------------------------------ */

TEST(Lengths, RowLengthAtWordBoundaries) {
    // A row is rounded up to whole 32-bit words. At 24 bits, 5 pixels are 15 bytes and take 16; at
    // 1 bit, 32 pixels fill 4 bytes and the 33rd opens a second word, giving 8. Width 0 takes
    // nothing.
    struct Case {
        uint32_t bpp;
        int32_t cols;
        int32_t len;
    } cases[] = {
        {1, 1, 4},   {1, 32, 4},  {1, 33, 8},  {4, 1, 4}, {4, 8, 4},
        {4, 9, 8},   {4, 5, 4},   {8, 4, 4},   {8, 5, 8}, {24, 1, 4},
        {24, 3, 12}, {24, 4, 12}, {24, 5, 16}, {1, 0, 0}, {24, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BMPlenline(c.bpp, c.cols), c.len) << "bpp " << c.bpp << ", cols " << c.cols;
}

// A map has 2^bpp entries, of 4 bytes in the Windows class and 3 in OS/2; at 24 bits there is
// none. The offset adds the 14-byte file header and an info header of 40 or 12 bytes: at 4 bits 14
// + 40 + 64 = 118, or 14 + 12 + 48 = 74.
TEST(Lengths, ColourMapsAndOffsetsOfBothClasses) {
    struct Case {
        uint32_t bpp;
        int32_t winMap, winOff, os2Map, os2Off;
    } cases[] = {
        {1, 8, 62, 6, 32},
        {4, 64, 118, 48, 74},
        {8, 1024, 1078, 768, 794},
        {24, 0, 54, 0, 26},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BMPlencolormap(BMP_CLASS_WINDOWS, c.bpp), c.winMap) << c.bpp;
        EXPECT_EQ(BMPlencolormap(BMP_CLASS_OS2, c.bpp), c.os2Map) << c.bpp;
        EXPECT_EQ(14 + BMPleninfoheader(BMP_CLASS_WINDOWS) +
                      BMPlencolormap(BMP_CLASS_WINDOWS, c.bpp),
                  c.winOff);
        EXPECT_EQ(14 + BMPleninfoheader(BMP_CLASS_OS2) + BMPlencolormap(BMP_CLASS_OS2, c.bpp),
                  c.os2Off);
        /* a file of no rows is exactly the offset */
        EXPECT_EQ(BMPlenfile(BMP_CLASS_WINDOWS, c.bpp, 7, 0), c.winOff);
    }
    /* unsigned comparison: a "negative" depth counts as above 8 */
    EXPECT_EQ(BMPlencolormap(BMP_CLASS_WINDOWS, (uint32_t)-1), 0);
    // Three 4-bit pixels round up to 4 bytes a row, so 118 + 2 * 4 = 126; three 24-bit pixels are
    // 9 bytes rounded to 12, so 26 + 2 * 12 = 50.
    EXPECT_EQ(BMPlenfile(BMP_CLASS_WINDOWS, 4, 3, 2), 126);
    EXPECT_EQ(BMPlenfile(BMP_CLASS_OS2, 24, 3, 2), 50);
}

// The exact text matters here, as the tag names the function whose check failed. The class values
// 3 and 0 are cast in to reach the checks that a proper caller never trips.
TEST(Lengths, InternalErrorsCarryTheirTags) {
    EXPECT_EQ(errorOf([] { BMPlencolormap(BMP_CLASS_WINDOWS, 0); }),
              "BMPlencolormap: internal error!");

    MemOut out;
    EXPECT_EQ(errorOf([&] { BMPwriteinfoheader(out.f, (BmpClass)3, 8, 1, 1); }),
              "BMPwriteinfoheader: internal error!");
    EXPECT_EQ(errorOf([&] { BMPwritergb(out.f, (BmpClass)0, 1, 2, 3); }),
              "BMPwritergb: internal error!");
    EXPECT_TRUE(out.bytes().empty()) << "nothing written before the check";

    /* depth 0 fails inside the file header, after the magic */
    MemOut out2;
    EXPECT_EQ(errorOf([&] { BMPwritefileheader(out2.f, BMP_CLASS_WINDOWS, 0, 1, 1); }),
              "BMPlencolormap: internal error!");
    EXPECT_EQ(toText(out2.bytes()), "BM");
}

/* ---- golden files ------------------------------------------------------ */

/* Encodes an image whose palette is the given colours in this order. */
Bytes
encode(Image &img, BmpClass cls, int bpp, uint32_t maxval, const std::vector<Pixel> &colours) {
    // The position in colours is the index a pixel gets: the histogram, the hash and the palette
    // are all filled in that one order. The palette holds samples already scaled to 0..255, while
    // the image and the histogram keep the original ones, since the lookup is by unscaled pixel.
    // An empty list, as used at 24 bits, gives a null hash.
    std::vector<ColorHistEntry> hist;
    Palette pal{};
    for (size_t i = 0; i < colours.size(); ++i) {
        hist.push_back({colours[i], 1});
        pal.red[i] = BMPscalesample(colours[i].r, maxval);
        pal.green[i] = BMPscalesample(colours[i].g, maxval);
        pal.blue[i] = BMPscalesample(colours[i].b, maxval);
    }
    ColorHash hash =
        colours.empty() ? nullptr : ppm_colorhisttocolorhash(hist.data(), (int32_t)hist.size());
    MemOut out;
    // The colour type follows the depth: 1 for the mapped depths up to 8, 0 for truecolour.
    BMPEncode(out.f, cls, bpp <= 8 ? 1 : 0, bpp, img.cols, img.rows, img.pixels(), maxval,
              (int32_t)colours.size(), hash, &pal);
    ppm_freecolorhash(hash);
    return out.bytes();
}

// These are samples for a maxval of 255; with another maxval they would scale differently.
const Pixel RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0},
    GREY{128, 128, 128};

// The size field 7E is 126 and the offset 76 is 118. The bottom row is red, green, red, so indices
// 0 1 0 pack into 01 00; the top row 0 1 2 packs into 01 20. Both are padded to 4 bytes.
TEST(Golden, ThreeColoursAtFourBitsWindows) {
    Image img(3, 2);
    img.at(0, 0) = RED, img.at(1, 0) = GREEN, img.at(2, 0) = BLUE;
    img.at(0, 1) = RED, img.at(1, 1) = GREEN, img.at(2, 1) = RED;
    const Bytes have = encode(img, BMP_CLASS_WINDOWS, 4, 255, {RED, GREEN, BLUE});
    Bytes want = hex("42 4D 7E 00 00 00 00 00 00 00 76 00 00 00"
                     "28 00 00 00 03 00 00 00 02 00 00 00 01 00 04 00"
                     "00000000 00000000 00000000 00000000 00000000 00000000"
                     "00 00 FF 00  00 FF 00 00  FF 00 00 00");
    // Headers and three entries make 54 + 12 = 66 bytes; the resize adds the 52 that are left of
    // the map.
    want.resize(118, 0);                                /* 13 zero entries */
    const Bytes rows = hex("01 00 00 00  01 20 00 00"); /* bottom, then top */
    want.insert(want.end(), rows.begin(), rows.end());
    EXPECT_EQ(bytesDiff(have, want), "");
}

// Size 32 is 50 and offset 1A is 26. Pixels are stored blue first, so red reads 00 00 FF, and each
// row of 9 bytes gets 3 of padding. The OS/2 header holds width and height in 16 bits each, hence
// 03 00 02 00.
TEST(Golden, WholeOs2TruecolourFile) {
    Image img(3, 2);
    img.at(0, 0) = RED, img.at(1, 0) = GREEN, img.at(2, 0) = BLUE;
    img.at(0, 1) = WHITE, img.at(1, 1) = BLACK, img.at(2, 1) = GREY;
    const Bytes want = hex("42 4D 32 00 00 00 00 00 00 00 1A 00 00 00"
                           "0C 00 00 00 03 00 02 00 01 00 18 00"
                           "FF FF FF 00 00 00 80 80 80 00 00 00"
                           "00 00 FF 00 FF 00 FF 00 00 00 00 00");
    EXPECT_EQ(bytesDiff(encode(img, BMP_CLASS_OS2, 24, 255, {}), want), "");
    /* the same image in the Windows class: 78 bytes, rows at 54 */
    const Bytes win = encode(img, BMP_CLASS_WINDOWS, 24, 255, {});
    // This has to be an ASSERT: the iterator at 54 below would run past the end of a shorter file.
    ASSERT_EQ(win.size(), 78u);
    EXPECT_EQ(bytesDiff(Bytes(win.begin() + 54, win.end()), Bytes(want.begin() + 26, want.end())),
              "");
}

// At 1 bit the leftmost pixel is the top bit, so the bottom row 1 0 becomes 80 and the top row 0 1
// becomes 40. The sizes are 62 + 8 = 70 (46) for Windows and 32 + 8 = 40 (28) for OS/2.
TEST(Golden, TwoColoursAtOneBitBothClasses) {
    Image img(2, 2);
    img.at(0, 0) = BLACK, img.at(1, 0) = WHITE; /* top:    0 1 */
    img.at(0, 1) = WHITE, img.at(1, 1) = BLACK; /* bottom: 1 0 */
    Bytes win = hex("42 4D 46 00 00 00 00 00 00 00 3E 00 00 00"
                    "28 00 00 00 02 00 00 00 02 00 00 00 01 00 01 00");
    // The 30 bytes given so far end after the bit count; the other 24 of the info header are
    // expected to be zero.
    win.resize(54, 0);
    const Bytes winTail = hex("00 00 00 00 FF FF FF 00  80 00 00 00 40 00 00 00");
    win.insert(win.end(), winTail.begin(), winTail.end());
    EXPECT_EQ(bytesDiff(encode(img, BMP_CLASS_WINDOWS, 1, 255, {BLACK, WHITE}), win), "");

    const Bytes os2 = hex("42 4D 28 00 00 00 00 00 00 00 20 00 00 00"
                          "0C 00 00 00 02 00 02 00 01 00 01 00"
                          "00 00 00 FF FF FF  80 00 00 00 40 00 00 00");
    EXPECT_EQ(bytesDiff(encode(img, BMP_CLASS_OS2, 1, 255, {BLACK, WHITE}), os2), "");
}

/* ---- colour map -------------------------------------------------------- */

TEST(ColourMap, PaletteThenBlackUpTo2PowBpp) {
    // Red differs from entry to entry and green and blue are fixed at unlike values, so a wrong
    // entry order or a swapped channel both show.
    Palette pal{};
    for (int i = 0; i < 256; ++i)
        pal.red[i] = (unsigned char)(i + 1), pal.green[i] = 7, pal.blue[i] = 9;
    struct Case {
        BmpClass cls;
        uint32_t bpp;
        int32_t count;
        int32_t len;
    } cases[] = {
        {BMP_CLASS_WINDOWS, 8, 2, 1024}, {BMP_CLASS_OS2, 8, 2, 768},
        {BMP_CLASS_WINDOWS, 4, 16, 64},  {BMP_CLASS_WINDOWS, 1, 1, 8},
        {BMP_CLASS_OS2, 1, 1, 6},        {BMP_CLASS_WINDOWS, 8, 17, 1024},
    };
    // The length does not depend on count: with 2 colours at 8 bits the Windows map is still 1024
    // bytes, the last 254 entries being black. Within an entry the order is blue, green, red, then
    // a zero byte in the Windows class only.
    for (const Case &c : cases) {
        MemOut out;
        EXPECT_EQ(BMPwritecolormap(out.f, c.cls, c.bpp, c.count, &pal), c.len);
        const Bytes b = out.bytes();
        // Stops here on a wrong length, as the loop below indexes by the bytes really written.
        ASSERT_EQ(b.size(), (size_t)c.len);
        const size_t entry = c.cls == BMP_CLASS_OS2 ? 3 : 4;
        for (size_t i = 0; i < b.size() / entry; ++i) {
            const bool used = (int32_t)i < c.count;
            EXPECT_EQ(b[i * entry + 0], used ? 9 : 0) << i;
            EXPECT_EQ(b[i * entry + 1], used ? 7 : 0) << i;
            EXPECT_EQ(b[i * entry + 2], used ? (int)(i + 1) : 0) << i;
            if (entry == 4) {
                EXPECT_EQ(b[i * entry + 3], 0) << i;
            }
        }
    }
}

// One bit has room for 2 colours and 3 are claimed, so BMPEncode must stop. The count is passed on
// its own, so the hash need not hold that many. errorOf catches the exception, which leaves the
// hash to be freed here.
TEST(ColourMap, TooManyColoursFailsTheFirstCheck) {
    Image img(1, 1);
    Palette pal{};
    std::vector<ColorHistEntry> hist{{BLACK, 1}};
    ColorHash hash = ppm_colorhisttocolorhash(hist.data(), 1);
    MemOut out;
    EXPECT_EQ(errorOf([&] {
                  BMPEncode(out.f, BMP_CLASS_WINDOWS, 1, 1, 1, 1, img.pixels(), 255, 3, hash, &pal);
              }),
              "BMPEncode 1: internal error!");
    ppm_freecolorhash(hash);
}

/* ---- rows -------------------------------------------------------------- */

/* One row of the given indices at bpp, each index its own colour. */
Bytes
indexRow(const std::vector<uint32_t> &indices, uint16_t bpp) {
    // Colour i is the pixel with red i and sits at position i of the histogram, so the hash turns
    // each pixel back into the index it was made from. All 256 are present at every depth; the
    // caller must keep its indices below 2^bpp.
    std::vector<ColorHistEntry> hist;
    for (uint32_t i = 0; i < 256; ++i)
        hist.push_back({Pixel{i, 0, 0}, 1});
    ColorHash hash = ppm_colorhisttocolorhash(hist.data(), 256);
    std::vector<Pixel> row;
    for (uint32_t i : indices)
        row.push_back(Pixel{i, 0, 0});
    MemOut out;
    const int32_t n = BMPwriterow(out.f, row.data(), (int32_t)row.size(), bpp, 1, hash, 255);
    ppm_freecolorhash(hash);
    Bytes b = out.bytes();
    // The returned count has to match what reached the stream, padding included; the tests that
    // use this helper get that check with each row.
    EXPECT_EQ((size_t)n, b.size());
    return b;
}

TEST(Rows, IndexPackingAndPadding) {
    // The first pixel goes into the high bits: 5 and 10 make 5A. At 1 bit the first and eighth
    // pixels give 80 + 01 = 81. Five 8-bit indices take 5 bytes and are padded to 8.
    EXPECT_EQ(bytesDiff(indexRow({5, 10, 3, 12}, 4), hex("5A 3C 00 00")), "");
    EXPECT_EQ(bytesDiff(indexRow({1, 0, 0, 0, 0, 0, 0, 1}, 1), hex("81 00 00 00")), "");
    EXPECT_EQ(bytesDiff(indexRow({1}, 1), hex("80 00 00 00")), "");
    EXPECT_EQ(bytesDiff(indexRow({1, 2, 3, 4, 5}, 4), hex("12 34 50 00")), "");
    EXPECT_EQ(bytesDiff(indexRow({1, 2, 3, 4, 5, 6, 7, 8}, 4), hex("12 34 56 78")), "");
    EXPECT_EQ(bytesDiff(indexRow({200, 1, 2, 3, 4}, 8), hex("C8 01 02 03 04 00 00 00")), "");
    std::vector<uint32_t> w33(33, 0);
    // Pixel 33 is the top bit of the fifth byte, so the row needs a second word and both words
    // begin with 80.
    w33[0] = w33[32] = 1;
    EXPECT_EQ(bytesDiff(indexRow(w33, 1), hex("80 00 00 00 80 00 00 00")), "");
    EXPECT_TRUE(indexRow({}, 8).empty()) << "width 0: no bytes at all";
    /* any other depth takes the general path of the same writer */
    EXPECT_EQ(bytesDiff(indexRow({1, 2, 3}, 2), hex("6C 00 00 00")), "");
}

// The pattern steps by 7, so neighbours differ and a byte lost or doubled where a buffer ends
// shifts what follows. 40000 is a multiple of 4, so the row has no padding and its length equals
// the pixel count.
TEST(Rows, WideRowsCrossTheBitWritersBuffer) {
    std::vector<uint32_t> idx(40000);
    for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = (uint32_t)(i * 7 % 256);
    const Bytes b = indexRow(idx, 8);
    ASSERT_EQ(b.size(), 40000u);
    for (size_t i = 0; i < idx.size(); ++i)
        ASSERT_EQ(b[i], idx[i]) << i;
}

// The result is s * 255 / maxval with the fraction dropped. For 32768 of 65535, and for 50 of 100,
// the quotient is 127.5 and gives 127; 256 of 65535 is just below 1 and gives 0.
TEST(Rows, TruecolourScalingFollowsTheTruncatedRule) {
    struct Case {
        uint32_t maxval;
        uint32_t s;
        int want;
    } cases[] = {
        {15, 1, 17},         {15, 7, 119}, {15, 15, 255}, {65535, 256, 0}, {65535, 32768, 127},
        {65535, 65535, 255}, {1, 1, 255},  {1, 0, 0},     {100, 50, 127},  {255, 200, 200},
    };
    for (const Case &c : cases) {
        // The sample under test is the red one, with green 0 and blue at maxval, so the row must
        // read 255, 0, the wanted value, and one byte of padding to make 4.
        const Pixel px{c.s, 0, c.maxval};
        MemOut out;
        EXPECT_EQ(BMPwriterow(out.f, &px, 1, 24, 0, nullptr, c.maxval), 4);
        EXPECT_EQ(bytesDiff(out.bytes(), Bytes{255, 0, (unsigned char)c.want, 0}), "")
            << "maxval " << c.maxval << ", sample " << c.s;
    }
}

TEST(Rows, FastScalingEqualsTheDivisionForEveryMaxval) {
    /* The row writer avoids a division per sample; it must agree with
     * s * 255 / maxval everywhere.  All samples at every 97th maxval and
     * at the extremes. */
    std::vector<uint32_t> maxvals;
    // The sparse steps cover small and middle maxvals; the second loop takes every one from 65400
    // to 65535, where the products are largest.
    for (uint32_t m = 1; m <= 65535; m += 97)
        maxvals.push_back(m);
    for (uint32_t m = 65400; m <= 65535; ++m)
        maxvals.push_back(m);
    for (uint32_t m : maxvals) {
        std::vector<Pixel> row;
        // Samples run over the full range 0..m, so pixel s of the row holds sample s.
        for (uint32_t s = 0; s <= m; ++s)
            row.push_back(Pixel{s, s, s});
        MemOut out;
        BMPwriterow(out.f, row.data(), (int32_t)row.size(), 24, 0, nullptr, m);
        const Bytes b = out.bytes();
        // Pixels lie 3 bytes apart with padding only at the end of the row, so b[3 * s] is the
        // blue byte of sample s. FAIL leaves the test at the first mismatch, which spares
        // thousands of repeated messages.
        for (uint32_t s = 0; s <= m; ++s)
            if (b[3 * s] != BMPscalesample(s, m))
                FAIL() << "maxval " << m << ", sample " << s << ": have " << (int)b[3 * s]
                       << ", want " << (int)BMPscalesample(s, m);
    }
}

// Depth 32 must be refused before the pixels or the hash are looked at, since both are null here.
TEST(Raster, BadDepthAndEmptyImages) {
    MemOut out;
    EXPECT_EQ(errorOf([&] { BMPwriteraster(out.f, 1, 1, 0, 32, nullptr, nullptr, 255); }),
              "cannot handle cBitCount: 32");
    EXPECT_TRUE(out.bytes().empty());

    /* width 0 and height 0: headers and colour map only */
    for (auto [cols, rows] : {std::pair{0, 3}, std::pair{4, 0}}) {
        // Width 0 still has three row pointers, while height 0 makes pixels() return null; the
        // encoder has to cope with both. The size is 54 bytes of headers and 8 of map, though only
        // one colour is given.
        Image img(cols, rows);
        const Bytes b = encode(img, BMP_CLASS_WINDOWS, 1, 255, {BLACK});
        EXPECT_EQ(b.size(), 62u) << cols << " x " << rows;
    }
}

TEST(Limits, RefusedBeforeAnyOutput) {
    struct Case {
        BmpClass cls;
        int bpp;
        int32_t cols, rows;
        const char *why;
    } cases[] = {
        {BMP_CLASS_OS2, 24, 65535, 65535, "file"}, /* over 2^31 bytes */
        {BMP_CLASS_OS2, 1, 65535, 65535, nullptr},
        {BMP_CLASS_OS2, 1, 65536, 1, "os2"},
        {BMP_CLASS_OS2, 1, 1, 65536, "os2"},
        {BMP_CLASS_WINDOWS, 1, 65536, 1, nullptr},
        /* the rounded row length, not only the product, must fit 32 bits */
        {BMP_CLASS_WINDOWS, 24, 178956969, 1, nullptr},
        {BMP_CLASS_WINDOWS, 24, 178956970, 1, "row"},
        {BMP_CLASS_WINDOWS, 24, 178956971, 1, "row"},
        {BMP_CLASS_WINDOWS, 8, 536870908, 1, nullptr},
        {BMP_CLASS_WINDOWS, 8, 536870909, 1, "row"},
        {BMP_CLASS_WINDOWS, 8, 536870911, 1, "row"},
        {BMP_CLASS_WINDOWS, 4, 1073741816, 1, nullptr},
        {BMP_CLASS_WINDOWS, 4, 1073741817, 1, "row"},
        {BMP_CLASS_WINDOWS, 4, 1073741823, 1, "row"},
        {BMP_CLASS_WINDOWS, 1, 2147483647, 1, nullptr}, /* 2^28 bytes */
        {BMP_CLASS_WINDOWS, 24, 800000000, 1, "row"},
        {BMP_CLASS_WINDOWS, 8, 46000, 46000, nullptr},
        {BMP_CLASS_WINDOWS, 8, 50000, 50000, "file"},
    };
    for (const Case &c : cases) {
        const std::string err = errorOf([&] { BMPchecklimits(c.cls, c.bpp, c.cols, c.rows); });
        // why selects a phrase found in just one of the messages, so the case checks which limit
        // was hit and not merely that one was; null stands for no error.
        const std::string want = !c.why                        ? "(no error)"
                                 : std::string(c.why) == "os2" ? "OS/2 header class holds"
                                 : std::string(c.why) == "row" ? "a BMP row can have"
                                                               : "bytes a BMP file can have";
        EXPECT_NE(err.find(want), std::string::npos)
            << c.cols << " x " << c.rows << " at " << c.bpp << ": " << err;
    }
    EXPECT_EQ(errorOf([] { BMPchecklimits(BMP_CLASS_OS2, 8, 70000, 2); }),
              "the image is 70000 x 2 pixels, but the OS/2 header class holds width "
              "and height only up to 65535; use --windows");
    // The figure is the rounded one: 178956970 * 24 is 4294967280, and the next multiple of 32 is
    // 4294967296.
    EXPECT_EQ(errorOf([] { BMPchecklimits(BMP_CLASS_WINDOWS, 24, 178956970, 1); }),
              "the image is 178956970 x 1 pixels: a row of a 24-bit BMP of it would "
              "take 4294967296 bits, more than the 4294967264 a BMP row can have (its "
              "length is counted in 32 bits)");
    // 50000 * 50000 bytes of pixels, no padding as 50000 divides by 4, plus the 1078 bytes before
    // them.
    EXPECT_EQ(errorOf([] { BMPchecklimits(BMP_CLASS_WINDOWS, 8, 50000, 50000); }),
              "the image is 50000 x 50000 pixels: a 8-bit BMP of it would take "
              "2500001078 bytes, more than the 2147483647 bytes a BMP file can have");
}

} // namespace
