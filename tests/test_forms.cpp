/* The forms beside the plain one: 16-bit RGB565, 32-bit with alpha, and
 * run-length encoded colour maps; golden headers, and a table of images
 * read back by the tests' own decoder. */
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include <set>

#include "bmp/bmp.h"
#include "bmpdecode.h"
#include "imagelib/pm.h"
#include "support.h"

namespace {

/* The image's colours as the driver would hand them over: a hash and a
 * palette in order of first appearance (the order is the caller's). */
struct Mapped {
    std::vector<Pixel> colours;
    Palette pal{};
    ColorHash hash = nullptr;
    Mapped(const Image &img, uint32_t maxval) {
        std::vector<ColorHistEntry> hist;
        std::set<uint64_t> seen;
        for (const Pixel &p : img.data)
            if (seen.insert(ppm_colorkey(&p)).second) {
                colours.push_back(p);
                hist.push_back({p, 1});
            }
        if (colours.size() > 256)
            return; /* truecolour: no hash */
        for (size_t i = 0; i < colours.size(); ++i) {
            pal.red[i] = BMPscalesample(colours[i].r, maxval);
            pal.green[i] = BMPscalesample(colours[i].g, maxval);
            pal.blue[i] = BMPscalesample(colours[i].b, maxval);
        }
        hash = ppm_colorhisttocolorhash(hist.data(), (int32_t)hist.size());
    }
    ~Mapped() { ppm_freecolorhash(hash); }
};

/* The whole file of a form, through BMPEncode as the driver calls it. */
Bytes
encodeForm(Image &img, BmpForm form, uint32_t bpp, uint32_t maxval,
           const std::vector<uint16_t> *alpha = nullptr, int32_t pelsPerMeter = 0) {
    BmpFile f = BMPplainfile(BMP_CLASS_WINDOWS, bpp, img.cols, img.rows);
    f.form = form;
    f.pelsPerMeter = pelsPerMeter;
    const bool mapped = form == BMP_FORM_RLE || (form == BMP_FORM_PLAIN && bpp <= 8);
    Image none(0, 0);
    Mapped m(mapped ? img : none, maxval);
    if (form == BMP_FORM_RLE)
        f.rleLen = BMPlenrle(img.cols, img.rows, bpp, img.pixels(), m.hash);
    /* the alpha form's pixels carry their alpha as the reader keeps it */
    Image withAlpha(img.cols, img.rows);
    withAlpha.data = img.data;
    if (alpha && form == BMP_FORM_ALPHA)
        for (size_t i = 0; i < withAlpha.data.size(); ++i)
            withAlpha.data[i].r |= (uint32_t)(*alpha)[i] << PPM_ALPHASHIFT;
    MemOut out;
    BMPEncode(out.f, &f, mapped ? 1 : 0, withAlpha.pixels(), maxval, (int32_t)m.colours.size(),
              m.hash, &m.pal, alpha && form == BMP_FORM_ALPHA ? 1 : 0);
    return out.bytes();
}

uint32_t
rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r << 24 | g << 16 | b << 8 | a;
}

/* What a reader that repeats a code's bits gets back of the code nearest
 * to s: computed in floating point, apart from the encoder's integers. */
uint32_t
nearestWidened(uint32_t s, uint32_t maxval, int bits) {
    const uint32_t top = (1u << bits) - 1;
    const uint32_t code = (uint32_t)floor((double)s * top / maxval + 0.5);
    return bits == 5 ? (code << 3 | code >> 2) : (code << 2 | code >> 4);
}

/* A 6 x 5 asymmetric glyph, red on blue, with a green and a grey pixel, so
 * that a flip, a swap of red and blue or a padding slip shows. */
Image
glyph(uint32_t maxval) {
    Image img(6, 5);
    for (Pixel &p : img.data)
        p = Pixel{0, 0, maxval};
    for (int y = 0; y < 5; ++y)
        img.at(1, y) = Pixel{maxval, 0, 0};
    img.at(2, 0) = img.at(3, 0) = Pixel{maxval, 0, 0};
    img.at(2, 2) = Pixel{maxval, 0, 0};
    img.at(5, 4) = Pixel{0, maxval, 0};
    img.at(4, 1) = Pixel{maxval / 2, maxval / 2, maxval / 2};
    return img;
}

/* Noise over `colours` colours, the same for the same arguments. */
Image
noise(int32_t cols, int32_t rows, uint32_t colours, uint32_t maxval, uint32_t seed) {
    Image img(cols, rows);
    uint32_t k = seed;
    for (Pixel &p : img.data) {
        k = k * 1103515245u + 12345u;
        const uint32_t c = (k >> 16) % colours;
        p = Pixel{c * 7 % (maxval + 1), c * 13 % (maxval + 1), c % (maxval + 1)};
    }
    return img;
}

/* ---- golden headers ---------------------------------------------------- */

