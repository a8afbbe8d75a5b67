/* The options together: every pair and every triple of the rows of the
 * command line's table of what goes with what (the class, each --bpp
 * value, a stream, the forms, the colour map's options), generated from
 * the table itself.  Each combination is refused by the command line with
 * two of its options named, or it converts six images of two colours, in
 * every input form, alone and as a stream, each file sound, the input's
 * own pixels when read back, and each option's mark on it. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bmpdecode.h"
#include "driver/bmpwright.h"
#include "driver/palettefile.h"
#include "imagelib/pm.h"
#include "support.h"

namespace {

const uint32_t BLACK = 0x000000ffu, WHITE = 0xffffffffu;

struct TestImage {
    const char *what;
    std::string file;
    std::vector<uint32_t> rgba; /* top row first, 0xRRGGBBAA */
    bool hasAlpha;
    bool blackTwice; /* two samples of its stored as black: --merge-colors' case */
};

std::vector<TestImage>
images() {
    std::vector<TestImage> v;
    {
        /* a row of black, black, white, the shortest that once broke
         * 4-bit run-length codes */
        TestImage t{"a P6 row of 254 pixels", "P6 254 1 255\n", {}, false, false};
        for (int x = 0; x < 254; ++x) {
            const bool w = x % 3 == 2;
            t.file += std::string(3, w ? '\xff' : '\0');
            t.rgba.push_back(w ? WHITE : BLACK);
        }
        v.push_back(t);
    }
    {
        /* 16-bit samples, 0 and 1 both stored as black */
        const int s[] = {0, 1, 65535, 0, 1, 65535, 65535, 0, 1, 0};
        TestImage t{"a 16-bit P5", "P5 5 2 65535\n", {}, false, true};
        for (int x : s) {
            t.file += std::string{(char)(x >> 8), (char)(x & 255)};
            t.rgba.push_back(x == 65535 ? WHITE : BLACK);
        }
        v.push_back(t);
    }
    {
        TestImage t{"a PAM with alpha",
                    "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                    {},
                    true,
                    false};
        const int alpha[] = {0, 128, 255, 255, 7, 64};
        for (int i = 0; i < 6; ++i) {
            const char c = i % 2 ? '\xff' : '\0';
            t.file += std::string(3, c) + (char)alpha[i];
            t.rgba.push_back((i % 2 ? 0xffffff00u : 0u) | (uint32_t)alpha[i]);
        }
        v.push_back(t);
    }
    {
        TestImage t{"a P4", std::string("P4 9 2\n\xa5\x80\x5a\x00", 11), {}, false, false};
        const unsigned char bits[2][2] = {{0xa5, 0x80}, {0x5a, 0x00}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x)
                t.rgba.push_back(bits[y][x / 8] >> (7 - x % 8) & 1 ? BLACK : WHITE);
        v.push_back(t);
    }
    v.push_back(TestImage{"a P1", "P1 3 1\n1 0 1\n", {BLACK, WHITE, BLACK}, false, false});
    v.push_back(TestImage{
        "a P2 of maxval 1", "P2 2 2 1\n0 1\n1 1\n", {BLACK, WHITE, WHITE, WHITE}, false, false});
    return v;
}

/* The option's own name in messages: "--bpp" of "--bpp=24". */
std::string
baseName(const OptionRow &row) {
    const std::string n = row.name;
    return n.substr(0, n.find('='));
}

struct Combination {
    std::vector<OptionRow> rows;
    std::string text() const {
        std::string s;
        for (const OptionRow &r : rows)
            s += std::string(s.empty() ? "" : " ") + r.name;
        return s;
    }
    bool has(OptionId id) const {
        for (const OptionRow &r : rows)
            if (r.id == id)
                return true;
        return false;
    }
    int bpp() const {
        for (const OptionRow &r : rows)
            if (r.id == OPTION_BPP)
                return r.value;
        return -1;
    }
};

