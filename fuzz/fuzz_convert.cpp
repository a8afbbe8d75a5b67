/* Fuzz target: the reader, the colour analysis and the encoder, in memory,
 * on arbitrary bytes.  The first byte picks the options (header class,
 * requested depth, form: optionsOf); with its top bit set, the bytes after
 * it give the colour map's options (mapOptionsOf); the rest is the input
 * file.  Every
 * input must end in a BMP that the tests' own reader finds sound, or in
 * one clean pm_error, never in a crash.
 *
 * Built with -fsanitize=fuzzer it is a libFuzzer target; built without, it
 * is a replay program: each argument is a file or a folder of files, and
 * each is run once (ctest runs the saved corpus and the crashers so). */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver/bmpwright.h"
#include "imagelib/pm.h"
#include "imagelib/ppm.h"
#include "tests/bmpdecode.h"

namespace {

struct Failure {};

void
throwFailure(const char *) {
    throw Failure{};
}

/* One image of `in` to `out`, as main converts it; false when the image
 * was refused. */
bool
convertOne(FILE *in, FILE *out, const CmdlineInfo *cmdline, const FixedPalette *fixed,
           char **buf, size_t *len) {
    /* main's own two halves, so that the target cannot drift from it */
    Conversion conv{};
    conv.fixed = fixed;
    bool done = false;
    try {
        readInput(in, cmdline, &conv);
        writeBmp(out, cmdline, &conv);
        fflush(out);
        /* the file must be exactly as long as its header says, and sound
         * to a reader of its own */
        const DecodedBmp d = decodeBmp(Bytes(*buf, *buf + *len));
        if (!d.error.empty()) {
            fprintf(stderr, "fuzz: an unsound BMP: %s\n", d.error.c_str());
            abort();
        }
        done = true;
    } catch (const Failure &) {
    }
    ppm_setheadercheck(nullptr, nullptr);
    ppm_keepalpha(0);
    free(ppm_takealpha());
    ppm_freecolorhash(conv.colorHash);
    ppm_recyclearray(conv.pixels, conv.cols, conv.rows);
    free(conv.alpha);
    return done;
}

/* The input's first image, or, for a stream, each of its images in turn
 * as convertFrames takes them, each to an output of its own. */
void
convert(FILE *in, const CmdlineInfo *cmdline, const FixedPalette *fixed, bool stream) {
    for (int n = 0; n == 0 || (stream && ppm_nextimage(in)); ++n) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        if (!out)
            abort();
        const bool done = convertOne(in, out, cmdline, fixed, &buf, &len);
        fclose(out);
        free(buf);
        if (!done)
            break;
    }
    ppm_recyclearray(nullptr, 0, 0);
}

/* The options from the input's first byte: bit 3 the OS/2 class, bits 0-2
 * a requested depth, bits 4-6 a form (1 RGB565, 2 alpha, 3 run-length; a
 * form takes only what it can have of the other two). */
CmdlineInfo
optionsOf(uint8_t b) {
    const int requests[] = {-1, 1, 4, 8, 24, -1, -1, 8};
    CmdlineInfo c = defaultCmdline();
    c.bmpClass = (b & 8) ? BMP_CLASS_OS2 : BMP_CLASS_WINDOWS;
    c.bpp = requests[b & 7];
    const int form = b >> 4 & 7;
    if (form >= 1 && form <= 3) {
        c.form = form == 1 ? BMP_FORM_RGB565 : form == 2 ? BMP_FORM_ALPHA : BMP_FORM_RLE;
        c.bmpClass = BMP_CLASS_WINDOWS;
        if (c.form != BMP_FORM_RLE || (c.bpp != 4 && c.bpp != 8))
            c.bpp = -1;
    }
    return c;
}

/* With the first byte's top bit, the next byte m: bits 0-1 a palette (1:
 * a count byte n and n + 1 entries of three bytes follow) or a background
 * (2: three bytes follow), bit 2 --merge-colors, bits 3-5 a resolution,
 * bit 6 a stream (every image of the input); each only where the command
 * line would take it.  Returns the bytes taken, or 0 when they run out. */
size_t
mapOptionsOf(const uint8_t *data, size_t size, CmdlineInfo *c, FixedPalette *fixed,
             const FixedPalette **fixedP, bool *streamP) {
    const int32_t pels[] = {0, 39, 2835, 3780, 11811, 3937008, 1, 0};
    if (size < 1)
        return 0;
    const uint8_t m = data[0];
    size_t used = 1;
    const bool noMap = c->bpp == 24 || c->form == BMP_FORM_RGB565 || c->form == BMP_FORM_ALPHA;
    if ((m & 3) == 1) {
        if (size < 2 || size < 2 + 3 * ((size_t)data[1] + 1))
            return 0;
        fixed->count = data[1] + 1;
        for (int32_t i = 0; i < fixed->count; ++i) {
            fixed->entries.red[i] = data[2 + 3 * i];
            fixed->entries.green[i] = data[3 + 3 * i];
            fixed->entries.blue[i] = data[4 + 3 * i];
        }
        fixed->name = "palette";
        used += 1 + 3 * (size_t)fixed->count;
        if (!noMap)
            *fixedP = fixed;
    } else if ((m & 3) == 2) {
        if (size < 4)
            return 0;
        if (!noMap)
            c->background = data[1] << 16 | data[2] << 8 | data[3];
        used += 3;
    }
    c->mergeColors = m >> 2 & 1;
    *streamP = m >> 6 & 1;
    c->outputNumbered = *streamP;
    if (c->bmpClass == BMP_CLASS_WINDOWS)
        c->pelsPerMeter = pels[m >> 3 & 7];
    return used;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pm_setfailhandler(throwFailure);
    pm_setquiet(1);
    if (size < 1)
        return 0;
    CmdlineInfo cmdline = optionsOf(data[0]);
    FixedPalette fixed;
    const FixedPalette *fixedP = nullptr;
    bool stream = false;
    if (data[0] & 128) {
        const size_t used = mapOptionsOf(data + 1, size - 1, &cmdline, &fixed, &fixedP, &stream);
        if (!used)
            return 0;
        data += used;
        size -= used;
    }

    /* a tmpfile when empty: fmemopen will not open zero bytes everywhere */
    FILE *in = size > 1 ? fmemopen((void *)(data + 1), size - 1, "rb") : tmpfile();
    if (!in)
        abort();
    try {
        convert(in, &cmdline, fixedP, stream);
    } catch (const Failure &) {
    }
    fclose(in);
    return 0;
}

#if !defined(BMPWRIGHT_LIBFUZZER)
static int
runFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    int c;
    while ((c = getc(f)) != EOF)
        bytes.push_back((uint8_t)c);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int
main(int argc, char **argv) {
    int bad = 0, ran = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            ++bad;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            bad += runFile(argv[i]);
            ++ran;
            continue;
        }
        DIR *d = opendir(argv[i]);
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            const std::string p = std::string(argv[i]) + "/" + e->d_name;
            if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && e->d_name[0] != '.') {
                bad += runFile(p);
                ++ran;
            }
        }
        if (d)
            closedir(d);
    }
    printf("replayed %d inputs\n", ran);
    return bad ? 1 : 0;
}
#endif