TEST(FormGolden, SizeImageIsTheRowsBytesWhereAsked) {
    /* biSizeImage (offset 34): 0 in a BI_RGB file unless asked for, then
     * the rows' bytes with their padding; the other fields unchanged */
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        Image img = noise(3, 2, bpp == 1 ? 2 : 16, 255, 7);
        BmpFile f = BMPplainfile(BMP_CLASS_WINDOWS, bpp, img.cols, img.rows);
        Mapped m(img, 255);
        MemOut plain, filled;
        BMPEncode(plain.f, &f, bpp <= 8 ? 1 : 0, img.pixels(), 255, (int32_t)m.colours.size(),
                  m.hash, &m.pal, 0);
        f.sizeImage = 1;
        BMPEncode(filled.f, &f, bpp <= 8 ? 1 : 0, img.pixels(), 255, (int32_t)m.colours.size(),
                  m.hash, &m.pal, 0);
        Bytes a = plain.bytes(), b = filled.bytes();
        const uint32_t want = 2 * (uint32_t)BMPlenline(bpp, 3);
        EXPECT_EQ(b[34] | b[35] << 8 | b[36] << 16 | b[37] << 24, (int)want) << bpp;
        EXPECT_EQ(a[34] | a[35] | a[36] | a[37], 0) << bpp;
        b[34] = b[35] = b[36] = b[37] = 0;
        EXPECT_EQ(bytesDiff(a, b), "") << bpp << ": nothing else changes";
        EXPECT_EQ(decodeBmp(filled.bytes()).error, "") << bpp;
    }
}

