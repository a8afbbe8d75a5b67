/* Fuzz target: the reader, the colour analysis and the encoder, in memory,
 * on arbitrary bytes.  The first byte picks the options (header class,
 * requested depth, form: optionsOf); with its top bit set, the bytes after
 * it give the colour map's options (mapOptionsOf); the rest is the input
 * file.  The options go through the command line's table: what it
 * refuses is not converted, what it accepts is, every image a stream
 * holds among them.  A first byte of 0x7f gives the rest to the palette
 * file parsers instead (readPalette).  Every
 * input must end in a BMP that the tests' own reader finds sound, or in
 * one clean pm_error, never in a crash; and, where the library is built,
 * its call on the same bytes must give the same file or refuse too.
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
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/bmpwright.h"
#include "driver/palettefile.h"
#if defined(BMPWRIGHT_HAVE_LIBRARY)
#include "include/libbmpwright.h"
#endif
#include "imagelib/pm.h"
#include "imagelib/ppm.h"
#include "tests/bmpdecode.h"

namespace {

struct Failure {};

/* Whether a message is "TAG: internal error!", a rule of the program's
 * own broken (the tag a function's name, "BMPEncode 2"), not a message
 * that quotes such words from the input. */
bool
internalError(const char *message) {
    const char *end = strstr(message, ": internal error!");
    if (!end || end == message || strcmp(end, ": internal error!") != 0)
        return false;
    for (const char *p = message; p < end; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
              *p == ' '))
            return false;
    return true;
}

/* A refusal ends the conversion; a broken rule of the program's own (an
 * encoder whose bytes disagree with its count) is a fault, as a crash is. */
void
throwFailure(const char *message) {
    if (internalError(message)) {
        fprintf(stderr, "fuzz: %s\n", message);
        abort();
    }
    throw Failure{};
}

/* One image of `in` to `out`, as a run converts it; false when the image
 * was refused. */
bool
convertOne(FILE **inP, FILE *out, const CmdlineInfo *cmdline, const FixedPalette *fixed, bool alone,
           char **buf, size_t *len) {
    /* the program's own conversion, so that the target cannot drift from it */
    Conversion conv{};
    bool done = false;
    try {
        convertImage(inP, out, cmdline, fixed, alone, &conv);
        fflush(out);
        /* the file must be exactly as long as its header says, and sound
         * to a reader of its own */
        const DecodedBmp d = decodeBmp(Bytes(*buf, *buf + *len));
        if (!d.error.empty()) {
            fprintf(stderr, "fuzz: an unsound BMP: %s\n", d.error.c_str());
            abort();
        }
        /* and the preview beside it, when one is asked for */
        if (conv.preview) {
            const DecodedBmp p = decodeBmp(Bytes(conv.preview, conv.preview + conv.previewLen));
            if (!p.error.empty() || p.cols != d.cols || p.rows != d.rows) {
                fprintf(stderr, "fuzz: an unsound preview: %s\n", p.error.c_str());
                abort();
            }
        }
        done = true;
    } catch (const Failure &) {
    }
    freeConversion(&conv);
    return done;
}

/* The input's first image, or, for a stream, each of its images in turn
 * as convertFrames takes them, each to an output of its own.  The one
 * image's conversion closes its input once read (*inP NULL then). */
void
convert(FILE **inP, const CmdlineInfo *cmdline, const FixedPalette *fixed, bool stream,
        std::string *firstP) {
    for (int n = 0; n == 0 || (stream && ppm_nextimage(*inP)); ++n) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        if (!out)
            abort();
        const bool done = convertOne(inP, out, cmdline, fixed, !stream, &buf, &len);
        fclose(out);
        if (done && n == 0)
            firstP->assign(buf, len);
        free(buf);
        if (!done)
            break;
    }
    ppm_recyclearray(nullptr, 0, 0);
}

/* The library's options for what the command line was given (the
 * palettes aside: the library reads them from files). */
bmpw_options
libraryOptions(const GivenOptions *g) {
    bmpw_options o;
    bmpw_options_init(&o);
    o.quiet = 1;
    o.windows = g->given[OPTION_WINDOWS];
    o.os2 = g->given[OPTION_OS2];
    if (g->given[OPTION_BPP])
        o.bpp = g->bpp;
    o.rgb565 = g->given[OPTION_RGB565];
    o.rgb555 = g->given[OPTION_RGB555];
    o.alpha = g->given[OPTION_ALPHA];
    o.rle = g->given[OPTION_RLE];
    o.premultiply = g->given[OPTION_PREMULTIPLY];
    o.header = g->given[OPTION_HEADER] ? g->header : NULL;
    o.dither = g->given[OPTION_DITHER] ? g->dither : NULL;
    o.serpentine = g->given[OPTION_SERPENTINE];
    if (g->given[OPTION_DITHER_STRENGTH])
        o.dither_strength = g->strength;
    o.distance = g->given[OPTION_DISTANCE] ? g->distance : NULL;
    o.background = g->given[OPTION_BACKGROUND] ? g->background : NULL;
    o.flatten = g->given[OPTION_FLATTEN] ? g->flatten : NULL;
    o.merge_colors = g->given[OPTION_MERGE_COLORS];
    if (g->given[OPTION_DPI])
        o.dpi = g->dpi;
    o.sizeimage = g->given[OPTION_SIZEIMAGE];
    o.preview = g->given[OPTION_PREVIEW];
    return o;
}

