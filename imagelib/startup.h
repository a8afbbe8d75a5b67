/* startup.h - the common options, which start-up and the option parser
 * share (private to imagelib/). */
#ifndef BMPWRIGHT_STARTUP_H
#define BMPWRIGHT_STARTUP_H

/* The options every tool of this kind has, beside a program's own. */
enum StartupOption { STARTUP_HELP, STARTUP_VERSION, STARTUP_QUIET, STARTUP_OPTIONS };

/* Their long names, in the order above. */
extern const char *const STARTUP_NAMES[STARTUP_OPTIONS];

/* Does what the option asks: --help and --version write to standard output
 * and end the run with status 0 (a failed write: "stdout: write error");
 * --quiet silences informational messages and returns. */
void
startup_take(StartupOption option);

#endif
