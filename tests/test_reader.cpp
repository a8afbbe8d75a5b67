/* The anymap reader: what it takes, and a table of what it refuses. */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "imagelib/pm.h"
#include "imagelib/pnm.h"
#include "imagelib/ppm.h"
#include "support.h"

namespace {

// What one call of the reader gave. After a failed read pixels is empty, but the other fields may
// already have been set from the header.
struct Read {
    std::string error = "(no error)";
    int32_t cols = 0, rows = 0;
    uint32_t maxval = 0;
    std::vector<Pixel> pixels;
};

// Runs the reader over text held in memory and turns its outcome, image or error, into a value
// that the tests can compare.
Read
readText(const std::string &text) {
    Read r;
    FILE *f = memIn(text);
    PixelRows px = nullptr;
    // When the reader raises an error the assignment never happens. px then stays null, and the
    // copy and the free below are skipped.
    r.error = errorOf([&] { px = ppm_readppm(f, &r.cols, &r.rows, &r.maxval); });
    if (px) {
        // px has one pointer for each row; the rows are joined from the top into a single run, so
        // pixel (x, y) ends up at y * cols + x.
        for (int32_t y = 0; y < r.rows; ++y)
            r.pixels.insert(r.pixels.end(), px[y], px[y] + r.cols);
        ppm_freearray(px);
    }
    // The stream was opened here and is closed here, after a failed read too.
    fclose(f);
    return r;
}

// Lets a failed comparison print the whole image as text: two pixels give "(1,2,3)(4,5,15)",
// without a separator and without line breaks between rows.
std::string
show(const std::vector<Pixel> &px) {
    std::string s;
    for (const Pixel &p : px)
        s +=
            "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
    return s;
}

// The length has to be given, since "\0" alone would make an empty string. Being a std::string, it
// also lets the literals around it be joined with +, and it ends a hex escape that could otherwise
// run on into the next characters.
const std::string B = std::string("\0", 1); /* a NUL byte in raw data */

// An input that must be accepted, with the header values and the pixels it must give.
struct Good {
    const char *what;
    std::string text;
    int32_t cols, rows;
    uint32_t maxval;
    std::string pixels; /* as show() prints them */
};

TEST(Reader, TakesEveryFormatAndLayout) {
    // Samples are expected as stored, not scaled to 255: with maxval 15 a 15 stays 15, and the
    // bytes 01 02 make 258. In bitmaps a 1 is black, so it gives 0, and a 0 gives 1 with maxval 1.
    // In the P4 case a row of 10 pixels takes two bytes: a5 gives 0 1 0 1 1 0 1 0, the top two
    // bits of c0 give 0 0, and the other six bits are padding.
    const Good cases[] = {
        {"plain with comments and odd whitespace",
         "P3# after magic\n2\t1 #w h\r\n15\v 1 2 3\f# mid-raster\r4 5 15\n", 2, 1, 15,
         "(1,2,3)(4,5,15)"},
        {"raw, raster starts with whitespace and '#' bytes", "P6\n1 2\n255\n \x23\n\t\r\x0b", 1, 2,
         255, "(32,35,10)(9,13,11)"},
        {"raw 16-bit big-endian",
         "P6 2 1 65535\n\x01\x02\xff\xff" + B + B + "\x80" + B + B + "\x01" + B + "\x07", 2, 1,
         65535, "(258,65535,0)(32768,1,7)"},
        {"second image ignored", "P6 1 1 255\nabcP6 1 1 255\nxyz", 1, 1, 255, "(97,98,99)"},
        {"plain greymap", "P2 3 1 100 0 50 100", 3, 1, 100, "(0,0,0)(50,50,50)(100,100,100)"},
        {"raw greymap 16-bit", "P5 2 1 1000\n\x03\xe8" + B + "\x05", 2, 1, 1000,
         "(1000,1000,1000)(5,5,5)"},
        {"plain bitmap, digits run together", "P1 3 2\n101 0\n1\n1", 3, 2, 1,
         "(0,0,0)(1,1,1)(0,0,0)(1,1,1)(0,0,0)(0,0,0)"},
        {"raw bitmap, padded rows", "P4 10 2\n\xA5\xC0\x01\xFF", 10, 2, 1,
         "(0,0,0)(1,1,1)(0,0,0)(1,1,1)(1,1,1)(0,0,0)(1,1,1)(0,0,0)(0,0,0)(0,0,0)"
         "(1,1,1)(1,1,1)(1,1,1)(1,1,1)(1,1,1)(1,1,1)(1,1,1)(0,0,0)(0,0,0)(0,0,0)"},
        {"plain sample at end of file without newline", "P3 1 1 9 1 2 9", 1, 1, 9, "(1,2,9)"},
        {"maxval 1", "P6 1 1 1\n\x01" + B + "\x01", 1, 1, 1, "(1,0,1)"},
        /* a comment straight after the last field: its line end is the
         * one whitespace byte, and the raster follows it */
        {"raw maxval glued to a comment", "P6\n1 1\n255#c\n\x01\x02\x03", 1, 1, 255, "(1,2,3)"},
        {"raw height glued to a comment, CR", "P4\n8 1#c\r\xA0", 8, 1, 1,
         "(0,0,0)(1,1,1)(0,0,0)(1,1,1)(1,1,1)(1,1,1)(1,1,1)(1,1,1)"},
        {"raw greymap, empty comment", "P5 2 1 9#\n\x01\x09", 2, 1, 9, "(1,1,1)(9,9,9)"},
        {"whitespace then '#': the '#' is raster", "P5 2 1 255\n#\n", 2, 1, 255,
         "(35,35,35)(10,10,10)"},
    };
    for (const Good &c : cases) {
        // Checked with EXPECT, so one bad case does not hide the results of those after it.
        const Read r = readText(c.text);
        EXPECT_EQ(r.error, "(no error)") << c.what;
        EXPECT_EQ(r.cols, c.cols) << c.what;
        EXPECT_EQ(r.rows, c.rows) << c.what;
        EXPECT_EQ(r.maxval, c.maxval) << c.what;
        EXPECT_EQ(show(r.pixels), c.pixels) << c.what;
    }
}

TEST(Reader, LargeRawImageAcrossBufferRefills) {
    /* 700 x 500 x 3 bytes is several read buffers; every byte must land */
    std::string text = "P6 700 500 255\n";
    // The pattern repeats only after 251 bytes, a prime, so bytes lost or doubled at the edge of a
    // buffer shift the rest and show up. The largest product, 1,049,999 * 31, still fits an int.
    for (int i = 0; i < 700 * 500 * 3; ++i)
        text += (char)(i * 31 % 251);
    const Read r = readText(text);
    ASSERT_EQ(r.error, "(no error)");
    // Must hold before the loop, which would check little or nothing if pixels were missing.
    ASSERT_EQ(r.pixels.size(), 350000u);
    // Looks at one pixel in 997, which keeps the test quick and still reaches every part of the
    // image. Pixel i starts at byte 3 * i of the raster.
    for (size_t i = 0; i < r.pixels.size(); i += 997) {
        EXPECT_EQ(r.pixels[i].r, (3 * i) * 31 % 251) << i;
        EXPECT_EQ(r.pixels[i].b, (3 * i + 2) * 31 % 251) << i;
    }
}

/* A big block's pixels are stored around the cache, 16-byte aligned: each
 * decoder must store the plain loop's words at every start (a chunk ends
 * anywhere in a pixel's 12 bytes, so the next starts at any of the four
 * offsets a 16-byte line has) and every length, and nothing outside. */
TEST(Reader, StoresAroundTheCacheAsThePlainLoopsDo) {
    // Marks the words that no decoder may touch. It cannot be mistaken for a sample, as those have
    // at most 16 bits, or 24 with alpha kept.
    const uint32_t POISON = 0xdeadbeefu;
    std::vector<Pixel> room(302);
    // Rounds the address up to a multiple of 16, a move of at most 15 bytes. The two spare pixels
    // in room, 24 bytes, leave space for all 300 after that.
    Pixel *const block = (Pixel *)(((uintptr_t)room.data() + 15) & ~(uintptr_t)15);
    unsigned char src[300 * 8];
    // As 37 is odd, any 256 bytes in a row all differ, so a sample taken from a nearby wrong place
    // is noticed.
    for (size_t i = 0; i < sizeof src; ++i)
        src[i] = (unsigned char)(i * 37 + 11);
    // The plain reading that the decoders are measured against: sample k, big-endian when it has
    // two bytes. The source starts with 11 and 48, so sample 0 is 11, or 11 * 256 + 48 = 2864.
    auto sample = [&src](size_t k, size_t bytes) {
        return bytes == 1 ? (uint32_t)src[k] : (uint32_t)(src[2 * k] << 8 | src[2 * k + 1]);
    };
    // The lengths are 0 to 40 and then 69, as the step becomes 29 at 40. That makes 42 lengths,
    // and with 6 forms and 4 starts 1008 runs.
    for (int form = 0; form < 6; ++form) /* RGB 8, 16; grey 8, 16; RGBA kept, dropped */
        for (size_t start = 0; start < 4; ++start)
            for (uint64_t n = 0; n <= 70; n += (n < 40 ? 1 : 29)) {
                // The whole block is poisoned again for each run, or the correct pixels of the run
                // before could hide a missing store.
                for (size_t i = 0; i < 300; ++i)
                    block[i] = Pixel{POISON, POISON, POISON};
                // Pixels 1 to 4 start at bytes 12, 24, 36 and 48, which is 12, 8, 4 and 0 past a
                // 16-byte line. The untouched pixels in front reveal a store before the start.
                Pixel *d = block + 1 + start;
                const size_t bytes = form == 1 || form == 3 ? 2 : 1;
                if (form < 2)
                    pnm_widenaround(src, d, n, bytes);
                else if (form < 4)
                    pnm_greyaround(src, d, n, bytes);
                else
                    pnm_rgbaaround(src, d, n, form == 4);
                const std::string what = "form " + std::to_string(form) + ", start " +
                                         std::to_string(start) + ", " + std::to_string(n) +
                                         " pixels";
                for (size_t i = 0; i < 300; ++i) {
                    const Pixel &p = block[i];
                    const bool inside = i >= 1 + start && i < 1 + start + n;
                    // Wraps to a huge value for the pixels before the start, so it may be used
                    // only when inside is true.
                    const size_t k = i - 1 - start;
                    // Stays poison outside the range. When alpha is kept it travels in bits 16 to
                    // 23 of r, above the red sample: red 7 with alpha 255 gives ff0007 hex.
                    Pixel want{POISON, POISON, POISON};
                    if (inside && form < 2)
                        want = Pixel{sample(3 * k, bytes), sample(3 * k + 1, bytes),
                                     sample(3 * k + 2, bytes)};
                    else if (inside && form < 4)
                        want = Pixel{sample(k, bytes), sample(k, bytes), sample(k, bytes)};
                    else if (inside)
                        want = Pixel{src[4 * k] | (form == 4 ? (uint32_t)src[4 * k + 3] << 16 : 0),
                                     src[4 * k + 1], src[4 * k + 2]};
                    ASSERT_TRUE(p.r == want.r && p.g == want.g && p.b == want.b)
                        << what << ": pixel " << i;
                }
            }
}

/* A raster big enough to be stored around the cache, its chunks ending
 * anywhere in a pixel, read whole: every pixel lands. */
TEST(Reader, BigRastersStoredAroundTheCache) {
    // The division rounds down, so the added row takes w * h past PNM_AROUND_PIXELS whatever its
    // value, by 4099 pixels at most.
    const int32_t w = 4099, h = (int32_t)(PNM_AROUND_PIXELS / 4099 + 1);
    for (int grey = 0; grey < 2; ++grey) {
        const int spp = grey ? 1 : 3;
        std::string text =
            (grey ? "P5 " : "P6 ") + std::to_string(w) + " " + std::to_string(h) + " 255\n";
        const size_t head = text.size(), samples = (size_t)w * (size_t)h * (size_t)spp;
        text.resize(head + samples);
        for (size_t i = 0; i < samples; ++i)
            text[head + i] = (char)(i * 31 % 251);
        const Read r = readText(text);
        ASSERT_EQ(r.error, "(no error)");
        ASSERT_EQ(r.pixels.size(), (size_t)w * (size_t)h);
        // Wrong pixels are counted rather than reported one by one, which would flood the output
        // if a whole chunk were misplaced.
        size_t wrong = 0;
        for (size_t i = 0; i < r.pixels.size(); ++i) {
            const Pixel &p = r.pixels[i];
            // The index of the pixel's first sample in the raster. For grey it is the only one,
            // and it must appear in all three channels.
            const size_t k = (size_t)spp * i;
            const uint32_t g = (uint32_t)(k * 31 % 251);
            wrong += grey ? (p.r != g || p.g != g || p.b != g)
                          : (p.r != g || p.g != (k + 1) * 31 % 251 || p.b != (k + 2) * 31 % 251);
        }
        EXPECT_EQ(wrong, 0u) << (grey ? "P5" : "P6");
    }
}

#if !defined(_WIN32)
/* pm_error ends the run, and exit closes the input; under a handler that
 * unwinds (the tests', the fuzzer's) the process goes on, and the input
 * pm_openr opened must not stay open: the fuzzer, hundreds of thousands
 * of inputs in one process, once ran out of descriptors so. */
TEST(Reader, AFailedReadClosesTheInputPmOpenrOpened) {
    const std::string path = testing::TempDir() + "bmpwright-reader-bad.ppm";
    FILE *w = fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    // The header breaks at the height, so the read fails after the file has been opened.
    fputs("P6 2 x", w);
    fclose(w);
    // dup returns the lowest free descriptor. Its number is noted and freed again, so if the reads
    // below leave nothing open the same call must return the same number. Standard input has to be
    // open for this, hence the assertion.
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    for (int i = 0; i < 3; ++i) {
        int32_t cols, rows;
        uint32_t maxval;
        // The stream goes straight from pm_openr to the reader, so nothing in this test holds it
        // or could close it.
        EXPECT_NE(errorOf([&] { ppm_readppm(pm_openr(path.c_str()), &cols, &rows, &maxval); }),
                  "(no error)");
    }
    const int again = dup(0);
    EXPECT_EQ(again, probe) << "the failed reads left a descriptor open";
    close(again);
    remove(path.c_str());
}
#endif

// An input that must be refused, with the message it must give. The common prefix is added where
// the cases are run.
struct Bad {
    const char *what;
    std::string text;
    std::string error; /* after "input: " */
};

TEST(Reader, RefusesWhatIsMalformed) {
    // Far less than the 300,000,000 bytes announced by the header it is used with.
    const std::string raw64(64, 'x');
    // The numbers are chosen for what careless code would accept: 2^32 + 3 would wrap to a width
    // of 3. The row in a "truncated" message is the one where the data ends: at 2 x 2 a row of P6
    // takes 6 bytes, so 8 or 11 bytes end in row 2, and 9 pixels of P4 take 2 bytes, so 3 bytes
    // end in row 2 of 3. In the sample with many digits the leading zeros do not count, and the
    // message shows 99999, not the full number.
    const Bad cases[] = {
        {"empty file", "", "empty input: not a PPM, PGM, PBM or PAM image"},
        {"magic only", "P6", "the header ends early, before the width"},
        {"height missing", "P6 3", "the header ends early, before the height"},
        {"maxval missing", "P6 3 2 ", "the header ends early, before the maxval"},
        {"raster missing", "P6 3 2 255", "the header ends early, before the image data"},
        {"letters", "P6 3 x 255\n",
         "bad number in the header: the height must be decimal digits, not 'x'"},
        {"digits then letters", "P6 3x 2 255\n",
         "bad number in the header: the width must be decimal digits, not 'x'"},
        {"minus sign", "P6 -3 2 255\n",
         "bad number in the header: the width must be decimal digits, not '-'"},
        {"plus sign", "P3 3 2 +255\n",
         "bad number in the header: the maxval must be decimal digits, not '+'"},
        {"2^32 + 3", "P6 4294967299 1 255\n",
         "bad number in the header: the width is too large (at most 2147483647)"},
        {"20 digits", "P6 1 12345678901234567890 255\n",
         "bad number in the header: the height is too large (at most 2147483647)"},
        {"maxval 0", "P6 1 1 0\nabc", "bad maxval 0 in the header: it must be from 1 to 65535"},
        {"maxval 65536", "P6 1 1 65536\nabcdef",
         "bad number in the header: the maxval is too large (at most 65535)"},
        {"maxval of 20 digits", "P6 1 1 99999999999999999999\nabc",
         "bad number in the header: the maxval is too large (at most 65535)"},
        {"raw header, comment to the end", "P6 1 1 255#c",
         "the header ends early, before the image data"},
        {"raw header glued to a letter", "P6 1 1 255x\nabc",
         "bad number in the header: the maxval must be decimal digits, not 'x'"},
        {"width 0", "P6 0 5 255\n", "the image has no pixels (width 0, height 5)"},
        {"height 0", "P3 5 0 255\n", "the image has no pixels (width 5, height 0)"},
        {"P6 sample over maxval", "P6 2 1 100\n" + std::string("\x01\x02\x03\x04\x65\x06"),
         "sample value 101 in row 1 is above the maxval 100"},
        {"P6 16-bit sample over maxval",
         "P6 1 2 1000\n" + B + B + B + B + B + B + "\x03\xe9" + B + B + B + B,
         "sample value 1001 in row 2 is above the maxval 1000"},
        {"P3 sample over maxval", "P3 1 1 100 0 0 101",
         "sample value 101 in row 1 is above the maxval 100"},
        {"P3 sample with many digits", "P3 1 1 65535 0 0 000000999999999999",
         "sample value 99999 in row 1 is above the maxval 65535"},
        {"P5 sample over maxval", "P5 1 1 9\n\x0a",
         "sample value 10 in row 1 is above the maxval 9"},
        {"P3 letter in raster", "P3 1 1 255 1 2 z",
         "bad sample in row 1: 'z' is not a decimal digit"},
        {"P3 negative sample", "P3 1 1 255 1 -2 3",
         "bad sample in row 1: '-' is not a decimal digit"},
        {"P1 bad digit", "P1 2 1 02", "bad bit in row 1: '2' is not 0 or 1"},
        {"raw truncated at once", "P6 2 2 255\n", "truncated: the image data stops in row 1 of 2"},
        {"raw truncated in row 1", "P6 2 2 255\n" + std::string(8, 'a'),
         "truncated: the image data stops in row 2 of 2"},
        {"raw truncated mid-pixel", "P6 2 2 255\n" + std::string(11, 'a'),
         "truncated: the image data stops in row 2 of 2"},
        {"16-bit truncated", "P6 2 2 300\n" + std::string(13, '\x01'),
         "truncated: the image data stops in row 2 of 2"},
        {"plain truncated", "P3 2 2 255 1 2 3 4 5 6 7",
         "truncated: the image data stops in row 2 of 2"},
        {"P4 truncated", "P4 9 3\n\x01\x02\x03", "truncated: the image data stops in row 2 of 3"},
        {"large dimensions, little data", "P6 10000 10000 255\n" + raw64,
         "truncated: the image data stops in row 1 of 10000"},
        {"P7 cut short", "P7\nWIDTH 1\n", "the PAM header ends early, before its ENDHDR line"},
        {"P9", "P9 1 1", "unsupported format P9: only PPM, PGM, PBM and PAM (P1 to P7) are read"},
        {"random bytes", "\x13\x37\xc0\xde garbage",
         "not a PPM, PGM, PBM or PAM image (bad magic number)"},
        {"a lone P", "P", "not a PPM, PGM, PBM or PAM image (bad magic number)"},
    };
    for (const Bad &c : cases)
        EXPECT_EQ(readText(c.text).error, "input: " + c.error) << c.what;
}

} // namespace

