/* PAM (P7) input: the same BMP as the equivalent PPM, the header's forms,
 * and a table of what is refused. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "driver/bmpwright.h"
#include "imagelib/pm.h"
#include "imagelib/ppm.h"
#include "support.h"

namespace {

// The result of one conversion, in a form by which two runs can be compared. convert() fills it on
// success and on failure alike, so a refused input still yields whatever BMP bytes were written
// before the error, and RefusesWhatIsMalformed can check that there were none.
struct Outcome {
    // Replaced in convert() by the text from errorOf, which gives this same literal when nothing
    // was raised; the tests compare against it.
    std::string error = "(no error)";
    Bytes bmp;
    std::string messages;
};

/* The program's two halves on `input` with the class and depth given;
 * informational messages kept unless `quiet`. */
Outcome
convert(const std::string &input, BmpClass cls = BMP_CLASS_WINDOWS, int bpp = -1, int quiet = 0,
        BmpForm form = BMP_FORM_PLAIN) {
    Outcome r;
    // Both buffers live only as long as this call, while the message stream and the quiet flag set
    // below outlast it. That is why the stream is set back to null before the return: later
    // messages must not go to a stream that is gone.
    MemOut msgs, out;
    pm_setmessagestream(msgs.f);
    pm_setquiet(quiet);
    FILE *in = memIn(input);
    CmdlineInfo cmdline = defaultCmdline();
    cmdline.bmpClass = cls;
    cmdline.bpp = bpp;
    cmdline.form = form;
    // Zeroed because an error can leave convertImage before it has filled anything, and
    // freeConversion runs on it in either case.
    Conversion conv{};
    // errorOf brings control back here after an error, so the clean-up below runs whether or not
    // the input was accepted.
    r.error = errorOf([&] { convertImage(&in, out.f, &cmdline, nullptr, false, &conv); });
    freeConversion(&conv);
    ppm_recyclearray(nullptr, 0, 0);
    fclose(in);
    pm_setmessagestream(nullptr);
    // Quiet is left at 1 whatever it was before, so a test that cares about messages has to pass
    // its own value to convert().
    pm_setquiet(1);
    r.bmp = out.bytes();
    const Bytes m = msgs.bytes();
    r.messages.assign(m.begin(), m.end());
    return r;
}

// Appends one sample as raw anymaps store it: two bytes, the high one first, when maxval is above
// 255, else a single byte. So 1000 with maxval 1000 becomes 03 e8, and 7 with maxval 255 becomes
// 07. The caller must keep v within maxval, since higher bits are cut off without notice.
void
putSample(std::string &s, uint32_t v, uint32_t maxval) {
    if (maxval > 255)
        s += (char)(v >> 8);
    s += (char)(v & 0xff);
}

// The order shows only in failure texts, which print the number: 0 for RGB, 1 for GRAY, 2 for BW.
enum Kind { RGB, GRAY, BW };

/* A 5 x 3 image whose samples use the whole range, red and blue distinct,
 * as a PAM of the kind and as the equivalent P6. */
