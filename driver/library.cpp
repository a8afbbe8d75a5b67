/* libbmpwright: the command line's conversion as a call (libbmpwright.h).
 *
 * A call builds the record the command line builds (the option table's
 * GivenOptions, optionRefusal, takeOptions), reads the palette files as
 * main does, and hands convertImage an input and an output stream of its
 * own: the pixels served as the PNM file that holds them, the BMP to the
 * caller's callback or to a memory stream.  pm_error's message comes back
 * as an exception, caught here.
 *
 * State: one mutex.  The message channel (its handler, stream, prefix,
 * --quiet) and the reader's pixel block are the command line's, and
 * process-wide: each call sets them, and puts them back, under it.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "driver/bmpwright.h"
#include "driver/palettefile.h"
#include "imagelib/pm.h"
#include "imagelib/ppm.h"
#include "include/libbmpwright.h"

namespace {

std::mutex callLock;

struct Refusal {
    std::string message;
};

[[noreturn]] void
throwRefusal(const char *message) {
    throw Refusal{message};
}

char *
copyOut(const std::string &s) {
    char *p = (char *)malloc(s.size() + 1);
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

/* ---- the input: a file's bytes, or pixels as the PNM file of them ---- */

/* Served by position, so that the reader may seek back over what it read
 * ahead: `head` (the PNM header, or nothing), then `rows` rows of
 * `rowBytes` file bytes, from `pixels` at `stride`: copied, or 16-bit
 * samples in the machine's order swapped into the file's big-endian
 * order (SWAP), or made one byte each for a maxval below 256 (NARROW). */
enum SampleWay { COPY, SWAP, NARROW };

struct Source {
    std::string head;
    const unsigned char *pixels;
    size_t stride, rowBytes;
    size_t rows;
    SampleWay way;
    unsigned long long total, pos;
};

ssize_t
sourceRead(void *cookie, char *buf, size_t n) {
    Source *s = (Source *)cookie;
    size_t done = 0;
    while (done < n && s->pos < s->total) {
        const unsigned long long at = s->pos;
        size_t take;
        if (at < s->head.size()) {
            take = s->head.size() - (size_t)at;
            if (take > n - done)
                take = n - done;
            memcpy(buf + done, s->head.data() + at, take);
        } else {
            const unsigned long long body = at - s->head.size();
            const size_t row = (size_t)(body / s->rowBytes), col = (size_t)(body % s->rowBytes);
            const unsigned char *from = s->pixels + row * s->stride;
            take = s->rowBytes - col;
            if (take > n - done)
                take = n - done;
            if (s->way == COPY)
                memcpy(buf + done, from + col, take);
            else if (s->way == SWAP)
                /* byte i of the file's row is byte i ^ 1 of the machine's */
                for (size_t i = 0; i < take; ++i)
                    buf[done + i] = (char)from[(col + i) ^ 1];
            else
                for (size_t i = 0; i < take; ++i) {
                    uint16_t v;
                    memcpy(&v, from + 2 * (col + i), 2);
                    buf[done + i] = (char)v;
                }
        }
        done += take;
        s->pos += take;
    }
    return (ssize_t)done;
}

int
sourceSeek(void *cookie, off64_t *offset, int whence) {
    Source *s = (Source *)cookie;
    const long long base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? (long long)s->pos
                                                : (long long)s->total;
    const long long to = base + (long long)*offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    s->pos = (unsigned long long)to;
    *offset = (off64_t)to;
    return 0;
}

int
sourceClose(void *) {
    return 0;
}

FILE *
openSource(Source *s) {
    cookie_io_functions_t io = {sourceRead, NULL, sourceSeek, sourceClose};
    FILE *f = fopencookie(s, "rb", io);
    if (!f)
        pm_error("out of memory: cannot open the image in memory");
    return f;
}

/* The PNM file of an image's pixels: P5 and P6 for grey and colour, PAM
 * for the alpha channels.  BMPW_ARGUMENT's reason, or "". */