TEST(FormGolden, EveryInfoHeaderOfEveryForm) {
    /* pixel data offset, biCompression and the masks (inside a V4/V5
     * header, after a 40-byte one) of each form in each header */
    const uint32_t none[4] = {0, 0, 0, 0}, m565[4] = {0xF800, 0x07E0, 0x001F, 0},
                   m555[4] = {0x7C00, 0x03E0, 0x001F, 0},
                   m32[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const struct {
        BmpForm form;
        uint32_t bpp;
        BmpHeader header;
        uint32_t off, compression;
        const uint32_t *masks;
    } cases[] = {
        {BMP_FORM_PLAIN, 8, BMP_HEADER_INFO, 54 + 1024, 0, none},
        {BMP_FORM_PLAIN, 8, BMP_HEADER_V4, 122 + 1024, 0, none},
        {BMP_FORM_PLAIN, 24, BMP_HEADER_V5, 138, 0, none},
        {BMP_FORM_RGB565, 16, BMP_HEADER_INFO, 66, 3, m565},
        {BMP_FORM_RGB565, 16, BMP_HEADER_V4, 122, 3, m565},
        {BMP_FORM_RGB565, 16, BMP_HEADER_V5, 138, 3, m565},
        {BMP_FORM_RGB555, 16, BMP_HEADER_INFO, 54, 0, none},
        {BMP_FORM_RGB555, 16, BMP_HEADER_V4, 122, 3, m555},
        {BMP_FORM_ALPHA, 32, BMP_HEADER_INFO, 54, 0, none},
        {BMP_FORM_ALPHA, 32, BMP_HEADER_V4, 122, 3, m32},
        {BMP_FORM_ALPHA, 32, BMP_HEADER_DEFAULT, 138, 3, m32},
        {BMP_FORM_RLE, 8, BMP_HEADER_V4, 122 + 1024, 1, none},
    };
    Image img = glyph(255);
    for (const auto &c : cases) {
        Mapped m(c.form == BMP_FORM_RLE || c.bpp <= 8 ? img : Image(0, 0), 255);
        BmpFile f = BMPformfile(BMP_CLASS_WINDOWS, c.form, c.bpp, img.cols, img.rows);
        f.header = c.header;
        if (c.form == BMP_FORM_RLE)
            f.rleLen = BMPlenrle(img.cols, img.rows, 8, img.pixels(), m.hash);
        MemOut out;
        BMPEncode(out.f, &f, c.form == BMP_FORM_RLE || c.bpp <= 8 ? 1 : 0, img.pixels(), 255,
                  (int32_t)m.colours.size(), m.hash, &m.pal, 0);
        const Bytes b = out.bytes();
        auto le32 = [&](size_t at) {
            return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                   (uint32_t)b[at + 3] << 24;
        };
        const uint32_t len = c.header ? (uint32_t)c.header : 124;
        EXPECT_EQ(le32(14), len) << c.form << " " << c.header;
        EXPECT_EQ(le32(10), c.off) << c.form << " " << c.header;
        EXPECT_EQ(le32(30), c.compression) << c.form << " " << c.header;
        /* the masks at 54, inside a V4/V5 header or right after a 40-byte
         * one (three there, and only for BI_BITFIELDS) */
        const size_t count = len >= 108 ? 4 : c.compression == 3 ? 3 : 0;
        for (size_t k = 0; k < count; ++k)
            EXPECT_EQ(le32(54 + 4 * k), c.masks[k]) << c.form << " mask " << k;
        if (len >= 108) {
            EXPECT_EQ(le32(70), 0x73524742u) << "sRGB";
        }
        if (len == 124) {
            EXPECT_EQ(le32(122), 4u) << "LCS_GM_IMAGES";
        }
        const DecodedBmp d = decodeBmp(b);
        ASSERT_EQ(d.error, "") << c.form << " " << c.header;
        for (size_t i = 0; i < d.rgba.size(); ++i)
            ASSERT_EQ(d.rgba[i] >> 8 & 0xF8F8F8u,
                      rgba(img.data[i].r, img.data[i].g, img.data[i].b) >> 8 & 0xF8F8F8u)
                << c.form << " " << c.header << ", pixel " << i;
    }
}

TEST(FormGolden, Rgb565OnePixel) {
    Image img(1, 1);
    img.at(0, 0) = Pixel{255, 128, 0};
    /* 255 -> 31, 128 -> 32 (128 * 63 / 255 = 31.6), 0 -> 0: F800 | 0400 */
    const Bytes want = hex("42 4D 46 00 00 00 00 00 00 00 42 00 00 00"
                           "28 00 00 00 01 00 00 00 01 00 00 00 01 00 10 00"
                           "03 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00"
                           "00 00 00 00 00 00 00 00"
                           "00 F8 00 00 E0 07 00 00 1F 00 00 00"
                           "00 FC 00 00");
    EXPECT_EQ(bytesDiff(encodeForm(img, BMP_FORM_RGB565, 16, 255), want), "");
}

TEST(FormGolden, AlphaOnePixelInAV5Header) {
    Image img(1, 1);
    img.at(0, 0) = Pixel{1, 2, 3};
    const std::vector<uint16_t> alpha{128};
    const Bytes want = hex("42 4D 8E 00 00 00 00 00 00 00 8A 00 00 00"
                           "7C 00 00 00 01 00 00 00 01 00 00 00 01 00 20 00"
                           "03 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00"
                           "00 00 00 00 00 00 00 00"
                           "00 00 FF 00 00 FF 00 00 FF 00 00 00 00 00 00 FF"
                           "42 47 52 73" +
                           std::string(96, '0') +
                           "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                           "03 02 01 80");
    EXPECT_EQ(bytesDiff(encodeForm(img, BMP_FORM_ALPHA, 32, 255, &alpha), want), "");
}

TEST(FormGolden, Rle8ThreeColours) {
    /* top row: red red red green; bottom row: blue red green green */
    Image img(4, 2);
    img.at(0, 0) = img.at(1, 0) = img.at(2, 0) = Pixel{255, 0, 0};
    img.at(3, 0) = Pixel{0, 255, 0};
    img.at(0, 1) = Pixel{0, 0, 255};
    img.at(1, 1) = Pixel{255, 0, 0};
    img.at(2, 1) = img.at(3, 1) = Pixel{0, 255, 0};
    /* indices by first appearance: red 0, green 1, blue 2 */
    const Bytes codes = hex("00 04 02 00 01 01  00 00" /* bottom row, absolute */
                            "03 00 01 01  00 01");     /* top row, runs, end of bitmap */
    const Bytes file = encodeForm(img, BMP_FORM_RLE, 8, 255);
    const size_t off = 14 + 40 + 1024;
    ASSERT_EQ(file.size(), off + codes.size());
    EXPECT_EQ(bytesDiff(Bytes(file.begin() + (long)off, file.end()), codes), "");
    EXPECT_EQ(
        bytesDiff(Bytes(file.begin() + 30, file.begin() + 38), hex("01 00 00 00 0E 00 00 00")), "")
        << "BI_RLE8 and the codes' size";
    /* the same at 4 bits: runs pack two nibbles, BI_RLE4 */
    const Bytes file4 = encodeForm(img, BMP_FORM_RLE, 4, 255);
    EXPECT_EQ(bytesDiff(Bytes(file4.begin() + 14 + 40 + 64, file4.end()),
                        hex("00 04 20 11  00 00  00 04 00 01  00 01")),
              "");
    EXPECT_EQ(file4[30], 2) << "BI_RLE4";
}

/* ---- every form read back --------------------------------------------- */

TEST(Forms, ReadBackPixelByPixel) {
    struct Case {
        const char *what;
        Image img;
        uint32_t maxval;
    };
    std::vector<Case> cases;
    for (uint32_t m : {1u, 15u, 255u, 65535u})
        cases.push_back({"glyph", glyph(m), m});
    for (int32_t w : {1, 2, 3, 5, 7, 33})
        cases.push_back({"noise of 16", noise(w, 3, 16, 255, (uint32_t)w), 255});
    cases.push_back({"noise of 256", noise(301, 4, 256, 255, 7), 255});
    cases.push_back({"noise of 12, 16-bit", noise(37, 5, 12, 65535, 3), 65535});
    Image flat(1000, 2);
    for (Pixel &p : flat.data)
        p = Pixel{10, 20, 30};
    cases.push_back({"one long run a row", flat, 255});

    for (Case &c : cases) {
        const std::string what = std::string(c.what) + " " + std::to_string(c.img.cols) + "x" +
                                 std::to_string(c.img.rows) + " maxval " + std::to_string(c.maxval);
        Mapped m(c.img, c.maxval);
        std::vector<uint16_t> alpha(c.img.data.size());
        for (size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = (uint16_t)(i * 37 % (c.maxval + 1));
        struct Form {
            BmpForm form;
            uint32_t bpp;
        };
        std::vector<Form> forms = {
            {BMP_FORM_RGB565, 16}, {BMP_FORM_RGB555, 16}, {BMP_FORM_ALPHA, 32}, {BMP_FORM_RLE, 8}};
        if (m.colours.size() <= 16)
            forms.push_back({BMP_FORM_RLE, 4});
        for (const Form &f : forms) {
            const DecodedBmp d = decodeBmp(encodeForm(c.img, f.form, f.bpp, c.maxval, &alpha));
            ASSERT_EQ(d.error, "") << what << " at " << f.bpp;
            ASSERT_EQ(d.rgba.size(), c.img.data.size()) << what;
            for (size_t i = 0; i < d.rgba.size(); ++i) {
                const Pixel &p = c.img.data[i];
                uint32_t want;
                if (f.form == BMP_FORM_RGB565 || f.form == BMP_FORM_RGB555)
                    want = rgba(nearestWidened(p.r, c.maxval, 5),
                                nearestWidened(p.g, c.maxval, f.form == BMP_FORM_RGB565 ? 6 : 5),
                                nearestWidened(p.b, c.maxval, 5));
                else
                    want =
                        rgba(BMPscalesample(p.r, c.maxval), BMPscalesample(p.g, c.maxval),
                             BMPscalesample(p.b, c.maxval),
                             f.form == BMP_FORM_ALPHA ? BMPscalesample(alpha[i], c.maxval) : 255);
                ASSERT_EQ(d.rgba[i], want) << what << " at " << f.bpp << ", pixel " << i;
            }
        }
    }
}

TEST(Forms, ThePlainFileIsTheFixedCall) {
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        Image img = bpp == 1 ? noise(9, 4, 2, 255, 1) : noise(9, 4, 16, 255, 1);
        Mapped m(img, 255);
        MemOut a;
        BMPEncode(a.f, BMP_CLASS_WINDOWS, bpp <= 8 ? 1 : 0, (int)bpp, img.cols, img.rows,
                  img.pixels(), 255, (int32_t)m.colours.size(), m.hash, &m.pal);
        EXPECT_EQ(bytesDiff(encodeForm(img, BMP_FORM_PLAIN, bpp, 255), a.bytes()), "") << bpp;
    }
}

/* ---- RGB565 rounding and alpha scaling --------------------------------- */

TEST(Rgb565, EachSampleToItsNearestCode) {
    /* Every sample of every maxval to 300, then of every 997th: each goes
     * to the 5- or 6-bit code nearest to it, as floating point finds it. */
    for (uint32_t maxval = 1; maxval <= 65535; maxval += maxval < 300 ? 1 : 997) {
        Image img((int32_t)maxval + 1, 1);
        for (uint32_t s = 0; s <= maxval; ++s)
            img.at((int32_t)s, 0) = Pixel{s, s, maxval - s};
        const DecodedBmp d = decodeBmp(encodeForm(img, BMP_FORM_RGB565, 16, maxval));
        ASSERT_EQ(d.error, "") << maxval;
        for (uint32_t s = 0; s <= maxval; ++s) {
            const uint32_t v = d.rgba[s];
            ASSERT_EQ(v >> 24, nearestWidened(s, maxval, 5)) << maxval << " red " << s;
            ASSERT_EQ(v >> 16 & 255, nearestWidened(s, maxval, 6)) << maxval << " green " << s;
            ASSERT_EQ(v >> 8 & 255, nearestWidened(maxval - s, maxval, 5)) << maxval;
        }
    }
    /* both ends of each channel at 8 bits, as bytes */
    const struct {
        Pixel p;
        const char *word;
    } ends[] = {
        {{0, 0, 0}, "00 00"}, {{255, 255, 255}, "FF FF"}, {{4, 0, 0}, "00 00"},
        {{5, 0, 0}, "00 08"}, {{250, 0, 0}, "00 F0"},     {{251, 0, 0}, "00 F8"},
        {{0, 2, 0}, "00 00"}, {{0, 3, 0}, "20 00"},       {{0, 253, 0}, "E0 07"},
        {{0, 0, 4}, "00 00"}, {{0, 0, 5}, "01 00"},       {{0, 0, 251}, "1F 00"},
    };
    for (const auto &e : ends) {
        Image img(1, 1);
        img.at(0, 0) = e.p;
        const Bytes b = encodeForm(img, BMP_FORM_RGB565, 16, 255);
        EXPECT_EQ(bytesDiff(Bytes(b.begin() + 66, b.begin() + 68), hex(e.word)), "")
            << e.p.r << " " << e.p.g << " " << e.p.b;
    }
}

TEST(Rgb555, EachSampleToItsNearestCodeAndTheTopBitZero) {
    /* the maxvals 1, 15, 255 and 65535 at every sample (65535 at every
     * 257th): each channel to its nearest 5-bit code */
    for (uint32_t maxval : {1u, 15u, 255u, 65535u}) {
        const uint32_t step = maxval == 65535 ? 257 : 1;
        Image img((int32_t)(maxval / step) + 1, 1);
        for (uint32_t k = 0; k * step <= maxval; ++k)
            img.at((int32_t)k, 0) = Pixel{k * step, maxval - k * step, k * step};
        const Bytes file = encodeForm(img, BMP_FORM_RGB555, 16, maxval);
        const DecodedBmp d = decodeBmp(file);
        ASSERT_EQ(d.error, "") << maxval;
        EXPECT_EQ(d.compression, 0u) << "BI_RGB";
        EXPECT_EQ(file[10], 54) << "no masks";
        for (uint32_t k = 0; k * step <= maxval; ++k) {
            const uint32_t s = k * step, v = d.rgba[k];
            ASSERT_EQ(v >> 24, nearestWidened(s, maxval, 5)) << maxval << " red " << s;
            ASSERT_EQ(v >> 16 & 255, nearestWidened(maxval - s, maxval, 5)) << maxval;
            ASSERT_EQ(v >> 8 & 255, nearestWidened(s, maxval, 5)) << maxval << " blue " << s;
            ASSERT_EQ(file[54 + 2 * k + 1] & 0x80, 0) << "the top bit";
        }
    }
    /* both ends of each channel at 8 bits, as bytes: 0RRRRRGG GGGBBBBB */
    const struct {
        Pixel p;
        const char *word;
    } ends[] = {
        {{0, 0, 0}, "00 00"},   {{255, 255, 255}, "FF 7F"}, {{4, 0, 0}, "00 00"},
        {{5, 0, 0}, "00 04"},   {{251, 0, 0}, "00 7C"},     {{0, 5, 0}, "20 00"},
        {{0, 251, 0}, "E0 03"}, {{0, 0, 4}, "00 00"},       {{0, 0, 251}, "1F 00"},
    };
    for (const auto &e : ends) {
        Image img(1, 1);
        img.at(0, 0) = e.p;
        const Bytes b = encodeForm(img, BMP_FORM_RGB555, 16, 255);
        EXPECT_EQ(bytesDiff(Bytes(b.begin() + 54, b.begin() + 56), hex(e.word)), "")
            << e.p.r << " " << e.p.g << " " << e.p.b;
    }
}

TEST(Alpha, ScaledAsSamplesAre) {
    const struct {
        uint32_t maxval;
        uint16_t a;
        int want;
    } cases[] = {{255, 0, 0},         {255, 1, 1},         {255, 254, 254}, {255, 255, 255},
                 {65535, 65535, 255}, {65535, 32768, 127}, {65535, 257, 1}, {65535, 256, 0},
                 {1, 1, 255},         {15, 7, 119}};
    for (const auto &c : cases) {
        Image img(1, 1);
        img.at(0, 0) = Pixel{c.maxval, 0, 0};
        const std::vector<uint16_t> alpha{c.a};
        const Bytes b = encodeForm(img, BMP_FORM_ALPHA, 32, c.maxval, &alpha);
        ASSERT_EQ(b.size(), 142u);
        EXPECT_EQ(b[141], c.want) << c.maxval << " " << c.a;
        EXPECT_EQ(b[140], 255) << "red";
    }
    /* no alpha samples: opaque */
    Image img(2, 1);
    const Bytes b = encodeForm(img, BMP_FORM_ALPHA, 32, 255);
    EXPECT_EQ(b[141], 255);
    EXPECT_EQ(b[145], 255);
}

TEST(Alpha, PremultipliedEachColourByteTimesTheAlphaByte) {
    /* the colours scaled to 8 bits first, then (c a + 127) / 255; alpha as
     * it is; at 16 bits the scaling of both comes first */
    const struct {
        uint32_t maxval;
        uint32_t r, g, b;
        uint16_t a;
        int want[4]; /* blue, green, red, alpha */
    } cases[] = {
        {255, 255, 128, 1, 0, {0, 0, 0, 0}},
        {255, 255, 128, 1, 1, {0, 1, 1, 1}},
        {255, 255, 128, 1, 127, {0, 64, 127, 127}},
        {255, 255, 128, 1, 128, {1, 64, 128, 128}},
        {255, 255, 128, 1, 254, {1, 127, 254, 254}},
        {255, 255, 128, 1, 255, {1, 128, 255, 255}},
        /* 65535 to 255, 32768 to 127, 257 to 1; alpha 32768 to 127 */
        {65535, 65535, 32768, 257, 32768, {0, 63, 127, 127}},
    };
    for (const auto &c : cases) {
        Image img(1, 1);
        img.at(0, 0) = Pixel{c.r | (uint32_t)c.a << PPM_ALPHASHIFT, c.g, c.b};
        BmpFile f = BMPformfile(BMP_CLASS_WINDOWS, BMP_FORM_ALPHA, 32, 1, 1);
        f.premultiply = 1;
        MemOut out;
        Palette pal{};
        BMPEncode(out.f, &f, 0, img.pixels(), c.maxval, 0, nullptr, &pal, 1);
        const Bytes b = out.bytes();
        ASSERT_EQ(b.size(), 142u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(b[138 + (size_t)k], c.want[k])
                << c.maxval << " alpha " << c.a << " byte " << k;
    }
}

/* ---- run-length codes -------------------------------------------------- */

/* The codes of one row of the given indices (each its own colour). */
Bytes
rleRows(const std::vector<std::vector<uint32_t>> &rows, uint32_t bpp) {
    Image img((int32_t)rows[0].size(), (int32_t)rows.size());
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t i = 0; i < rows[y].size(); ++i)
            img.at((int32_t)i, (int32_t)y) = Pixel{rows[y][i], 0, 0};
    std::vector<ColorHistEntry> hist;
    for (uint32_t i = 0; i < 256; ++i)
        hist.push_back({Pixel{i, 0, 0}, 1});
    ColorHash hash = ppm_colorhisttocolorhash(hist.data(), 256);
    MemOut out;
    const int32_t n = BMPwriterle(out.f, img.cols, img.rows, bpp, img.pixels(), hash);
    EXPECT_EQ((uint32_t)n, BMPlenrle(img.cols, img.rows, bpp, img.pixels(), hash))
        << "the count and the codes written";
    ppm_freecolorhash(hash);
    Bytes b = out.bytes();
    EXPECT_EQ((size_t)n, b.size());
    return b;
}

/* One row's codes and the end of the bitmap that ends it. */
Bytes
rleRow(const std::vector<uint32_t> &indices, uint32_t bpp) {
    return rleRows({indices}, bpp);
}

std::vector<uint32_t>
distinct(size_t n, uint32_t colours = 256) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back((uint32_t)(i * 7 % colours));
    return v;
}

TEST(Rle, RunsAndAbsoluteStretches) {
    std::vector<uint32_t> run300(300, 9);
    const Bytes longRun = rleRow(run300, 8);
    EXPECT_EQ(bytesDiff(longRun, hex("FF 09 2D 09 00 01")), "") << "a run past 255";
    EXPECT_EQ(bytesDiff(rleRow({5, 6, 7}, 8), hex("00 03 05 06 07 00 00 01")), "")
        << "an absolute stretch of 3, padded";
    EXPECT_EQ(bytesDiff(rleRow({5, 6}, 8), hex("01 05 01 06 00 01")), "") << "two pixels are runs";
    for (size_t n : {254u, 255u, 256u}) {
        const Bytes b = rleRow(distinct(n), 8);
        EXPECT_EQ(b[0], 0) << n;
        EXPECT_EQ(b[1], n < 255 ? n : 255) << n;
        /* 256: a stretch of 255, padded, then the last pixel as a run */
        const size_t want = n == 256 ? 2 + 255 + 1 + 2 : 2 + n + (n & 1);
        EXPECT_EQ(b.size(), want + 2) << n;
    }
    /* 4 bits: nibbles from the high one, even stretches, odd widths */
    EXPECT_EQ(bytesDiff(rleRow({1, 2, 3, 4, 5}, 4), hex("00 04 12 34 01 55 00 01")), "");
    EXPECT_EQ(bytesDiff(rleRow({3}, 4), hex("01 33 00 01")), "");
    EXPECT_EQ(bytesDiff(rleRow({1, 2, 1, 2, 1, 2, 1}, 4), hex("07 12 00 01")), "")
        << "a run alternates two colours";
}

TEST(Rle, ARowHasTheSameCodesAfterARowOfLongRuns) {
    /* After a row mostly in long runs the encoder finds the rest of a
     * long run by compares alone; the codes must be the ones the row has
     * coded first (rows go bottom first, so the flat row is the last). */
    auto pattern = [](std::initializer_list<std::pair<int, std::vector<uint32_t>>> parts,
                      size_t width) {
        std::vector<uint32_t> v;
        for (const auto &part : parts)
            for (int i = 0; i < part.first; ++i)
                v.push_back(part.second[(size_t)i % part.second.size()]);
        v.resize(width, 7);
        return v;
    };
    const size_t w = 700;
    const std::vector<std::vector<uint32_t>> rows = {
        pattern({{10, {1}}, {11, {2}}, {12, {3}}, {255, {4}}, {256, {5}}, {266, {6}}}, w),
        pattern({{267, {1, 2}}, {266, {3, 4}}, {11, {5, 6}}, {12, {1, 3}}, {5, {2}}}, w),
        pattern({{3, {1}}, {2, {2}}, {11, {3, 4}}, {13, {5, 6}}, {671, {7, 8}}}, w),
        pattern({{689, {9}}, {11, {10, 11}}}, w),
        /* at 4 bits, two colours in turn whose last repeats: it ends the
         * run, whatever number of pixels were skipped */
        pattern({{12, {1, 2}}, {5, {2}}, {14, {3, 4}}, {5, {4}}, {16, {5, 6}}, {3, {6}}}, w),
        distinct(w, 16),
    };
    const std::vector<uint32_t> flat = pattern({{300, {2}}, {400, {3}}}, w);
    for (uint32_t bpp : {4u, 8u}) {
        const Bytes flatCodes = rleRow(flat, bpp);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Bytes alone = rleRow(rows[i], bpp);
            /* the flat row's codes end with an end of line there */
            Bytes want(flatCodes.begin(), flatCodes.end() - 1);
            want.push_back(0);
            want.insert(want.end(), alone.begin(), alone.end());
            EXPECT_EQ(bytesDiff(rleRows({rows[i], flat}, bpp), want), "")
                << "row " << i << ", " << bpp << " bits";
        }
    }
}

