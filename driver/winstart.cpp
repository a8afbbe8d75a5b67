/* Windows start-up, before main: every byte of the image must pass
 * unchanged, and every name must survive whole.
 *
 * A C runtime in text mode turns each 0x0A written into 0x0D 0x0A and
 * stops reading at 0x1A, so binary mode becomes the default for every
 * stream the process opens and the three standard streams are switched
 * to it.
 *
 * Windows names are UTF-16.  The ANSI argument vector the runtime would
 * hand to main holds only what the ANSI code page can say: a Cyrillic or
 * CJK name becomes question marks, and "café" can silently become "cafe".
 * So the program starts at wmain (linked with -municode), takes the wide
 * arguments, expanded by the runtime's wildcard matching (_dowildcard: a
 * pattern that matches nothing stays as it is) with the wide directory
 * calls, and hands main the same vector in UTF-8, the one encoding of
 * names inside the program; the library opens, creates and renames files
 * with the wide calls and writes messages to a console as UTF-16.
 * Compiled only for Windows.
 *
 * State: the argument vector it builds for main, which lives for the run.
 */
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

extern "C" {
int _dowildcard = -1;
}

int
main(int argc, char *argv[]);

namespace {

struct BinaryStreams {
    BinaryStreams() {
        _fmode = _O_BINARY;
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

/* A static object's constructor runs before main. */
const BinaryStreams binaryStreams;

std::string
utf8(const wchar_t *w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? (size_t)n : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, NULL, NULL);
    s.resize(n > 0 ? (size_t)n - 1 : 0);
    return s;
}

} // namespace

extern "C" int
wmain(int argc, wchar_t *wargv[]) {
    /* for the run, as the runtime's own vector would be */
    static std::vector<std::string> text;
    static std::vector<char *> argv;
    for (int i = 0; i < argc; ++i)
        text.push_back(utf8(wargv[i]));
    for (std::string &s : text)
        argv.push_back(&s[0]);
    argv.push_back(NULL);
    return main(argc, argv.data());
}

#endif
