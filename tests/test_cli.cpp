/* The built program, end to end: streams, files, messages, exit status. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support.h"

namespace {

struct Result {
    int status = -1;   /* exit status, or 128 + signal */
    std::string out, err;
};

std::string
slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void
spit(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

/* Runs a shell command from a script file, so nothing is expanded twice. */
int
shell(const std::string &dir, const std::string &cmd) {
    spit(dir + "/cmd.sh", "cd '" + dir + "' || exit 99\n" + cmd + "\n");
    return system(("sh '" + dir + "/cmd.sh'").c_str());
}

class Cli : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/bmpwright-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    /* Runs `bmpwright ARGS` in the test's folder, stdin from `input`.
     * `redirect` replaces the stdout redirection when given. */
    Result run(const std::string &args, const std::string &input = "",
            const std::string &redirect = "") {
        spit(dir + "/stdin", input);
        const int rc = shell(dir, std::string(BMPWRIGHT_BINARY) + " " + args +
                                      " <stdin 2>stderr " +
                                      (redirect.empty() ? ">stdout" : redirect));
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
        r.out = slurp(dir + "/stdout");
        r.err = slurp(dir + "/stderr");
        return r;
    }
};

const std::string THREE_COLOURS =
    "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n255 0 0  0 255 0  255 0 0\n";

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
    EXPECT_EQ(a.err,
              "bmpwright: analyzing colors...\n"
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
    const struct { const char *args; size_t size; int bits; } cases[] = {
        {"--bpp=24", 78, 24}, {"--os2", 74 + 8, 4}, {"-bpp 8 -o", 794 + 8, 8},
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
    EXPECT_NE(t.err.find("Writing 24 bits per pixel truecolor (no pallette)"),
              std::string::npos);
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
    const struct { const char *args; std::string input; std::string err; } cases[] = {
        {"--bpp=1", THREE_COLOURS,
         "bmpwright: analyzing colors...\nbmpwright: 3 colors found\n"
         "bmpwright: There are too many colors in the image to represent in the\n"
         "number of bits per pixel you requested: 1.\n"
         "You may use Tintfold to reduce the number of colors in the image.\n"},
        {"a b", "", "bmpwright: Too many arguments.  The only argument accepted\n"
                    "is the input file specificaton\n"},
        {"missing.ppm", "", "bmpwright: Can't open input file 'missing.ppm': "
                            "No such file or directory\n"},
        {"--bpp=7", "", "bmpwright: Invalid --bpp value specified.  The only values "
                        "valid\nin the BMP format are 1, 4, 8, and 24 bits per pixel\n"},
        {"", "P6 2 2 255\nabc", "bmpwright: Standard input: truncated: the image "
                                "data stops in row 0 of 2\n"},
        {"--os2 --windows in.ppm", "", "bmpwright: Can't specify both --windows and "
                                       "--os2 options.\n"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cli, HelpAndVersionGoToStderr) {
    const Result h = run("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, "");
    for (const char *word : {"--windows", "--os2", "--bpp", "--quiet", "Example"})
        EXPECT_NE(h.err.find(word), std::string::npos) << word;
    const Result v = run("-version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(v.err.rfind("bmpwright ", 0), 0u) << v.err;
}

TEST_F(Cli, HelpManualAndReadmeNameEveryOption) {
    const Result h = run("--help");
    const std::string manual = slurp(BMPWRIGHT_SOURCE_DIR "/docs/bmpwright.1");
    const std::string readme = slurp(BMPWRIGHT_SOURCE_DIR "/README.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    for (const char *opt : {"windows", "os2", "bpp", "output", "quiet", "help", "version"}) {
        const std::string plain = std::string("--") + opt;
        const std::string roff = std::string("\\-\\-") + opt;   /* \-\-opt */
        EXPECT_NE(h.err.find(plain), std::string::npos) << plain << " in --help";
        EXPECT_NE(readme.find(plain), std::string::npos) << plain << " in README";
        EXPECT_NE(manual.find(roff), std::string::npos) << plain << " in the manual";
    }
    for (const char *depthRow : {"1, 4, 8, 24", "4, 8, 24", "8, 24"}) {
        EXPECT_NE(manual.find(depthRow), std::string::npos) << depthRow;
        EXPECT_NE(readme.find(depthRow), std::string::npos) << depthRow;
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
        const int rc = shell(dir, "ulimit -v 200000 && " + std::string(how) + " " +
                                      BMPWRIGHT_BINARY + " " + (*how ? "" : "lie.ppm") +
                                      " >stdout 2>stderr");
        EXPECT_EQ(WEXITSTATUS(rc), 1) << how;
        EXPECT_NE(slurp(dir + "/stderr").find("truncated: the image data stops in row 0 of 4100"),
                  std::string::npos) << how << slurp(dir + "/stderr");
        EXPECT_EQ(slurp(dir + "/stdout"), "");
    }
}

TEST_F(Cli, WhatTheHeaderRulesOutIsRefusedAtOnce) {
    /* Each header is followed by an endless stream of zero bytes: the run
     * must end right after the header, with its message, an empty stdout
     * and, outside the sanitizers, within 64 MiB of address space. */
#if defined(__SANITIZE_ADDRESS__) || defined(BMPWRIGHT_EMULATED)
    const std::string cap = "";   /* ASan and qemu reserve terabytes up front */
#else
    const std::string cap = "ulimit -v 65536 && ";
#endif
    const struct { const char *args, *header, *err; } cases[] = {
        {"", "P5 200000 100000 255\n",
         "the image is 200000 x 100000 pixels: a 1-bit BMP of it would take "
         "2500000062 bytes, more than the 2147483647 bytes a BMP file can have"},
        {"--bpp=24", "P6 30000 30000 255\n",
         "a 24-bit BMP of it would take 2700000054 bytes"},
        {"--os2", "P6 70000 300 255\n",
         "the image is 70000 x 300 pixels, but the OS/2 header class holds width "
         "and height only up to 65535; use --windows"},
        {"--bpp=24", "P4 178956970 1\n",
         "a row of a 24-bit BMP of it would take 4294967296 bits"},
        {"--bpp=8", "P4 536870909 1\n", "a row of a 8-bit BMP of it would take 4294967296 bits"},
        {"--bpp=4", "P4 1073741823 1\n", "a row of a 4-bit BMP of it would take 4294967296 bits"},
        {"", "P4 100000 100000\n",
         "Standard input: the image is 100000 x 100000 pixels: it needs 120000800000 "
         "bytes of memory, more than the "},
    };
    for (const auto &c : cases) {
        spit(dir + "/header", c.header);
        const int rc = shell(dir, cap + "{ cat header; cat /dev/zero; } | timeout 20 " +
                                      std::string(BMPWRIGHT_BINARY) + " " + c.args +
                                      " >stdout 2>stderr");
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
    const std::string name = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                             std::string(200, 'c') + ".ppm";
    const Result missing = run("'" + name + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "bmpwright: Can't open input file '" + name +
                               "': No such file or directory\n");
    ASSERT_EQ(shell(dir, "mkdir -p '" + name.substr(0, 402) + "' && printf 'P6 2 2 255\\nabc' >'" +
                             name + "'"), 0);
    const Result cut = run("'" + name + "'");
    EXPECT_EQ(cut.err, "bmpwright: " + name + ": truncated: the image data stops in row 0 of 2\n");
}

/* ---- --output ---------------------------------------------------------- */

std::string
listing(const std::string &dir) {
    std::string names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names += std::string(e->d_name) + " ";
        closedir(d);
    }
    return names;
}

unsigned
modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0;
}

TEST_F(Cli, OutputGivesTheSameBytesAsStdout) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    const Result plain = run("--os2 in.ppm");
    ASSERT_EQ(plain.status, 0);
    for (const char *form : {"--output=out.bmp", "--output out.bmp", "-output=out.bmp",
                             "-out out.bmp"}) {
        const Result r = run(std::string(form) + " --os2 in.ppm");
        EXPECT_EQ(r.status, 0) << form << r.err;
        EXPECT_EQ(r.out, "") << form;
        EXPECT_EQ(r.err, plain.err) << form;
        EXPECT_EQ(slurp(dir + "/out.bmp"), plain.out) << form;
    }
    const Result dash = run("--output=- --os2 in.ppm");
    EXPECT_EQ(dash.out, plain.out);
    /* stdout is not needed, so a closed one does not fail the run */
    const Result closed = run("--output=closed.bmp in.ppm", "", ">&-");
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(slurp(dir + "/closed.bmp").size(), 126u);
    EXPECT_EQ(run("--output=a.bmp --output=b.bmp in.ppm").err,
              "bmpwright: option '--output' may be given only once\n");
    EXPECT_EQ(run("a b --output=x.bmp").err,
              "bmpwright: Too many arguments.  The only argument accepted\n"
              "is the input file specificaton\n");
}

TEST_F(Cli, FailedRunLeavesTheOldFileAndNoStray) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    ASSERT_EQ(shell(dir, "mkdir out && chmod 755 out"), 0);
    const struct { const char *what, *args, *input, *err; } cases[] = {
        {"bad input", "--output=out/old.bmp", "P6 2 2 255\nabc",
         "Standard input: truncated: the image data stops in row 0 of 2"},
        {"missing input", "--output=out/old.bmp missing.ppm", "", "Can't open input file"},
        {"depth too small", "--bpp=1 --output=out/old.bmp in.ppm", "",
         "number of bits per pixel you requested: 1."},
        {"header refused", "--os2 --output=out/old.bmp", "P6 70000 1 255\n", "OS/2 header class"},
        {"no such directory", "--output=out/none/old.bmp in.ppm", "",
         "out/none/old.bmp: cannot create a file in 'out/none': No such file or directory"},
    };
    for (const auto &c : cases) {
        spit(dir + "/out/old.bmp", "old content");
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(slurp(dir + "/out/old.bmp"), "old content") << c.what;
        EXPECT_EQ(listing(dir + "/out"), "old.bmp ") << c.what;
    }
    /* a new name is not created by a failed run */
    run("--bpp=1 --output=out/new.bmp in.ppm");
    EXPECT_EQ(listing(dir + "/out"), "old.bmp ");

    /* a directory we may not write: as root, through an unprivileged user */
    if (geteuid() == 0 && shell(dir, "command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "root without setpriv: cannot try an unwritable directory";
    ASSERT_EQ(shell(dir, "chmod 555 out && chmod 755 . && chmod 644 in.ppm"), 0);
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const int rc = shell(dir, as + BMPWRIGHT_BINARY + " --output=out/old.bmp in.ppm 2>err");
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(slurp(dir + "/err"),
              "bmpwright: out/old.bmp: cannot create a file in 'out': Permission denied\n");
    EXPECT_EQ(slurp(dir + "/out/old.bmp"), "old content");
    EXPECT_EQ(listing(dir + "/out"), "old.bmp ");
    shell(dir, "chmod 755 out");
}

TEST_F(Cli, DiskFullMidwayLeavesTheOldFile) {
    /* a 64 KiB file system; a 2000 x 2000 truecolour BMP takes 12 MB */
    if (geteuid() != 0 || shell(dir, "mkdir small && mount -t tmpfs -o size=64k tmpfs small") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    std::string big = "P6 2000 2000 255\n";
    for (int i = 0; i < 2000 * 2000; ++i)
        big += i % 3 ? std::string("\x01\x02\x03", 3) : std::string("\x07\x08\x09", 3);
    spit(dir + "/big.ppm", big);
    spit(dir + "/small/old.bmp", "old content");
    const Result r = run("--bpp=24 --output=small/old.bmp big.ppm");
    shell(dir, "ls -a small >listing; umount small");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bmpwright: small/old.bmp: write error: No space left on device"),
              std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir + "/listing"), ".\n..\nold.bmp\n");
}

TEST_F(Cli, OutputModesAndLinks) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    /* new: what a redirect would give under the umask */
    ASSERT_EQ(shell(dir, "umask 027 && " + std::string(BMPWRIGHT_BINARY) +
                             " --quiet --output=new.bmp in.ppm"), 0);
    EXPECT_EQ(modeOf(dir + "/new.bmp"), 0640u);
    /* existing: keeps its mode */
    spit(dir + "/old.bmp", "old");
    ASSERT_EQ(shell(dir, "chmod 604 old.bmp"), 0);
    run("--output=old.bmp in.ppm");
    EXPECT_EQ(modeOf(dir + "/old.bmp"), 0604u);
    EXPECT_EQ(slurp(dir + "/old.bmp").size(), 126u);
    /* a symbolic link: the file it points to is replaced, the link stays */
    ASSERT_EQ(shell(dir, "mkdir real && echo old >real/target.bmp && ln -s real/target.bmp link.bmp"), 0);
    const Result viaLink = run("--output=link.bmp in.ppm");
    EXPECT_EQ(viaLink.status, 0) << viaLink.err;
    struct stat st;
    ASSERT_EQ(lstat((dir + "/link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(dir + "/real/target.bmp").size(), 126u);
    EXPECT_EQ(listing(dir + "/real"), "target.bmp ");
    /* a hard link: the name given gets the new file, the other keeps the old */
    ASSERT_EQ(shell(dir, "echo old >one.bmp && ln one.bmp two.bmp"), 0);
    run("--output=one.bmp in.ppm");
    EXPECT_EQ(slurp(dir + "/one.bmp").size(), 126u);
    EXPECT_EQ(slurp(dir + "/two.bmp"), "old\n");
}

} // namespace