std::string
pixelSource(const bmpw_image *im, Source *s) {
    if (!im->pixels)
        return "the image has no pixels (pixels is NULL)";
    if (im->width < 1 || im->height < 1)
        return "the image's width and height must be 1 or more, not " + std::to_string(im->width) +
               " and " + std::to_string(im->height);
    if (im->channels < 1 || im->channels > 4)
        return "an image has 1 to 4 channels, not " + std::to_string(im->channels);
    if (im->bytes != 1 && im->bytes != 2)
        return "a sample is 1 or 2 bytes, not " + std::to_string(im->bytes);
    if (im->maxval < 1 || im->maxval > (im->bytes == 1 ? 255u : 65535u))
        return "the maxval of " + std::to_string(im->bytes * 8) + "-bit samples is 1 to " +
               (im->bytes == 1 ? "255" : "65535") + ", not " + std::to_string(im->maxval);
    /* width x channels x bytes cannot overflow: each factor is bounded */
    const size_t rowBytes = (size_t)im->width * (size_t)im->channels * (size_t)im->bytes;
    if (im->stride && im->stride < rowBytes)
        return "a row of the image is " + std::to_string(rowBytes) +
               " bytes, more than its stride of " + std::to_string(im->stride);
    const size_t stride = im->stride ? im->stride : rowBytes;
    /* A maxval below 256 has one byte a sample in the file: 2-byte samples
     * are served so, once none is found above 255 (a byte would wrap it). */
    const bool narrow = im->bytes == 2 && im->maxval < 256;
    if (narrow)
        for (size_t r = 0; r < (size_t)im->height; ++r) {
            const unsigned char *row = (const unsigned char *)im->pixels + r * stride;
            for (size_t i = 0; i < rowBytes / 2; ++i) {
                uint16_t v;
                memcpy(&v, row + 2 * i, 2);
                if (v > im->maxval)
                    return "sample " + std::to_string(v) + " of row " + std::to_string(r + 1) +
                           " is above the maxval of " + std::to_string(im->maxval);
            }
        }
    char head[160];
    if (im->channels == 1 || im->channels == 3)
        snprintf(head, sizeof head, "P%c\n%ld %ld\n%lu\n", im->channels == 1 ? '5' : '6',
                 (long)im->width, (long)im->height, (unsigned long)im->maxval);
    else
        snprintf(head, sizeof head,
                 "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH %d\nMAXVAL %lu\n"
                 "TUPLTYPE %s\nENDHDR\n",
                 (long)im->width, (long)im->height, im->channels, (unsigned long)im->maxval,
                 im->channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA");
    s->head = head;
    s->pixels = (const unsigned char *)im->pixels;
    s->stride = stride;
    s->rowBytes = narrow ? rowBytes / 2 : rowBytes;
    s->rows = (size_t)im->height;
    s->way = narrow ? NARROW : im->bytes == 2 && !PM_BIG_ENDIAN ? SWAP : COPY;
    s->total = (unsigned long long)s->head.size() +
               (unsigned long long)s->rowBytes * (unsigned long long)im->height;
    /* packed rows to copy are one run of bytes */
    if (s->way == COPY && stride == rowBytes && rowBytes <= SIZE_MAX / s->rows) {
        s->rowBytes = s->stride = rowBytes * s->rows;
        s->rows = 1;
    }
    s->pos = 0;
    return "";
}

void
fileSource(const void *file, size_t len, Source *s) {
    s->head.clear();
    s->pixels = (const unsigned char *)file;
    s->rowBytes = s->stride = len ? len : 1;
    s->rows = len ? 1 : 0;
    s->way = COPY;
    s->total = len;
    s->pos = 0;
}

/* ---- the output ---- */

struct Sink {
    bmpw_write_fn write;
    void *context;
    bool failed;
};

ssize_t
sinkWrite(void *cookie, const char *buf, size_t n) {
    Sink *s = (Sink *)cookie;
    if (s->failed || s->write(s->context, buf, n) != 0) {
        s->failed = true;
        errno = EIO;
        return -1;
    }
    return (ssize_t)n;
}

int
sinkClose(void *) {
    return 0;
}

/* The BMP's stream: the callback's, or a memory stream into *bufP. */
FILE *
openSink(Sink *sink, char **bufP, size_t *lenP) {
    FILE *f;
    if (sink->write) {
        cookie_io_functions_t io = {NULL, sinkWrite, NULL, sinkClose};
        f = fopencookie(sink, "wb", io);
        if (f)
            setvbuf(f, NULL, _IOFBF, PM_OUTPUT_BUFFER_SIZE);
    } else {
        f = open_memstream(bufP, lenP);
    }
    if (!f)
        pm_error("out of memory: cannot open the BMP's stream");
    return f;
}

/* ---- the options ---- */

/* The command line's record from the struct: the option table checks
 * the values and what goes with what, with its own messages. */
void
cmdlineOf(const bmpw_options *o, CmdlineInfo *cmdline) {
    GivenOptions g = GivenOptions();
    g.output = g.palette = g.background = g.header = g.dither = g.flatten = g.distance = g.match =
        g.preview = "";
    auto text = [&](OptionId id, const char *value, const char **to) {
        g.given[id] = value != NULL;
        if (value)
            *to = value;
    };
    auto number = [&](OptionId id, int32_t value, int32_t *to) {
        g.given[id] = value != BMPW_UNSET;
        *to = value;
    };
    g.given[OPTION_WINDOWS] = o->windows != 0;
    g.given[OPTION_OS2] = o->os2 != 0;
    number(OPTION_BPP, o->bpp, &g.bpp);
    g.given[OPTION_RGB565] = o->rgb565 != 0;
    g.given[OPTION_RGB555] = o->rgb555 != 0;
    g.given[OPTION_ALPHA] = o->alpha != 0;
    g.given[OPTION_RLE] = o->rle != 0;
    g.given[OPTION_PREMULTIPLY] = o->premultiply != 0;
    text(OPTION_HEADER, o->header, &g.header);
    text(OPTION_PALETTE, o->palette, &g.palette);
    text(OPTION_MATCH, o->match, &g.match);
    text(OPTION_DITHER, o->dither, &g.dither);
    g.given[OPTION_SERPENTINE] = o->serpentine != 0;
    number(OPTION_DITHER_STRENGTH, o->dither_strength, &g.strength);
    text(OPTION_DISTANCE, o->distance, &g.distance);
    text(OPTION_BACKGROUND, o->background, &g.background);
    text(OPTION_FLATTEN, o->flatten, &g.flatten);
    g.given[OPTION_MERGE_COLORS] = o->merge_colors != 0;
    number(OPTION_DPI, o->dpi, &g.dpi);
    g.given[OPTION_SIZEIMAGE] = o->sizeimage != 0;
    g.given[OPTION_PREVIEW] = o->preview != 0;
    g.preview = "preview";

    const std::string refusal = optionRefusal(&g);
    if (!refusal.empty())
        pm_error("%s", refusal.c_str());
    *cmdline = defaultCmdline();
    takeOptions(&g, cmdline);
    cmdline->inputFilespec = o->input_name ? o->input_name : "-";
    cmdline->outputFilespec = "-";
    cmdline->previewFilespec = o->preview ? "preview" : NULL;
}

/* The palette files, read as main reads them; their names are freed by
 * the call. */
struct Palettes {
    FixedPalette fixed{};
    FixedPalette shown{};
    ~Palettes() {
        free((void *)fixed.name);
        free((void *)shown.name);
    }
};

const FixedPalette *
readPalettes(const CmdlineInfo *cmdline, Palettes *p) {
    if (!cmdline->paletteFilespec)
        return NULL;
    readPaletteFile(cmdline->paletteFilespec, &p->fixed);
    if (cmdline->matchFilespec) {
        readPaletteFile(cmdline->matchFilespec, &p->shown);
        matchPalette(&p->fixed, &p->shown);
    }
    return &p->fixed;
}

/* ---- one call ---- */

/* What every call sets up and puts back: the message channel into a
 * memory stream, pm_error into an exception, no prefix. */
struct Call {
    std::lock_guard<std::mutex> hold{callLock};
    char *messages = NULL;
    size_t messagesLen = 0;
    FILE *messageStream = NULL;
    int wasQuiet = pm_quiet();

    explicit Call(bmpw_result *res, const bmpw_options *opt) {
        *res = bmpw_result();
        messageStream = open_memstream(&messages, &messagesLen);
        pm_setmessagestream(messageStream);
        pm_setfailhandler(throwRefusal);
        pm_setmessageprefix(NULL);
        pm_setquiet(opt && opt->quiet);
    }
    ~Call() {
        pm_setmessageprefix(NULL);
        pm_setfailhandler(NULL);
        pm_setmessagestream(NULL);
        pm_setquiet(wasQuiet);
        ppm_setheadercheck(NULL, NULL);
        ppm_recyclearray(NULL, 0, 0);
        if (messageStream)
            fclose(messageStream);
        free(messages);
    }
    /* the messages as the caller gets them: each line without the
     * program's name */
    void finish(bmpw_result *res) {
        if (!messageStream)
            return;
        fflush(messageStream);
        const std::string lead = std::string(pm_programname()) + ": ";
        std::string out, all(messages ? messages : "", messagesLen);
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            std::string line = all.substr(at, end - at);
            if (line.compare(0, lead.size(), lead) == 0)
                line.erase(0, lead.size());
            out += line;
            at = end;
        }
        if (!out.empty())
            res->messages = copyOut(out);
    }
};

