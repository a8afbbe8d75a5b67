/* --output end to end: a file replaced only by a complete image. */
#include "cli.h"

namespace {

using namespace cli;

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
         "Standard input: truncated: the image data stops in row 1 of 2"},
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

/* The world a run may inherit, tried as a careful user and as an attacker
 * would.  Each row is a shell script run in the test's folder, with $B the
 * program, in.ppm an image and ref.bmp its BMP; it exits 0 when all is as
 * it should be, 77 (saying why) when this machine cannot set the case up,
 * anything else (saying what it saw) when it is not. */
TEST_F(Cli, OutputInTheWorldAroundTheRun) {
    spit(dir + "/in.ppm", THREE_COLOURS);
    const struct { const char *what, *script; } cases[] = {
        {"standard error closed: the image is not written into the file's descriptor",
         "$B --output=x.bmp in.ppm 2>&- && cmp x.bmp ref.bmp"},
        {"standard input and output closed",
         "$B --output=x.bmp in.ppm <&- >&- && cmp x.bmp ref.bmp && "
         "{ $B <&- 2>err; [ $? = 1 ] && grep -q 'read error' err; }"},
        {"a FIFO with a reader gets the image and stays a FIFO",
         "mkfifo f && { cat f >got & } && $B --quiet --output=f in.ppm && wait && "
         "[ -p f ] && cmp got ref.bmp"},
        {"a character device is written in place, not replaced",
         "[ \"$(id -u)\" = 0 ] || { echo 'needs root for mknod'; exit 77; }; "
         "mknod null c 1 3 && $B --quiet --output=null in.ppm && [ -c null ]"},
        {"/dev/stdout and its aliases are standard output",
         "for n in /dev/stdout /dev/fd/1 /proc/self/fd/1; do "
         "$B --quiet --output=$n in.ppm | cmp - ref.bmp || exit 1; "
         "echo old >r.bmp; $B --quiet --output=$n in.ppm >r.bmp && cmp r.bmp ref.bmp || exit 1; done"},
        {"signals the caller ignored stay ignored",
         "trap '' HUP INT; { printf 'P6 2 2 255\\n'; sleep 1; printf 'abcdefghijkl'; } | "
         "{ exec 3<&0; $B --quiet --output=s.bmp <&3 & p=$!; sleep 0.3; kill -HUP $p; kill -INT $p; wait $p; } && "
         "printf 'P6 2 2 255\\nabcdefghijkl' | $B --quiet | cmp - s.bmp"},
        {"every fatal signal mid-write ends the run as that signal, with no stray file",
         "for s in HUP INT TERM PIPE QUIT USR1 USR2 ALRM XFSZ VTALRM PROF; do rm -f pid; "
         "( i=0; while ! ls .bmpwright-* >/dev/null 2>&1 && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done; "
         "kill -s $s $(cat pid) ) & "
         "{ printf 'P6 2 2 255\\n'; i=0; while { [ ! -s pid ] || kill -0 $(cat pid); } 2>/dev/null && [ $i -lt 1000 ]; "
         "do sleep 0.02; i=$((i+1)); done; } | "
         "sh -c \"echo \\$\\$ >pid; exec $B --output=sig.bmp\" 2>/dev/null; "
         "rc=$?; wait; n=$(kill -l $((rc - 128)) 2>/dev/null); "
         "[ \"$n\" = \"$s\" ] || { echo \"$s: status $rc\"; exit 1; }; "
         "ls -a | grep -q bmpwright- && { echo \"$s left a temporary file\"; exit 1; }; done; [ ! -e sig.bmp ]"},
        {"a replaced file keeps its ACL and its user attributes",
         "command -v setfacl >/dev/null && command -v setfattr >/dev/null || "
         "{ echo 'no setfacl or setfattr'; exit 77; }; echo old >a.bmp && chmod 640 a.bmp && "
         "setfacl -m u:65534:rw a.bmp 2>/dev/null && setfattr -n user.note -v kept a.bmp 2>/dev/null || "
         "{ echo 'the file system has no ACLs or user attributes'; exit 77; }; "
         "before=$(getfacl -c a.bmp; stat -c %a a.bmp); $B --quiet --output=a.bmp in.ppm && cmp a.bmp ref.bmp && "
         "[ \"$(getfacl -c a.bmp; stat -c %a a.bmp)\" = \"$before\" ] && "
         "[ \"$(getfattr --only-values -n user.note a.bmp)\" = kept ]"},
        {"a new file in a directory with a default ACL gets what a redirect's gets",
         "command -v setfacl >/dev/null || { echo 'no setfacl'; exit 77; }; mkdir d && "
         "setfacl -d -m u:65534:rwx d 2>/dev/null || { echo 'no ACLs here'; exit 77; }; "
         "umask 077; : >d/redirect.bmp; $B --quiet --output=d/ours.bmp in.ppm && "
         "[ \"$(getfacl -c d/ours.bmp; stat -c %a d/ours.bmp)\" = \"$(getfacl -c d/redirect.bmp; stat -c %a d/redirect.bmp)\" ]"},
        {"a loop of symbolic links is refused with the system's message",
         "ln -s la lb && ln -s lb la && { $B --output=la in.ppm 2>err; [ $? = 1 ]; } && "
         "grep -q 'la: cannot write the image: Too many levels of symbolic links' err && [ -L la ]"},
        {"what a redirect may not write is refused before the input is read",
         "[ \"$(id -u)\" = 0 ] && ! command -v setpriv >/dev/null && { echo 'root without setpriv'; exit 77; }; "
         "as=''; [ \"$(id -u)\" = 0 ] && as='setpriv --reuid=65534 --regid=65534 --clear-groups'; "
         "mkdir -m 777 own sticky && chmod +t sticky && chmod 755 . .. && "
         "echo ro >own/ro.bmp && chmod 444 own/ro.bmp && echo foreign >own/foreign.bmp && "
         "echo shared >sticky/shared.bmp && chmod 666 sticky/shared.bmp && files=own/ro.bmp; "
         "if [ \"$(id -u)\" = 0 ]; then chown 65534 own/ro.bmp; "
         "files='own/ro.bmp own/foreign.bmp sticky/shared.bmp'; fi; "
         "for f in $files; do "
         "old=$(cat $f); $as $B --output=$f <&- 2>err; rc=$?; "
         "[ $rc = 1 ] && ! grep -q 'read error' err && [ \"$(cat $f)\" = \"$old\" ] || "
         "{ echo \"$f: $rc $(cat err)\"; exit 1; }; done; "
         "[ -z \"$as\" ] || grep -q 'sticky/shared.bmp: cannot replace the file: Operation not permitted' err"},
        {"a name as long as a redirect can write, and a too long part refused at once",
         "d=$(printf '%0250d' 0); p=$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d/$d; mkdir -p $p && "
         "n=$p/$(printf '%0*d' $((4088 - ${#p} - 1)) 0); $B --quiet --output=$n in.ppm && cmp $n ref.bmp && "
         "{ $B --output=$(printf '%0256d' 0) <&- 2>err; [ $? = 1 ]; } && grep -q 'File name too long' err"},
        {"a file that is a mount point (bind-mounted, as into a container) gets the image in place",
         "[ \"$(id -u)\" = 0 ] || { echo 'needs root to bind-mount'; exit 77; }; "
         "echo old >mounted.bmp && echo src >src.bmp && "
         "mount --bind src.bmp mounted.bmp 2>/dev/null || { echo 'cannot bind-mount here'; exit 77; }; "
         "$B --quiet --output=mounted.bmp in.ppm; rc=$?; cmp mounted.bmp ref.bmp; same=$?; "
         "umount mounted.bmp; [ $rc = 0 ] && [ $same = 0 ] && cmp src.bmp ref.bmp && "
         "! ls -a | grep -q bmpwright-"},
        {"a memory cgroup's limit refuses an image at the header",
         "p=$(sed -n 's/^[0-9]*:[a-z,]*memory[a-z,]*:\\(.*\\)/\\1/p' /proc/self/cgroup); "
         "g=/sys/fs/cgroup/memory$p/bmpwright-test-$$; "
         "mkdir $g 2>/dev/null || { echo 'no writable cgroup v1 memory controller'; exit 77; }; "
         "echo 268435456 >$g/memory.limit_in_bytes; "
         "{ printf 'P6 10000 10000 255\\n'; cat /dev/zero; } | sh -c \"echo \\$\\$ >$g/cgroup.procs && exec $B --output=m.bmp\" 2>err; "
         "rc=$?; rmdir $g; [ $rc = 1 ] && [ ! -e m.bmp ] && "
         "grep -q 'more than the 268435456 bytes its container may use' err || { cat err; exit 1; }"},
    };
    ASSERT_EQ(shell(dir, std::string(BMPWRIGHT_BINARY) + " --quiet in.ppm >ref.bmp"), 0);
    for (const auto &c : cases) {
        const std::string sub = dir + "/case";
        ASSERT_EQ(shell(dir, "rm -rf case && mkdir case && cp in.ppm ref.bmp case/"), 0);
        const int rc = shell(sub, std::string("B='") + BMPWRIGHT_BINARY + "'\n{\n" + c.script +
                                      "\n} >out 2>&1");
        const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        if (status == 77)
            std::cout << "[   SKIP   ] " << c.what << ": " << slurp(sub + "/out");
        else
            EXPECT_EQ(status, 0) << c.what << ":\n" << slurp(sub + "/out");
        shell(dir, "chmod -R u+rwx case 2>/dev/null; rm -rf case");
    }
}

} // namespace
