/* What the end-to-end suites share: the built program run through a POSIX
 * shell in a scratch folder of its own (under $TMPDIR), with its exit
 * status, standard output and standard error. */
#ifndef BMPWRIGHT_TESTS_CLI_H
#define BMPWRIGHT_TESTS_CLI_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

namespace cli {

struct Result {
    int status = -1; /* exit status, or 128 + signal */
    std::string out, err;
};

inline std::string
slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void
spit(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

/* Runs a shell command from a script file, so nothing is expanded twice. */
inline int
shell(const std::string &dir, const std::string &cmd) {
    spit(dir + "/cmd.sh", "cd '" + dir + "' || exit 99\n" + cmd + "\n");
    return system(("sh '" + dir + "/cmd.sh'").c_str());
}

class Cli : public testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bmpwright-cli-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr) << tmpl;
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    /* Runs `bmpwright ARGS` in the test's folder, stdin from `input`.
     * `redirect` replaces the stdout redirection when given. */
    Result run(const std::string &args, const std::string &input = "",
               const std::string &redirect = "") {
        spit(dir + "/stdin", input);
        const int rc = shell(dir, std::string(BMPWRIGHT_BINARY) + " " + args + " <stdin 2>stderr " +
                                      (redirect.empty() ? ">stdout" : redirect));
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
        r.out = slurp(dir + "/stdout");
        r.err = slurp(dir + "/stderr");
        return r;
    }
};

inline const std::string THREE_COLOURS =
    "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n255 0 0  0 255 0  255 0 0\n";

} // namespace cli

#endif
