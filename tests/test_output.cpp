/* --output end to end: a file replaced only by a complete image. */
#include "cli.h"

namespace {

using namespace cli;

// Gives the entry names in readdir's order, each followed by a space, with only "." and ".." left
// out, so a hidden leftover shows too. That order is not sorted, so comparing with a fixed string
// suits a directory of one file. A directory that cannot be opened gives "", just as an empty one
// does.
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

// Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type. A
// failed stat gives 0, the same as a file of mode 000. Symbolic links are followed.
unsigned
modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0;
}

TEST_F(Cli, OutputGivesTheSameBytesAsStdout) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    // The reference for the loop below: its stdout must equal the bytes of each written file, and
    // its stderr the messages of each run.
    const Result plain = run("--os2 in.ppm");
    ASSERT_EQ(plain.status, 0);
    for (const char *form :
         {"--output=out.bmp", "--output out.bmp", "-output=out.bmp", "-out out.bmp"}) {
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
    // Neither a nor b exists here, so the exact message also shows that arguments are counted
    // before an input is opened.
    EXPECT_EQ(run("a b --output=x.bmp").err,
              "bmpwright: Too many arguments.  The only argument accepted\n"
              "is the input file specificaton\n");
}

TEST_F(Cli, FailedRunLeavesTheOldFileAndNoStray) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    // A directory of its own keeps the input out of the listing, so that a stray file next to
    // old.bmp stands out.
    ASSERT_EQ(shell(dir, "mkdir out && chmod 755 out"), 0);
    // The err text need only occur somewhere in stderr. In the first case a 2 x 2 P6 needs 6 bytes
    // a row and gets 3 in all, so it stops in row 1.
    const struct {
        const char *what, *args, *input, *err;
    } cases[] = {
        {"bad input", "--output=out/old.bmp", "P6 2 2 255\nabc",
         "Standard input: truncated: the image data stops in row 1 of 2"},
        {"missing input", "--output=out/old.bmp missing.ppm", "", "Can't open input file"},
        {"depth too small", "--bpp=1 --output=out/old.bmp in.ppm", "",
         "number of bits per pixel you requested: 1."},
        {"header refused", "--os2 --output=out/old.bmp", "P6 70000 1 255\n", "OS/2 header class"},
        {"no such directory", "--output=out/none/old.bmp in.ppm", "",
         "out/none/old.bmp: cannot create a file in 'out/none': No such file or directory"},
    };
    for (const auto &c : cases) {
        // Written afresh for each case, so that one failure cannot spoil the cases after it.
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
    // Mode 555 still lets out be searched but no entry be made in it. The other two modes let the
    // unprivileged user reach the directory and read the input.
    ASSERT_EQ(shell(dir, "chmod 555 out && chmod 755 . && chmod 644 in.ppm"), 0);
    // Root passes over permission bits, so the mode would not stop it; any other user is already
    // bound by it.
    const std::string as =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The calling shell opens err before setpriv changes the user, so the redirect works in a
    // directory that user cannot write.
    const int rc = shell(dir, as + BMPWRIGHT_BINARY + " --output=out/old.bmp in.ppm 2>err");
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(slurp(dir + "/err"),
              "bmpwright: out/old.bmp: cannot create a file in 'out': Permission denied\n");
    EXPECT_EQ(slurp(dir + "/out/old.bmp"), "old content");
    EXPECT_EQ(listing(dir + "/out"), "old.bmp ");
    // Deleting old.bmp needs write permission on out, so it is given back.
    shell(dir, "chmod 755 out");
}

TEST_F(Cli, DiskFullMidwayLeavesTheOldFile) {
    /* a 64 KiB file system; a 2000 x 2000 truecolour BMP takes 12 MB */
    if (geteuid() != 0 || shell(dir, "mkdir small && mount -t tmpfs -o size=64k tmpfs small") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Only two colours occur, so --bpp=24 below is what fixes the size: 2000 x 3 bytes a row,
    // 12,000,000 in all.
    std::string big = "P6 2000 2000 255\n";
    for (int i = 0; i < 2000 * 2000; ++i)
        big += i % 3 ? std::string("\x01\x02\x03", 3) : std::string("\x07\x08\x09", 3);
    // The input stays outside small, so only the output meets the size limit.
    spit(dir + "/big.ppm", big);
    spit(dir + "/small/old.bmp", "old content");
    const Result r = run("--bpp=24 --output=small/old.bmp big.ppm");
    // The listing is saved outside the mount, since unmounting a tmpfs discards its contents.
    shell(dir, "ls -a small >listing; umount small");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bmpwright: small/old.bmp: write error: No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(dir + "/listing"), ".\n..\nold.bmp\n");
}

TEST_F(Cli, OutputModesAndLinks) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    /* new: what a redirect would give under the umask */
    ASSERT_EQ(shell(dir, "umask 027 && " + std::string(BMPWRIGHT_BINARY) +
                             " --quiet --output=new.bmp in.ppm"),
              0);
    // 0666 with the bits of umask 027 cleared is 0640.
    EXPECT_EQ(modeOf(dir + "/new.bmp"), 0640u);
    /* existing: keeps its mode */
    spit(dir + "/old.bmp", "old");
    // The common umask 022 would give a new file 0644, so 0604 shows that the old mode was carried
    // over.
    ASSERT_EQ(shell(dir, "chmod 604 old.bmp"), 0);
    run("--output=old.bmp in.ppm");
    EXPECT_EQ(modeOf(dir + "/old.bmp"), 0604u);
    EXPECT_EQ(slurp(dir + "/old.bmp").size(), 126u);
    /* a symbolic link: the file it points to is replaced, the link stays */
    ASSERT_EQ(
        shell(dir, "mkdir real && echo old >real/target.bmp && ln -s real/target.bmp link.bmp"), 0);
    const Result viaLink = run("--output=link.bmp in.ppm");
    EXPECT_EQ(viaLink.status, 0) << viaLink.err;
    struct stat st;
    // lstat examines the link itself; stat would report the target and hide a link replaced by a
    // plain file.
    ASSERT_EQ(lstat((dir + "/link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(dir + "/real/target.bmp").size(), 126u);
    EXPECT_EQ(listing(dir + "/real"), "target.bmp ");
    /* a hard link: the name given gets the new file, the other keeps the old */
    ASSERT_EQ(shell(dir, "echo old >one.bmp && ln one.bmp two.bmp"), 0);
    run("--output=one.bmp in.ppm");
    EXPECT_EQ(slurp(dir + "/one.bmp").size(), 126u);
    // Writing into the existing file would have changed both names, as they share one inode.
    EXPECT_EQ(slurp(dir + "/two.bmp"), "old\n");
}

} // namespace
