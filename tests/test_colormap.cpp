/* A colour map the user chooses, end to end: --palette, --background,
 * --merge-colors and --dpi, read back by the tests' own decoder. */
#include "bmpdecode.h"
#include "cli.h"

namespace {

using namespace cli;

/* A raw PPM of the given 8-bit colours, one row. */
std::string
ppmRow(const std::vector<uint32_t> &rgb) {
    // The newline that ends this header is its only one, and the samples start right after it.
    // BackgroundTakesIndexZero depends on that: it finds the first newline and reads pixel i at 1
    // + 3 * i past it.
    std::string s = "P6 " + std::to_string(rgb.size()) + " 1 255\n";
    // The braces build a string from a list of three chars, so a zero sample is kept as a byte and
    // does not end the string. Each colour adds its red, green and blue in that order; 0x102030
    // becomes 10 20 30.
    for (uint32_t c : rgb)
        s += std::string{(char)(c >> 16), (char)(c >> 8 & 255), (char)(c & 255)};
    return s;
}

// Does not look at the exit status. A caller that goes on to index the palette or the pixels has
// to check r.status or the decoder's error first.
DecodedBmp
decoded(const Result &r) {
    return decodeBmp(Bytes(r.out.begin(), r.out.end()));
}

/* The decoded file's colour map as 0xRRGGBB, its first n entries. */
std::vector<uint32_t>
mapOf(const DecodedBmp &d, size_t n) {
    // The decoder keeps red, green and blue in the upper 24 bits of an entry, so the shift drops
    // the low byte. A map shorter than n gives a shorter vector, which makes the caller's
    // comparison fail without reading past the end.
    std::vector<uint32_t> m;
    for (size_t i = 0; i < n && i < d.palette.size(); ++i)
        m.push_back(d.palette[i] >> 8);
    return m;
}

const uint32_t RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, BLACK = 0, WHITE = 0xffffff;

// With --palette the written map must be the palette file as it stands: same order, duplicates and
// unused entries kept, and the depth chosen from the number of entries, not from the image's
// colours.
TEST_F(Cli, PaletteFileGivesTheMapAndTheIndices) {
    const std::string image = ppmRow({RED, BLUE, RED, GREEN});
    // Two bytes a sample, high byte first, since the maximum is above 255. 0x8080 is 128 * 257 and
    // 65535 is 255 * 257, so the middle grey scales to exactly 128 and must match the palette's
    // 0x808080.
    std::string grey16 = "P5 3 1 65535\n";
    for (int v : {0, 0x8080, 0xffff})
        grey16 += std::string{(char)(v >> 8), (char)(v & 255)};
    // In "exact" the palette is green, red, blue, so an image of red, blue, red, green reads 1, 2,
    // 1, 0. Up to 2 entries give 1 bit, up to 16 give 4 and more give 8; the cases of 2, 16 and 17
    // entries sit on those limits. In the PAM case the maximum is 15, so a sample of 0x0f has to
    // scale to 255.
    const struct {
        const char *what;
        std::string palette, image;
        int bits;
        std::vector<uint32_t> map; /* the written map's first entries */
        std::vector<int> indices;  /* the image's, in reading order */
    } cases[] = {
        {"exact", ppmRow({GREEN, RED, BLUE}), image, 4, {GREEN, RED, BLUE}, {1, 2, 1, 0}},
        {"duplicates kept, the first taken",
         ppmRow({BLACK, RED, RED, BLUE, GREEN, BLACK}),
         image,
         4,
         {BLACK, RED, RED, BLUE, GREEN, BLACK},
         {1, 3, 1, 4}},
        {"more entries than the image",
         ppmRow({WHITE, BLUE, GREEN, RED, BLACK}),
         image,
         4,
         {WHITE, BLUE, GREEN, RED, BLACK},
         {3, 1, 3, 2}},
        {"two entries: one bit",
         ppmRow({BLUE, RED}),
         ppmRow({RED, BLUE, RED}),
         1,
         {BLUE, RED},
         {1, 0, 1}},
        {"sixteen entries: four bits",
         ppmRow(std::vector<uint32_t>(16, RED)),
         ppmRow({RED, RED}),
         4,
         std::vector<uint32_t>(16, RED),
         {0, 0}},
        {"seventeen entries: eight bits",
         ppmRow(std::vector<uint32_t>(17, BLUE)),
         ppmRow({BLUE}),
         8,
         std::vector<uint32_t>(17, BLUE),
         {0}},
        {"a 16-bit image against an 8-bit palette",
         ppmRow({WHITE, 0x808080, BLACK}),
         grey16,
         4,
         {WHITE, 0x808080, BLACK},
         {2, 1, 0}},
        {"a PGM palette", "P2 2 1 255 255 0\n", ppmRow({BLACK, WHITE}), 1, {WHITE, BLACK}, {1, 0}},
        {"a PBM palette", "P1 2 1 1 0\n", ppmRow({WHITE, BLACK}), 1, {BLACK, WHITE}, {1, 0}},
        {"a PAM palette",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 15\nTUPLTYPE RGB\nENDHDR\n" +
             std::string("\x0f\x00\x00\x00\x00\x0f", 6),
         ppmRow({BLUE, RED}),
         1,
         {RED, BLUE},
         {1, 0}},
    };
    // Each case overwrites pal and in, so the cases don't depend on each other. The two ASSERT
    // lines stop the test before a failed conversion is compared field by field.
    for (const auto &c : cases) {
        spit(dir + "/pal", c.palette);
        spit(dir + "/in", c.image);
        const Result r = run("--palette=pal in");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const DecodedBmp d = decoded(r);
        ASSERT_EQ(d.error, "") << c.what;
        EXPECT_EQ((int)d.bpp, c.bits) << c.what;
        EXPECT_EQ(mapOf(d, c.map.size()), c.map) << c.what;
        EXPECT_EQ(d.index, c.indices) << c.what;
        // With 3 entries at 4 bits this covers entries 3 to 15 of a full 16-entry map. The whole
        // 32-bit word is compared, so the low byte that mapOf drops must be zero here too.
        for (size_t i = c.map.size(); i < d.palette.size(); ++i)
            ASSERT_EQ(d.palette[i], 0u) << c.what << ": black after the entries";
    }
    /* the same palette for frames of different colours: the same indices */
    spit(dir + "/pal", ppmRow({BLACK, RED, GREEN, BLUE}));
    // Frame a holds red alone. A map built from its own colours would put red at index 0; the
    // palette's order makes it 1, the same as in frame b.
    spit(dir + "/a", ppmRow({RED, RED}));
    spit(dir + "/b", ppmRow({BLUE, RED}));
    EXPECT_EQ(decoded(run("--palette=pal a")).index, (std::vector<int>{1, 1}));
    EXPECT_EQ(decoded(run("--palette=pal b")).index, (std::vector<int>{3, 1}));
    /* with the OS/2 class (3-byte entries), run-length encoding, a depth */
    for (const char *args : {"--os2", "--rle", "--bpp=8", "--rle --bpp=8"}) {
        // Blue, red must stay 3, 1 in each of these forms: the header class, the run-length coding
        // and a forced depth change how the map and the pixels are stored, not which index a
        // colour gets.
        const DecodedBmp d = decoded(run(std::string(args) + " --palette=pal b"));
        EXPECT_EQ(d.error, "") << args;
        EXPECT_EQ(d.index, (std::vector<int>{3, 1})) << args;
        EXPECT_EQ(mapOf(d, 4), (std::vector<uint32_t>{BLACK, RED, GREEN, BLUE})) << args;
    }
}

// Each refusal must exit with 1, print exactly the given text and leave an existing output file as
// it was.
TEST_F(Cli, PaletteRefusals) {
    spit(dir + "/pal", ppmRow({BLACK, RED}));
    // Both strings carry an explicit length because they contain zero bytes, which would end a
    // plain literal. The two rows of three pixels are black, red, black and then black, black, 10
    // 20 30, so the one colour missing from the palette is at column 3, row 2.
    spit(dir + "/in", "P6 3 2 255\n" + std::string("\0\0\0\xff\0\0\0\0\0", 9) +
                          std::string("\0\0\0\0\0\0\x10\x20\x30", 9));
    // One entry over the limit, and all of them the same red: what counts is the number of
    // entries, not of different colours.
    spit(dir + "/big", ppmRow(std::vector<uint32_t>(257, RED)));
    // A 2 x 2 image needs 12 bytes of samples. Three are there, one pixel, so the data runs out in
    // the first of the two rows.
    spit(dir + "/bad", "P6 2 2 255\nabc");
    spit(dir + "/old.bmp", "old");
    // The palette named ./in and the one named /dev/stdin test that the input is recognised under
    // another spelling, not by comparing the two names as text.
    const struct {
        const char *args, *err;
    } cases[] = {
        {"--palette=pal in", "bmpwright: the color 16 32 48 (#102030) of the image, first at "
                             "column 3, row 2, is not in the palette pal\n"
                             "--dither=floyd-steinberg maps every colour to its nearest entry\n"},
        {"--palette=big in",
         "bmpwright: --palette: big: a palette of 257 entries (257 x 1 pixels): a "
         "colour map holds at most 256\n"},
        {"--palette=bad in",
         "bmpwright: --palette: bad: truncated: the image data stops in row 1 of 2\n"},
        {"--palette=none in", "bmpwright: --palette: Can't open input file 'none': No such file or "
                              "directory\n"},
        {"--palette=- in", "bmpwright: --palette needs a file: standard input may be the image\n"},
        {"--palette= in", "bmpwright: --palette needs a file name\n"},
        /* the image itself, by another name */
        {"--palette=./in in", "bmpwright: --palette=./in is the input itself: the palette must be "
                              "a file of its own\n"},
        {"--palette=/dev/stdin -", "bmpwright: --palette=/dev/stdin is the input itself: the "
                                   "palette must be a file of its own\n"},
        {"--palette=pal --bpp=24 in", "bmpwright: --palette cannot be used with --bpp=24: it "
                                      "writes no colour map\n"},
        {"--palette=pal --rgb565 in", "bmpwright: --palette cannot be used with --rgb565: it "
                                      "writes no colour map\n"},
        {"--palette=pal --alpha in", "bmpwright: --palette cannot be used with --alpha: it "
                                     "writes no colour map\n"},
        {"--palette=pal --background=#000000 in",
         "bmpwright: --background cannot be used with --palette, which gives index 0 its "
         "colour\n"},
        {"--palette=big --palette=pal in", "bmpwright: option '--palette' may be given only "
                                           "once\n"},
    };
    for (const auto &c : cases) {
        // --quiet keeps the usual notes off the error stream, so the whole of it can be compared
        // with the expected message. The output is a file that already exists, which shows whether
        // a refused run opened or replaced it.
        const Result r = run("--quiet --output=old.bmp " + std::string(c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(slurp(dir + "/old.bmp"), "old") << c.args << ": the target is untouched";
    }
    // The image called two would fit in one bit. The refusal comes from the palette, whose 8
    // entries are all written to the map whatever the image uses.
    spit(dir + "/eight", ppmRow({BLACK, RED, GREEN, BLUE, WHITE, 1, 2, 3}));
    spit(dir + "/two", ppmRow({BLACK, RED}));
    EXPECT_EQ(run("--quiet --palette=eight --bpp=1 two").err,
              "bmpwright: --bpp=1 cannot hold the 8 entries of the palette eight\n");
}

// The background colour goes to index 0 and the image's other colours follow in rising luminance.
// If the image already has the colour it is moved to the front, otherwise it is an extra entry
// that can raise the depth or overflow the map.
TEST_F(Cli, BackgroundTakesIndexZero) {
    /* luminance order of the image's colours: black, blue, red, white */
    const std::string image = ppmRow({RED, BLACK, WHITE, BLUE});
    // Both lists sit exactly on a limit. sixteen holds greys from 0 to 0xe1e1e1 and fills a 4-bit
    // map; many holds the greens 0x000000 to 0x00ff00 and fills an 8-bit one. A background that is
    // not among them makes 17 or 257 entries.
    std::vector<uint32_t> sixteen, many;
    for (uint32_t i = 0; i < 16; ++i)
        sixteen.push_back(i * 0x0f0f0f);
    for (uint32_t i = 0; i < 256; ++i)
        many.push_back(i << 8);
    // In the last case green 0x00ff00 is the brightest of the 256 and would come last. As the
    // background it moves to index 0 and the rest shift up by one, so the map starts green, 0,
    // 0x100, 0x200 and still has 256 entries.
    const struct {
        const char *what, *colour;
        std::string image;
        int bits;
        std::vector<uint32_t> map;
        const char *note;
    } cases[] = {
        {"a colour of the image",
         "#FF0000",
         image,
         4,
         {RED, BLACK, BLUE, WHITE},
         "index 0: the background #ff0000, a color of the image"},
        {"not a colour of the image",
         "#00ff00",
         image,
         4,
         {GREEN, BLACK, BLUE, RED, WHITE},
         "index 0: the background #00ff00, not a color of the image: 5 entries"},
        {"a new colour makes the depth grow",
         "#123456",
         ppmRow(sixteen),
         8,
         {0x123456, 0},
         "17 entries"},
        {"two colours and black: one bit",
         "#000000",
         ppmRow({WHITE, BLACK}),
         1,
         {BLACK, WHITE},
         "a color of the image"},
        {"256 colours, one of them",
         "#00ff00",
         ppmRow(many),
         8,
         {GREEN, 0, 0x100, 0x200},
         "a color of the image"},
    };
    for (const auto &c : cases) {
        spit(dir + "/in", c.image);
        const Result r = run(std::string("--background=") + c.colour + " in");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // The note is looked for within the error output, since these runs are not quiet and may
        // print other lines around it.
        EXPECT_NE(r.err.find(c.note), std::string::npos) << c.what << ": " << r.err;
        const DecodedBmp d = decoded(r);
        ASSERT_EQ(d.error, "") << c.what;
        EXPECT_EQ((int)d.bpp, c.bits) << c.what;
        EXPECT_EQ(mapOf(d, c.map.size()), c.map) << c.what;
        /* the pixels are the image's whatever the indices */
        for (size_t i = 0; i < d.rgba.size(); ++i)
            ASSERT_EQ(d.rgba[i] >> 8,
                      (uint32_t)((unsigned char)c.image[c.image.find('\n') + 1 + 3 * i] << 16 |
                                 (unsigned char)c.image[c.image.find('\n') + 2 + 3 * i] << 8 |
                                 (unsigned char)c.image[c.image.find('\n') + 3 + 3 * i]))
                << c.what << ", pixel " << i;
    }
    spit(dir + "/many", ppmRow(many));
    spit(dir + "/in", image);
    // The malformed colours cover a missing '#', five digits and a sixth digit that is not
    // hexadecimal. The image in has four colours, so --bpp=1 fails on the count; many and sixteen
    // fail because the background is one colour more than the map holds.
    const struct {
        const char *args, *err;
    } refused[] = {
        {"--background=#ff00ff many", "with the background #ff00ff, not a color of the image, "
                                      "the colour map would need 257 entries, more than the 256 "
                                      "it holds"},
        {"--background=#ff00ff --bpp=24 in", "--background cannot be used with --bpp=24: it "
                                             "writes no colour map"},
        {"--background=#ff00ff --alpha in", "--background cannot be used with --alpha"},
        {"--background=ff00ff in", "must be a colour as #rrggbb (#ffffff is white), not 'ff00ff'"},
        {"--background=#ff00f in", "not '#ff00f'"},
        {"--background=#ff00fg in", "not '#ff00fg'"},
        {"--background=#ff00ff --bpp=1 in", "There are too many colors"},
        /* sixteen colours fit 4 bits; the background is the seventeenth */
        {"--background=#ff00ff --bpp=4 sixteen",
         "--bpp=4 holds 16 colors: the image's 16 and the background #ff00ff, which is not "
         "one of them, need 17"},
    };
    spit(dir + "/sixteen", ppmRow(sixteen));
    for (const auto &c : refused) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        // A refused run must leave standard output empty, so that a pipe does not receive part of
        // a file.
        EXPECT_EQ(r.out, "") << c.args;
    }
    std::string over = "P6 257 1 255\n";
    // Makes 257 different colours: the first byte repeats at i = 256, but the second then goes
    // from 0 to 1. Here the image alone is too large for a map, which has a message of its own.
    for (int i = 0; i < 257; ++i)
        over += std::string{(char)i, (char)(i >> 8), 1};
    spit(dir + "/over", over);
    EXPECT_NE(run("--background=#ffffff over")
                  .err.find("the image has more than 256 colors: "
                            "--background needs a colour map"),
              std::string::npos);
}

// Without --merge-colors, samples are counted as the input gives them; with it, as the 8-bit
// values the BMP stores. Inputs with a maximum above 255 can therefore have far fewer colours when
// merged, which changes the depth chosen and what a forced depth accepts.
TEST_F(Cli, MergeColorsCountsWhatTheBmpStores) {
    /* 16-bit: 0 and 1 are both stored as 0, 65535 as 255 */
    std::string three = "P5 3 1 65535\n" + std::string("\0\0\0\x01\xff\xff", 6);
    std::string ramp = "P5 128 128 65535\n"; /* 16384 greys, 64 to each of the 256 bytes */
    for (int i = 0; i < 16384; ++i) {
        // The values run from 3 to 65535 in steps of 4, all different. Adding 3 matters at the
        // top: scaling to 8 bits truncates, so 65535 is the one sample that is stored as 255. A
        // last value of 65532 would give 254, and the map would lack its white.
        const int v = i * 4 + 3;
        ramp += std::string{(char)(v >> 8), (char)(v & 255)};
    }
    spit(dir + "/three", three);
    spit(dir + "/ramp", ramp);
    // The samples 0, 1 and 65535 count as three colours, too many for one bit. Both blacks then
    // appear in the map as separate entries of the same stored colour.
    const DecodedBmp unmerged = decoded(run("three"));
    EXPECT_EQ(unmerged.bpp, 4u) << "counted unscaled: black, black, white";
    // Counted as stored there are two colours, so one bit is enough, and the two blacks share
    // index 0.
    const DecodedBmp merged = decoded(run("--merge-colors three"));
    EXPECT_EQ(merged.bpp, 1u);
    EXPECT_EQ(mapOf(merged, 2), (std::vector<uint32_t>{BLACK, WHITE}));
    EXPECT_EQ(merged.index, (std::vector<int>{0, 0, 1}));

    // 16384 different samples do not fit a colour map, so without the option the image is written
    // with 24 bits.
    EXPECT_EQ(decoded(run("ramp")).bpp, 24u);
    const DecodedBmp r8 = decoded(run("--merge-colors ramp"));
    // This must be an ASSERT: the loop below reads 256 entries, which a map of lower depth would
    // not have.
    ASSERT_EQ(r8.bpp, 8u);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(r8.palette[i] >> 8, i * 0x010101) << "the identity ramp, entry " << i;
    // The same command fails or succeeds on the option alone: 16384 colours as given, 256 as
    // stored, exactly what 8 bits can hold.
    EXPECT_NE(run("--bpp=8 ramp").err.find("There are too many colors"), std::string::npos);
    EXPECT_EQ(run("--bpp=8 --merge-colors ramp").status, 0);
    /* what --merge-colors would let through is said */
    EXPECT_NE(run("--bpp=8 ramp")
                  .err.find("As the BMP stores its samples, in 8 bits, the image "
                            "has 256 colors: --merge-colors counts them so"),
              std::string::npos);
    EXPECT_NE(run("--rle ramp").err.find("in 8 bits, it has 256: --merge-colors counts them so"),
              std::string::npos);
    EXPECT_NE(run("--background=#000000 ramp").err.find("in 8 bits, it has 256"),
              std::string::npos);
    /* nothing to merge where no colour map is written */
    for (const char *form : {"--bpp=24", "--rgb565", "--alpha"})
        EXPECT_EQ(run(std::string("--merge-colors ") + form + " ramp").err,
                  std::string("bmpwright: --merge-colors cannot be used with ") + form +
                      ": it writes no colour map\n");
    spit(dir + "/eight", THREE_COLOURS);
    // For this input merging changes nothing, so both the file and the messages must be identical
    // with and without the option.
    EXPECT_EQ(run("--merge-colors eight").out, run("eight").out);
    EXPECT_EQ(run("--merge-colors eight").err, run("eight").err);
    /* with the others */
    spit(dir + "/pal", ppmRow({WHITE, BLACK}));
    // Merging works together with a given order. The palette puts white first, so black, black,
    // white reads 1, 1, 0; below, a white background gives the same indices by taking index 0.
    EXPECT_EQ(decoded(run("--merge-colors --palette=pal three")).index,
              (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(decoded(run("--merge-colors --background=#ffffff three")).index,
              (std::vector<int>{1, 1, 0}));
    const DecodedBmp rle = decoded(run("--merge-colors --rle three"));
    EXPECT_EQ(rle.error, "");
    // Two colours would fit in one bit, but BMP run-length coding exists for 4 and 8 bits only, so
    // the depth rises to 4 while the indices stay those of the two merged colours.
    EXPECT_EQ(rle.bpp, 4u);
    EXPECT_EQ(rle.index, (std::vector<int>{0, 0, 1}));
}

TEST_F(Cli, TheMapRisesAsTheBmpStoresTheColours) {
    /* 16-bit red (50885) and green (25956): by their own samples red is
     * the darker, as the BMP stores them (197 and 100) green is; the map
     * goes by what is stored, with --merge-colors or without */
    const std::string image =
        "P6 2 1 65535\n" + std::string("\xc6\xc5\0\0\0\0\0\0\x65\x64\0\0", 12);
    // With weights of 0.299 for red and 0.587 for green, the input samples give about 15215
    // against 15236, red darker. As stored, 197 and 100 give about 58.9 against 58.7, green
    // darker. The scaling truncates: 50885 * 255 / 65535 is 197.99 and becomes 197.
    spit(dir + "/in", image);
    for (const char *args : {"in", "--merge-colors in", "--rle in", "--background=#c50000 in"}) {
        const DecodedBmp d = decoded(run(args));
        ASSERT_EQ(d.error, "") << args;
        // #c50000 is the stored form of the red, 197 being 0xc5, so it counts as a colour of the
        // image. It takes index 0 and turns the order round, with no third entry added.
        const std::vector<uint32_t> want = std::string(args).find("background") != std::string::npos
                                               ? std::vector<uint32_t>{0xc50000, 0x006400}
                                               : std::vector<uint32_t>{0x006400, 0xc50000};
        EXPECT_EQ(mapOf(d, 2), want) << args;
    }
}

TEST_F(Cli, DashOIsOs2NotTheOutput) {
    // -o takes no value, so out.bmp is read as the input name. The image on standard input is not
    // used, and the message has to explain the mistake as well as the missing file.
    const Result r = run("-o out.bmp", THREE_COLOURS);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bmpwright: Can't open input file 'out.bmp': No such file or directory\n"
                     "-o is --os2, the OS/2 header class: --output=out.bmp names the output "
                     "file\n");
    /* an input that is there is converted, in the OS/2 class */
    spit(dir + "/in.bmp", THREE_COLOURS);
    EXPECT_EQ(run("-o in.bmp").status, 0);
}

// --dpi is written as pixels per metre in both directions, whatever the form, except for the OS/2
// header, which has no place for it.
TEST_F(Cli, DpiSetsTheResolutionFields) {
    spit(dir + "/in", THREE_COLOURS);
    // The value is dpi / 0.0254 rounded to the nearest whole number: 72 gives 2834.6 and so 2835,
    // 1 gives 39.37 and so 39. The ends of the accepted range, 1 and 100000, are both here.
    const struct {
        const char *dpi;
        int32_t pels;
    } good[] = {{"72", 2835}, {"96", 3780}, {"300", 11811}, {"1", 39}, {"100000", 3937008}};
    for (const auto &c : good) {
        for (const char *form : {"", "--bpp=24", "--rgb565", "--alpha", "--rle"}) {
            const Result r = run(std::string("--dpi=") + c.dpi + " " + form + " in");
            ASSERT_EQ(r.status, 0) << c.dpi << form << r.err;
            const DecodedBmp d = decoded(r);
            EXPECT_EQ(d.error, "") << c.dpi << form;
            EXPECT_EQ(d.xPelsPerMeter, c.pels) << c.dpi << form;
            EXPECT_EQ(d.yPelsPerMeter, c.pels) << c.dpi << form;
        }
    }
    EXPECT_EQ(decoded(run("in")).xPelsPerMeter, 0) << "none without it";
    const std::string invalid = "bmpwright: Invalid --dpi value specified.  It must be a whole "
                                "number of dots per inch from 1 to 100000\n";
    // Covers values just outside the range, a number with text after it, and shortened names. --d,
    // --b and --he keep meaning --dpi, --bpp and --help, and the error adds the longer options the
    // user may have meant. --dp fits --dpi alone, so it gets no such hint.
    const struct {
        const char *args;
        std::string err;
    } bad[] = {
        {"--dpi=0", invalid},
        {"--dpi=-1", invalid},
        {"--dpi=100001", invalid},
        {"--dpi=-2147483648", invalid},
        {"--dpi=72dpi", "bmpwright: the value of option '--dpi' must be a whole number, not "
                        "'72dpi'\n"},
        {"--dpi=72 --os2", "bmpwright: --dpi cannot be used with --os2: the OS/2 header class "
                           "has no resolution fields\n"},
        /* a short form an older option keeps names both it may mean */
        {"--d=none", "bmpwright: the value of option '--dpi' must be a whole number, not 'none' "
                     "(--d is --dpi; did you mean --dither=none or --distance=none?)\n"},
        {"--b x", "bmpwright: the value of option '--bpp' must be a whole number, not 'x' (--b "
                  "is --bpp; did you mean --background=x?)\n"},
        {"--he=v4", "bmpwright: option '--he=v4' takes no value (--he is --help; did you mean "
                    "--header=v4?)\n"},
        {"--dp=none", "bmpwright: the value of option '--dpi' must be a whole number, not "
                      "'none'\n"},
    };
    for (const auto &c : bad) {
        const Result r = run(std::string(c.args) + " in");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, PaletteFileForms) {
    /* every form gives its entries in file order: here blue, black, red */
    std::string act(768, '\0');
    // The table is 256 entries of three bytes. Byte 2 is the blue of entry 0 and byte 6 the red of
    // entry 2; entry 1 stays zero, so the first three are blue, black, red and the other 253 are
    // black.
    act[2] = '\xff';
    act[6] = '\xff';
    // The four extra bytes start with the number of entries, high byte first: 00 03 is 3. The same
    // 768 bytes that count as 256 entries in p.act therefore give 3 here.
    std::string act772 = act + std::string("\x00\x03\xff\xff", 4);
    // The entries field is the count the message must report, which tells blank lines, comments
    // and headings from colours. It is 256 for p.act, whose unused black entries cannot be told
    // from real ones.
    const struct {
        const char *name;
        std::string text;
        size_t entries;
    } forms[] = {
        {"p.gpl",
         "GIMP Palette\nName: three\nColumns: 3\n# a comment\n0 0 255 blue\n  0 0 0\tblack\n"
         "255 0 0 red\n\n",
         3},
        {"p.pal", "JASC-PAL\r\n0100\r\n3\r\n0 0 255\r\n0 0 0\r\n255 0 0\r\n", 3},
        {"p.act", act, 256},
        {"q.act", act772, 3},
        {"p.hex", "0000ff\n#000000\nFF0000\n", 3},
        {"p.txt", "#0000ff\r\n000000\r\n\r\nff0000", 3},
        /* told by the first line, whatever the text name; an image under
         * a palette's name is read as an image, as it always was */
        {"g.txt", "GIMP Palette\n0 0 255\n0 0 0\n255 0 0\n", 3},
        {"img.pal", "P3 3 1 255 0 0 255 0 0 0 255 0 0\n", 3},
        /* as Notepad saves them: a UTF-8 byte-order mark first */
        {"bom.gpl", "\xEF\xBB\xBFGIMP Palette\n0 0 255\n0 0 0\n255 0 0\n", 3},
        {"bom.pal", "\xEF\xBB\xBFJASC-PAL\r\n0100\r\n3\r\n0 0 255\r\n0 0 0\r\n255 0 0\r\n", 3},
        {"bom.hex",
         "\xEF\xBB\xBF"
         "0000ff\n000000\nff0000\n",
         3},
        /* Paint.NET's: comments after ';', opaque aarrggbb; a '#' heading */
        {"pdn.txt", ";paint.net Palette File\n; Colors: 3\nFF0000FF\nff000000\nFFFF0000\n", 3},
        {"head.hex", "# my panel\n#0000ff\n#\n000000 \n#ff0000\n", 3},
    };
    spit(dir + "/in", ppmRow({RED, BLUE, BLACK}));
    for (const auto &f : forms) {
        spit(dir + "/" + f.name, f.text);
        // Red, blue, black in the image against blue, black, red in the file gives 2, 0, 1, which
        // would differ if a form lost an entry, changed the order or swapped red and blue.
        const Result r = run(std::string("--palette=") + f.name + " in");
        ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
        const DecodedBmp d = decoded(r);
        EXPECT_EQ(mapOf(d, 3), (std::vector<uint32_t>{BLUE, BLACK, RED})) << f.name;
        EXPECT_EQ(d.index, (std::vector<int>{2, 0, 1})) << f.name;
        EXPECT_NE(r.err.find("(" + std::to_string(f.entries) + " entries)"), std::string::npos)
            << f.name << ": " << r.err;
    }
    /* the grey ramps: entry k is k * 255 / (N - 1) */
    spit(dir + "/grey", ppmRow({BLACK, WHITE}));
    // For N = 4 the entries are 0, 85, 170 and 255; for 16 they are 17 apart. Each of these N
    // divides 255 evenly through N - 1, so no rounding enters, and white is always entry N - 1.
    for (int n : {2, 4, 16, 256}) {
        const Result r = run("--quiet --palette=grey:" + std::to_string(n) + " grey");
        ASSERT_EQ(r.status, 0) << n << ": " << r.err;
        const DecodedBmp d = decoded(r);
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(d.palette[(size_t)k] >> 8, 0x010101u * (uint32_t)(k * 255 / (n - 1))) << n;
        EXPECT_EQ(d.index, (std::vector<int>{0, n - 1})) << n;
    }
    /* an image palette in a pipe is read once, by the image reader */
    spit(dir + "/bw.ppm", ppmRow({BLACK, WHITE}));
    // The writer runs in the background because opening a pipe to write waits until a reader opens
    // it. It sends the bytes once, so a program that read the start to tell the format and then
    // opened the file again would not get them a second time. The error output goes to a file so a
    // failure can show it.
    ASSERT_EQ(shell(dir, "rm -f fifo && mkfifo fifo && { cat bw.ppm >fifo & } && " +
                             std::string(BMPWRIGHT_BINARY) +
                             " --quiet --palette=fifo grey >fifo.bmp 2>fifo.err"),
              0)
        << slurp(dir + "/fifo.err");
    const std::string viaFifo = slurp(dir + "/fifo.bmp");
    EXPECT_EQ(decodeBmp(Bytes(viaFifo.begin(), viaFifo.end())).index, (std::vector<int>{0, 1}));
    /* a file named grey:4 is ./grey:4 */
    spit(dir + "/grey:4", "P3 1 1 255 0 0 0\n");
    // The file grey:4 holds one black entry, while the built-in ramp of that name would have 4.
    // The reported count tells which one was used.
    spit(dir + "/black", ppmRow({BLACK}));
    EXPECT_NE(run("--palette=./grey:4 black").err.find("(1 entries)"), std::string::npos);
}

// A palette that cannot be read must be refused with the file, the line where there is one, and
// the reason, before the output file is touched.
TEST_F(Cli, MalformedPalettesAreRefused) {
    const std::string many = [] {
        std::string s = "GIMP Palette\n";
        for (int i = 0; i < 257; ++i)
            s += "1 2 3\n";
        return s;
    }();
    // Some cases sit just past a limit: a value of 256, a line of 1100 bytes, a count of 257 in
    // the last four bytes of j.act. In n.hex '#ff00f' is taken as a comment, so the file has no
    // colours, while 'ff00f' without the '#' in k3.hex is a bad colour.
    const struct {
        const char *name;
        std::string text, err;
    } cases[] = {
        {"a.gpl", "GIMP Palette\n0 0 256 x\n", "a.gpl: line 2: a value above 255: '0 0 256 x'"},
        {"b.gpl", "GIMP Palette\n1 2\n", "b.gpl: line 2: not a colour as 'R G B name': '1 2'"},
        {"c.gpl", "GIMP Palette\n# nothing\n", "c.gpl: no colours in it: a palette needs one"},
        {"d.gpl", many, "d.gpl: line 258: more than 256 entries, which a colour map cannot hold"},
        {"e.gpl", "GIMP Palette\n" + std::string(1100, '1') + "\n",
         "e.gpl: line 2: a line longer than 1024 bytes"},
        {"f.pal", "JASC-PAL\n0100\n2\n1 2 3\n", "f.pal: 1 entries, fewer than the count of 2"},
        {"g.pal", "JASC-PAL\n0100\n300\n", "g.pal: line 3: the count of entries must be 1 to 256"},
        {"h.pal", "JASC-PAL\n0200\n", "h.pal: line 2: a JASC palette's second line is 0100"},
        {"i.act", std::string(700, '\0'), "i.act: an Adobe colour table (.act) has 768 or 772"},
        {"j.act", std::string(768, '\0') + std::string("\x01\x01\0\0", 4),
         "j.act: an Adobe colour table of 257 entries"},
        {"k.hex", "ff00ff\nzz0000\n",
         "k.hex: line 2: not a colour as rrggbb, #rrggbb or aarrggbb: 'zz0000'"},
        {"k2.txt", "ff00ff\n80ff0000\n",
         "k2.txt: line 2: a colour with an alpha other than ff: a colour map has no alpha: "
         "'80ff0000'"},
        {"k3.hex",
         "\xEF\xBB\xBF"
         "ff00f\n",
         "k3.hex: line 1: not a colour as rrggbb, #rrggbb or aarrggbb: 'ff00f'"},
        {"l.txt", std::string("ff00ff\n\x01\x02\x03\n", 11),
         "l.txt: line 2: a byte that is not text: this is a binary file"},
        {"m.hex", "", "m.hex: no colours in it"},
        {"n.hex", "#ff00f\n", "n.hex: no colours in it"}, /* a '#' not a colour's: a comment */
        {"o.gpl", "GIMP Palette\n\x1b[31m 1 2 3\n", "o.gpl: line 2: a byte that is not text"},
        {"p.gpl", "ff0000\n", "p.gpl: not a GIMP palette: its first line is not 'GIMP Palette'"},
        {"q.pal", std::string("RIFF\x10\0\0\0PAL data", 16),
         "q.pal: not a JASC palette: its first line is not 'JASC-PAL'"},
    };
    spit(dir + "/in", ppmRow({RED}));
    spit(dir + "/old.bmp", "old");
    /* a folder named like a palette is what it is, as under any name */
    ASSERT_EQ(shell(dir, "mkdir -p folder.gpl folder.act folder"), 0);
    // The suffix normally picks the palette reader, so folders are tried under two such names and
    // a plain one; the error must be the same for all three.
    for (const char *folder : {"folder.gpl", "folder.act", "folder"}) {
        const Result r = run(std::string("--output=old.bmp --palette=") + folder + " in");
        EXPECT_EQ(r.status, 1) << folder;
        EXPECT_NE(r.err.find(std::string("bmpwright: --palette: ") + folder +
                             ": read error: Is a directory"),
                  std::string::npos)
            << folder << ": " << r.err;
    }
    for (const auto &c : cases) {
        spit(dir + "/" + c.name, c.text);
        const Result r = run(std::string("--output=old.bmp --palette=") + c.name + " in");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find("bmpwright: --palette: " + c.err), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_EQ(slurp(dir + "/old.bmp"), "old") << c.name;
    }
    // These are compared whole, so --quiet is added to each run. An empty --dither= is refused
    // like an unknown word, and is not taken as a prefix of every method.
    const struct {
        const char *args, *err;
    } refusals[] = {
        {"--dither=f in",
         "bmpwright: --dither needs --palette: it maps each pixel onto the nearest "
         "of the palette's colours, which only --palette gives\n"},
        {"--palette=grey:2 --dither=x in",
         "bmpwright: the value of option '--dither' must be none, floyd-steinberg, atkinson, "
         "jarvis, stucki, burkes, sierra3, sierra2, sierra-lite, bayer2, bayer4, bayer8 or "
         "blue-noise (or "
         "a prefix of one), not 'x'\n"},
        {"--palette=grey:2 --dither= in",
         "bmpwright: the value of option '--dither' must be none, floyd-steinberg, atkinson, "
         "jarvis, stucki, burkes, sierra3, sierra2, sierra-lite, bayer2, bayer4, bayer8 or "
         "blue-noise (or "
         "a prefix of one), not ''\n"},
        {"--palette=grey:3 in", "bmpwright: --palette=grey:N is a ramp of N greys, N 2, 4, 16 or "
                                "256, not '3' (a file of that name is ./grey:3)\n"},
        {"--palette=grey:2 in", "bmpwright: the color 255 0 0 (#ff0000) of the image, first at "
                                "column 1, row 1, is not in the palette grey:2\n"
                                "--dither=floyd-steinberg maps every colour to its nearest "
                                "entry\n"},
    };
    for (const auto &c : refusals) {
        const Result r = run(std::string("--quiet ") + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, ADepthTooSmallNamesTheOptionsThatMapAnyImageOntoIt) {
    /* 300 colours (200 for run-length codes, which take 256 at most):
     * refused at each colour-map depth, and the options the message's last
     * line gives, added to the same command, convert it */
    auto photo = [](int colours) {
        std::string s = "P6 " + std::to_string(colours) + " 1 255\n";
        // Red and green both repeat after 256 steps, since 256 * 7 and 256 * 13 are multiples of
        // 256. Blue, i / 2, then differs by 128, so all 300 colours are different.
        for (int i = 0; i < colours; ++i)
            s += std::string{(char)(i * 7), (char)(i * 13), (char)(i / 2)};
        return s;
    };
    for (const char *bpp : {"--bpp=1", "--bpp=4", "--bpp=8", "--rle --bpp=4"}) {
        // The third character tells the options apart: 'r' in --rle, 'b' in --bpp.
        const std::string image = photo(bpp[2] == 'r' ? 200 : 300);
        const Result refused = run(std::string("--quiet ") + bpp, image);
        ASSERT_EQ(refused.status, 1) << bpp;
        // Takes the last line of the message. The text ends in a newline, so the search starts one
        // character before it to find the newline of the line above. If there is none, npos + 1 is
        // 0 and the whole message is taken.
        const std::string hint =
            refused.err.substr(refused.err.rfind('\n', refused.err.size() - 2) + 1);
        ASSERT_EQ(hint.rfind("--palette=", 0), 0u) << bpp << ": " << refused.err;
        /* the hint's first two words are the options */
        const size_t second = hint.find(' ', hint.find(' ') + 1);
        const std::string options = hint.substr(0, second);
        // The suggested options are run exactly as printed, with the same image and depth, so the
        // advice in the message cannot drift away from what the program accepts.
        const Result r = run(std::string("--quiet ") + bpp + " " + options, image);
        ASSERT_EQ(r.status, 0) << bpp << " " << options << ": " << r.err;
        EXPECT_EQ(decoded(r).error, "") << bpp << " " << options;
    }
}

TEST_F(Cli, TheMappingsWorkedCasesHold) {
    /* docs/forms.md's two cases: the shares summed and divided once in the
     * receiving pixel, the working value clamped before the search */
    const Result mono = run("--quiet --palette=grey:2 --dither=f", "P5 2 1 255\n\x64\x54");
    // 100 maps to 0 and leaves an error of 100. Its 7/16 share is 43.75; added to 84 and rounded
    // that is 128, which is 127 from white and 128 from black, so index 1. A share cut down to 43
    // would give 127 and index 0.
    ASSERT_EQ(mono.status, 0) << mono.err;
    EXPECT_EQ(decoded(mono).index, (std::vector<int>{0, 1}));
    // 100 maps to 0x6c, 108, with an error of -8. The 7/16 share is -3.5, and 58 has to stay above
    // 54, the midpoint between 0 and 108, to give index 1. A share of -4 would land exactly on 54,
    // where both entries are equally near.
    spit(dir + "/t.hex", "000000\n6c6c6c\nffffff\n");
    const Result three = run("--quiet --palette=t.hex --dither=f", "P5 2 1 255\n\x64\x3a");
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(decoded(three).index, (std::vector<int>{1, 1}));
}

TEST_F(Cli, DevicePalettesAndForms) {
    /* Waveshare's 4-grey reader shows index >> 2: each grey four times,
     * the mapping takes the first copies, 0, 4, 8 and 12 */
    std::string ramp = "P5 256 1 255\n";
    // Every grey from 0 to 255 once, so the pixel's column is also its value and each switch from
    // one palette entry to the next can be checked.
    for (int v = 0; v < 256; ++v)
        ramp += (char)v;
    const std::string samples = std::string(BMPWRIGHT_SOURCE_DIR) + "/samples/";
    const Result grey = run("--quiet --palette=" + samples + "grey4x4.gpl --dither=none", ramp);
    ASSERT_EQ(grey.status, 0) << grey.err;
    const DecodedBmp g = decoded(grey);
    // The palette's 16 entries make this 4 bits, though they are four greys. The expected index
    // changes halfway between greys: 42 gives 84 / 85 = 0 and index 0, 43 gives 85 / 85 = 1 and
    // index 4. Among equal copies the first must win.
    EXPECT_EQ(g.bpp, 4u);
    for (size_t x = 0; x < 256; ++x)
        ASSERT_EQ(g.index[x], (int)((x + 42) / 85) * 4) << x; /* the nearest of 0, 85, 170, 255 */
    /* Waveshare's colour readers: the mapped colours as 24 bits, the same
     * pixels as the colour-map file */
    for (const char *m : {"none", "floyd-steinberg", "atkinson"}) {
        const std::string pal = "--quiet --palette=" + samples + "panel7.gpl --dither=" + m;
        // --bpp=24 goes with --palette here because --dither is given: the pixels are mapped first
        // and then written out as colours. The last check of this test shows the same pair refused
        // without --dither.
        const Result mapped = run(pal, ramp), wide = run(pal + " --bpp=24", ramp);
        ASSERT_EQ(wide.status, 0) << m << ": " << wide.err;
        const DecodedBmp a = decoded(mapped), b = decoded(wide);
        EXPECT_EQ(b.bpp, 24u) << m;
        EXPECT_EQ(a.rgba, b.rgba) << m;
    }
    /* --match: mapped by the measured inks, written as the nominal ones */
    const Result matched = run("--quiet --palette=" + samples + "panel7.gpl --match=" + samples +
                                   "panel7-measured.gpl --dither=floyd-steinberg",
                               ramp);
    ASSERT_EQ(matched.status, 0) << matched.err;
    const DecodedBmp m = decoded(matched);
    // The map must hold the colours of --palette, in its order, although --match decided which
    // entry each pixel got.
    EXPECT_EQ(mapOf(m, 7), (std::vector<uint32_t>{0x000000, 0xffffff, 0x00ff00, 0x0000ff, 0xff0000,
                                                  0xffff00, 0xff8000}));
    /* the measured black is 57 48 57: the darkest greys go to it, and a
     * grey as light as the measured blue (about 70) is no longer black */
    EXPECT_NE(
        m.index,
        decoded(run("--quiet --palette=" + samples + "panel7.gpl --dither=floyd-steinberg", ramp))
            .index);
    // The two palettes are paired entry by entry, so 4 against 7 is refused: some entries would
    // have no measured colour to compare with.
    EXPECT_EQ(run("--palette=" + samples + "panel7.gpl --match=grey:4 --dither=f", ramp).err,
              "bmpwright: the palettes of --match and --palette have 4 and 7 entries: each entry "
              "of the palette needs the colour it shows (--match=grey:4, --palette=" +
                  samples + "panel7.gpl)\n");
    /* without --dither, nothing is mapped: refused as before */
    const Result plain = run("--palette=grey:2 --bpp=24", ramp);
    EXPECT_EQ(plain.err, "bmpwright: --palette cannot be used with --bpp=24: it writes no "
                         "colour map\n");
}

TEST_F(Cli, FlattenCompositesTheAlphaOntoAColour) {
    /* 16 bits: c·a + b·(M − a), b = (0x40·M + 127) / 255, over M rounded */
    const std::string pam = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE "
                            "RGB_ALPHA\nENDHDR\n" +
                            std::string("\xff\xff\x00\x00\x00\x00\xc0\x00"  /* three quarters */
                                        "\xff\xff\xff\xff\xff\xff\x00\x00"  /* transparent */
                                        "\x12\x34\x56\x78\x9a\xbc\x80\x00", /* half */
                                        24);
    // The background has a middle, a full and a zero channel, so each of the three takes a
    // different path through the sum. Where the alpha is 0 the pixel must come out as exactly
    // 40ff00, whatever colour it carried.
    const Result r = run("--quiet --flatten=#40ff00 --bpp=24", pam);
    ASSERT_EQ(r.status, 0) << r.err;
    const uint64_t M = 65535, a[3] = {0xc000, 0, 0x8000};
    const uint64_t c[3][3] = {{0xffff, 0, 0}, {0xffff, 0xffff, 0xffff}, {0x1234, 0x5678, 0x9abc}};
    // The background is given in 8 bits and is first brought to the image's range: 0x40 becomes 64
    // * 257 = 16448, 0xff becomes 65535.
    const uint64_t under[3] = {(0x40 * M + 127) / 255, M, 0};
    const DecodedBmp d = decoded(r);
    for (int x = 0; x < 3; ++x) {
        // The low byte of a decoded pixel is its alpha, 255 here for opaque; the loop puts red,
        // green and blue at bits 24, 16 and 8.
        uint32_t want = 255;
        for (int k = 0; k < 3; ++k) {
            // The blend is rounded to the nearest 16-bit value, and the step down to 8 bits
            // truncates. The first pixel's green is 65535 * (65535 - 49152) / 65535 = 16383, and
            // 16383 * 255 / 65535 = 63.7 is stored as 63.
            const uint64_t s = (c[x][k] * a[x] + under[k] * (M - a[x]) + M / 2) / M;
            want |= (uint32_t)(s * 255 / M) << (24 - 8 * k);
        }
        EXPECT_EQ(d.rgba[(size_t)x], want) << x;
    }
    /* no alpha: converted as it is, and told */
    const Result none = run("--flatten=#000000", ppmRow({RED}));
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("Standard input: the image has no alpha channel: nothing was "
                            "flattened"),
              std::string::npos)
        << none.err;
    // Apart from the message, --flatten on an image without alpha must change nothing: the file is
    // the same, byte for byte, as without the option.
    EXPECT_EQ(none.out, run("", ppmRow({RED})).out);
    /* the form that keeps the alpha */
    EXPECT_EQ(run("--flatten=#000000 --alpha", pam).err,
              "bmpwright: --flatten cannot be used with --alpha: --alpha keeps the alpha, which "
              "--flatten takes away\n");
}

TEST_F(Cli, PreviewIsWhatTheDeviceShows) {
    std::string ramp = "P6 64 2 255\n";
    for (int i = 0; i < 128; ++i)
        ramp += std::string{(char)(i * 2), (char)(255 - i), (char)(i)};
    spit(dir + "/in", ramp);
    const std::string samples = std::string(BMPWRIGHT_SOURCE_DIR) + "/samples/";
    /* the same indices, the --match colours as the map */
    const Result r = run("--quiet --palette=" + samples + "panel7.gpl --match=" + samples +
                         "panel7-measured.gpl --dither=f --output=out.bmp --preview=shown.bmp in");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = slurp(dir + "/out.bmp"), shown = slurp(dir + "/shown.bmp");
    const DecodedBmp a = decodeBmp(Bytes(out.begin(), out.end()));
    const DecodedBmp b = decodeBmp(Bytes(shown.begin(), shown.end()));
    // Equal indices show that the preview takes over the mapping already made. Mapping the image
    // again, or mapping onto the preview's own colours, could dither differently.
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(mapOf(b, 7), (std::vector<uint32_t>{0x393039, 0xffffff, 0x3a5b46, 0x3d3b5e, 0x9c484b,
                                                  0xd0be47, 0xb16a49}));
    /* 16 bits: a 24-bit file of the codes widened, (c·255 + 15) / 31 */
    const Result c = run("--quiet --rgb565 --output=o.bmp --preview=p.bmp in");
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string o = slurp(dir + "/o.bmp"), p = slurp(dir + "/p.bmp");
    const DecodedBmp d = decodeBmp(Bytes(p.begin(), p.end()));
    EXPECT_EQ(d.bpp, 24u);
    for (size_t i = 0; i < 128; ++i) {
        /* the code the 5-6-5 file holds for pixel i of the bottom row first */
        const size_t at = 66 + (1 - i / 64) * 128 + 2 * (i % 64);
        // The low byte comes first. Without the casts a byte above 127 could be negative as a char
        // and set all the bits above it.
        const unsigned word = (unsigned char)o[at] | (unsigned char)o[at + 1] << 8;
        // Half the divisor is added so that the division rounds: a 5-bit code of 16 gives 4095 /
        // 31 = 132, and 31 gives 255. Green has 6 bits, hence 63 and 31.
        const uint32_t want = ((word >> 11) * 255 + 15) / 31 << 24 |
                              ((word >> 5 & 63) * 255 + 31) / 63 << 16 |
                              ((word & 31) * 255 + 15) / 31 << 8 | 255;
        ASSERT_EQ(d.rgba[i], want) << i;
    }
    /* a stream: each image's preview numbered beside its file */
    const Result s = run("--quiet --palette=grey:4 --dither=atkinson --output=f%d.bmp "
                         "--preview=v%d.bmp",
                         ramp + ramp);
    ASSERT_EQ(s.status, 0) << s.err;
    // The stream holds the same image twice, so the previews must be equal; the second would
    // differ if dithering errors from the first were carried over.
    EXPECT_EQ(slurp(dir + "/v2.bmp"), slurp(dir + "/v1.bmp"));
    EXPECT_EQ(slurp(dir + "/v1.bmp"), slurp(dir + "/f1.bmp")); /* no --match: the palette's */
    EXPECT_EQ(run("--palette=grey:2 --dither=f --preview=x%d.bmp in").err,
              "bmpwright: --preview and --output differ in their %d (--preview=x%d.bmp, "
              "--output=-): a %d in one needs a %d in the other, so that each image's preview "
              "sits beside its file\n");
}

TEST_F(Cli, DitherMapsOntoThePaletteInItsOrder) {
    /* red, a dark red, a grey onto a palette of white, black, red: the
     * indices are the palette's, whatever the image's colours */
    spit(dir + "/pal.hex", "ffffff\n000000\nff0000\n");
    // The dark red 0x800000 is 127 from red and 128 from black, so it goes to index 2, and the
    // grey 0x404040 goes to black. Red and white are in the palette already, which is why the note
    // below counts 2 mapped pixels and not 4.
    spit(dir + "/in", ppmRow({RED, 0x800000, 0x404040, WHITE}));
    const Result none = run("--palette=pal.hex --dither=none in");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(decoded(none).index, (std::vector<int>{2, 2, 1, 0}));
    EXPECT_NE(none.err.find("2 pixels mapped to the nearest of 3 colours, no dithering"),
              std::string::npos)
        << none.err;
    /* every frame of a stream mapped on its own, each the one alone */
    std::string stream;
    for (int i = 0; i < 3; ++i)
        stream += "P6 3 2 255\n" + std::string("\x90\x10\x10\x10\x90\x10\x40\x40\x40"
                                               "\xff\xff\xff\x70\x70\x70\x20\x20\xc0",
                                               18);
    // The three frames are equal in length, so the first third is one complete image.
    const std::string one = stream.substr(0, stream.size() / 3);
    for (const char *m : {"floyd-steinberg", "atkinson", "n"}) {
        // Removes the files of the method before, so that a run that writes fewer files cannot
        // pass on old ones.
        ASSERT_EQ(shell(dir, "rm -f f*.bmp"), 0);
        const Result r = run(
            "--quiet --palette=pal.hex --dither=" + std::string(m) + " --output=f%d.bmp", stream);
        ASSERT_EQ(r.status, 0) << m << ": " << r.err;
        const std::string alone =
            run("--quiet --palette=pal.hex --dither=" + std::string(m), one).out;
        for (const char *f : {"f1.bmp", "f2.bmp", "f3.bmp"})
            EXPECT_EQ(slurp(dir + "/" + f), alone) << m << ": " << f;
        // Wraps the bytes in a Result so that decoded can take them. The 6 indices of a 3 x 2
        // image show that the frames compared above are real output, not equally empty.
        Result a;
        a.out = alone;
        EXPECT_EQ(decoded(a).index.size(), 6u);
    }
    /* with the colour-map forms */
    for (const char *form : {"--bpp=8", "--bpp=4", "--rle", "--os2"}) {
        const Result r = run(std::string("--quiet --palette=pal.hex --dither=f ") + form + " in");
        ASSERT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_EQ(decoded(r).error, "") << form;
    }
}

} // namespace
