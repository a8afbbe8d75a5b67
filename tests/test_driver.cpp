/* The driver: colour analysis, the depth decision and the command line. */
#include <gtest/gtest.h>

#include <string.h>

#include "driver/bmpwright.h"
#include "imagelib/pm.h"
#include "support.h"

namespace {

/* An image of exactly n distinct colours (n <= 4096), 64 pixels wide. */
Image
imageOfColours(int n) {
    // One row more than n needs, so every colour is present and colours also recur. With n = 257
    // this gives (257 + 63) / 64 + 1 = 6 rows, 384 pixels.
    Image img(64, (n + 63) / 64 + 1);
    for (int32_t i = 0; i < img.cols * img.rows; ++i) {
        // The three samples are the base-16 digits of c, so different values of c cannot give the
        // same pixel: 255 becomes (15, 15, 0) and 256 becomes (0, 0, 1). Up to n = 4096 no sample
        // exceeds 15, which is why the callers pass a maxval of 15.
        const uint32_t c = (uint32_t)(i % n);
        img.data[(size_t)i] = Pixel{c % 16, c / 16 % 16, c / 256};
    }
    return img;
}

/* The colour map of an image, to be made. */
ColorMap
mapOf(Image &img, uint32_t maxval) {
    // Starts zeroed, so the results that analyzeColors is to fill in hold nothing stale.
    ColorMap m{};
    m.pixels = img.pixels();
    m.cols = img.cols;
    m.rows = img.rows;
    m.maxval = maxval;
    return m;
}

// The counts sit on both sides of each limit where the depth changes. The minimum is the bits the
// count needs, and the automatic depth is the next one the format has: 3 colours need 2 bits and
// get 4, 17 need 5 and get 8, and 257 go straight to 24.
TEST(Depth, DecisionOverColourCountsAndRequests) {
    /* colours, minimumBpp, automatic depth, accepted requests */
    struct Case {
        int colours, minimum, automatic;
        std::vector<int> accepted;
    } cases[] = {
        {1, 1, 1, {1, 4, 8, 24}}, {2, 1, 1, {1, 4, 8, 24}}, {3, 2, 4, {4, 8, 24}},
        {16, 4, 4, {4, 8, 24}},   {17, 5, 8, {8, 24}},      {256, 8, 8, {8, 24}},
        {257, 24, 24, {24}},
    };
    for (const Case &c : cases) {
        Image img = imageOfColours(c.colours);
        ColorMap m = mapOf(img, 15);
        analyzeColors(&m);
        const int minimum = m.minimumBpp;
        const int32_t count = m.colorCount;
        // The caller owns the hash after the analysis. It is null when there are more than
        // MAXCOLORS colours, and the count is compared only when there is a hash.
        ColorHash hash = m.colorHash;
        EXPECT_EQ(minimum, c.minimum) << c.colours << " colours";
        EXPECT_EQ(hash == nullptr, c.colours > MAXCOLORS) << c.colours;
        if (hash) {
            EXPECT_EQ(count, c.colours);
        }
        // The checks above are EXPECT and not ASSERT, so a failed one still reaches this release.
        // The 257-colour case passes null here.
        ppm_freecolorhash(hash);

        // A request of -1 means that no depth was asked for, so the choice follows from the
        // minimum alone.
        EXPECT_EQ(chooseDepth(-1, minimum), c.automatic) << c.colours;
        for (int req : {1, 4, 8, 24}) {
            const bool ok =
                std::find(c.accepted.begin(), c.accepted.end(), req) != c.accepted.end();
            // errorOf gives "(no error)" when the call completes, so one string tells acceptance
            // from refusal and also holds the message to compare.
            const std::string err = errorOf([&] { chooseDepth(req, minimum); });
            if (ok)
                EXPECT_EQ(err, "(no error)") << c.colours << " colours, --bpp " << req;
            else
                EXPECT_EQ(err, "There are too many colors in the image to represent in the\n"
                               "number of bits per pixel you requested: " +
                                   std::to_string(req) +
                                   ".\nYou may use Tintfold to reduce the number of "
                                   "colors in the image.\n" +
                                   mappingHint(req))
                    << c.colours << " colours, --bpp " << req;
        }
    }
}

// A maxval of 100 makes the scaling to 255 visible, and the repeated first pixel shows that a
// colour is counted once: three pixels, two colours.
TEST(Analysis, PaletteIsScaledAndMatchesTheHash) {
    Image img(3, 1);
    img.at(0, 0) = Pixel{50, 0, 100};
    img.at(1, 0) = Pixel{100, 100, 100};
    img.at(2, 0) = Pixel{50, 0, 100};
    ColorMap m = mapOf(img, 100);
    analyzeColors(&m);
    const Palette &pal = m.palette;
    ColorHash hash = m.colorHash;
    ASSERT_EQ(m.colorCount, 2);
    for (int32_t x = 0; x < 3; ++x) {
        // The palette order is not assumed: each pixel's index comes from the hash, which ties the
        // two structures together. A colour that is not found would give a negative index, so the
        // ASSERT must come before the palette is read.
        const int32_t i = ppm_lookupcolor(hash, &img.at(x, 0));
        ASSERT_GE(i, 0);
        // Multiplying before dividing matters in integers: 50 / 100 first would give 0 for every
        // sample below the maxval.
        EXPECT_EQ(pal.red[i], img.at(x, 0).r * 255 / 100);
        EXPECT_EQ(pal.green[i], img.at(x, 0).g * 255 / 100);
        EXPECT_EQ(pal.blue[i], img.at(x, 0).b * 255 / 100);
    }
    const int32_t first = ppm_lookupcolor(hash, &img.at(0, 0));
    EXPECT_EQ(pal.red[first], 127) << "50 * 255 / 100 truncates to 127";
    EXPECT_EQ(pal.blue[first], 255);
    ppm_freecolorhash(hash);
}

TEST(Analysis, ColourMessages) {
    MemOut msgs;
    pm_setmessagestream(msgs.f);
    // Messages must be switched on here, and the stream set first, or the text compared at the end
    // would not be collected.
    pm_setquiet(0);
    // One count that can be reported exactly and the first one past 256, where the message gives
    // only the limit.
    for (int n : {3, 257}) {
        Image img = imageOfColours(n);
        ColorMap m = mapOf(img, 15);
        const ColorChoice none{0, nullptr, -1, -1, Mapping{DITHER_OFF, 0, 100, DISTANCE_RGB}};
        mapColors(&m, &none);
        ppm_freecolorhash(m.colorHash);
    }
    // Quiet mode and the message stream outlive this test, while msgs is local to it, so both are
    // put back before msgs goes out of scope.
    pm_setquiet(1);
    pm_setmessagestream(nullptr);
    EXPECT_EQ(toText(msgs.bytes()),
              "bmpwright: analyzing colors...\nbmpwright: 3 colors found\n"
              "bmpwright: analyzing colors...\nbmpwright: More than 256 colors found\n");
}

/* ---- command line ------------------------------------------------------ */

struct Parsed {
    // Holds "(no error)" after a successful parse. Otherwise it is the message, and the fields
    // below keep their initial values.
    std::string error;
    std::string input;
    BmpClass cls = (BmpClass)0;
    int bpp = 0;
    std::string output;
    BmpForm form = BMP_FORM_PLAIN;
};

// Runs the real parser on a list of arguments and returns copies of its results, so callers have
// nothing to free.
Parsed
parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, because inserting can move the strings
    // that argv is about to point into.
    args.insert(args.begin(), "bmpwright");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null is not counted in argc: for {"a", "b"} argc is 3 and argv has 4 entries.
    argv.push_back(nullptr);
    Parsed p;
    // Zeroed because the strings are freed even after an error: one the parser never set is then
    // null, which free ignores.
    CmdlineInfo info{};
    p.error = errorOf([&] { parseCommandLine((int)args.size(), argv.data(), &info); });
    if (p.error == "(no error)") {
        p.input = info.inputFilespec;
        p.cls = info.bmpClass;
        p.bpp = info.bpp;
    }
    if (p.error == "(no error)") {
        p.output = info.outputFilespec;
        p.form = info.form;
    }
    free((void *)info.inputFilespec); /* copied before the later checks */
    free((void *)info.outputFilespec);
    return p;
}

