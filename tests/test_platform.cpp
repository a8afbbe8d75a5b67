/* The operating system's answers that can be tried on sample files: the
 * memory cgroup's limit, from /proc and cgroup files of both versions. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "imagelib/platform.h"

namespace {

/* A folder standing for the root of a system: files written into it by
 * path, folders made as needed. */
struct FakeRoot {
    // Empty when the folder could not be made; a test must check this before it calls put(), which
    // would otherwise write to the real paths.
    std::string root;
    FakeRoot() {
        // An empty TMPDIR counts as unset, or the folder would be made directly under /.
        const char *tmp = getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/bmpwright-cgroup-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // root then holds the real name.
        if (!mkdtemp(&root[0]))
            root.clear();
    }
    // Removes the whole tree, so a FakeRoot must not be copied: the first copy to go would delete
    // the files of the others.
    ~FakeRoot() {
        if (!root.empty()) {
            EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
        }
    }
    void put(const std::string &path, const std::string &text) {
        // The search starts at 1 to pass over the leading slash. "/proc/self/cgroup" makes /proc
        // and then /proc/self. The result of mkdir is ignored because an earlier put() may have
        // made the folder.
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir((root + path.substr(0, at)).c_str(), 0755);
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before it is read.
        std::ofstream(root + path) << text;
    }
};

const char V2_MOUNTS[] =
    "22 1 0:21 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - cgroup2 cgroup2 rw\n";

// The cpu mount comes before the memory one, and the memory line has an extra "shared:9" field
// ahead of the dash, so neither the first cgroup line nor a fixed field count finds the right
// mount.
const char V1_MOUNTS[] =
    "22 1 0:21 / / rw,relatime - ext4 /dev/vda rw\n"
    "32 22 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n";

TEST(Cgroup, MemoryLimitOfEitherVersion) {
    const uint64_t GiB = 1ull << 30;
    const struct {
        const char *what, *cgroup, *mountinfo;
        std::vector<std::pair<std::string, std::string>> files;
        // In bytes, with 0 for no limit. In the nested v1 case the candidates are 4 GiB, 2 GiB and
        // the sentinel, and the lowest wins.
        uint64_t want;
    } cases[] = {
        {"v2: the lowest of the cgroup and those above it",
         "0::/user.slice/app.scope\n",
         V2_MOUNTS,
         {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "1073741824\n"}},
         GiB},
        {"v2: max everywhere is no limit",
         "0::/a/b\n",
         V2_MOUNTS,
         {{"/sys/fs/cgroup/a/b/memory.max", "max\n"}, {"/sys/fs/cgroup/a/memory.max", "max\n"}},
         0},
        {"v2 in a container: its cgroup is the mount's root",
         "0::/\n",
         "40 30 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/memory.max", "536870912\n"}},
         GiB / 2},
        {"v1: memory.limit_in_bytes, nested",
         "12:pids:/\n4:memory:/batch/job7\n1:name=systemd:/\n0::/\n",
         V1_MOUNTS,
         {{"/sys/fs/cgroup/memory/batch/job7/memory.limit_in_bytes", "4294967296\n"},
          {"/sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "2147483648\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         2 * GiB},
        {"v1: the unlimited sentinel",
         "4:memory:/\n",
         V1_MOUNTS,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         0},
        {"v1 in a container, the mount's root a prefix of the cgroup",
         "4:memory:/docker/abc\n",
         "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "3221225472\n"}},
         3 * GiB},
        {"v1 memory controller among others on one line",
         "5:cpu,memory:/x\n",
         "36 32 0:33 / /sys/fs/cgroup/cm rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cm/x/memory.limit_in_bytes", "1073741824\n"}},
         GiB},
        {"no memory controller at all", "3:cpu:/\n", V1_MOUNTS, {}, 0},
    };
    for (const auto &c : cases) {
        // A new root for each case, so that no limit file of an earlier case is found.
        FakeRoot fs;
        ASSERT_FALSE(fs.root.empty());
        fs.put("/proc/self/cgroup", c.cgroup);
        fs.put("/proc/self/mountinfo", c.mountinfo);
        for (const auto &f : c.files)
            fs.put(f.first, f.second);
        EXPECT_EQ(plat_cgroupmemorylimit(fs.root.c_str()), c.want) << c.what;
    }
    FakeRoot empty;
    EXPECT_EQ(plat_cgroupmemorylimit(empty.root.c_str()), 0u) << "no /proc";
}

} // namespace