/* The map of rows of indices: colour (i, 0, 0) is index i, for every i. */
struct IndexMap {
    Palette pal{};
    ColorHash hash;
    IndexMap() {
        std::vector<ColorHistEntry> hist;
        for (uint32_t i = 0; i < 256; ++i) {
            hist.push_back({Pixel{i, 0, 0}, 1});
            pal.red[i] = (unsigned char)i;
        }
        hash = ppm_colorhisttocolorhash(hist.data(), 256);
    }
    ~IndexMap() { ppm_freecolorhash(hash); }
};

/* Every row of `indices`' first `cols` pixels, as one image of a row, at
 * `bpp`: the count in the header and the bytes written agree (else
 * BMPEncode's self-check fails) and the codes decode to the row. */
std::string
rleRoundTrip(const std::vector<uint32_t> &indices, int32_t cols, uint32_t bpp, ColorHash hash,
             const Palette &pal) {
    std::vector<Pixel> row;
    for (int32_t x = 0; x < cols; ++x)
        row.push_back(Pixel{indices[(size_t)x], 0, 0});
    Pixel *rows[1] = {row.data()};
    BmpFile f = BMPplainfile(BMP_CLASS_WINDOWS, bpp, cols, 1);
    f.form = BMP_FORM_RLE;
    f.rleLen = BMPlenrle(cols, 1, bpp, rows, hash);
    MemOut out;
    const std::string err =
        errorOf([&] { BMPEncode(out.f, &f, 1, rows, 255, 1 << bpp, hash, &pal, 0); });
    if (err != "(no error)")
        return err;
    const Bytes file = out.bytes();
    const DecodedBmp d = decodeBmp(file);
    if (!d.error.empty())
        return d.error;
    for (int32_t x = 0; x < cols; ++x)
        if (d.index[(size_t)x] != (int)indices[(size_t)x])
            return "pixel " + std::to_string(x) + " decodes as " +
                   std::to_string(d.index[(size_t)x]);
    /* the codes of one pass into memory are the stream writer's, byte for
     * byte, and so is the file they make */
    unsigned char *codes = nullptr;
    const uint32_t n = BMPcoderle(cols, 1, bpp, rows, hash, &codes);
    const Bytes one(codes, codes + n);
    free(codes);
    const size_t off = file.size() - f.rleLen;
    if (n != f.rleLen || one != Bytes(file.begin() + (long)off, file.end()))
        return "the one-pass codes differ from the written ones";
    f.rleCodes = one.data();
    MemOut again;
    BMPEncode(again.f, &f, 1, rows, 255, 1 << bpp, hash, &pal, 0);
    if (again.bytes() != file)
        return "the file of the one-pass codes differs";
    return "";
}

