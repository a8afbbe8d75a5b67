/* A colour map the user chooses, end to end: --palette, --background,
 * --merge-colors and --dpi, read back by the tests' own decoder. */
#include "bmpdecode.h"
#include "cli.h"

namespace {

using namespace cli;

/* A raw PPM of the given 8-bit colours, one row. */
std::string
ppmRow(const std::vector<uint32_t> &rgb) {
    std::string s = "P6 " + std::to_string(rgb.size()) + " 1 255\n";
    for (uint32_t c : rgb)
        s += std::string{(char)(c >> 16), (char)(c >> 8 & 255), (char)(c & 255)};
    return s;
}

DecodedBmp
decoded(const Result &r) {
    return decodeBmp(Bytes(r.out.begin(), r.out.end()));
}

/* The decoded file's colour map as 0xRRGGBB, its first n entries. */
std::vector<uint32_t>
mapOf(const DecodedBmp &d, size_t n) {
    std::vector<uint32_t> m;
    for (size_t i = 0; i < n && i < d.palette.size(); ++i)
        m.push_back(d.palette[i] >> 8);
    return m;
}

const uint32_t RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, BLACK = 0, WHITE = 0xffffff;

TEST_F(Cli, PaletteFileGivesTheMapAndTheIndices) {
    const std::string image = ppmRow({RED, BLUE, RED, GREEN});
    std::string grey16 = "P5 3 1 65535\n";
    for (int v : {0, 0x8080, 0xffff})
        grey16 += std::string{(char)(v >> 8), (char)(v & 255)};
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
        for (size_t i = c.map.size(); i < d.palette.size(); ++i)
            ASSERT_EQ(d.palette[i], 0u) << c.what << ": black after the entries";
    }
    /* the same palette for frames of different colours: the same indices */
    spit(dir + "/pal", ppmRow({BLACK, RED, GREEN, BLUE}));
    spit(dir + "/a", ppmRow({RED, RED}));
    spit(dir + "/b", ppmRow({BLUE, RED}));
    EXPECT_EQ(decoded(run("--palette=pal a")).index, (std::vector<int>{1, 1}));
    EXPECT_EQ(decoded(run("--palette=pal b")).index, (std::vector<int>{3, 1}));
    /* with the OS/2 class (3-byte entries), run-length encoding, a depth */
    for (const char *args : {"--os2", "--rle", "--bpp=8", "--rle --bpp=8"}) {
        const DecodedBmp d = decoded(run(std::string(args) + " --palette=pal b"));
        EXPECT_EQ(d.error, "") << args;
        EXPECT_EQ(d.index, (std::vector<int>{3, 1})) << args;
        EXPECT_EQ(mapOf(d, 4), (std::vector<uint32_t>{BLACK, RED, GREEN, BLUE})) << args;
    }
}