/* The library's call on the same bytes and options must agree with the
 * conversion itself: the same file, or a refusal both. */
void
checkLibrary(const uint8_t *file, size_t size, const GivenOptions *g, bool converted,
             const std::string &bytes) {
    const bmpw_options o = libraryOptions(g);
    bmpw_result r;
    const int code = bmpw_encode_file(file, size, &o, NULL, NULL, &r);
    const bool same = code == BMPW_OK ? converted && bytes == std::string((char *)r.data, r.size)
                                      : !converted && code == BMPW_REFUSED;
    if (!same) {
        fprintf(stderr, "fuzz: the library gives %s (%d: %s), the conversion %s\n",
                code == BMPW_OK ? "a file" : "a refusal", code, r.error ? r.error : "",
                converted ? "a file" : "a refusal");
        abort();
    }
    bmpw_result_free(&r);
    /* the library leaves the message channel as a run without a handler */
    pm_setfailhandler(throwFailure);
    pm_setquiet(1);
}

/* The options from the input's first byte: bit 3 --os2, bits 0-2 a
 * requested depth (5: none, and --premultiply; 6: none, and --header=v5;
 * 7: --bpp=8, --flatten=#7f3f1f and --preview),
 * bits 4-6 a form (1 --rgb565, 2 --alpha, 3 --rle, 4
 * --rle with --alpha, 5 --rgb555, 6 --sizeimage, 7 --rle --sizeimage).
 * Given as a user gives them: the command line's own table decides
 * whether they go together. */
void
optionsOf(uint8_t b, GivenOptions *g) {
    const int requests[] = {0, 1, 4, 8, 24, 0, 2, 8};
    if (requests[b & 7]) {
        g->given[OPTION_BPP] = 1;
        g->bpp = requests[b & 7];
    }
    g->given[OPTION_PREMULTIPLY] = (b & 7) == 5;
    g->given[OPTION_FLATTEN] = (b & 7) == 7;
    g->flatten = "#7f3f1f";
    /* and a preview, which the table allows with a palette or the codes */
    g->given[OPTION_PREVIEW] = (b & 7) == 7;
    g->preview = "preview";
    if ((b & 7) == 6) { /* no depth, and the V5 header */
        g->given[OPTION_BPP] = 0;
        g->given[OPTION_HEADER] = 1;
        g->header = "v5";
    }
    g->given[OPTION_OS2] = b >> 3 & 1;
    const int form = b >> 4 & 7;
    g->given[OPTION_RGB565] = form == 1;
    g->given[OPTION_ALPHA] = form == 2 || form == 4;
    g->given[OPTION_RLE] = form == 3 || form == 4 || form == 7;
    g->given[OPTION_RGB555] = form == 5;
    g->given[OPTION_SIZEIMAGE] = form >= 6;
}

/* With the first byte's top bit, the next byte m: bits 0-1 a palette (1:
 * a count byte n and n + 1 entries of three bytes follow), a background
 * (2: three bytes follow) or a palette and --dither (3: the palette, then
 * a byte whose value mod 13 is the method (with --rgb565 or --rgb555, no
 * palette: the form's codes), its bit 7 --serpentine, bit 6
 * --dither-strength of its value mod 101, bit 5 --distance=luma), bit 2
 * --merge-colors,
 * bits 3-5 a resolution (6 and 7: none, and --header=info or v4), bit 6 a
 * stream (every image of the input), bit 7 --windows.  Returns the bytes
 * taken, or 0 when they run out. */