TEST(Rle, EveryPeriodicRowAndNoiseAtEveryWidth) {
    /* Short periodic rows near a stretch's 252 or 255 pixels are where a
     * run is split and the count and the codes once parted.  Every pattern
     * of up to 3 colours and periods 1 to 5 (each once, its colours named
     * in the order they first appear), and noise of 2, 3 and 16 colours,
     * at every width from 1 to 600. */
    const IndexMap map;
    const ColorHash hash = map.hash;
    const Palette &pal = map.pal;
    const int32_t W = 600;
    std::vector<std::vector<uint32_t>> rows;
    std::vector<std::vector<uint32_t>> periods = {{0}};
    for (size_t p = 1; p <= 5; ++p) {
        std::vector<std::vector<uint32_t>> longer;
        for (const auto &v : periods) {
            std::vector<uint32_t> row;
            for (int32_t x = 0; x < W; ++x)
                row.push_back(v[(size_t)x % v.size()] + 1); /* index 0 stays unused */
            rows.push_back(row);
            const uint32_t named = *std::max_element(v.begin(), v.end()) + 1;
            for (uint32_t c = 0; c <= named && c < 3; ++c) {
                auto w = v;
                w.push_back(c);
                longer.push_back(w);
            }
        }
        periods = longer;
    }
    EXPECT_EQ(rows.size(), 1u + 2 + 5 + 14 + 41) << "the patterns of periods 1 to 5";
    uint32_t k = 7;
    for (uint32_t colours : {2u, 3u, 16u})
        for (int seed = 0; seed < 4; ++seed) {
            std::vector<uint32_t> row;
            for (int32_t x = 0; x < W; ++x) {
                k = k * 1103515245u + 12345u;
                row.push_back((k >> 16) % colours);
            }
            rows.push_back(row);
        }
    for (uint32_t bpp : {4u, 8u})
        for (size_t i = 0; i < rows.size(); ++i)
            for (int32_t cols = 1; cols <= W; ++cols) {
                const std::string err = rleRoundTrip(rows[i], cols, bpp, hash, pal);
                ASSERT_EQ(err, "") << bpp << " bits, width " << cols << ", row "
                                   << testing::PrintToString(std::vector<uint32_t>(
                                          rows[i].begin(), rows[i].begin() + 12));
            }
}