namespace {

// Where refuseAll records the header it was shown; it reaches the check through the context
// pointer.
struct Seen {
    int32_t cols = 0, rows = 0;
    uint32_t maxval = 0;
};

// A header check that refuses whatever it sees. The values are stored first because pm_error does
// not return here, and context must point to a Seen that is still alive.
void
refuseAll(int32_t cols, int32_t rows, uint32_t maxval, void *context) {
    Seen *s = (Seen *)context;
    s->cols = cols;
    s->rows = rows;
    s->maxval = maxval;
    pm_error("refused from the header");
}

TEST(Reader, HeaderCheckRunsBeforeTheRaster) {
    /* the check sees the size and maxval, and refusing costs no sample */
    Seen seen;
    ppm_setheadercheck(refuseAll, &seen);
    // The 36 bytes are a complete raster, 3 * 2 pixels with 3 samples of 2 bytes, so only the
    // check can be the cause of the refusal.
    const Read r = readText("P6 3 2 1000\n" + std::string(36, '\x01'));
    const Read p = readText("P2 5 7 9\n1 2 x"); /* a bad sample never read */
    // The check outlives a read, so it is removed before seen goes out of scope and before the
    // last read below, which must succeed again.
    ppm_setheadercheck(nullptr, nullptr);
    EXPECT_EQ(r.error, "refused from the header");
    EXPECT_EQ(p.error, "refused from the header");
    // The second read overwrote what the first had stored, so these are the values of the P2
    // header.
    EXPECT_EQ(seen.cols, 5);
    EXPECT_EQ(seen.rows, 7);
    EXPECT_EQ(seen.maxval, 9u);
    EXPECT_EQ(readText("P6 1 1 255\nabc").error, "(no error)");
}

TEST(Reader, RefusesAnImageLargerThanTheMachine) {
    /* 10^10 pixels at 12 bytes: more than any machine this runs on */
    const std::string err = readText("P4 100000 100000\n" + std::string(64, 'x')).error;
    // 10^10 pixels at 12 bytes make 120,000,000,000, and the other 800,000 are 8 bytes for each of
    // the 100,000 row pointers. Only the start of the message is compared, as the rest depends on
    // the machine's memory.
    EXPECT_EQ(err.rfind("input: the image is 100000 x 100000 pixels: it needs "
                        "120000800000 bytes of memory, more than the ",
                        0),
              0u)
        << err;
    EXPECT_GT(ppm_memorylimit(), 0u);
}

/* Files of other formats, by their first bytes as their usual writers
 * make them (ImageMagick 6.9, gzip, bzip2, xz and zstd of Debian 12). */
TEST(Reader, NamesTheFormatsItIsHandedByMistake) {
    const std::string formats = ": bmpwright reads PPM, PGM, PBM and PAM";
    const struct {
        const char *what;
        // A literal given without a length ends at its first NUL, so the PNG case hands over just
        // its first 8 bytes. TIFF and ICO have NULs within the bytes that identify them and
        // therefore state their length. The two bytes of "a short file" begin like the JPEG but
        // are too few to name it, so the general message is expected.
        std::string bytes, error;
    } cases[] = {
        {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", "a PNG image" + formats},
        {"BMP", "BM\x8e\0\0\0\0\0\0\0\x8a\0\0\0|\0", "a BMP image" + formats},
        {"JPEG", "\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1", "a JPEG image" + formats},
        {"GIF", "GIF89a\1\0\1\0\xf0\0\0\1\2\3", "a GIF image" + formats},
        {"TIFF, little-endian", std::string("II*\0\x0c\0\0\0\1\2\3\0", 12),
         "a TIFF image" + formats},
        {"TIFF, big-endian", std::string("MM\0*\0\0\0\x08", 8), "a TIFF image" + formats},
        {"WebP", std::string("RIFF$\0\0\0WEBPVP8 ", 16), "a WebP image" + formats},
        {"ICO",
         std::string("\0\0\1\0\1\0\1\1\0\0\1\0 \0"
                     "0\0",
                     16),
         "a Windows icon (ICO)" + formats},
        {"PFM", "PF\n1 1\n1.0\n;\x80\x80\x81<", "a PFM (floating-point) image" + formats},
        {"grey PFM", "Pf\n1 1\n-1.0\n", "a PFM (floating-point) image" + formats},
        {"gzip", "\x1f\x8b\x08\x08>\x16&k",
         "a gzip-compressed file: decompress it first, "
         "e.g. zcat FILE | bmpwright"},
        {"bzip2", "BZh91AY&",
         "a bzip2-compressed file: decompress it first, "
         "e.g. bzcat FILE | bmpwright"},
        {"xz",
         std::string("\xfd"
                     "7zXZ\0\0\x04",
                     8),
         "an xz-compressed file: decompress it "
         "first, e.g. xzcat FILE | bmpwright"},
        {"zstd", "\x28\xb5\x2f\xfd$\x0eq",
         "a zstd-compressed file: decompress it first, "
         "e.g. zstdcat FILE | bmpwright"},
        {"a short file", "\xff\xd8", "not a PPM, PGM, PBM or PAM image (bad magic number)"},
        {"RIFF of another kind", "RIFF$\0\0\0WAVEfmt ",
         "not a PPM, PGM, PBM or PAM image (bad magic number)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readText(c.bytes).error, "input: " + c.error) << c.what;
}

} // namespace