class Options : public testing::Test {
  protected:
    std::string dir, palette;
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bmpwright-options-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir = tmpl;
        /* white first: the file's order, not the image's, must show */
        palette = dir + "/pal.ppm";
        FILE *f = fopen(palette.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("P3 2 1 255  255 255 255  0 0 0\n", f);
        fclose(f);
        pm_setquiet(1);
    }
    void TearDown() override {
        pm_setquiet(0);
        unlink(palette.c_str());
        rmdir(dir.c_str());
    }

    /* The command line of the combination, parsed; "" or the refusal. */
    std::string parse(const Combination &c, std::vector<std::string> *args, CmdlineInfo *info) {
        args->assign(1, "bmpwright");
        for (const OptionRow &r : c.rows)
            switch (r.id) {
            case OPTION_OUTPUT: args->push_back("--output=" + dir + "/f%d.bmp"); break;
            case OPTION_PALETTE: args->push_back("--palette=" + palette); break;
            case OPTION_BACKGROUND: args->push_back("--background=#ffffff"); break;
            case OPTION_DPI: args->push_back("--dpi=300"); break;
            case OPTION_HEADER: args->push_back("--header=v4"); break;
            case OPTION_DITHER: args->push_back("--dither=floyd-steinberg"); break;
            case OPTION_FLATTEN: args->push_back("--flatten=#ffffff"); break;
            case OPTION_DITHER_STRENGTH: args->push_back("--dither-strength=50"); break;
            case OPTION_DISTANCE: args->push_back("--distance=luma"); break;
            case OPTION_MATCH: args->push_back("--match=" + palette); break;
            case OPTION_PREVIEW:
                /* numbered as the output is */
                args->push_back("--preview=" + dir +
                                (c.has(OPTION_OUTPUT) ? "/p%d.bmp" : "/p.bmp"));
                break;
            default: args->push_back(r.name);
            }
        std::vector<char *> argv;
        for (std::string &a : *args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        *info = CmdlineInfo{};
        const std::string err =
            errorOf([&] { parseCommandLine((int)args->size(), argv.data(), info); });
        return err == "(no error)" ? "" : err;
    }
};

/* One image converted as `alone` or as a stream's; the file, or the error
 * as "error: ...". */
std::string
convertOf(FILE **in, const CmdlineInfo *info, const FixedPalette *fixed, bool alone) {
    MemOut out;
    Conversion conv{};
    const std::string err = errorOf([&] { convertImage(in, out.f, info, fixed, alone, &conv); });
    freeConversion(&conv);
    if (err != "(no error)")
        return "error: " + err;
    const Bytes b = out.bytes();
    return std::string(b.begin(), b.end());
}

/* 0xRRGGBBAA composited onto white, opaque. */
uint32_t
flattenedOntoWhite(uint32_t rgba) {
    const uint32_t a = rgba & 255;
    uint32_t out = 255;
    for (int shift : {24, 16, 8})
        out |= ((rgba >> shift & 255) * a + 255 * (255 - a) + 127) / 255 << shift;
    return out;
}

/* What is wrong with the file of `img` under the combination, or "". */
std::string
checkFile(const Combination &c, const TestImage &img, const std::string &file) {
    const DecodedBmp d = decodeBmp(Bytes(file.begin(), file.end()));
    if (!d.error.empty())
        return "not sound: " + d.error;
    const bool alphaKept = c.has(OPTION_ALPHA) && img.hasAlpha;
    const bool flattened = c.has(OPTION_FLATTEN) && img.hasAlpha;
    /* dithered, the flattened greys are black and white in a pattern of
     * the ditherer's: the file's soundness and marks are checked */
    for (size_t i = 0; i < (flattened && c.has(OPTION_DITHER) ? 0 : img.rgba.size()); ++i) {
        uint32_t want = alphaKept ? img.rgba[i] : img.rgba[i] | 255u;
        if (flattened) /* onto white: (c·a + 255·(255 − a) + 127) / 255 */
            want = flattenedOntoWhite(img.rgba[i]);
        if (c.has(OPTION_PREMULTIPLY)) {
            /* each colour byte times the alpha byte, rounded */
            const uint32_t a = want & 255;
            uint32_t pre = a;
            for (int shift : {24, 16, 8})
                pre |= ((want >> shift & 255) * a + 127) / 255 << shift;
            want = pre;
        }
        /* a grey in 16 bits reads as the code nearest it, widened */
        const bool sixteen = c.has(OPTION_RGB565) || c.has(OPTION_RGB555);
        bool near = true;
        for (int shift : {24, 16, 8, 0}) {
            const int have = (int)(d.rgba[i] >> shift & 255), w = (int)(want >> shift & 255);
            near = near && (have == w || (sixteen && flattened && abs(have - w) <= 4));
        }
        if (!near) {
            char s[96];
            snprintf(s, sizeof s, "pixel %zu reads %08x, not %08x", i, d.rgba[i], want);
            return s;
        }
    }
    /* each option's mark */
    const bool os2 = c.has(OPTION_OS2);
    if (os2 != (d.headerSize == 12))
        return "header of " + std::to_string(d.headerSize) + " bytes";
    if (c.has(OPTION_HEADER) && d.headerSize != 108)
        return "--header=v4, and a header of " + std::to_string(d.headerSize) + " bytes";
    if (c.bpp() != -1 && (int)d.bpp != c.bpp())
        return std::to_string(d.bpp) + " bits, not the --bpp asked for";
    if (c.has(OPTION_RGB565) && d.bpp != 16)
        return "--rgb565 wrote " + std::to_string(d.bpp) + " bits";
    if (c.has(OPTION_ALPHA) && d.bpp != 32)
        return "--alpha wrote " + std::to_string(d.bpp) + " bits";
    /* BI_RGB in a 40-byte header, BI_BITFIELDS where the header holds masks */
    if (c.has(OPTION_RGB555) && (d.bpp != 16 || d.compression != (c.has(OPTION_HEADER) ? 3u : 0u)))
        return "--rgb555 wrote " + std::to_string(d.bpp) + " bits, compression " +
               std::to_string(d.compression);
    if (c.has(OPTION_RLE) != (d.compression == 1 || d.compression == 2))
        return "compression " + std::to_string(d.compression);
    const bool mapped = d.bpp <= 8;
    /* --palette --dither --bpp=24: the mapped colours themselves */
    if (c.has(OPTION_PALETTE) && c.bpp() == 24)
        return mapped || !c.has(OPTION_DITHER) ? "--palette --bpp=24 wrote a colour map" : "";
    if ((c.has(OPTION_PALETTE) || c.has(OPTION_BACKGROUND)) && !mapped)
        return "a colour map's option, and no colour map";
    if ((c.has(OPTION_PALETTE) || c.has(OPTION_BACKGROUND)) && d.palette[0] != 0xffffff00u)
        return "index 0 is not white";
    if (c.has(OPTION_PALETTE) && d.palette[1] != 0)
        return "index 1 is not the palette's black";
    if (c.has(OPTION_MERGE_COLORS)) {
        /* colours stored alike are one entry: as many indices as colours */
        if (!mapped)
            return "--merge-colors, and no colour map";
        std::vector<int> seen;
        for (int v : d.index)
            if (std::find(seen.begin(), seen.end(), v) == seen.end())
                seen.push_back(v);
        /* two, or the three of the image with alpha flattened */
        const size_t colours = flattened ? 3 : 2;
        if (seen.size() != colours)
            return std::to_string(seen.size()) + " indices for " + std::to_string(colours) +
                   " colours";
    }
    if (c.has(OPTION_DPI) && d.xPelsPerMeter != 11811)
        return "resolution " + std::to_string(d.xPelsPerMeter);
    /* the image size field: the pixel data's bytes, in every form */
    if (c.has(OPTION_SIZEIMAGE) && d.sizeImage == 0)
        return "--sizeimage, and biSizeImage 0";
    /* filled in every form but those of 1, 4, 8 and 24 bits */
    const bool original = d.bpp <= 8 || d.bpp == 24;
    if (!c.has(OPTION_SIZEIMAGE) && !c.has(OPTION_OS2) && d.compression == 0 && original &&
        d.sizeImage != 0)
        return "biSizeImage filled without --sizeimage";
    if (!original && d.sizeImage == 0)
        return "biSizeImage 0 in a file of " + std::to_string(d.bpp) + " bits";
    return "";
}

TEST_F(Options, EveryPairAndTripleIsRefusedOrConverts) {
    size_t n = 0;
    const OptionRow *rows = optionRows(&n);
    std::vector<Combination> combos;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            if (rows[i].id == rows[j].id)
                continue; /* two values of --bpp */
            combos.push_back(Combination{{rows[i], rows[j]}});
            for (size_t k = j + 1; k < n; ++k)
                if (rows[k].id != rows[j].id && rows[k].id != rows[i].id)
                    combos.push_back(Combination{{rows[i], rows[j], rows[k]}});
        }
    for (size_t i = 0; i < n; ++i)
        combos.push_back(Combination{{rows[i]}});
    const std::vector<TestImage> imgs = images();
    std::string stream;
    for (const TestImage &img : imgs)
        stream += img.file;