TEST(Rle, RowsOfRandomRunsAtManyWidths) {
    /* The one pass takes 64 pixels at a time where no decision falls among
     * them and stops at the pixel where one can: a run long enough to be
     * written as a run, a stretch that fills.  Rows of runs of random
     * lengths (mostly 1 to 6, some up to 300; at 4 bits some of two
     * colours in turn) put those pixels at every place in a word and
     * across words; the codes must be the stream writer's and decode to
     * the row, at every depth and many widths. */
    const IndexMap map;
    const ColorHash hash = map.hash;
    const Palette &pal = map.pal;
    const int32_t W = 1500;
    uint32_t k = 99;
    auto next = [&k](uint32_t n) {
        k = k * 1103515245u + 12345u;
        return (k >> 8) % n;
    };
    std::vector<std::vector<uint32_t>> rows;
    for (int seed = 0; seed < 48; ++seed) {
        const uint32_t colours = seed % 3 == 0 ? 2 : seed % 3 == 1 ? 5 : 16;
        std::vector<uint32_t> row;
        while (row.size() < (size_t)W) {
            const uint32_t kind = next(20);
            const uint32_t len = kind < 14 ? 1 + next(6) : kind < 17 ? 5 + next(20) : 1 + next(300);
            const uint32_t a = next(colours), b = next(colours);
            for (uint32_t i = 0; i < len; ++i)
                row.push_back(kind % 4 == 3 && i % 2 ? b : a);
        }
        rows.push_back(row);
    }
    /* a run too long for a word to be tried in it, then a run of 3 to 5
     * begun a pixel at a time and single pixels: a word finds that run in
     * hand with the stretch empty, where 3 pixels are already a run to
     * write, not pixels of the absolute stretch that follows */
    for (uint32_t first = 240; first < 262; ++first)
        for (uint32_t len = 3; len <= 5; ++len) {
            std::vector<uint32_t> row(first, 1);
            row.insert(row.end(), len, 9);
            for (uint32_t c = 2; row.size() < 600; c = c % 7 + 2)
                row.push_back(c);
            rows.push_back(row);
        }
    for (size_t seed = 0; seed < rows.size(); ++seed) {
        const std::vector<uint32_t> &row = rows[seed];
        for (uint32_t bpp : {4u, 8u})
            for (int32_t cols = 1; cols <= (int32_t)row.size(); cols += cols < 300 ? 1 : 37) {
                const std::string err = rleRoundTrip(row, cols, bpp, hash, pal);
                ASSERT_EQ(err, "") << bpp << " bits, width " << cols << ", seed " << seed;
            }
    }
}

