/* Messages, errors and library start-up. */
#include "platform.h"
#include "pm.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#ifndef BMPWRIGHT_VERSION
#define BMPWRIGHT_VERSION "0.0.0"
#endif

/* The message channel's settings, made once at start-up (or by a test) and
 * read by every message: file-scope because pm_message and pm_error are
 * called from everywhere with nothing but a format. */
static const char    *progName = "bmpwright";
static int            quiet;
static FILE          *messageStream;
static pm_failhandler failHandler;
static const char    *usageText;
/* What a failed run must undo before it ends (the --output file's
 * temporary file), registered by the code that made it. */
static pm_cleanup     cleanup;

/* Large enough that writing goes out in few system calls, small enough to
 * be noise next to the image itself.  The stream's own: given a null
 * buffer, the GNU C library keeps its default size (4 KiB to a pipe or a
 * file, 17,579 writes for a 72 MB BMP) whatever size is asked for. */
enum { STDOUT_BUFFER_SIZE = 1 << 20 };
static char stdoutBuffer[STDOUT_BUFFER_SIZE];

static FILE *
msgStream(void) {
    return messageStream ? messageStream : stderr;
}

void
pm_setfailhandler(pm_failhandler handler) {
    failHandler = handler;
}

void
pm_setmessagestream(FILE *stream) {
    messageStream = stream;
}

void
pm_setquiet(int q) {
    quiet = q;
}

void
pm_setcleanup(pm_cleanup fn) {
    cleanup = fn;
}

void
pm_setusage(const char *text) {
    usageText = text;
}

/* A printf-style format's text in `small`, or, when it does not fit, in a
 * block of its own sized to it: a long file name must not be cut, or the
 * message names a file that does not exist.  With no memory for that, the
 * text is cut to `small`.  Release it with freeText. */
static char *
formatText(char *small, size_t room, const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(small, room, format, ap);
    char *text = small;
    if (n >= (int)room) {
        char *big = (char *)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, format, again);
            text = big;
        }
    }
    va_end(again);
    return text;
}

static void
freeText(char *text, const char *small) {
    if (text != small)
        free(text);
}

/* One line on the message stream: the program's name, the text. */
static void
writeLine(const char *text) {
    FILE *s = msgStream();
    plat_writemessage(s, progName);
    plat_writemessage(s, ": ");
    plat_writemessage(s, text);
    plat_writemessage(s, "\n");
    fflush(s);
}

void
pm_message(const char *format, ...) {
    if (quiet)
        return;
    char small[1024];
    va_list ap;
    va_start(ap, format);
    char *text = formatText(small, sizeof small, format, ap);
    va_end(ap);
    writeLine(text);
    freeText(text, small);
}

void
pm_error(const char *format, ...) {
    char small[1024];
    va_list ap;
    va_start(ap, format);
    char *text = formatText(small, sizeof small, format, ap);
    va_end(ap);

    /* A failed run leaves no partial file behind. */
    if (cleanup)
        cleanup();

    if (failHandler) {
        failHandler(text);
        /* A handler that returns has broken its contract; fall through
         * and end the run as usual. */
    }
    writeLine(text);
    exit(1);
}

/* Matches "-name" and "--name". */
static int
isCommonOption(const char *arg, const char *name) {
    if (arg[0] != '-')
        return 0;
    const char *p = arg[1] == '-' ? arg + 2 : arg + 1;
    return strcmp(p, name) == 0;
}

void
ppm_init(int *argcP, char *argv[]) {
    /* Before anything is opened: a descriptor 0, 1 or 2 that the caller
     * left closed would otherwise be the next file's, and the image or a
     * message would land in the wrong place. */
    plat_fixstdfds();

    if (*argcP > 0 && argv[0] && argv[0][0])
        progName = plat_programname(argv[0]);

    /* Output is written byte by byte through putc; a big buffer keeps the
     * system calls few.  Failure here only costs speed. */
    setvbuf(stdout, stdoutBuffer, _IOFBF, STDOUT_BUFFER_SIZE);

    int out = 1;
    int i;
    for (i = 1; i < *argcP; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0)
            break;
        /* What was asked for goes to standard output, as the GNU tools
         * do: no image is being written. */
        if (isCommonOption(a, "help") || strcmp(a, "-h") == 0) {
            fputs(usageText ? usageText : "usage: see the manual page\n", stdout);
            pm_close(stdout);
            exit(0);
        }
        if (isCommonOption(a, "version")) {
            printf("%s %s\n", progName, BMPWRIGHT_VERSION);
            pm_close(stdout);
            exit(0);
        }
        if (isCommonOption(a, "quiet")) {
            quiet = 1;
            continue;
        }
        argv[out++] = argv[i];
    }
    for (; i < *argcP; ++i)
        argv[out++] = argv[i];
    argv[out] = NULL;
    *argcP = out;
}
