/* The built program, end to end: streams, files, messages, exit status. */
#include "cli.h"

namespace {

using namespace cli;

TEST_F(Cli, StdinNamedFileAndDashGiveTheSameFile) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    const Result a = run("", THREE_COLOURS);
    const Result b = run("in.ppm");
    const Result c = run("-", THREE_COLOURS);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out.size(), 126u);
    EXPECT_EQ(a.out.substr(0, 2), "BM");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
    EXPECT_EQ(a.err, "bmpwright: analyzing colors...\n"
                     "bmpwright: 3 colors found\n"
                     "bmpwright: Writing 4 bits per pixel with a color pallette\n");
}

TEST_F(Cli, WholeOs2TruecolourFileFromTheBinary) {
    const std::string ppm = std::string("P6 3 2 255\n") +
                            std::string("\xff\0\0\0\xff\0\0\0\xff", 9) +
                            std::string("\xff\xff\xff\0\0\0\x80\x80\x80", 9);
    const Result r = run("--os2 --bpp=24 -", ppm);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes want = hex("42 4D 32 00 00 00 00 00 00 00 1A 00 00 00"
                           "0C 00 00 00 03 00 02 00 01 00 18 00"
                           "FF FF FF 00 00 00 80 80 80 00 00 00"
                           "00 00 FF 00 FF 00 FF 00 00 00 00 00");
    EXPECT_EQ(bytesDiff(Bytes(r.out.begin(), r.out.end()), want), "");
}

TEST_F(Cli, OptionsChangeTheFile) {
    const struct {
        const char *args;
        size_t size;
        int bits;
    } cases[] = {
        {"--bpp=24", 78, 24},
        {"--os2", 74 + 8, 4},
        {"-bpp 8 -o", 794 + 8, 8},
        {"--windows --bpp 4", 126, 4},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, THREE_COLOURS);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out.size(), c.size) << c.args;
        const size_t bitsAt = r.out[14] == 12 ? 24 : 28;
        EXPECT_EQ(r.out.size() > bitsAt ? (int)(unsigned char)r.out[bitsAt] : -1, c.bits) << c.args;
    }
    const Result t = run("--bpp=24", THREE_COLOURS);
    EXPECT_NE(t.err.find("Writing 24 bits per pixel truecolor (no pallette)"), std::string::npos);
    const Result q = run("--quiet", THREE_COLOURS);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.out.size(), 126u);
}

TEST_F(Cli, BlackAndWhiteIsAlwaysBlackThenWhite) {
    /* white first: the palette is still [black, white], the map readers
     * and firmware expect, and white pixels are the 1 bits */
    const Result r = run("", "P1 3 1 0 1 0");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes want = hex("42 4D 42 00 00 00 00 00 00 00 3E 00 00 00"
                           "28 00 00 00 03 00 00 00 01 00 00 00 01 00 01 00"
                           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                           "00 00 00 00 FF FF FF 00"
                           "A0 00 00 00");
    EXPECT_EQ(bytesDiff(Bytes(r.out.begin(), r.out.end()), want), "");
}