TEST(Rle, SizesAgainstPlainRunsAndTheUncompressedRows) {
    /* No row costs more than maximal runs of 255 at two bytes each, what
     * ImageMagick's and GraphicsMagick's RLE8 writers give; counted here. */
    auto plainRuns = [](const std::vector<uint32_t> &v) {
        size_t bytes = 0;
        for (size_t i = 0; i < v.size();) {
            size_t j = i;
            while (j < v.size() && v[j] == v[i] && j - i < 255)
                ++j;
            bytes += 2;
            i = j;
        }
        return bytes + 2; /* end of bitmap */
    };
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t seed = 1; seed < 200; ++seed) {
        std::vector<uint32_t> v;
        uint32_t k = seed, c = 0;
        for (int i = 0; i < 97; ++i) {
            k = k * 1103515245u + 12345u;
            if ((k >> 16) % (seed % 5 + 1) == 0)
                c = (k >> 8) % 6;
            v.push_back(c);
        }
        rows.push_back(v);
    }
    for (const auto &v : rows)
        ASSERT_LE(rleRow(v, 8).size(), plainRuns(v)) << testing::PrintToString(v);

    /* noise 2000 wide: at most 2 % over the uncompressed row */
    std::vector<uint32_t> n256, n16;
    uint32_t k = 1;
    for (int i = 0; i < 2000; ++i) {
        k = k * 1103515245u + 12345u;
        n256.push_back((k >> 16) % 256);
        n16.push_back((k >> 20) % 16);
    }
    EXPECT_LE(rleRow(n256, 8).size(), 2000 * 102 / 100) << "8 bits";
    EXPECT_LE(rleRow(n16, 4).size(), 1000 * 102 / 100) << "4 bits";
    /* flat: a few bytes a row */
    EXPECT_LE(rleRow(std::vector<uint32_t>(2000, 3), 8).size(), 24u);
    EXPECT_LE(rleRow(std::vector<uint32_t>(2000, 3), 4).size(), 24u);
}

