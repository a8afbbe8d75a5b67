/* Windows start-up, before main: every byte of the image must pass
 * unchanged, and cmd.exe leaves wildcards for the program to expand.
 *
 * A C runtime in text mode turns each 0x0A written into 0x0D 0x0A and
 * stops reading at 0x1A, so binary mode becomes the default for every
 * stream the process opens and the three standard streams are switched
 * to it.  _dowildcard asks the runtime's start-up code to expand each
 * wildcard argument into the names it matches (a pattern that matches
 * nothing stays as it is).  Compiled only for Windows. */
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {
int _dowildcard = -1;
}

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

} // namespace

#endif