TEST_F(Cli, FailuresLeaveStdoutEmpty) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    const struct {
        const char *args;
        std::string input;
        std::string err;
    } cases[] = {
        {"--bpp=1", THREE_COLOURS,
         "bmpwright: analyzing colors...\nbmpwright: 3 colors found\n"
         "bmpwright: There are too many colors in the image to represent in the\n"
         "number of bits per pixel you requested: 1.\n"
         "You may use Tintfold to reduce the number of colors in the image.\n"
         "--palette=grey:2 --dither=floyd-steinberg maps any image onto 2 colors (black "
         "first), as a 1-bit panel takes it\n"},
        {"a b", "",
         "bmpwright: Too many arguments.  The only argument accepted\n"
         "is the input file specificaton\n"
         "To write the BMP to b: --output=b, or > b\n"},
        {"missing.ppm", "",
         "bmpwright: Can't open input file 'missing.ppm': "
         "No such file or directory\n"},
        {"--bpp=7", "",
         "bmpwright: Invalid --bpp value specified.  The only values "
         "valid\nin the BMP format are 1, 4, 8, and 24 bits per pixel\n"},
        {"", "P6 2 2 255\nabc",
         "bmpwright: Standard input: truncated: the image "
         "data stops in row 1 of 2\n"},
        {"--os2 --windows in.ppm", "",
         "bmpwright: Can't specify both --windows and "
         "--os2 options.\n"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, HelpAndVersionGoToStdout) {
    /* no image is written then, so `bmpwright --help | less` shows it */
    const Result h = run("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    for (const char *word : {"--windows", "--os2", "--bpp", "--quiet", "Example"})
        EXPECT_NE(h.out.find(word), std::string::npos) << word;
    const Result v = run("-version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.out.rfind("bmpwright ", 0), 0u) << v.out;
    /* prefixes, as for every option, and wherever they stand */
    for (const char *prefix : {"--he", "-hel", "--bpp=8 --h"})
        EXPECT_EQ(run(prefix).out, h.out) << prefix;
    for (const char *prefix : {"--vers", "-v", "--os2 --ver"})
        EXPECT_EQ(run(prefix).out, v.out) << prefix;
    const Result q = run("--qui", THREE_COLOURS);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    /* and a lost --help is a failure, as any lost output */
    const Result full = run("--help", "", ">/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "bmpwright: stdout: write error\n");
}

TEST_F(Cli, HelpManualAndReadmeNameEveryOption) {
    const Result h = run("--help");
    const std::string manual = slurp(BMPWRIGHT_SOURCE_DIR "/docs/bmpwright.1");
    const std::string readme = slurp(BMPWRIGHT_SOURCE_DIR "/README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    for (const char *opt :
         {"windows", "os2", "bpp", "rgb565", "rgb555", "alpha", "rle", "palette", "background",
          "merge-colors", "dpi", "sizeimage", "output", "quiet", "help", "version"}) {
        const std::string plain = std::string("--") + opt;
        std::string roff = "\\-\\-"; /* \-\-opt, each '-' of it \- too */
        for (const char *p = opt; *p; ++p)
            roff += *p == '-' ? std::string("\\-") : std::string(1, *p);
        EXPECT_NE(h.out.find(plain), std::string::npos) << plain << " in --help";
        EXPECT_NE(readme.find(plain), std::string::npos) << plain << " in README";
        EXPECT_NE(manual.find(roff), std::string::npos) << plain << " in the manual";
    }
    /* the depth table, in the manual and the page on the forms */
    const std::string forms = slurp(BMPWRIGHT_SOURCE_DIR "/docs/forms.md");
    for (const char *depthRow : {"1, 4, 8, 24", "4, 8, 24", "8, 24"}) {
        EXPECT_NE(manual.find(depthRow), std::string::npos) << depthRow;
        EXPECT_NE(forms.find(depthRow), std::string::npos) << depthRow;
    }
}

TEST_F(Cli, OutputThatCannotBeWritten) {
    /* A full device: the loss shows at the final flush at the latest. */
    const Result full = run("", THREE_COLOURS, ">/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("bmpwright: stdout: write error"), std::string::npos) << full.err;

    /* Standard output closed. */
    const Result closed = run("", THREE_COLOURS, ">&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("stdout: write error"), std::string::npos) << closed.err;

    /* A reader that goes away early: a failure status, not success. */
    std::string big = "P6 2000 2000 255\n";
    for (int i = 0; i < 2000 * 2000 * 3; ++i)
        big += (char)(i % 253);
    spit(dir + "/big.ppm", big);
    ASSERT_EQ(shell(dir, "{ " + std::string(BMPWRIGHT_BINARY) +
                             " --quiet big.ppm 2>err; echo $? >status; } | head -c 10 >/dev/null"),
              0);
    const int status = std::stoi(slurp(dir + "/status"));
    EXPECT_NE(status, 0);
    EXPECT_EQ(slurp(dir + "/err").find("AddressSanitizer"), std::string::npos);
}

TEST_F(Cli, LyingHeaderCostsOnlyWhatArrived) {
#if defined(__SANITIZE_ADDRESS__) || defined(BMPWRIGHT_EMULATED)
    GTEST_SKIP() << "AddressSanitizer and qemu reserve terabytes of address "
                    "space; ulimit -v cannot cap it";
#endif
    /* 202 MB of pixels claimed, 64 bytes sent, through a pipe and a file,
     * with the address space capped just above the claim: it passes the
     * memory check, but taking the whole block at once would not fit
     * beside the program itself. */
    const std::string lie = "P6 4100 4100 255\n" + std::string(64, 'x');
    spit(dir + "/lie.ppm", lie);
    for (const char *how : {"cat lie.ppm |", ""}) {
        const int rc =
            shell(dir, "ulimit -v 200000 && " + std::string(how) + " " + BMPWRIGHT_BINARY + " " +
                           (*how ? "" : "lie.ppm") + " >stdout 2>stderr");
        EXPECT_EQ(WEXITSTATUS(rc), 1) << how;
        EXPECT_NE(slurp(dir + "/stderr").find("truncated: the image data stops in row 1 of 4100"),
                  std::string::npos)
            << how << slurp(dir + "/stderr");
        EXPECT_EQ(slurp(dir + "/stdout"), "");
    }
}

TEST_F(Cli, WhatTheHeaderRulesOutIsRefusedAtOnce) {
    /* Each header is followed by an endless stream of zero bytes: the run
     * must end right after the header, with its message, an empty stdout
     * and, outside the sanitizers, within 64 MiB of address space. */
#if defined(__SANITIZE_ADDRESS__) || defined(BMPWRIGHT_EMULATED)
    const std::string cap = ""; /* ASan and qemu reserve terabytes up front */
#else
    const std::string cap = "ulimit -v 65536 && ";
#endif
    const struct {
        const char *args, *header, *err;
    } cases[] = {
        {"", "P5 200000 100000 255\n",
         "the image is 200000 x 100000 pixels: a 1-bit BMP of it would take "
         "2500000062 bytes, more than the 2147483647 bytes a BMP file can have"},
        {"--bpp=24", "P6 30000 30000 255\n", "a 24-bit BMP of it would take 2700000054 bytes"},
        {"--os2", "P6 70000 300 255\n",
         "the image is 70000 x 300 pixels, but the OS/2 header class holds width "
         "and height only up to 65535; use --windows"},
        {"--bpp=24", "P4 178956970 1\n", "a row of a 24-bit BMP of it would take 4294967296 bits"},
        {"--bpp=8", "P4 536870909 1\n", "a row of a 8-bit BMP of it would take 4294967296 bits"},
        {"--bpp=4", "P4 1073741823 1\n", "a row of a 4-bit BMP of it would take 4294967296 bits"},
        {"", "P4 100000 100000\n",
         "Standard input: the image is 100000 x 100000 pixels: it needs 120000800000 "
         "bytes of memory, more than the "},
    };
    for (const auto &c : cases) {
        spit(dir + "/header", c.header);
        const int rc =
            shell(dir, cap + "{ cat header; cat /dev/zero; } | timeout 20 " +
                           std::string(BMPWRIGHT_BINARY) + " " + c.args + " >stdout 2>stderr");
        EXPECT_EQ(WEXITSTATUS(rc), 1) << c.header;
        EXPECT_NE(slurp(dir + "/stderr").find(c.err), std::string::npos)
            << c.header << slurp(dir + "/stderr");
        EXPECT_EQ(slurp(dir + "/stdout"), "") << c.header;
    }
}

TEST_F(Cli, CommandLineAloneConfiguresTheRun) {
    /* POSIXLY_CORRECT would stop option parsing at the file name */
    spit(dir + "/in.ppm", THREE_COLOURS);
    const Result plain = run("in.ppm --os2");
    const int rc = shell(dir, "POSIXLY_CORRECT=1 " + std::string(BMPWRIGHT_BINARY) +
                                  " in.ppm --os2 >posix 2>posix.err");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(rc, 0) << slurp(dir + "/posix.err");
    EXPECT_EQ(slurp(dir + "/posix"), plain.out);
    EXPECT_EQ(plain.out.size(), 74u + 8u);
    /* after "--" a name that looks like an option is a file */
    spit(dir + "/--os2", THREE_COLOURS);
    const Result dashes = run("-- --os2");
    EXPECT_EQ(dashes.status, 0) << dashes.err;
    EXPECT_EQ(dashes.out.size(), 126u);
}

TEST_F(Cli, LongFileNamesAreNamedWhole) {
    const std::string name =
        std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + ".ppm";
    const Result missing = run("'" + name + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "bmpwright: Can't open input file '" + name + "': No such file or directory\n");
    ASSERT_EQ(shell(dir, "mkdir -p '" + name.substr(0, 402) + "' && printf 'P6 2 2 255\\nabc' >'" +
                             name + "'"),
              0);
    const Result cut = run("'" + name + "'");
    EXPECT_EQ(cut.err, "bmpwright: " + name + ": truncated: the image data stops in row 1 of 2\n");
}

/* Every message that quotes text from outside (a file name, a file's
 * bytes, an option's value) shows its control bytes escaped: an ESC, a BEL,
 * a CR and a byte that is not UTF-8 in each, and not one raw control byte
 * on standard error. */
TEST_F(Cli, OutsideTextReachesTheTerminalEscaped) {
    /* N in the scripts: ESC ] 0 ; x BEL, ESC [ 2 J, CR, 0xFF */
    const std::string N = "\"$(printf 'a\\033]0;x\\007\\033[2J\\r\\377z')\"";
    const std::string shown = "a\\033]0;x\\a\\033[2J\\r\\377z";
    ASSERT_EQ(
        shell(dir, "printf 'P6 2 2 255\\nabc' >" + N + " && ln -s " + N + ".bmp " + N + ".bmp"), 0);
    const std::string pam = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
    const struct {
        std::string args, input, want;
    } cases[] = {
        {N + ".ppm", "", "Can't open input file '" + shown + ".ppm'"},
        {N, "", shown + ": truncated"},
        {"", pam + "TUPLTYPE \x1b]0;x\a\x1b[2J\r\xff\nENDHDR\n",
         "tuple type '\\033]0;x\\a\\033[2J\\r\\377' is not supported"},
        {"", "P7\nWIDTH 1\n\x1b]0;x\a 1\n", "header line '\\033]0;x\\a 1'"},
        {"", pam + "ENDHDR \x1b[2J\xff\n", "'ENDHDR \\033[2J\\377': ENDHDR takes no value"},
        {"--" + N, "", "unrecognized option '--" + shown + "'"},
        {"-" + N, "", "unrecognized option '-" + shown + "'"},
        {"-\"$(printf '\\033')\"", "", "unrecognized option '-\\033'"},
        {"--bpp=" + N, "", "must be a whole number, not '" + shown + "'"},
        {"--output=" + N + "/x.bmp", "", "cannot create a file in '" + shown + "'"},
        {"--output=" + N + ".bmp", "", shown + ".bmp: cannot write the image: Too many levels"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.want), std::string::npos) << c.args << ": " << r.err;
        for (size_t i = 0; i < r.err.size(); ++i) {
            const unsigned char b = (unsigned char)r.err[i];
            EXPECT_TRUE((b >= 0x20 && b != 0x7f && b < 0x80) || b == '\n')
                << c.args << ": byte 0x" << std::hex << (int)b << " at " << std::dec << i;
        }
    }
}

/* A terminal on either side, through script(1), which runs the program on
 * a pseudo-terminal: input typed there is announced, an image is not
 * written there unless --output names it. */
TEST_F(Cli, TerminalOnEitherSide) {
    if (shell(dir, "command -v script >/dev/null && script -qec true /dev/null >/dev/null") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    spit(dir + "/in.ppm", THREE_COLOURS);
    const std::string B = BMPWRIGHT_BINARY;
    const std::string REFUSED =
        "bmpwright: standard output is a terminal, which would show the BMP's bytes: write "
        "the image to a file with > FILE or --output=FILE (--output=- writes to the "
        "terminal all the same)\n";
    /* the image typed at the terminal, ended by script's end of input */
    ASSERT_EQ(shell(dir, "printf 'P3 1 1 255 1 2 3\\n' | script -qec '" + B +
                             " 2>typed.err >typed.bmp' /dev/null >/dev/null"),
              0);
    EXPECT_EQ(
        slurp(dir + "/typed.err")
            .rfind("bmpwright: reading an image from the terminal: end it with Ctrl-D, or give "
                   "a file (bmpwright FILE > OUT.bmp)\n",
                   0),
        0u)
        << slurp(dir + "/typed.err");
    EXPECT_EQ(slurp(dir + "/typed.bmp").size(), 66u);
    /* --quiet: nothing said */
    shell(dir, "printf 'P3 1 1 255 1 2 3\\n' | script -qec '" + B +
                   " --quiet 2>quiet.err >/dev/null' /dev/null >/dev/null");
    EXPECT_EQ(slurp(dir + "/quiet.err"), "");
    /* a forgotten redirect: refused before the input is read */
    const int rc = shell(dir, "script -qec '" + B + " in.ppm 2>refused.err' /dev/null >shown");
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(slurp(dir + "/refused.err"), REFUSED);
    EXPECT_EQ(slurp(dir + "/shown"), "");
    shell(dir, "script -qec '" + B + " --quiet <&- 2>closed.err' /dev/null >/dev/null");
    EXPECT_EQ(slurp(dir + "/closed.err"), REFUSED) << "before the input is read";
    /* asked for by name, the terminal gets it */
    for (const char *named : {"--output=-", "--output=/dev/tty"}) {
        const int ok = shell(dir, "script -qec '" + B + " --quiet " + named +
                                      " in.ppm 2>named.err' /dev/null >/dev/null");
        EXPECT_EQ(WEXITSTATUS(ok), 0) << named << slurp(dir + "/named.err");
    }
}

/* More than the image in the input: one message, found out without
 * waiting; a file is left right after the image for whoever reads on. */
TEST_F(Cli, DataAfterTheImageIsNamed) {
    const std::string image = THREE_COLOURS, NOTE = "more data follows the image: only the "
                                                    "first image is converted";
    spit(dir + "/two.ppm", image + image);
    spit(dir + "/blank.ppm", image + "\n \n\t");
    const struct {
        const char *what, *command;
        bool noted;
    } cases[] = {
        {"a file with a second image", "$B two.ppm", true},
        {"the same through standard input", "$B <two.ppm", true},
        {"a pipe that holds more", "cat two.ppm | $B", true},
        {"only blanks after the image", "$B blank.ppm", false},
        {"a pipe with only blanks after", "cat blank.ppm | $B", false},
        {"a pipe with nothing after", "head -c 63 two.ppm | $B", false},
    };
    for (const auto &c : cases) {
        const int rc = shell(dir, std::string("B='") + BMPWRIGHT_BINARY + "'; " + c.command +
                                      " >out.bmp 2>err");
        EXPECT_EQ(WEXITSTATUS(rc), 0) << c.what;
        const std::string err = slurp(dir + "/err");
        EXPECT_EQ(err.find(NOTE) != std::string::npos, c.noted) << c.what << ": " << err;
        EXPECT_EQ(slurp(dir + "/out.bmp").size(), 126u) << c.what;
    }
    const Result quiet = run("--quiet two.ppm");
    EXPECT_EQ(quiet.err, "");
    /* the second image is where the first ends (after its last digit) */
    ASSERT_EQ(
        shell(dir, std::string("{ ") + BMPWRIGHT_BINARY + " --quiet >a.bmp; cat >rest; } <two.ppm"),
        0);
    EXPECT_EQ(slurp(dir + "/rest"), "\n" + image);
}

/* The forms from the command line: their messages, a run-length file
 * refused for too many colours before a byte is written, and the header
 * limits of each form's own row length. */
TEST_F(Cli, FormsFromTheCommandLine) {
    const struct {
        const char *args;
        size_t size;
        const char *writing;
    } cases[] = {
        {"--rgb565", 14 + 40 + 12 + 2 * 8, "Writing 16 bits per pixel truecolor (no pallette)"},
        {"--alpha", 14 + 124 + 4 * 6, "Writing 32 bits per pixel truecolor (no pallette)"},
        {"--rle", 0, "Writing 4 bits per pixel with a color pallette, run-length encoded"},
        {"--rle --bpp=8", 0, "Writing 8 bits per pixel with a color pallette, run-length encoded"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, THREE_COLOURS);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        if (c.size) {
            EXPECT_EQ(r.out.size(), c.size) << c.args;
        }
        EXPECT_NE(r.err.find(c.writing), std::string::npos) << c.args << r.err;
        const bool counted = r.err.find("3 colors found") != std::string::npos;
        EXPECT_EQ(counted, std::string(c.args).find("rle") != std::string::npos) << c.args;
    }
    /* 257 colours: no run-length file, and nothing on standard output */
    std::string many = "P6 257 1 255\n";
    for (int i = 0; i < 257; ++i)
        many += std::string{(char)i, (char)(i / 256), 0};
    const Result refused = run("--rle", many);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("run-length encoding needs at most 256 colors, and the image has "
                               "more: leave out --rle"),
              std::string::npos)
        << refused.err;
    /* a depth that does not hold the colours, as for the plain form */
    std::string seventeen = "P6 17 1 255\n";
    for (int i = 0; i < 17; ++i)
        seventeen += std::string{(char)i, 0, 0};
    EXPECT_NE(run("--rle --bpp=4", seventeen).err.find("There are too many colors"),
              std::string::npos);

    /* refused at the header, before the endless raster is read */
    const struct {
        const char *args, *header, *err;
    } limits[] = {
        {"--alpha", "P6 30000 30000 255\n", "a 32-bit BMP of it would take 3600000138 bytes"},
        {"--rgb565", "P6 40000 30000 255\n", "a 16-bit BMP of it would take 2400000066 bytes"},
        {"--rle", "P6 2000000000 1100 255\n",
         "a run-length encoded 4-bit BMP of it would take at least"},
    };
    for (const auto &c : limits) {
        spit(dir + "/header", c.header);
        const int rc =
            shell(dir, "{ cat header; cat /dev/zero; } | timeout 20 " +
                           std::string(BMPWRIGHT_BINARY) + " " + c.args + " >stdout 2>stderr");
        EXPECT_EQ(WEXITSTATUS(rc), 1) << c.args;
        EXPECT_NE(slurp(dir + "/stderr").find(c.err), std::string::npos)
            << c.args << slurp(dir + "/stderr");
        EXPECT_EQ(slurp(dir + "/stdout"), "") << c.args;
    }
}

} // namespace