const std::string TOO_MANY =
    "Too many arguments.  The only argument accepted\nis the input file specificaton";
// Expected only with exactly two file arguments and no --output. The text names b, so the rows
// that use it must have "b" as their second argument.
const std::string HINT = "\nTo write the BMP to b: --output=b, or > b";
const char BOTH[] = "Can't specify both --windows and --os2 options.";
// The message does not quote the value, so one constant serves every whole number that is refused,
// including -1, the value that stands for no --bpp at all.
const char BAD_BPP[] = "Invalid --bpp value specified.  The only values valid\n"
                       "in the BMP format are 1, 4, 8, and 24 bits per pixel";

TEST(CommandLine, Accepted) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        BmpClass cls;
        // -1 where no --bpp was given.
        int bpp;
    } cases[] = {
        {{}, "-", BMP_CLASS_WINDOWS, -1},
        {{"-"}, "-", BMP_CLASS_WINDOWS, -1},
        {{"a.ppm", "--os2"}, "a.ppm", BMP_CLASS_OS2, -1},
        {{"--windows", "a.ppm"}, "a.ppm", BMP_CLASS_WINDOWS, -1},
        {{"--bpp", "8"}, "-", BMP_CLASS_WINDOWS, 8},
        {{"--bpp=4"}, "-", BMP_CLASS_WINDOWS, 4},
        {{"-bpp", "1"}, "-", BMP_CLASS_WINDOWS, 1},
        {{"-bpp=24", "-os2", "x"}, "x", BMP_CLASS_OS2, 24},
        {{"-o", "x"}, "x", BMP_CLASS_OS2, -1},
        {{"-w"}, "-", BMP_CLASS_WINDOWS, -1},
        {{"--", "--os2"}, "--os2", BMP_CLASS_WINDOWS, -1},
        /* prefixes, as for every option */
        {{"--win", "--bp=8"}, "-", BMP_CLASS_WINDOWS, 8},
        {{"--os", "-b", "4", "x"}, "x", BMP_CLASS_OS2, 4},
        /* -b and --b stay --bpp's beside --background */
        {{"--b=8", "--ba=#ffffff"}, "-", BMP_CLASS_WINDOWS, 8},
        {{"--qui", "x"}, "x", BMP_CLASS_WINDOWS, -1},
    };
    // Each failure prints its argument list, since the rows have no names. No row here gives
    // --output, so the output must be the default "-" throughout.
    for (const Case &c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, "(no error)") << testing::PrintToString(c.args);
        EXPECT_EQ(p.input, c.input) << testing::PrintToString(c.args);
        EXPECT_EQ(p.cls, c.cls) << testing::PrintToString(c.args);
        EXPECT_EQ(p.bpp, c.bpp) << testing::PrintToString(c.args);
        EXPECT_EQ(p.output, "-") << testing::PrintToString(c.args);
    }
    /* --output is an option, not an argument; -o stays --os2 */
    const struct {
        // In the row {"-output", "-", "-o"} the "-" is the value of the option and not the input,
        // which is "-" only by default.
        std::vector<std::string> args;
        std::string input, output;
    } outputs[] = {
        {{"--output=o.bmp", "a.ppm"}, "a.ppm", "o.bmp"},
        {{"a.ppm", "--output", "o.bmp"}, "a.ppm", "o.bmp"},
        {{"-output", "-", "-o"}, "-", "-"},
        {{"-out=x.bmp"}, "-", "x.bmp"},
    };
    for (const auto &c : outputs) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, "(no error)") << testing::PrintToString(c.args);
        EXPECT_EQ(p.input, c.input) << testing::PrintToString(c.args);
        EXPECT_EQ(p.output, c.output) << testing::PrintToString(c.args);
    }
    // The table above has no column for the class, so this checks that -o after an output name
    // still selects OS/2.
    EXPECT_EQ(parse({"-output", "x", "-o"}).cls, BMP_CLASS_OS2);
    const struct {
        std::vector<std::string> args;
        BmpForm form;
        // Stays -1 for the 16-bit and 32-bit forms, whose depth comes from the form and not from
        // --bpp.
        int bpp;
    } forms[] = {
        {{"--rgb565"}, BMP_FORM_RGB565, -1},
        {{"--alpha", "-w"}, BMP_FORM_ALPHA, -1},
        {{"--rle"}, BMP_FORM_RLE, -1},
        {{"--rle", "--bpp=4"}, BMP_FORM_RLE, 4},
        {{"-rle", "-bpp", "8"}, BMP_FORM_RLE, 8},
        {{"--al"}, BMP_FORM_ALPHA, -1},
        {{"--rgb"}, BMP_FORM_RGB565, -1}, /* as before --rgb555 */
        {{"--rgb555"}, BMP_FORM_RGB555, -1},
        {{"--rgb55"}, BMP_FORM_RGB555, -1},
    };
    for (const auto &c : forms) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, "(no error)") << testing::PrintToString(c.args);
        EXPECT_EQ(p.form, c.form) << testing::PrintToString(c.args);
        EXPECT_EQ(p.bpp, c.bpp) << testing::PrintToString(c.args);
    }
}