TEST_F(Cli, PaletteRefusals) {
    spit(dir + "/pal", ppmRow({BLACK, RED}));
    spit(dir + "/in", "P6 3 2 255\n" + std::string("\0\0\0\xff\0\0\0\0\0", 9) +
                          std::string("\0\0\0\0\0\0\x10\x20\x30", 9));
    spit(dir + "/big", ppmRow(std::vector<uint32_t>(257, RED)));
    spit(dir + "/bad", "P6 2 2 255\nabc");
    spit(dir + "/old.bmp", "old");
    const struct {
        const char *args, *err;
    } cases[] = {
        {"--palette=pal in", "bmpwright: the color 16 32 48 (#102030) of the image, first at "
                             "column 3, row 2, is not in the palette pal\n"},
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
        const Result r = run("--quiet --output=old.bmp " + std::string(c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(slurp(dir + "/old.bmp"), "old") << c.args << ": the target is untouched";
    }
    spit(dir + "/eight", ppmRow({BLACK, RED, GREEN, BLUE, WHITE, 1, 2, 3}));
    spit(dir + "/two", ppmRow({BLACK, RED}));
    EXPECT_EQ(run("--quiet --palette=eight --bpp=1 two").err,
              "bmpwright: --bpp=1 cannot hold the 8 entries of the palette eight\n");
}

TEST_F(Cli, BackgroundTakesIndexZero) {
    /* luminance order of the image's colours: black, blue, red, white */
    const std::string image = ppmRow({RED, BLACK, WHITE, BLUE});
    std::vector<uint32_t> sixteen, many;
    for (uint32_t i = 0; i < 16; ++i)
        sixteen.push_back(i * 0x0f0f0f);
    for (uint32_t i = 0; i < 256; ++i)
        many.push_back(i << 8);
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
        EXPECT_EQ(r.out, "") << c.args;
    }
    std::string over = "P6 257 1 255\n";
    for (int i = 0; i < 257; ++i)
        over += std::string{(char)i, (char)(i >> 8), 1};
    spit(dir + "/over", over);
    EXPECT_NE(run("--background=#ffffff over")
                  .err.find("the image has more than 256 colors: "
                            "--background needs a colour map"),
              std::string::npos);
}

TEST_F(Cli, MergeColorsCountsWhatTheBmpStores) {
    /* 16-bit: 0 and 1 are both stored as 0, 65535 as 255 */
    std::string three = "P5 3 1 65535\n" + std::string("\0\0\0\x01\xff\xff", 6);
    std::string ramp = "P5 128 128 65535\n"; /* 16384 greys, 64 to each of the 256 bytes */
    for (int i = 0; i < 16384; ++i) {
        const int v = i * 4 + 3;
        ramp += std::string{(char)(v >> 8), (char)(v & 255)};
    }
    spit(dir + "/three", three);
    spit(dir + "/ramp", ramp);
    const DecodedBmp unmerged = decoded(run("three"));
    EXPECT_EQ(unmerged.bpp, 4u) << "counted unscaled: black, black, white";
    const DecodedBmp merged = decoded(run("--merge-colors three"));
    EXPECT_EQ(merged.bpp, 1u);
    EXPECT_EQ(mapOf(merged, 2), (std::vector<uint32_t>{BLACK, WHITE}));
    EXPECT_EQ(merged.index, (std::vector<int>{0, 0, 1}));

    EXPECT_EQ(decoded(run("ramp")).bpp, 24u);
    const DecodedBmp r8 = decoded(run("--merge-colors ramp"));
    ASSERT_EQ(r8.bpp, 8u);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(r8.palette[i] >> 8, i * 0x010101) << "the identity ramp, entry " << i;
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
    EXPECT_EQ(run("--merge-colors eight").out, run("eight").out);
    EXPECT_EQ(run("--merge-colors eight").err, run("eight").err);
    /* with the others */
    spit(dir + "/pal", ppmRow({WHITE, BLACK}));
    EXPECT_EQ(decoded(run("--merge-colors --palette=pal three")).index,
              (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(decoded(run("--merge-colors --background=#ffffff three")).index,
              (std::vector<int>{1, 1, 0}));
    const DecodedBmp rle = decoded(run("--merge-colors --rle three"));
    EXPECT_EQ(rle.error, "");
    EXPECT_EQ(rle.bpp, 4u);
    EXPECT_EQ(rle.index, (std::vector<int>{0, 0, 1}));
}

TEST_F(Cli, TheMapRisesAsTheBmpStoresTheColours) {
    /* 16-bit red (50885) and green (25956): by their own samples red is
     * the darker, as the BMP stores them (197 and 100) green is; the map
     * goes by what is stored, with --merge-colors or without */
    const std::string image =
        "P6 2 1 65535\n" + std::string("\xc6\xc5\0\0\0\0\0\0\x65\x64\0\0", 12);
    spit(dir + "/in", image);
    for (const char *args : {"in", "--merge-colors in", "--rle in", "--background=#c50000 in"}) {
        const DecodedBmp d = decoded(run(args));
        ASSERT_EQ(d.error, "") << args;
        const std::vector<uint32_t> want = std::string(args).find("background") != std::string::npos
                                               ? std::vector<uint32_t>{0xc50000, 0x006400}
                                               : std::vector<uint32_t>{0x006400, 0xc50000};
        EXPECT_EQ(mapOf(d, 2), want) << args;
    }
}

TEST_F(Cli, DashOIsOs2NotTheOutput) {
    const Result r = run("-o out.bmp", THREE_COLOURS);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bmpwright: Can't open input file 'out.bmp': No such file or directory\n"
                     "-o is --os2, the OS/2 header class: --output=out.bmp names the output "
                     "file\n");
    /* an input that is there is converted, in the OS/2 class */
    spit(dir + "/in.bmp", THREE_COLOURS);
    EXPECT_EQ(run("-o in.bmp").status, 0);
}

TEST_F(Cli, DpiSetsTheResolutionFields) {
    spit(dir + "/in", THREE_COLOURS);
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
    };
    for (const auto &c : bad) {
        const Result r = run(std::string(c.args) + " in");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

} // namespace