int
fail(bmpw_result *res, int code, const std::string &message) {
    free(res->data);
    free(res->preview);
    res->data = res->preview = NULL;
    res->size = res->preview_size = 0;
    res->error = copyOut(message);
    return code;
}

/* The BMP of the input's one image (or, with `frame`, of each image). */
int
encodeFrom(Source *src, const bmpw_options *opt, bmpw_write_fn write, void *context,
           bmpw_frame_fn frame, bmpw_result *res, Call *call) {
    Sink sink{write, context, false};
    FILE *in = NULL, *out = NULL;
    char *buf = NULL;
    size_t len = 0;
    Conversion conv{};
    int code = BMPW_OK;
    std::string error;
    try {
        CmdlineInfo cmdline;
        cmdlineOf(opt, &cmdline);
        Palettes palettes;
        const FixedPalette *fixed = readPalettes(&cmdline, &palettes);
        in = openSource(src);
        setvbuf(in, NULL, _IOFBF, 1 << 16);
        pm_nameinput(in, cmdline.inputFilespec, (long long)src->total);
        for (long number = 1; number == 1 || (frame && ppm_nextimage(in)); ++number) {
            if (frame) {
                char prefix[32];
                snprintf(prefix, sizeof prefix, "image %ld: ", number);
                pm_setmessageprefix(prefix);
            }
            out = openSink(&sink, &buf, &len);
            convertImage(&in, out, &cmdline, fixed, frame == NULL, &conv);
            if (fflush(out) != 0 || ferror(out))
                pm_writeerror(out);
            fclose(out);
            out = NULL;
            if (!frame) {
                res->data = (unsigned char *)buf;
                res->size = write ? 0 : len;
                buf = NULL;
                res->preview = conv.preview;
                res->preview_size = conv.previewLen;
                conv.preview = NULL;
            } else if (frame(context, number, (unsigned char *)buf, len, conv.preview,
                             conv.previewLen) != 0) {
                /* the caller's own stop, not a refusal of the command
                 * line's: told without pm_error, the input closed here */
                sink.failed = true;
                pm_close(in);
                in = NULL;
                throw Refusal{"image " + std::to_string(number) +
                              ": the frame callback returned nonzero"};
            }
            free(buf);
            buf = NULL;
            freeConversion(&conv);
        }
        pm_setmessageprefix(NULL);
        if (in)
            pm_close(in);
        in = NULL;
    } catch (const Refusal &r) {
        code = sink.failed ? BMPW_WRITE : BMPW_REFUSED;
        error = r.message;
        /* pm_error closed the input it named, as exit would have (and the
         * frame callback's stop closed it itself) */
        in = NULL;
    }
    if (out)
        fclose(out);
    if (in)
        fclose(in);
    free(buf);
    freeConversion(&conv);
    call->finish(res);
    return code == BMPW_OK ? BMPW_OK : fail(res, code, error);
}

} // namespace