// Rows with several mistakes fix which one is reported: too many arguments comes before both
// classes, both classes before a bad --bpp value, and a bad value before a conflict with a form.
// Thus {"--rle", "--bpp=7"} gives the general --bpp message, while "--rle" with the valid depth 24
// gives the one about run-length encoding.
TEST(CommandLine, ChecksInTheirOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"a", "b"}, TOO_MANY + HINT},
        {{"a", "b", "--windows", "--os2"}, TOO_MANY + HINT},
        {{"a", "b", "--bpp=2"}, TOO_MANY + HINT},
        {{"a", "b", "c"}, TOO_MANY},
        {{"a", "b", "--output=c"}, TOO_MANY},
        {{"--windows", "--os2"}, BOTH},
        {{"--windows", "--os2", "--bpp=3"}, BOTH},
        {{"--bpp=2"}, BAD_BPP},
        {{"--bpp=16"}, BAD_BPP},
        {{"--bpp=32"}, BAD_BPP},
        {{"--bpp=0"}, BAD_BPP},
        /* no value means "not given" */
        {{"--bpp=-1"}, BAD_BPP},
        {{"--bpp=-2"}, BAD_BPP},
        {{"--bpp", "eight"}, "the value of option '--bpp' must be a whole number, not 'eight'"},
        {{"--bpp=8x"}, "the value of option '--bpp' must be a whole number, not '8x'"},
        {{"--bpp=99999999999"},
         "the value of option '--bpp' must be a whole number, not '99999999999'"},
        {{"--bpp"}, "option '--bpp' needs a value"},
        {{"--colour"}, "unrecognized option '--colour'.  Use --help to see the options"},
        {{"-x"}, "unrecognized option '-x'.  Use --help to see the options"},
        {{"--o"}, "option '--o' is ambiguous: it may be --os2 or --output"},
        /* the forms: one at a time, none with the OS/2 class, depths they have */
        {{"--rgb565", "--alpha"},
         "--alpha cannot be used with --rgb565: each is a form of the "
         "file of its own"},
        {{"--rle", "--alpha", "--rgb565"},
         "--alpha cannot be used with --rgb565: each is a "
         "form of the file of its own"},
        {{"--rle", "--alpha"},
         "--rle cannot be used with --alpha: each is a form of the file "
         "of its own"},
        {{"--os2", "--rle"},
         "--rle cannot be used with --os2: the OS/2 header class has no "
         "compression and no masks"},
        {{"--alpha", "-o"},
         "--alpha cannot be used with --os2: the OS/2 header class has no "
         "compression and no masks"},
        {{"--rle", "--bpp=1"},
         "--rle cannot be used with --bpp=1: run-length encoding is of 4 "
         "or 8 bits per pixel"},
        {{"--rle", "--bpp=24"},
         "--rle cannot be used with --bpp=24: run-length encoding is of "
         "4 or 8 bits per pixel"},
        {{"--rgb565", "--bpp=24"},
         "--rgb565 cannot be used with --bpp: it writes 16 bits per "
         "pixel"},
        {{"--alpha", "--bpp=8"}, "--alpha cannot be used with --bpp: it writes 32 bits per pixel"},
        {{"--rle", "--bpp=7"}, BAD_BPP},
        {{"--rle", "--os2", "--windows"}, BOTH},
        {{"--o=x"}, "option '--o=x' is ambiguous: it may be --os2 or --output"},
        {{"--rgb5"}, "option '--rgb5' is ambiguous: it may be --rgb565 or --rgb555"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.args).error, c.error) << testing::PrintToString(c.args);
}

} // namespace
