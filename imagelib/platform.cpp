/* The operating system's side of the library, the part that is the same
 * on every system: the memory limit as the lowest of what each system
 * tells, the memory cgroup's files (Linux's, read as text, so that tests
 * can give sample folders anywhere), a path's parts, the temporary file's
 * name and its tries, and ending the process by a signal.  What each
 * system does its own way is in platform_posix.cpp or platform_win.cpp,
 * behind the sys_ calls of platform_sys.h.
 *
 * State: none.
 */
#include "imagelib/platform.h"
#include "imagelib/platform_sys.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

/* ---- memory ------------------------------------------------------------ */

namespace {

/* A small text file whole (a /proc or cgroup file); false when it cannot
 * be read. */
bool
readSmallFile(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text->size() < (1u << 20))
        text->append(buf, n);
    fclose(f);
    return true;
}

/* mountinfo writes blanks and backslashes in paths as octal escapes. */
std::string
unescapeMountPath(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += (char)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string>
splitOn(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t next = s.find(sep, at);
        parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

/* The lowest limit in `file` of the cgroup folder `dir` and of those above
 * it, up to `top` (the hierarchy's mount point); 0 for none. */
uint64_t
lowestCgroupLimit(std::string dir, const std::string &top, const char *file) {
    uint64_t lowest = 0;
    for (;;) {
        std::string text;
        if (readSmallFile(dir + "/" + file, &text)) {
            char *end = NULL;
            const unsigned long long v = strtoull(text.c_str(), &end, 10);
            /* "max" (v2) reads as no number; v1 says "unlimited" with the
             * largest page-aligned count, near 2^63 */
            if (end != text.c_str() && v > 0 && v < (1ull << 62) && (lowest == 0 || v < lowest))
                lowest = (uint64_t)v;
        }
        if (dir.size() <= top.size())
            return lowest;
        dir = dir.substr(0, dir.find_last_of('/'));
        if (dir.size() < top.size())
            dir = top;
    }
}

} // namespace

uint64_t
plat_cgroupmemorylimit(const char *root) {
    std::string groups, mounts;
    if (!readSmallFile(std::string(root) + "/proc/self/cgroup", &groups) ||
        !readSmallFile(std::string(root) + "/proc/self/mountinfo", &mounts))
        return 0;
    /* "0::/path" is the v2 hierarchy; "N:a,memory,b:/path" a v1 one */
    std::string v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    for (const std::string &line : splitOn(groups, '\n')) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            v2Path = line.substr(b + 1);
            haveV2 = true;
        }
        for (const std::string &c : splitOn(controllers, ','))
            if (c == "memory") {
                v1Path = line.substr(b + 1);
                haveV1 = true;
            }
    }
    uint64_t lowest = 0;
    for (const std::string &line : splitOn(mounts, '\n')) {
        /* ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER */
        const std::vector<std::string> f = splitOn(line, ' ');
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 3 >= f.size())
            continue;
        const std::string &type = f[dash + 1];
        const char *file = NULL;
        const std::string *path = NULL;
        if (type == "cgroup2" && haveV2) {
            file = "memory.max";
            path = &v2Path;
        } else if (type == "cgroup" && haveV1) {
            bool memory = false;
            for (const std::string &o : splitOn(f[dash + 3], ','))
                memory |= o == "memory";
            if (!memory)
                continue;
            file = "memory.limit_in_bytes";
            path = &v1Path;
        } else {
            continue;
        }
        /* the mount shows the hierarchy from ROOT on (a container sees
         * its own cgroup as /) */
        const std::string mountRoot = unescapeMountPath(f[3]);
        std::string rel = *path;
        if (mountRoot != "/") {
            /* a path outside the mount's root: the mount is a view of the
             * process's own cgroup from a namespace, and its top is it */
            rel = rel.compare(0, mountRoot.size(), mountRoot) == 0 ? rel.substr(mountRoot.size())
                                                                   : std::string();
        }
        if (rel == "/")
            rel.clear();
        const std::string top = std::string(root) + unescapeMountPath(f[4]);
        const uint64_t v = lowestCgroupLimit(top + rel, top, file);
        if (v && (lowest == 0 || v < lowest))
            lowest = v;
    }
    return lowest;
}

uint64_t
plat_memorylimit(PlatLimitSource *sourceP) {
    const uint64_t phys = sys_physicalmemory(), proc = sys_processlimit(),
                   group = sys_hascgroups() ? plat_cgroupmemorylimit("") : 0;
    PlatLimitSource source = PLAT_LIMIT_NONE;
    uint64_t limit = 0;
    const struct {
        uint64_t v;
        PlatLimitSource s;
    } each[] = {
        {phys, PLAT_LIMIT_PHYSICAL}, {proc, PLAT_LIMIT_PROCESS}, {group, PLAT_LIMIT_CGROUP}};
    for (const auto &e : each)
        if (e.v && (limit == 0 || e.v < limit)) {
            limit = e.v;
            source = e.s;
        }
    if (sourceP)
        *sourceP = source;
    return limit;
}

/* ---- paths ------------------------------------------------------------- */

std::string
plat_dirof(const std::string &path) {
    const size_t at = sys_lastseparator(path);
    if (at == std::string::npos)
        return ".";
    if (at == 0)
        return path.substr(0, 1);
    if (path[at] == ':') /* a Windows drive: "C:x" is x in C:'s folder */
        return path.substr(0, at + 1);
    return path.substr(0, at);
}

std::string
plat_baseof(const std::string &path) {
    const size_t at = sys_lastseparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

/* ---- the temporary file ------------------------------------------------ */

int
plat_createtemp(const PlatDir *dir, char *name, size_t cap, unsigned mode, int *errP) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t RANDOM = 12; /* 62^12: about 71 bits */
    const char prefix[] = ".bmpwright-";
    if (sizeof prefix + RANDOM > cap) {
        *errP = ENAMETOOLONG;
        return -1;
    }
    /* the system's random bytes taken for 64 names at a time: one call
     * for a stream's 64 files, each name as unguessable as before */
    static unsigned char pool[64 * RANDOM];
    static size_t used = sizeof pool;
    for (int tries = 0; tries < 100; ++tries) {
        if (used == sizeof pool) {
            if (!sys_randombytes(pool, sizeof pool)) {
                *errP = EIO;
                return -1;
            }
            used = 0;
        }
        unsigned char r[RANDOM];
        memcpy(r, pool + used, RANDOM);
        /* taken: no byte names two files */
        memset(pool + used, 0, RANDOM);
        used += RANDOM;
        memcpy(name, prefix, sizeof prefix - 1);
        for (size_t i = 0; i < RANDOM; ++i)
            name[sizeof prefix - 1 + i] = letters[r[i] % 62];
        name[sizeof prefix - 1 + RANDOM] = '\0';
        int err = 0;
        const int fd = sys_createexclusive(dir, name, mode, &err);
        if (fd >= 0)
            return fd;
        if (err != EEXIST) {
            *errP = err;
            return -1;
        }
    }
    *errP = EEXIST;
    return -1;
}

/* ---- signals ----------------------------------------------------------- */

void
plat_resignal(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}