extern "C" {

void
bmpw_options_init(bmpw_options *opt) {
    memset(opt, 0, sizeof *opt);
    opt->bpp = opt->dither_strength = opt->dpi = BMPW_UNSET;
}

int
bmpw_encode(const bmpw_image *image, const bmpw_options *opt, bmpw_write_fn write, void *context,
            bmpw_result *res) {
    if (!res)
        return BMPW_ARGUMENT;
    Call call(res, opt);
    if (!image || !opt)
        return fail(res, BMPW_ARGUMENT, "no image or no options (a null pointer)");
    Source src;
    const std::string bad = pixelSource(image, &src);
    if (!bad.empty())
        return fail(res, BMPW_ARGUMENT, bad);
    return encodeFrom(&src, opt, write, context, NULL, res, &call);
}

int
bmpw_encode_file(const void *file, size_t len, const bmpw_options *opt, bmpw_write_fn write,
                 void *context, bmpw_result *res) {
    if (!res)
        return BMPW_ARGUMENT;
    Call call(res, opt);
    if ((!file && len) || !opt)
        return fail(res, BMPW_ARGUMENT, "no file or no options (a null pointer)");
    Source src;
    fileSource(file, len, &src);
    return encodeFrom(&src, opt, write, context, NULL, res, &call);
}

int
bmpw_encode_stream(const void *file, size_t len, const bmpw_options *opt, bmpw_frame_fn frame,
                   void *context, bmpw_result *res) {
    if (!res)
        return BMPW_ARGUMENT;
    Call call(res, opt);
    if ((!file && len) || !opt || !frame)
        return fail(res, BMPW_ARGUMENT,
                    "no file, no options or no frame callback (a null pointer)");
    Source src;
    fileSource(file, len, &src);
    return encodeFrom(&src, opt, NULL, context, frame, res, &call);
}

void
bmpw_result_free(bmpw_result *res) {
    if (!res)
        return;
    free(res->data);
    free(res->preview);
    free(res->messages);
    free(res->error);
    *res = bmpw_result();
}

const char *
bmpw_version(void) {
    return BMPWRIGHT_VERSION;
}

} // extern "C"
