/* Messages, errors and library start-up. */
#include "platform.h"
#include "pm.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

/* "PROGRAM: TEXT\n" for a printf-style format, sized to the message (a
 * long file name must not be cut, or the message names a file that does
 * not exist).  Free it with freeMessage. */
static char *
formatMessage(char *small, size_t room, const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(NULL, 0, format, ap);
    const size_t head = strlen(progName) + 2;   /* "PROGRAM: " */
    const size_t need = head + (n > 0 ? (size_t)n : 0) + 2;   /* "\n\0" */
    char *text = need <= room ? small : (char *)malloc(need);
    size_t cap = need;
    if (!text) {   /* no memory for the whole text: cut it, never overrun */
        text = small;
        cap = room;
    }
    /* both parts cut to the room left, the line end always kept */
    int used = snprintf(text, cap - 1, "%s: ", progName);
    size_t at = used < 0 ? 0 : (size_t)used < cap - 1 ? (size_t)used : cap - 2;
    used = vsnprintf(text + at, cap - 1 - at, format, again);
    at += used < 0 ? 0 : (size_t)used < cap - 1 - at ? (size_t)used : cap - 2 - at;
    va_end(again);
    text[at] = '\n';
    text[at + 1] = '\0';
    return text;
}

static void
freeMessage(char *text, char *small) {
    if (text != small)
        free(text);
}

void
pm_message(const char *format, ...) {
    if (quiet)
        return;
    FILE *s = msgStream();
    char small[1024];
    va_list ap;
    va_start(ap, format);
    char *text = formatMessage(small, sizeof small, format, ap);
    va_end(ap);
    plat_writemessage(s, text);
    fflush(s);
    freeMessage(text, small);
}

void
pm_error(const char *format, ...) {
    /* Sized to the message: a long file name must not be cut, or the
     * message names a file that does not exist. */
    char    small[1024];
    char   *text = small;
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(small, sizeof(small), format, ap);
    va_end(ap);
    if (n >= (int)sizeof(small)) {
        char *big = (char *)malloc((size_t)n + 1);
        if (big) {
            va_start(ap, format);
            vsnprintf(big, (size_t)n + 1, format, ap);
            va_end(ap);
            text = big;
        }
    }

    /* A failed run leaves no partial file behind. */
    if (cleanup)
        cleanup();

    if (failHandler) {
        failHandler(text);
        /* A handler that returns has broken its contract; fall through
         * and end the run as usual. */
    }
    FILE *s = msgStream();
    const std::string line = std::string(progName) + ": " + text + "\n";
    plat_writemessage(s, line.c_str());
    fflush(s);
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
