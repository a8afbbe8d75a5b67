/* Every write is checked: an output that fails at byte N, for every N of
 * a few small files, ends the encoding with the message the layout
 * predicts for that byte, and nothing more is tried after it. */
#include <gtest/gtest.h>

#include "bmp/bmp.h"
#include "support.h"

namespace {

struct Case {
    const char *name;
    BmpClass cls;
    int bpp;
    int32_t cols, rows;
    int colours; /* distinct colours, cycled over the pixels */
};

const Case cases[] = {
    {"1-bit Windows 2x2", BMP_CLASS_WINDOWS, 1, 2, 2, 2},
    {"4-bit OS/2 3x2", BMP_CLASS_OS2, 4, 3, 2, 3},
    {"8-bit Windows 5x3", BMP_CLASS_WINDOWS, 8, 5, 3, 7},
    {"24-bit Windows 3x2", BMP_CLASS_WINDOWS, 24, 3, 2, 6},
    {"24-bit OS/2 1x3", BMP_CLASS_OS2, 24, 1, 3, 3},
};

struct Fixture {
    Image img;
    std::vector<ColorHistEntry> hist;
    Palette pal{};
    ColorHash hash = nullptr;
    explicit Fixture(const Case &c) : img(c.cols, c.rows) {
        for (int i = 0; i < c.colours; ++i) {
            const Pixel p{(uint32_t)(40 * i), (uint32_t)(255 - 30 * i), 7};
            hist.push_back({p, 1});
            pal.red[i] = (unsigned char)p.r, pal.green[i] = (unsigned char)p.g, pal.blue[i] = 7;
        }
        for (int32_t y = 0; y < c.rows; ++y)
            for (int32_t x = 0; x < c.cols; ++x)
                img.at(x, y) = hist[(size_t)((y * c.cols + x) % c.colours)].color;
        hash = ppm_colorhisttocolorhash(hist.data(), (int32_t)hist.size());
    }
    ~Fixture() { ppm_freecolorhash(hash); }
    void encode(const Case &c, FILE *f) {
        BMPEncode(f, c.cls, c.bpp <= 8 ? 1 : 0, c.bpp, c.cols, c.rows, img.pixels(), 255,
                  (int32_t)hist.size(), hash, &pal);
    }
};

/* The message for a failure at byte n of the file. */
std::string
expectedMessage(const Case &c, size_t n) {
    const uint32_t bpp = (uint32_t)c.bpp;
    const size_t offset = (size_t)(14 + BMPleninfoheader(c.cls) + BMPlencolormap(c.cls, bpp));
    if (n < offset)
        return "stdout: write error";
    const size_t line = (size_t)BMPlenline(bpp, c.cols);
    const size_t dataBytes = ((size_t)c.cols * bpp + 7) / 8;
    const size_t k = (n - offset) / line, inRow = (n - offset) % line;
    if (c.bpp <= 8 && inRow < dataBytes)
        return "couldn't write row " + std::to_string(c.rows - 1 - (int)k);
    return "stdout: write error";
}

TEST(WriteFailures, EveryByteOfSmallFiles) {
    for (const Case &c : cases) {
        Fixture fx(c);
        MemOut whole;
        fx.encode(c, whole.f);
        const size_t length = whole.bytes().size();
        ASSERT_EQ(length, (size_t)BMPlenfile(c.cls, (uint32_t)c.bpp, c.cols, c.rows));

        for (size_t n = 0; n < length; ++n) {
            FailingOut out(n);
            const std::string msg = errorOf([&] { fx.encode(c, out.f); });
            EXPECT_EQ(msg, expectedMessage(c, n)) << c.name << ", byte " << n;
            EXPECT_EQ(out.written, n) << c.name << ", byte " << n;
            /* glibc's fwrite on an unbuffered stream retries a failed write
             * once by itself; anything beyond is ours writing on. */
            const int allowed = msg.rfind("couldn't", 0) == 0 ? 1 : 0;
            EXPECT_LE(out.attemptsAfterFailure, allowed) << c.name << ", byte " << n;
        }
        FailingOut exact(length);
        EXPECT_EQ(errorOf([&] { fx.encode(c, exact.f); }), "(no error)") << c.name;
    }
}

TEST(WriteFailures, RowIndexCountsFromTheTop) {
    /* A failure in the first row written (the bottom one) of 10 rows. */
    const Case c{"1-bit 4x10", BMP_CLASS_WINDOWS, 1, 4, 10, 2};
    Fixture fx(c);
    FailingOut out(62);
    EXPECT_EQ(errorOf([&] { fx.encode(c, out.f); }), "couldn't write row 9");
}

} // namespace