    size_t refused = 0, converted = 0;
    for (const Combination &c : combos) {
        std::vector<std::string> args;
        CmdlineInfo info;
        const std::string refusal = parse(c, &args, &info);
        if (!refusal.empty()) {
            /* refused before a byte is written, naming the two that clash */
            int named = 0;
            for (const OptionRow &r : c.rows)
                named += refusal.find(baseName(r)) != std::string::npos;
            /* or one option and what it needs, which none of them is */
            const bool needs = named >= 1 && refusal.find(" needs --") != std::string::npos;
            EXPECT_TRUE(named >= 2 || needs) << c.text() << ": " << refusal;
            free((void *)info.inputFilespec); /* copied before the options' checks */
            ++refused;
            continue;
        }
        FixedPalette fixed{};
        if (info.paletteFilespec)
            readPaletteFile(info.paletteFilespec, &fixed);
        FixedPalette shown{};
        if (info.matchFilespec) {
            readPaletteFile(info.matchFilespec, &shown);
            matchPalette(&fixed, &shown);
        }
        const FixedPalette *fixedP = info.paletteFilespec ? &fixed : nullptr;
        std::vector<std::string> alone;
        for (const TestImage &img : imgs) {
            FILE *in = memIn(img.file);
            const std::string file = convertOf(&in, &info, fixedP, true);
            if (in)
                fclose(in); /* unless the conversion closed it, as the one image's */
            alone.push_back(file);
            /* the one refusal the image may make: its three samples, two
             * stored as black, do not fit one bit unless merged */
            const bool tooMany = img.blackTwice && c.bpp() == 1 && !c.has(OPTION_MERGE_COLORS) &&
                                 !c.has(OPTION_PALETTE);
            /* flattened, the image with alpha has greys: more than one bit
             * holds, and none of the black and white palette's colours */
            const bool greys = c.has(OPTION_FLATTEN) && img.hasAlpha;
            if (tooMany || (greys && c.bpp() == 1 && !c.has(OPTION_PALETTE))) {
                EXPECT_NE(file.find("too many colors"), std::string::npos)
                    << c.text() << ", " << img.what << ": " << file.substr(0, 200);
                continue;
            }
            if (greys && c.has(OPTION_PALETTE) && !c.has(OPTION_DITHER)) {
                EXPECT_NE(file.find("is not in the palette"), std::string::npos)
                    << c.text() << ", " << img.what << ": " << file.substr(0, 200);
                continue;
            }
            if (file.rfind("error: ", 0) == 0) {
                ADD_FAILURE() << c.text() << ", " << img.what << ": " << file;
                continue;
            }
            EXPECT_EQ(checkFile(c, img, file), "") << c.text() << ", " << img.what;
            ++converted;
        }
        if (c.has(OPTION_OUTPUT)) {
            /* a stream: each image's file as it is alone, one block for all */
            FILE *in = memIn(stream);
            for (size_t k = 0; k < imgs.size(); ++k) {
                ASSERT_TRUE(k == 0 || ppm_nextimage(in)) << c.text();
                const std::string file = convertOf(&in, &info, fixedP, false);
                EXPECT_TRUE(file == alone[k])
                    << c.text() << ": image " << k + 1 << " of a stream, " << file.substr(0, 100);
                if (file.rfind("error: ", 0) == 0)
                    break; /* a stream ends at a refused image */
            }
            fclose(in);
            ppm_recyclearray(nullptr, 0, 0);
        }
        if (info.paletteFilespec)
            free((void *)fixed.name);
        if (info.matchFilespec)
            free((void *)shown.name);
        /* what the parser copied for the run */
        free((void *)info.inputFilespec);
        free((void *)info.outputFilespec);
        if (info.outputNumbered) {
            free((void *)info.pattern.head);
            free((void *)info.pattern.tail);
        }
        if (info.previewFilespec) {
            free((void *)info.previewFilespec);
            free((void *)info.previewPattern.head);
            free((void *)info.previewPattern.tail);
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(converted, 0u);
}

TEST(OptionTable, TheReadmeListsWhatGoesWithWhat) {
    /* the README's list of the pairs refused, row by row, is the table's:
     * a row lists the options it cannot go with, or, saying "needs", the
     * one it needs (it goes with nothing else alone) */
    std::ifstream f(std::string(BMPWRIGHT_SOURCE_DIR) + "/README.md");
    std::string line;
    while (std::getline(f, line) && line != "### What goes with what") {
    }
    std::map<std::string, std::set<std::string>> listed, needs;
    std::set<std::string> needsAll; /* "needs `A` and `B`": both, not either */
    while (std::getline(f, line) && line.rfind("### ", 0) != 0) {
        if (line.rfind("| `--", 0) != 0)
            continue;
        const size_t bar = line.find('|', 1);
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        listed[name]; /* a row with nothing listed too */
        const bool need = line.find("needs", bar) != std::string::npos;
        auto &into = need ? needs[name] : listed[name];
        if (need && line.find("` and `", bar) != std::string::npos)
            needsAll.insert(name);
        for (size_t at = line.find('`', bar); at != std::string::npos;) {
            const size_t end = line.find('`', at + 1);
            into.insert(line.substr(at + 1, end - at - 1));
            at = line.find('`', end + 1);
        }
    }
    size_t n = 0;
    const OptionRow *rows = optionRows(&n);
    ASSERT_EQ(listed.size(), n) << "a row for each of the table's";
    auto unmet = [&](const std::string &a, const std::string &b) {
        /* a pair gives one other option: unmet when it is not what a
         * needs, or a needs two at once */
        return needs.count(a) && (!needs[a].count(b) || needsAll.count(a));
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (i == j || rows[i].id == rows[j].id)
                continue;
            GivenOptions g{};
            g.output = "o.bmp";
            g.palette = "pal.ppm";
            g.background = "#ffffff";
            g.dpi = 72;
            g.header = "v4";
            g.dither = "floyd-steinberg"; /* --serpentine's kind of method */
            g.flatten = "#ffffff";
            g.strength = 50;
            g.distance = "luma";
            g.match = "pal.ppm";
            g.preview = "p.bmp";
            g.given[rows[i].id] = g.given[rows[j].id] = 1;
            g.bpp = rows[i].id == OPTION_BPP ? rows[i].value : rows[j].value;
            const bool refused = !optionRefusal(&g).empty();
            const std::string a = rows[i].name, b = rows[j].name;
            EXPECT_EQ(refused, listed[a].count(b) == 1 || unmet(a, b) || unmet(b, a))
                << a << " with " << b << ": " << optionRefusal(&g);
        }
}

} // namespace