void
images(Kind kind, bool alpha, uint32_t maxval, std::string *pam, std::string *ppm) {
    // The two headers below spell out 5 and 3 as text, so the sizes must be changed in all three
    // places together. At 24 bits a row of 5 pixels is 15 bytes, which makes the BMP pad each row
    // to 16.
    const int w = 5, h = 3;
    const char *type = kind == RGB ? "RGB" : kind == GRAY ? "GRAYSCALE" : "BLACKANDWHITE";
    // The alpha sample counts in DEPTH, so RGB with alpha gives 4 and either grey kind with alpha
    // gives 2.
    const int depth = (kind == RGB ? 3 : 1) + (alpha ? 1 : 0);
    *pam = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH " + std::to_string(depth) + "\nMAXVAL " +
           std::to_string(maxval) + "\nTUPLTYPE " + type + (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
    *ppm = "P6\n5 3\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < w * h; ++i) {
        // The modulo keeps the samples at or below maxval, as the reader refuses larger ones. With
        // maxval 255, i = 1 gives 7, 4 and 13; with maxval 1, i = 3 gives 21 % 2 = 1, 10 % 2 = 0
        // and 35 % 2 = 1.
        const uint32_t r = (uint32_t)(i * 7) % (maxval + 1);
        const uint32_t g = (uint32_t)(i * 3 + 1) % (maxval + 1);
        const uint32_t b = (uint32_t)(i * 11 + 2) % (maxval + 1);
        // Alternates fully transparent and fully opaque pixels. The colours do not depend on it,
        // so a reader that blended or blanked transparent pixels would differ from the P6.
        const uint32_t a = i % 2 ? maxval : 0;
        if (kind == RGB) {
            for (uint32_t v : {r, g, b}) {
                putSample(*pam, v, maxval);
                putSample(*ppm, v, maxval);
            }
        } else {
            // A P6 has no single-sample form, so the one grey sample of the PAM is written three
            // times there. Equal BMPs then also mean that grey PAM input leads to the same output
            // depth as a colour file with grey pixels.
            putSample(*pam, r, maxval);
            for (int k = 0; k < 3; ++k)
                putSample(*ppm, r, maxval);
        }
        // Alpha is the last sample of its tuple and goes to the PAM alone; the P6 is what must
        // remain once it is dropped.
        if (alpha)
            putSample(*pam, a, maxval);
    }
}

// The whole line as the message stream receives it, program name and line end included, because
// the tests compare it byte for byte.
const char ALPHA_NOTE[] = "bmpwright: input: the alpha channel is dropped: a BMP of these depths "
                          "has none, so transparent pixels show their colour\n";

// Runs 18 image pairs, 8 each for RGB and GRAY (with and without alpha, four maxvals) and 2 for
// BW, through three sets of options. The expected bytes are not written down: the P6 path serves
// as the reference, so a fault shared by both formats does not show here.
TEST(Pam, GivesTheBytesOfTheEquivalentPpm) {
    const struct {
        BmpClass cls;
        int bpp;
    } options[] = {{BMP_CLASS_WINDOWS, -1}, {BMP_CLASS_WINDOWS, 24}, {BMP_CLASS_OS2, -1}};
    for (Kind kind : {RGB, GRAY, BW})
        for (bool alpha : {false, true})
            for (uint32_t maxval : {1u, 255u, 1000u, 65535u}) {
                // BLACKANDWHITE with a larger maxval is read as grey; FormsOtherWritersMake covers
                // that.
                if (kind == BW && maxval != 1)
                    continue;
                std::string pam, ppm;
                images(kind, alpha, maxval, &pam, &ppm);
                for (const auto &o : options) {
                    const Outcome a = convert(pam, o.cls, o.bpp), b = convert(ppm, o.cls, o.bpp);
                    const std::string what = std::to_string(kind) + (alpha ? " alpha" : "") +
                                             " maxval " + std::to_string(maxval) + " bpp " +
                                             std::to_string(o.bpp);
                    // Both must succeed before the bytes are compared, as two failed conversions
                    // would have equal, empty BMPs.
                    ASSERT_EQ(a.error, "(no error)") << what;
                    ASSERT_EQ(b.error, "(no error)") << what;
                    EXPECT_EQ(bytesDiff(a.bmp, b.bmp), "") << what;
                    /* the same messages, and the alpha note once */
                    EXPECT_EQ(a.messages, alpha ? ALPHA_NOTE + b.messages : b.messages) << what;
                }
            }
    /* --quiet silences the note too */
    std::string pam, ppm;
    images(RGB, true, 255, &pam, &ppm);
    // The result must be wholly empty, so this covers the line about the output depth as well as
    // the alpha note.
    EXPECT_EQ(convert(pam, BMP_CLASS_WINDOWS, -1, 1).messages, "");
}