TEST(Rle, LimitsBeforeAndAfterTheCount) {
    BmpFile f = BMPplainfile(BMP_CLASS_WINDOWS, 8, 2000000000, 2);
    f.form = BMP_FORM_RLE;
    EXPECT_EQ(errorOf([&] { BMPchecklimits(&f); }), "(no error)")
        << "runs of 255 make it small enough";
    f.rows = 1100;
    EXPECT_NE(errorOf([&] {
                  BMPchecklimits(&f);
              }).find("a run-length encoded 8-bit BMP of it would take at least"),
              std::string::npos);
    f.rows = 2;
    f.rleLen = 2147483000u;
    EXPECT_NE(errorOf([&] { BMPchecklimits(&f); }).find("would take 2147484078 bytes"),
              std::string::npos);
    /* the other forms at their own depth and header */
    BmpFile a = BMPplainfile(BMP_CLASS_WINDOWS, 32, 23200, 23200);
    a.form = BMP_FORM_ALPHA;
    EXPECT_NE(errorOf([&] { BMPchecklimits(&a); }).find("a 32-bit BMP of it would take"),
              std::string::npos);
}

TEST(Resolution, BothFieldsOfEveryWindowsForm) {
    Image img = glyph(255);
    for (BmpForm form :
         {BMP_FORM_PLAIN, BMP_FORM_RGB565, BMP_FORM_RGB555, BMP_FORM_ALPHA, BMP_FORM_RLE}) {
        const uint32_t bpp = BMPformbpp(form, 8);
        const DecodedBmp d = decodeBmp(encodeForm(img, form, bpp, 255, nullptr, 2835));
        ASSERT_EQ(d.error, "") << form;
        EXPECT_EQ(d.xPelsPerMeter, 2835) << form;
        EXPECT_EQ(d.yPelsPerMeter, 2835) << form;
    }
}

} // namespace
