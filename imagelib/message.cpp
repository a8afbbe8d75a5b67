/* Messages and errors, and the quoting of outside text in them.
 *
 * State: the message channel's settings (program name, --quiet, the
 * stream, the prefix, the test's failure handler) and the cleanups pm_error
 * runs, since messages are called from everywhere with nothing but a
 * format.  The code that makes what a failed run must undo registers it
 * (pm_setcleanup, pm_setunwindcleanup): nothing here names it.
 */
#include "imagelib/platform.h"
#include "imagelib/pm.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* The message channel's settings, made once at start-up (or by a test) and
 * read by every message: file-scope because pm_message and pm_error are
 * called from everywhere with nothing but a format. */
namespace {

const char *progName = "bmpwright";
int quiet;
FILE *messageStream;
/* pm_setmessageprefix's text ("image 3: "), or "" */
char messagePrefix[64];
pm_failhandler failHandler;
/* What a failed run must undo before it ends (the --output file's
 * temporary file), registered by the code that made it; and what it must
 * release before a handler that unwinds goes on (the input opened). */
pm_cleanup cleanup;
pm_cleanup unwindCleanup;

FILE *
msgStream(void) {
    return messageStream ? messageStream : stderr;
}

} // namespace

void
pm_setprogramname(const char *name) {
    progName = name;
}

const char *
pm_programname(void) {
    return progName;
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

int
pm_quiet(void) {
    return quiet;
}

void
pm_setmessageprefix(const char *prefix) {
    snprintf(messagePrefix, sizeof messagePrefix, "%s", prefix ? prefix : "");
}

void
pm_setcleanup(pm_cleanup fn) {
    cleanup = fn;
}

void
pm_setunwindcleanup(pm_cleanup fn) {
    unwindCleanup = fn;
}

namespace {

/* A printf-style format's text: in `small` when it fits, else in a block
 * of its own sized to it, so that a long file name is never cut (the
 * message would name a file that does not exist); with no memory for that
 * block, cut to `small`.  The block goes with the Text, also when a test's
 * failure handler unwinds past it. */
struct Text {
    char small[1024];
    char *text = small;
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() {
        if (text != small)
            free(text);
    }
    void format(const char *fmt, va_list ap) {
        va_list again;
        va_copy(again, ap);
        const int n = vsnprintf(small, sizeof small, fmt, ap);
        if (n >= (int)sizeof small) {
            if (char *big = (char *)malloc((size_t)n + 1)) {
                vsnprintf(big, (size_t)n + 1, fmt, again);
                text = big;
            }
        }
        va_end(again);
    }
};

/* One line on the message stream: the program's name, the text. */
void
writeLine(const char *text) {
    FILE *s = msgStream();
    plat_writemessage(s, progName);
    plat_writemessage(s, ": ");
    plat_writemessage(s, messagePrefix);
    plat_writemessage(s, text);
    plat_writemessage(s, "\n");
    fflush(s);
}

} // namespace

void
pm_message(const char *format, ...) {
    if (quiet)
        return;
    Text t;
    va_list ap;
    va_start(ap, format);
    t.format(format, ap);
    va_end(ap);
    writeLine(t.text);
}

void
pm_error(const char *format, ...) {
    Text t;
    va_list ap;
    va_start(ap, format);
    t.format(format, ap);
    va_end(ap);

    /* A failed run leaves no partial file behind. */
    if (cleanup)
        cleanup();

    if (failHandler) {
        if (unwindCleanup)
            unwindCleanup();
        failHandler(messagePrefix[0] ? (std::string(messagePrefix) + t.text).c_str() : t.text);
        /* A handler that returns has broken its contract; fall through
         * and end the run as usual. */
    }
    writeLine(t.text);
    exit(1);
}

namespace {

/* The length of the valid UTF-8 sequence at p (1 for ASCII), or 0 when the
 * bytes there are not one: a stray continuation byte, a sequence cut
 * short, an overlong form, a surrogate, or a code point above U+10FFFF. */
size_t
utf8Length(const unsigned char *p) {
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF; /* the allowed range of the second byte */
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; /* overlong */
        if (c == 0xED)
            hi = 0x9F; /* surrogates */
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90; /* overlong */
        if (c == 0xF4)
            hi = 0x8F; /* above U+10FFFF */
    } else
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return n;
}

void
escapeByte(std::string *out, unsigned char c) {
    static const char named[] = "abtnvfr"; /* 7 to 13 */
    *out += '\\';
    if (c >= 7 && c <= 13) {
        *out += named[c - 7];
        return;
    }
    *out += (char)('0' + (c >> 6));
    *out += (char)('0' + ((c >> 3) & 7));
    *out += (char)('0' + (c & 7));
}

} // namespace

std::string
pm_quoted(const char *text) {
    std::string out;
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        const size_t n = utf8Length(p);
        const bool c1 = n == 2 && p[0] == 0xC2 && p[1] < 0xA0;
        if (n == 1 && *p >= 0x20 && *p != 0x7f) {
            out += (char)*p++;
        } else if (n > 1 && !c1) {
            out.append((const char *)p, n);
            p += n;
        } else {
            /* a C1 control as both its bytes; a bad byte alone, so that
             * what follows it is judged afresh */
            for (size_t k = 0; k < (c1 ? 2 : 1); ++k)
                escapeByte(&out, *p++);
        }
    }
    return out;
}