TEST(Pam, HeaderForms) {
    // None of the six bytes is NUL, so the plain literal is not cut short.
    const std::string raster = "\x01\x02\x03\x04\x05\x06";
    const Bytes want = convert("P6 2 1 255\n" + raster).bmp;
    // The headers differ in form only and must all lead to the BMP made from the P6 above. The
    // 3000-byte comment is longer than the 1024 bytes allowed to a header line, so it shows that
    // comments are exempt from that limit.
    const struct {
        const char *what;
        std::string header;
    } cases[] = {
        {"plain", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"},
        {"comments and blank lines",
         "P7\n# made by hand\n\nWIDTH 2\n#\n   \nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"
         "# a very long comment " +
             std::string(3000, 'x') + "\nTUPLTYPE RGB\nENDHDR\n"},
        {"another order", "P7\nTUPLTYPE RGB\nMAXVAL 255\nDEPTH 3\nHEIGHT 1\nWIDTH 2\nENDHDR\n"},
        {"no TUPLTYPE", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"},
        {"blanks around values and CR LF line ends",
         "P7\r\n  WIDTH \t 2  \r\nHEIGHT 1\t\nDEPTH   3\nMAXVAL 255 \nTUPLTYPE  RGB \nENDHDR  \n"},
    };
    for (const auto &c : cases) {
        // The text after the raster must be ignored: 2 x 1 pixels with 3 samples take exactly six
        // bytes, even though what follows starts with a magic number.
        const Outcome r = convert(c.header + raster + "P7 trailing data");
        EXPECT_EQ(r.error, "(no error)") << c.what;
        EXPECT_EQ(bytesDiff(r.bmp, want), "") << c.what;
    }
}

/* A literal's bytes, NULs included. */
#define LIT(text) std::string(text, sizeof(text) - 1)

/* What other programs write, as they write it, read as every peer reads
 * it: the BMP of the equivalent PPM. */
TEST(Pam, FormsOtherWritersMake) {
    const struct {
        const char *what;
        // Rasters that hold NUL bytes are wrapped in LIT, as a std::string made from a bare
        // literal ends at the first NUL. The reference is a P5 where the PAM is grey. In the first
        // case the tuple 01 02 03 04 must come out as 01 02 03, its fourth byte taken as alpha.
        std::string pam, ppm;
    } cases[] = {
        /* OpenCV 4.6 imwrite of a 4-channel image: no TUPLTYPE */
        {"DEPTH 4 without a type is RGB_ALPHA",
         LIT("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n"
             "\x01\x02\x03\x04\x00\x00\x00\x00\x09\x08\x07\xff"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x10\x20\x30\x40"),
         LIT("P6 3 2 255\n\x01\x02\x03\x00\x00\x00\x09\x08\x07"
             "\x00\x00\x00\x00\x00\x00\x10\x20\x30")},
        {"DEPTH 2 without a type is GRAYSCALE_ALPHA",
         LIT("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x50\x00\xa0\xff"),
         "P5 2 1 255\n\x50\xa0"},
        /* OpenCV 4.6 imwrite of a one-channel image: no TUPLTYPE */
        {"DEPTH 1 without a type is GRAYSCALE",
         LIT("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n\xc8\0\0\0\0\0"),
         LIT("P5 3 2 255\n\xc8\0\0\0\0\0")},
        /* OpenCV 4.6 with IMWRITE_PAM_FORMAT_BLACKANDWHITE: grey samples */
        {"BLACKANDWHITE above maxval 1 is grey",
         LIT("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n"
             "ENDHDR\n\xff\0\0\0\0\x80"),
         LIT("P5 3 2 255\n\xff\0\0\0\0\x80")},
        {"BLACKANDWHITE_ALPHA above maxval 1 is grey with alpha",
         LIT("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 15\nTUPLTYPE BLACKANDWHITE_ALPHA\n"
             "ENDHDR\n\x0f\x0f\x03\x00"),
         "P5 2 1 15\n\x0f\x03"},
        {"a comment after a value",
         "P7\nWIDTH 2 # px\nHEIGHT 1#rows\nDEPTH 3\t# samples\nMAXVAL 255 #\n"
         "TUPLTYPE RGB # the usual\nENDHDR # raster next\n\x01\x02\x03\x04\x05\x06",
         "P6 2 1 255\n\x01\x02\x03\x04\x05\x06"},
        {"a field given twice with the same value",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nWIDTH 2\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE RGB\n"
         "ENDHDR\n\x01\x02\x03\x04\x05\x06",
         "P6 2 1 255\n\x01\x02\x03\x04\x05\x06"},
    };
    for (const auto &c : cases) {
        // Quiet, since only the PAM side would report dropped alpha; here the bytes alone are
        // compared.
        const Outcome a = convert(c.pam, BMP_CLASS_WINDOWS, -1, 1);
        const Outcome b = convert(c.ppm, BMP_CLASS_WINDOWS, -1, 1);
        ASSERT_EQ(a.error, "(no error)") << c.what;
        ASSERT_EQ(b.error, "(no error)") << c.what;
        EXPECT_EQ(bytesDiff(a.bmp, b.bmp), "") << c.what;
    }
}

TEST(Pam, RefusesWhatIsMalformed) {
    // Shared by the cases that are wrong in some later line. A case about the width, the height or
    // the first line writes its own header.
    const std::string head = "P7\nWIDTH 2\nHEIGHT 1\n";
    // Where two faults are present, the expected text fixes which one is reported. "a field twice"
    // and "not a keyword" also lack ENDHDR, yet the bad line must be named, so lines are judged as
    // they are read. Among the raster cases, 65 hex is 101 against maxval 100, and 03 e9 is 1001
    // against maxval 1000, while the 03 e8 before it, exactly 1000, is allowed.
    const struct {
        const char *what;
        std::string input, message;
    } cases[] = {
        {"no ENDHDR", head + "DEPTH 3\nMAXVAL 255\n",
         "input: the PAM header ends early, before its ENDHDR line"},
        {"no WIDTH", "P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: bad PAM header: there is no WIDTH line"},
        {"no HEIGHT", "P7\nWIDTH 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: bad PAM header: there is no HEIGHT line"},
        {"no DEPTH", head + "MAXVAL 255\nENDHDR\n",
         "input: bad PAM header: there is no DEPTH line"},
        {"no MAXVAL", head + "DEPTH 3\nENDHDR\n", "input: bad PAM header: there is no MAXVAL line"},
        {"not a number", "P7\nWIDTH 2x\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: bad number in the header: the WIDTH must be decimal digits, not 'x'"},
        {"a sign", head + "DEPTH -3\nMAXVAL 255\nENDHDR\n",
         "input: bad number in the header: the DEPTH must be decimal digits, not '-'"},
        {"too large", "P7\nWIDTH 2147483648\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: bad number in the header: the WIDTH is too large (at most 2147483647)"},
        {"maxval 0", head + "DEPTH 3\nMAXVAL 0\nENDHDR\n",
         "input: bad maxval 0 in the header: it must be from 1 to 65535"},
        {"maxval above 65535", head + "DEPTH 3\nMAXVAL 65536\nENDHDR\n",
         "input: bad number in the header: the MAXVAL is too large (at most 65535)"},
        {"width 0", "P7\nWIDTH 0\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: the image has no pixels (width 0, height 1)"},
        {"depth against the type", head + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         "input: bad PAM header: the tuple type RGB_ALPHA has a DEPTH of 4, not 3"},
        {"depth without a type", head + "DEPTH 5\nMAXVAL 255\nENDHDR\n",
         "input: bad PAM header: no TUPLTYPE, and a DEPTH of 5 is not 1 to 4 "
         "(GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA)"},
        {"CMYK", head + "DEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
         "input: the PAM tuple type 'CMYK' is not supported: only RGB, GRAYSCALE and "
         "BLACKANDWHITE, each also with _ALPHA"},
        {"a type we do not read", head + "DEPTH 2\nMAXVAL 255\nTUPLTYPE GRAY_ALPHA\nENDHDR\n",
         "input: the PAM tuple type 'GRAY_ALPHA' is not supported: only RGB, GRAYSCALE and "
         "BLACKANDWHITE, each also with _ALPHA"},
        {"TUPLTYPE lines are joined",
         head + "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE SCALE\nENDHDR\n",
         "input: the PAM tuple type 'GRAY SCALE' is not supported: only RGB, GRAYSCALE "
         "and BLACKANDWHITE, each also with _ALPHA"},
        {"a keyword alone", "P7\nWIDTH\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
         "input: bad PAM header line 'WIDTH': no value"},
        {"not a keyword", head + "COLOURS 3\n",
         "input: bad PAM header line 'COLOURS 3': not WIDTH, HEIGHT, DEPTH, MAXVAL, "
         "TUPLTYPE or ENDHDR and a value"},
        {"a field twice", head + "WIDTH 3\n",
         "input: bad PAM header: WIDTH is given twice, as 2 and 3"},
        {"no ENDHDR: the raster after the fields",
         head + "DEPTH 3\nMAXVAL 255\n\x01\x02\x03\x04\x05\x06",
         "input: no ENDHDR line before the image data"},
        {"no ENDHDR: a raster with a line end",
         head + "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nA\n",
         "input: no ENDHDR line before the image data"},
        {"no ENDHDR: a raster with NUL bytes",
         head + "DEPTH 3\nMAXVAL 255\n" + std::string(6, '\0'),
         "input: no ENDHDR line before the image data"},
        {"no ENDHDR: a long raster", head + "DEPTH 3\nMAXVAL 255\n" + std::string(3000, 'x'),
         "input: no ENDHDR line before the image data"},
        {"P7 not alone", "P7 WIDTH 2\n" + head,
         "input: bad PAM header: \"P7\" must stand alone on the first line"},
        {"a NUL byte in a line", "P7\nWIDTH 2" + std::string(1, '\0') + "9\n",
         "input: bad PAM header: a header line holds a NUL byte"},
        {"a line without end", "P7\nWIDTH " + std::string(2000, '1'),
         "input: a PAM header line is longer than 1024 bytes"},
        {"truncated raster",
         head + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04\x05",
         "input: truncated: the image data stops in row 1 of 1"},
        {"a sample above maxval", head + "DEPTH 3\nMAXVAL 100\nENDHDR\n\x01\x02\x03\x04\x65\x06",
         "input: sample value 101 in row 1 is above the maxval 100"},
        {"an alpha sample above maxval",
         head + "DEPTH 2\nMAXVAL 1000\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
             std::string("\x00\x01\x03\xe8\x00\x02\x03\xe9", 8),
         "input: sample value 1001 in row 1 is above the maxval 1000"},
    };
    for (const auto &c : cases) {
        const Outcome r = convert(c.input);
        EXPECT_EQ(r.error, c.message) << c.what;
        // A refusal must come before the first output byte, also when the fault lies in the raster
        // and not in the header.
        EXPECT_TRUE(r.bmp.empty()) << c.what;
    }
}

/* The alpha form keeps the alpha samples, at 8 and 16 bits, grey and RGB,
 * and says nothing of dropping them; the other forms drop them. */
TEST(Pam, AlphaKeptByTheAlphaForm) {
    const struct {
        const char *what;
        std::string pam;
        // The pixel bytes in file order: blue, green, red, alpha. 16-bit samples are cut down to 8
        // bits without rounding up: ffff gives 255, 0001 gives 0, and 8000, which is 32768 * 255 /
        // 65535 = 127.5, gives 127.
        std::vector<int> bgra;
    } cases[] = {
        {"RGB_ALPHA 8-bit",
         LIT("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
             "\x01\x02\x03\x00\x04\x05\x06\xff"),
         {3, 2, 1, 0, 6, 5, 4, 255}},
        {"GRAYSCALE_ALPHA 16-bit",
         LIT("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n"
             "ENDHDR\n\xff\xff\x00\x01\x80\x00\x80\x00"),
         {255, 255, 255, 0, 127, 127, 127, 127}},
        {"no alpha: opaque", "P6 2 1 255\n\x01\x02\x03\x04\x05\x06", {3, 2, 1, 255, 6, 5, 4, 255}},
    };
    for (const auto &c : cases) {
        const Outcome r = convert(c.pam, BMP_CLASS_WINDOWS, -1, 0, BMP_FORM_ALPHA);
        ASSERT_EQ(r.error, "(no error)") << c.what;
        // The pixels are expected from byte 138 on. Two pixels of 4 bytes make the other 8, and
        // rows of 4-byte pixels need no padding.
        ASSERT_EQ(r.bmp.size(), 138u + 8u) << c.what;
        EXPECT_EQ(std::vector<int>(r.bmp.begin() + 138, r.bmp.end()), c.bgra) << c.what;
        // Compared as a whole, so an alpha note would fail it. The spelling is the program's own
        // and must match.
        EXPECT_EQ(r.messages, "bmpwright: Writing 32 bits per pixel truecolor (no pallette)\n")
            << c.what;
    }
    // Passing 0 to rfind makes this a test of how the text starts: the note comes first and other
    // messages may follow.
    const Outcome dropped = convert(cases[0].pam, BMP_CLASS_WINDOWS, -1, 0, BMP_FORM_RGB565);
    EXPECT_EQ(dropped.messages.rfind(ALPHA_NOTE, 0), 0u) << dropped.messages;
}

/* 8-bit colour tuples with alpha are decoded several at a time: every
 * width up to a few groups, and a raster longer than the read buffer so
 * that its chunks end anywhere in a group.  Alpha kept: blue, green, red,
 * alpha, bottom row first; dropped: the equivalent P6's file. */
TEST(Pam, AlphaTuplesAtEveryWidth) {
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 2^32, and bits 16 to 23 of the state are used, giving 0 to 255.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16 & 0xff; };
    std::vector<std::pair<int, int>> sizes;
    for (int w = 1; w <= 13; ++w)
        for (int h = 1; h <= 3; ++h)
            sizes.push_back({w, h});
    // Two rows of 80044 bytes, 160088 in all, after the 39 small sizes.
    sizes.push_back({20011, 2});
    for (const auto &size : sizes) {
        const int w = size.first, h = size.second;
        const std::string what = std::to_string(w) + " x " + std::to_string(h);
        std::string pam = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                          "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::vector<std::vector<int>> rows((size_t)h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The declarators are evaluated from left to right, so the draws fall to red,
                // green, blue and alpha in that order. Passing the four calls as function
                // arguments would leave the order open.
                const int r = (int)next(), g = (int)next(), b = (int)next(), a = (int)next();
                for (int v : {r, g, b, a})
                    pam += (char)v;
                for (int v : {r, g, b})
                    ppm += (char)v;
                rows[(size_t)y].insert(rows[(size_t)y].end(), {b, g, r, a});
            }
        std::vector<int> bgra;
        // The rows were collected from the top, but the file stores the bottom one first.
        for (int y = h - 1; y >= 0; --y)
            bgra.insert(bgra.end(), rows[(size_t)y].begin(), rows[(size_t)y].end());
        const Outcome kept = convert(pam, BMP_CLASS_WINDOWS, -1, 1, BMP_FORM_ALPHA);
        ASSERT_EQ(kept.error, "(no error)") << what;
        ASSERT_EQ(kept.bmp.size(), 138u + bgra.size()) << what;
        // std::equal reads as many bytes as bgra has, starting at 138; the size assertion above is
        // what keeps it inside the file.
        EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), kept.bmp.begin() + 138)) << what;
        // Both sides ask for 24 bits, so the depth does not hang on how many colours the random
        // pixels happen to have.
        const Outcome dropped = convert(pam, BMP_CLASS_WINDOWS, 24, 1);
        const Outcome plain = convert(ppm, BMP_CLASS_WINDOWS, 24, 1);
        ASSERT_EQ(dropped.error, "(no error)") << what;
        EXPECT_EQ(bytesDiff(dropped.bmp, plain.bmp), "") << what;
    }
}

// These headers have little or no raster behind them, so a size check made too late would show up
// as a "truncated" error instead of the texts expected here.
TEST(Pam, HeaderLimitsHoldBeforeTheRaster) {
    /* The OS/2 class and the BMP's size, from the header alone, with no
     * raster at all: refused as for the other formats. */
    EXPECT_EQ(
        convert("P7\nWIDTH 70000\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", BMP_CLASS_OS2).error,
        "the image is 70000 x 1 pixels, but the OS/2 header class holds width and "
        "height only up to 65535; use --windows");
    // At 24 bits this is 30000 * 30000 * 3 = 2,700,000,000 bytes of pixels. Only part of the text
    // is matched, so the figures in it are not tested.
    EXPECT_NE(convert("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
                      BMP_CLASS_WINDOWS, 24)
                  .error.find("bytes a BMP file can have"),
              std::string::npos);
    /* a lying header on a short stream costs only what arrived */
    EXPECT_EQ(convert("P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc").error,
              "input: truncated: the image data stops in row 1 of 20000");
}

} // namespace
