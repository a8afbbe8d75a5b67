/* A stream of images, end to end: --output with %d, a numbered file for
 * each image, each the file of that image converted alone. */
#include "cli.h"

#include <algorithm>
#include <vector>

namespace {

using namespace cli;

/* Image `i` of a mixed stream: every input form, sizes and colour
 * counts that give every depth. */
std::string
streamImage(int i) {
    const int w = 1 + (i * 7) % 13, h = 1 + (i * 5) % 6;
    std::string px;
    switch (i % 7) {
    case 0: { /* raw colour, up to 3 * w * h colours */
        std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int k = 0; k < w * h * 3; ++k)
            s += (char)((k * 37 + i * 11) % 256);
        return s;
    }
    case 1: { /* plain colour */
        std::string s = "P3 " + std::to_string(w) + " " + std::to_string(h) + " 15\n";
        for (int k = 0; k < w * h * 3; ++k)
            s += std::to_string((k + i) % 16) + (k % 3 == 2 ? "\n" : " ");
        return s;
    }
    case 2: { /* raw grey, 16 bits */
        std::string s = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 1000\n";
        for (int k = 0; k < w * h; ++k) {
            const int v = (k * 97 + i) % 1001;
            s += std::string{(char)(v >> 8), (char)(v & 255)};
        }
        return s;
    }
    case 3: { /* plain grey */
        std::string s = "P2 " + std::to_string(w) + " " + std::to_string(h) + " 255";
        for (int k = 0; k < w * h; ++k)
            s += " " + std::to_string((k * 50) % 256);
        return s + "\n";
    }
    case 4: { /* raw bits */
        std::string s = "P4 " + std::to_string(w) + " " + std::to_string(h) + "\n";
        for (int y = 0; y < h; ++y)
            for (int b = 0; b < (w + 7) / 8; ++b)
                s += (char)(0xa5 ^ (y * 3 + b));
        return s;
    }
    case 5: { /* plain bits, run together */
        std::string s = "P1 " + std::to_string(w) + " " + std::to_string(h) + "\n";
        for (int k = 0; k < w * h; ++k)
            s += (k + i) % 3 ? '1' : '0';
        return s;
    }
    default: { /* PAM with alpha */
        std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                        "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int k = 0; k < w * h * 4; ++k)
            s += (char)(k % 4 == 3 ? 255 : (k * 13 + i) % 4 * 60);
        return s;
    }
    }
}

/* The images as one stream, `between` after each. */
std::string
joined(const std::vector<std::string> &images, const std::string &between) {
    std::string s;
    for (const std::string &im : images)
        s += im + between;
    return s;
}

/* The folder's file names that start with `prefix`, sorted ("." and ".."
 * left out). */