size_t
mapOptionsOf(const uint8_t *data, size_t size, GivenOptions *g, FixedPalette *fixed,
             char background[8], bool *streamP) {
    const int32_t dpis[] = {0, 1, 72, 96, 300, 100000};
    if (size < 1)
        return 0;
    const uint8_t m = data[0];
    size_t used = 1;
    /* with a 16-bit form, 3 is --dither alone, onto the form's codes */
    const bool codes = g->given[OPTION_RGB565] || g->given[OPTION_RGB555];
    if ((m & 1) && !((m & 3) == 3 && codes)) {
        if (size < used + 1 || size < used + 1 + 3 * ((size_t)data[used] + 1))
            return 0;
        fixed->count = data[used] + 1;
        for (int32_t i = 0; i < fixed->count; ++i) {
            fixed->entries.red[i] = data[used + 1 + 3 * (size_t)i];
            fixed->entries.green[i] = data[used + 2 + 3 * (size_t)i];
            fixed->entries.blue[i] = data[used + 3 + 3 * (size_t)i];
        }
        fixed->name = "palette";
        used += 1 + 3 * (size_t)fixed->count;
        g->given[OPTION_PALETTE] = 1;
        g->palette = "palette";
    }
    if ((m & 3) == 3) {
        if (size < used + 1)
            return 0;
        const char *methods[] = {"none",   "floyd-steinberg", "atkinson",  "jarvis",      "stucki",
                                 "burkes", "sierra3",         "sierra2",   "sierra-lite", "bayer2",
                                 "bayer4", "bayer8",          "blue-noise"};
        const uint8_t d = data[used];
        g->given[OPTION_DITHER] = 1;
        g->dither = methods[d % 13];
        /* its settings from the same byte, as a user gives them: the
         * table refuses --serpentine with the methods that carry no error */
        g->given[OPTION_SERPENTINE] = d >> 7 & 1;
        g->given[OPTION_DITHER_STRENGTH] = d >> 6 & 1;
        g->strength = (int32_t)(d % 101);
        g->given[OPTION_DISTANCE] = d >> 5 & 1;
        g->distance = "luma";
        used += 1;
    } else if (m & 2) {
        if (size < used + 3)
            return 0;
        snprintf(background, 8, "#%02x%02x%02x", data[used], data[used + 1], data[used + 2]);
        used += 3;
        g->given[OPTION_BACKGROUND] = 1;
        g->background = background;
    }
    g->given[OPTION_MERGE_COLORS] = m >> 2 & 1;
    const int res = m >> 3 & 7;
    if (res >= 6) {
        g->given[OPTION_HEADER] = 1;
        g->header = res == 6 ? "info" : "v4";
    } else if (res) {
        g->given[OPTION_DPI] = 1;
        g->dpi = dpis[res];
    }
    *streamP = m >> 6 & 1;
    g->given[OPTION_WINDOWS] = m >> 7 & 1;
    return used;
}

/* The palette file parsers: the byte after 0x7f picks the name's ending
 * (.gpl, .pal, .act, .hex, .txt, .ppm), the rest is the file.  Every file
 * gives 1 to 256 entries or one clean pm_error. */
void
readPalette(const uint8_t *data, size_t size) {
    if (size < 1)
        return;
    const char *endings[] = {".gpl", ".pal", ".act", ".hex", ".txt", ".ppm"};
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/bmpwright-fuzz-palette-" +
                       std::to_string((long)getpid()) + endings[data[0] % 6];
    FILE *f = fopen(name.c_str(), "wb");
    if (!f)
        abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1)
        abort();
    fclose(f);
    FixedPalette fixed{};
    try {
        readPaletteFile(name.c_str(), &fixed);
        if (fixed.count < 1 || fixed.count > MAXCOLORS)
            abort();
        free((void *)fixed.name);
    } catch (const Failure &) {
    }
    pm_setmessageprefix(NULL);
    ppm_setheadercheck(NULL, NULL);
    remove(name.c_str());
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pm_setfailhandler(throwFailure);
    pm_setquiet(1);
    if (size < 1)
        return 0;
    /* 0x7f asks for --os2 with --rle, which the table refuses: it is free
     * for the palette files */
    if (data[0] == 0x7f) {
        readPalette(data + 1, size - 1);
        return 0;
    }
    GivenOptions given{};
    given.output = given.palette = given.background = given.header = given.dither = "";
    given.flatten = given.distance = given.match = given.preview = "";
    optionsOf(data[0], &given);
    FixedPalette fixed{};
    char background[8];
    bool stream = false;
    if (data[0] & 128) {
        const size_t used = mapOptionsOf(data + 1, size - 1, &given, &fixed, background, &stream);
        if (!used)
            return 0;
        data += used;
        size -= used;
    }
    /* what the command line refuses is never converted */
    if (!optionRefusal(&given).empty())
        return 0;
    CmdlineInfo cmdline = defaultCmdline();
    takeOptions(&given, &cmdline);
    cmdline.previewFilespec = given.given[OPTION_PREVIEW] ? "preview" : NULL;
    cmdline.outputNumbered = stream;

    /* a tmpfile when empty: fmemopen will not open zero bytes everywhere */
    FILE *in = size > 1 ? fmemopen((void *)(data + 1), size - 1, "rb") : tmpfile();
    if (!in)
        abort();
    std::string first;
    try {
        convert(&in, &cmdline, cmdline.paletteFilespec ? &fixed : nullptr, stream, &first);
    } catch (const Failure &) {
    }
    if (in)
        fclose(in);
#if defined(BMPWRIGHT_HAVE_LIBRARY)
    /* the library's door, for one image without a palette file */
    if (!stream && !cmdline.paletteFilespec)
        checkLibrary(data + 1, size - 1, &given, !first.empty(), first);
#endif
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
