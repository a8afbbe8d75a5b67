/* Library start-up: the program's name, standard output's buffer, and the
 * options every tool of this kind has (--help, --version, --quiet).
 *
 * State: the --help text, and standard output's buffer, which must
 * outlive every write.
 */
#include "imagelib/startup.h"

#include "imagelib/platform.h"
#include "imagelib/pm.h"

#include <stdlib.h>
#include <string.h>

#ifndef BMPWRIGHT_VERSION
#define BMPWRIGHT_VERSION "0.0.0"
#endif

const char *const STARTUP_NAMES[STARTUP_OPTIONS] = {"help", "version", "quiet"};

namespace {

/* Set once by the program before ppm_init. */
const char *usageText;

/* Standard output's buffer, which must outlive every write to it. */
char stdoutBuffer[PM_OUTPUT_BUFFER_SIZE];

/* The common option `arg` is, as written exactly ("-name" or "--name";
 * "-h" for help), or STARTUP_OPTIONS.  Prefixes are the option parser's
 * to resolve, against every option of the program. */
StartupOption
exactOption(const char *arg) {
    if (strcmp(arg, "-h") == 0)
        return STARTUP_HELP;
    if (arg[0] != '-')
        return STARTUP_OPTIONS;
    const char *p = arg[1] == '-' ? arg + 2 : arg + 1;
    for (int k = 0; k < STARTUP_OPTIONS; ++k)
        if (strcmp(p, STARTUP_NAMES[k]) == 0)
            return (StartupOption)k;
    return STARTUP_OPTIONS;
}

} // namespace

void
pm_setusage(const char *text) {
    usageText = text;
}

void
startup_take(StartupOption option) {
    /* What was asked for goes to standard output, as the GNU tools do: no
     * image is being written. */
    switch (option) {
    case STARTUP_HELP:
        fputs(usageText ? usageText : "usage: see the manual page\n", stdout);
        pm_close(stdout);
        exit(0);
    case STARTUP_VERSION:
        printf("%s %s\n", pm_programname(), BMPWRIGHT_VERSION);
        pm_close(stdout);
        exit(0);
    case STARTUP_QUIET:
    case STARTUP_OPTIONS: pm_setquiet(1); return;
    }
}

void
ppm_init(int *argcP, char *argv[]) {
    /* Before anything is opened: a descriptor 0, 1 or 2 that the caller
     * left closed would otherwise be the next file's, and the image or a
     * message would land in the wrong place. */
    plat_fixstdfds();

    if (*argcP > 0 && argv[0] && argv[0][0])
        pm_setprogramname(plat_programname(argv[0]));
    pm_bufferoutput(stdout, stdoutBuffer);

    /* The common options as written, wherever they stand before "--", so
     * that --help works whatever else the line holds. */
    int out = 1;
    int i;
    for (i = 1; i < *argcP; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0)
            break;
        const StartupOption o = exactOption(a);
        if (o == STARTUP_OPTIONS) {
            argv[out++] = argv[i];
            continue;
        }
        startup_take(o);
    }
    for (; i < *argcP; ++i)
        argv[out++] = argv[i];
    argv[out] = NULL;
    *argcP = out;
}