std::vector<std::string>
filesOf(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Cli, EachImageOfAStreamToAFileOfItsOwn) {
    std::vector<std::string> images;
    for (int i = 0; i < 50; ++i)
        images.push_back(streamImage(i));
    /* each image alone, as the reference */
    std::vector<std::string> alone;
    for (const std::string &im : images) {
        const Result r = run("--quiet", im);
        ASSERT_EQ(r.status, 0) << r.err;
        alone.push_back(r.out);
    }
    const struct {
        const char *what;
        size_t count;
        std::string between, command;
    } cases[] = {
        {"one image", 1, "", "<stream"},
        {"two, back to back", 2, "", "<stream"},
        {"fifty from a file", 50, "", "stream"},
        {"fifty through a pipe", 50, "", "cat stream |"},
        {"whitespace between", 50, "\n \t\r\n", "cat stream |"},
        {"a line end between", 7, "\n", "<stream"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(shell(dir, "rm -f f*.bmp"), 0);
        spit(dir + "/stream",
             joined(std::vector<std::string>(images.begin(), images.begin() + (long)c.count),
                    c.between));
        const std::string cmd =
            c.command[0] == '<' ? std::string(BMPWRIGHT_BINARY) + " --output=f%03d.bmp " + c.command
            : c.command == "stream" ? std::string(BMPWRIGHT_BINARY) + " --output=f%03d.bmp stream"
                                    : c.command + " " + BMPWRIGHT_BINARY + " --output=f%03d.bmp";
        const int rc = shell(dir, cmd + " 2>err");
        ASSERT_EQ(WEXITSTATUS(rc), 0) << c.what << ": " << slurp(dir + "/err");
        const std::vector<std::string> files = filesOf(dir, "f");
        ASSERT_EQ(files.size(), c.count) << c.what;
        for (size_t k = 0; k < c.count; ++k) {
            char name[32];
            snprintf(name, sizeof name, "f%03zu.bmp", k + 1);
            EXPECT_EQ(files[k], name) << c.what;
            EXPECT_TRUE(slurp(dir + "/" + name) == alone[k]) << c.what << ": " << name;
        }
        const std::string err = slurp(dir + "/err");
        /* every image's own messages, numbered, then the summary */
        EXPECT_NE(err.find("bmpwright: image 1: analyzing colors...\n"), std::string::npos)
            << c.what;
        EXPECT_EQ(err.find("more data follows"), std::string::npos) << c.what;
        const std::string summary =
            c.count == 1
                ? "bmpwright: 1 image written: f001.bmp\n"
                : "bmpwright: " + std::to_string(c.count) + " images written: f001.bmp to f" +
                      (c.count < 10 ? "00" : "0") + std::to_string(c.count) + ".bmp\n";
        EXPECT_EQ(err.substr(err.size() - std::min(err.size(), summary.size())), summary) << c.what;
    }
    /* --quiet: not a word */
    spit(dir + "/stream", joined(images, ""));
    EXPECT_EQ(run("--quiet --output=q%d.bmp stream").err, "");
    EXPECT_EQ(filesOf(dir, "q").size(), 50u);
}

TEST_F(Cli, AStreamInEveryForm) {
    /* The pixel block is handed from one image to the next: each form
     * must find in it what it needs, the alpha form its alpha even when
     * the image before it had none (once a plane beside the block).  The smallest stream that once
     * crashed: two 1 x 1 RGB_ALPHA images; then a P6 before one. */
    const std::string rgba = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"
                             "ENDHDR\n\x10\x20\x30\x40";
    std::vector<std::string> mixed;
    for (int i = 0; i < 21; ++i)
        mixed.push_back(streamImage(i));
    const struct {
        const char *what;
        std::vector<std::string> images;
    } streams[] = {
        {"two alpha images", {rgba, rgba}},
        {"a P6, then alpha", {"P6 1 1 255\n\x01\x02\x03", rgba}},
        {"every input form, three times", mixed},
    };
    for (const char *form :
         {"--alpha", "--rgb565", "--rgb555", "--rle", "--bpp=24", "--merge-colors"})
        for (const auto &c : streams) {
            ASSERT_EQ(shell(dir, "rm -f f*.bmp .bmpwright-*"), 0);
            const Result r =
                run(std::string("--quiet ") + form + " --output=f%02d.bmp", joined(c.images, ""));
            ASSERT_EQ(r.status, 0) << form << ", " << c.what << ": " << r.err;
            ASSERT_EQ(filesOf(dir, "f").size(), c.images.size()) << form << ", " << c.what;
            EXPECT_TRUE(filesOf(dir, ".bmpwright-").empty()) << form << ": a stray file";
            for (size_t k = 0; k < c.images.size(); ++k) {
                char name[32];
                snprintf(name, sizeof name, "f%02zu.bmp", k + 1);
                EXPECT_TRUE(slurp(dir + "/" + name) ==
                            run(std::string("--quiet ") + form, c.images[k]).out)
                    << form << ", " << c.what << ": " << name;
            }
        }
}

TEST_F(Cli, AShortImageIsConvertedOnceItsBytesArrive) {
    /* images shorter than the longest magic number the reader knows (12
     * bytes): the writer keeps the pipe open until the file is there, at
     * most 10 s, and says so if it had to give up */
    for (const std::string &image : {std::string("P4 8 1\n\xa5", 8), std::string("P1 2 1 10\n")}) {
        ASSERT_EQ(shell(dir, "rm -f f1.bmp gave-up"), 0);
        spit(dir + "/short", image);
        const int rc =
            shell(dir, "{ cat short; i=0; while [ ! -f f1.bmp ] && [ $i -lt 100 ]; do "
                       "sleep 0.1; i=$((i + 1)); done; [ -f f1.bmp ] || : >gave-up; } | " +
                           std::string(BMPWRIGHT_BINARY) + " --quiet --output=f%d.bmp 2>err");
        EXPECT_EQ(WEXITSTATUS(rc), 0) << slurp(dir + "/err");
        EXPECT_NE(access((dir + "/gave-up").c_str(), F_OK), 0)
            << "not converted while the pipe was open";
        EXPECT_EQ(slurp(dir + "/f1.bmp"), run("--quiet", image).out);
    }
}

/* `n` copies of `text` back to back. */
std::string
repeated(const std::string &text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += text;
    return s;
}

TEST_F(Cli, ABadImageEndsTheStreamKeepingTheFilesBefore) {
    const std::string good = THREE_COLOURS;
    const struct {
        const char *what;
        std::string stream;
        size_t written;
        std::string err;
    } cases[] = {
        {"a bad third of five", good + good + "P3 1 1 255 1 2 300\n" + good + good, 2,
         "bmpwright: image 3: Standard input: sample value 300 in row 1 is above the maxval 255\n"},
        /* files are synced and renamed 8 at a time: 9 to 11 are waiting
         * when the twelfth fails, and get their names */
        {"a bad twelfth after eleven", repeated(good, 11) + "P3 1 1 255 1 2 300\n", 11,
         "bmpwright: image 12: Standard input: sample value 300 in row 1 is above the maxval "
         "255\n"},
        /* past the ring of waiting files, which wraps after 128 */
        {"a bad image after 150", repeated(good, 150) + "P3 1 1 255 1 2 300\n", 150,
         "bmpwright: image 151: Standard input: sample value 300 in row 1 is above the maxval "
         "255\n"},
        {"a truncated last image", good + good + "P6 2 2 255\nabc", 2,
         "bmpwright: image 3: Standard input: truncated: the image data stops in row 1 of 2\n"},
        {"something else after the images", good + "\nGIF89a", 1,
         "bmpwright: image 2: Standard input: a GIF image: bmpwright reads PPM, PGM, PBM and "
         "PAM\n"},
        {"an empty input", "", 0,
         "bmpwright: image 1: Standard input: empty input: not a PPM, PGM, PBM or PAM image\n"},
        {"a header the output rules out", good + "P6 70000 1 255\n", 1,
         "bmpwright: image 2: the image is 70000 x 1 pixels, but the OS/2 header class holds "
         "width and height only up to 65535; use --windows\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(shell(dir, "rm -f f*.bmp .bmpwright-*"), 0);
        const Result r = run("--quiet --os2 --output=f%d.bmp", c.stream);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        const std::vector<std::string> files = filesOf(dir, "f");
        ASSERT_EQ(files.size(), c.written) << c.what;
        for (const std::string &f : files)
            EXPECT_EQ(slurp(dir + "/" + f), run("--quiet --os2", good).out) << c.what << ": " << f;
        EXPECT_TRUE(filesOf(dir, ".bmpwright-").empty()) << c.what << ": a stray file";
    }
}

#if defined(BMPWRIGHT_FAILSYNC)
/* The syncs of a full batch run in the background while the next batch is
 * written; one that fails ends the run when its batch is taken up, or at
 * the end, with no file of it or after it named and no temporary left. */
TEST_F(Cli, ASyncThatFailsEndsTheStreamNamingItsFiles) {
    const struct {
        int images, failAt; /* the fdatasync, from 1, that fails first */
        size_t written;
        const char *err;
    } cases[] = {
        {20, 3, 0, "image 16: f3.bmp: write error: Input/output error: f1.bmp to f16.bmp"},
        {30, 9, 8, "image 24: f9.bmp: write error: Input/output error: f9.bmp to f24.bmp"},
        /* the last batch, synced at the end; a stream shorter than one */
        {30, 17, 16, "image 30: f17.bmp: write error: Input/output error: f17.bmp to f30.bmp"},
        {5, 1, 0, "image 5: f1.bmp: write error: Input/output error: f1.bmp to f5.bmp"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(shell(dir, "rm -f f*.bmp .bmpwright-*"), 0);
        spit(dir + "/stdin", repeated(THREE_COLOURS, c.images));
        /* an ASan build's runtime would otherwise insist on coming first */
        const int rc = shell(dir, "FAILSYNC_AT=" + std::to_string(c.failAt) +
                                      " LD_PRELOAD='" BMPWRIGHT_FAILSYNC "' "
                                      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                      "verify_asan_link_order=0\" " BMPWRIGHT_BINARY
                                      " --quiet --output=f%d.bmp <stdin 2>stderr");
        EXPECT_EQ(WEXITSTATUS(rc), 1) << c.err;
        EXPECT_EQ(slurp(dir + "/stderr"),
                  std::string("bmpwright: ") + c.err + " are not written\n");
        const std::vector<std::string> files = filesOf(dir, "f");
        EXPECT_EQ(files.size(), c.written) << c.err;
        for (const std::string &f : files)
            EXPECT_EQ(slurp(dir + "/" + f), run("--quiet", THREE_COLOURS).out) << f;
        EXPECT_TRUE(filesOf(dir, ".bmpwright-").empty()) << c.err << ": a stray file";
    }
}
#endif

TEST_F(Cli, OutputPatterns) {
    const std::string two = THREE_COLOURS + THREE_COLOURS;
    const struct {
        const char *pattern;
        std::vector<std::string> files;
    } good[] = {
        {"f%d.bmp", {"f1.bmp", "f2.bmp"}},
        {"f%05d.bmp", {"f00001.bmp", "f00002.bmp"}},
        {"f%01d", {"f1", "f2"}},
        {"f%%%d%%.bmp", {"f%1%.bmp", "f%2%.bmp"}},
        {"%dth.bmp", {"1th.bmp", "2th.bmp"}},
    };
    for (const auto &c : good) {
        ASSERT_EQ(shell(dir, "rm -rf out && mkdir out"), 0);
        const Result r = run(std::string("--quiet '--output=out/") + c.pattern + "'", two);
        EXPECT_EQ(r.status, 0) << c.pattern << ": " << r.err;
        EXPECT_EQ(filesOf(dir + "/out", ""), c.files) << c.pattern;
    }
    /* %% alone: one file, the first image, as any name without %d */
    const Result one = run("'--output=100%%.bmp'", two);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(slurp(dir + "/100%.bmp"), run("--quiet", THREE_COLOURS).out);
    EXPECT_NE(one.err.find("more data follows the image: only the first image is converted "
                           "(--output=NAME%03d.bmp writes each image of a stream to a file of "
                           "its own)"),
              std::string::npos)
        << one.err;
    const std::string rule = ": in a name, %d or %0Nd (N from 1 to 9) stands for the image's "
                             "number and %% for a %\n";
    const struct {
        const char *pattern;
        std::string err;
    } bad[] = {
        {"f%d-%d.bmp", "bmpwright: the --output name 'f%d-%d.bmp' holds more than one %d: the "
                       "image's number goes in one place\n"},
        {"f%s.bmp", "bmpwright: the --output name 'f%s.bmp' holds '%s'" + rule},
        {"f%", "bmpwright: the --output name 'f%' holds '%'" + rule},
        {"50%.bmp", "bmpwright: the --output name '50%.bmp' holds '%.b'" + rule},
        {"f%5d.bmp", "bmpwright: the --output name 'f%5d.bmp' holds '%5d'" + rule},
        {"f%010d.bmp", "bmpwright: the --output name 'f%010d.bmp' holds '%010d'" + rule},
        {"f%00d.bmp", "bmpwright: the --output name 'f%00d.bmp' holds '%00d'" + rule},
        {"f%ld.bmp", "bmpwright: the --output name 'f%ld.bmp' holds '%l'" + rule},
    };
    for (const auto &c : bad) {
        const Result r = run(std::string("'--output=") + c.pattern + "'", two);
        EXPECT_EQ(r.status, 1) << c.pattern;
        EXPECT_EQ(r.err, c.err) << c.pattern;
    }
    EXPECT_EQ(filesOf(dir, "f").size(), 0u) << "nothing written for a refused name";
}

TEST_F(Cli, FramesShareAPalette) {
    spit(dir + "/pal", "P3 4 1 255  0 0 0  255 0 0  0 255 0  0 0 255\n");
    const std::string a = "P3 2 1 255  255 0 0  255 0 0\n", b = "P3 2 1 255  0 0 255  255 0 0\n";
    const Result r = run("--quiet --palette=pal --output=p%d.bmp", a + b);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i : {1, 2}) {
        const std::string f = slurp(dir + "/p" + std::to_string(i) + ".bmp");
        ASSERT_GT(f.size(), 62u);
        EXPECT_EQ((int)f[28], 4) << "the palette's four entries, whatever the frame's colours";
        EXPECT_EQ(f, run(std::string("--quiet --palette=pal"), i == 1 ? a : b).out);
    }
}

} // namespace
