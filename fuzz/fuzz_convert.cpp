/* Fuzz target: the reader, the colour analysis and the encoder, in memory,
 * on arbitrary bytes.  The first byte picks the options (header class and
 * requested depth); the rest is the input file.  Every input must end in
 * a complete BMP or in one clean pm_error, never in a crash.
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

namespace {

struct Failure {};

void
throwFailure(const char *) {
    throw Failure{};
}

void
convert(FILE *in, FILE *out, BmpClass cls, int request) {
    /* main's own two halves, so that the target cannot drift from it */
    CmdlineInfo cmdline = defaultCmdline();
    cmdline.bmpClass = cls;
    cmdline.bpp = request;
    Conversion conv{};
    try {
        readInput(in, &cmdline, &conv);
        writeBmp(out, &cmdline, &conv);
        fflush(out);
        /* the file must be exactly as long as its header says */
        const long len = ftell(out);
        if (len != BMPlenfile(cls, (uint32_t)conv.bpp, conv.cols, conv.rows))
            abort();
    } catch (const Failure &) {
    }
    ppm_setheadercheck(nullptr, nullptr);
    ppm_freecolorhash(conv.colorHash);
    ppm_freearray(conv.pixels);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pm_setfailhandler(throwFailure);
    pm_setquiet(1);
    if (size < 1)
        return 0;
    const int requests[] = {-1, 1, 4, 8, 24, -1, -1, 8};
    const BmpClass cls = (data[0] & 8) ? BMP_CLASS_OS2 : BMP_CLASS_WINDOWS;
    const int request = requests[data[0] & 7];

    /* a tmpfile when empty: fmemopen will not open zero bytes everywhere */
    FILE *in = size > 1 ? fmemopen((void *)(data + 1), size - 1, "rb") : tmpfile();
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!in || !out)
        abort();
    try {
        convert(in, out, cls, request);
    } catch (const Failure &) {
    }
    fclose(in);
    fclose(out);
    free(buf);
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
