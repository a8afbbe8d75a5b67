/* Reading a portable anymap (P1..P6) or a PAM image (P7) into PixelRows:
 * the magic number
 * and its diagnosis, the header fields, the end of a raw header, the
 * checks that the header alone allows (the caller's hook, memory), and the
 * dispatch to the raster decoders of pnmraster.cpp. */
#include "platform.h"
#include "pm.h"
#include "pnm.h"
#include "ppm.h"
#include "readahead.h"

#include <stdlib.h>
#include <string.h>

namespace {

ppm_headercheck headerCheck;
void           *headerCheckContext;

/* One decimal header field, no sign, at most `limit`. */
uint32_t
readHeaderNumber(PnmReader *r, const char *field, uint32_t limit) {
    pnm_skipseparators(r);
    int c = pnm_peekbyte(r);
    if (c == -1)
        pm_error("%s: the header ends early, before the %s", r->name, field);
    if (c < '0' || c > '9')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 pnm_printable(c));
    uint64_t v = 0;
    while ((c = pnm_peekbyte(r)) >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > limit)
            pm_error("%s: bad number in the header: the %s is too large "
                     "(at most %u)", r->name, field, limit);
        ++r->pos;
    }
    if (c != -1 && !pnm_isspace(c) && c != '#')
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, field,
                 pnm_printable(c));
    return (uint32_t)v;
}

/* The header's fields that every form refuses alike: a maxval of 0 and an
 * image without pixels. */
void
checkSize(PnmReader *r, uint32_t cols, uint32_t rows, uint32_t maxval) {
    if (maxval == 0)
        pm_error("%s: bad maxval %u in the header: it must be from 1 to %d",
                 r->name, maxval, PPM_OVERALLMAXVAL);
    if (cols == 0 || rows == 0)
        pm_error("%s: the image has no pixels (width %u, height %u)",
                 r->name, cols, rows);
}

/* Bytes not yet taken by the reader when the input is a regular file,
 * or -1 when that cannot be known (a pipe, a terminal): what the file
 * holds past stdio's position, and the buffer's unread part. */
long long
bytesLeft(PnmReader *r) {
    const long long left = plat_bytesleft(r->f);
    return left < 0 ? -1 : left + (long long)(r->len - r->pos);
}

/* Formats a PPM reader is handed by mistake, by their first bytes. */
struct ForeignFormat {
    const char *magic;   /* the first bytes; '?' matches any byte */
    size_t      len;
    const char *what;    /* "a JPEG image" */
    const char *unpack;  /* for a compressed file, the command that unpacks it */
};

const ForeignFormat FOREIGN[] = {
    {"\x89PNG", 4, "a PNG image", NULL},
    {"\xff\xd8\xff", 3, "a JPEG image", NULL},
    {"GIF8", 4, "a GIF image", NULL},
    {"II*\0", 4, "a TIFF image", NULL},
    {"MM\0*", 4, "a TIFF image", NULL},
    {"RIFF????WEBP", 12, "a WebP image", NULL},
    {"\0\0\1\0", 4, "a Windows icon (ICO)", NULL},
    {"PF\n", 3, "a PFM (floating-point) image", NULL},
    {"Pf\n", 3, "a PFM (floating-point) image", NULL},
    {"PF\r", 3, "a PFM (floating-point) image", NULL},
    {"Pf\r", 3, "a PFM (floating-point) image", NULL},
    {"BM", 2, "a BMP image", NULL},
    {"\x1f\x8b", 2, "a gzip-compressed file", "zcat"},
    {"BZh", 3, "a bzip2-compressed file", "bzcat"},
    {"\xfd" "7zXZ\0", 6, "an xz-compressed file", "xzcat"},
    {"\x28\xb5\x2f\xfd", 4, "a zstd-compressed file", "zstdcat"},
};

/* The longest magic above. */
const size_t FOREIGN_MAGIC_MAX = 12;

/* The input does not start with P1..P7: name what it is, when its first
 * bytes, the `avail` at `head`, tell. */
[[noreturn]] void
badMagic(PnmReader *r, const unsigned char *head, size_t avail, int c0, int c1) {
    if (c0 == -1)
        pm_error("%s: empty input: not a PPM, PGM, PBM or PAM image", r->name);
    for (const ForeignFormat &f : FOREIGN) {
        size_t k = 0;
        while (k < f.len && k < avail && (f.magic[k] == '?' || head[k] == (unsigned char)f.magic[k]))
            ++k;
        if (k < f.len)
            continue;
        if (!f.unpack)
            pm_error("%s: %s: bmpwright reads PPM, PGM, PBM and PAM", r->name, f.what);
        pm_error("%s: %s: decompress it first, e.g. %s FILE | bmpwright", r->name,
                 f.what, f.unpack);
    }
    if (c0 == 'P' && c1 >= '0' && c1 <= '9')
        pm_error("%s: unsupported format P%c: only PPM, PGM, PBM and PAM "
                 "(P1 to P7) are read", r->name, c1);
    pm_error("%s: not a PPM, PGM, PBM or PAM image (bad magic number)", r->name);
}

/* ---- the PAM header ------------------------------------------------------ */

/* Longest header line and longest joined tuple type we take: far more
 * than any real header needs, and a bound on what a hostile one costs. */
enum { PAM_LINE_MAX = 1024, PAM_TUPLTYPE_MAX = 256 };

/* What a PAM header says, in the reader's terms. */
struct PamHeader {
    uint32_t cols, rows, maxval, depth;
    bool     color;   /* RGB; else one grey (or black-and-white) sample */
    bool     alpha;   /* one sample more, last in the tuple */
};

/* How reading a header line ended. */
enum PamLine { PAM_LINE_OK, PAM_LINE_EOF, PAM_LINE_NUL, PAM_LINE_LONG };

/* One header line into `line`, without its line end (LF, or CR LF), with
 * the blanks around it and a comment after its value ('#' to the end)
 * removed; a line that is a comment is "". */
PamLine
readPamLine(PnmReader *r, char *line) {
    size_t n = 0;
    int c = pnm_nextbyte(r);
    if (c == -1)
        return PAM_LINE_EOF;
    bool comment = false;   /* however long, a comment is skipped, not kept */
    for (; c != -1 && c != '\n'; c = pnm_nextbyte(r)) {
        comment = comment || c == '#';
        if (comment)
            continue;
        if (c == 0)
            return PAM_LINE_NUL;
        if (n == PAM_LINE_MAX)
            return PAM_LINE_LONG;
        line[n++] = (char)c;
    }
    while (n > 0 && pnm_isspace((unsigned char)line[n - 1]))
        --n;
    line[n] = '\0';
    return PAM_LINE_OK;
}

/* A decimal header value, no sign, at most `limit`: the same faults and
 * messages as the other formats' header numbers, named by the keyword. */
uint32_t
pamNumber(PnmReader *r, const char *keyword, const char *value, uint32_t limit) {
    uint64_t v = 0;
    const char *p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > limit)
            pm_error("%s: bad number in the header: the %s is too large "
                     "(at most %u)", r->name, keyword, limit);
    }
    if (p == value || *p)
        pm_error("%s: bad number in the header: the %s must be decimal "
                 "digits, not '%c'", r->name, keyword, pnm_printable((unsigned char)*p));
    return (uint32_t)v;
}

/* The header's numeric fields as they are read. */
enum { PAM_WIDTH, PAM_HEIGHT, PAM_DEPTH, PAM_MAXVAL, PAM_FIELDS };

struct PamFields {
    uint32_t value[PAM_FIELDS];
    bool     seen[PAM_FIELDS];
    char     tupltype[PAM_TUPLTYPE_MAX + 1];
};

const char *const PAM_KEYS[PAM_FIELDS] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

bool
allSeen(const PamFields *f) {
    return f->seen[PAM_WIDTH] && f->seen[PAM_HEIGHT] && f->seen[PAM_DEPTH] &&
           f->seen[PAM_MAXVAL];
}

/* TUPLTYPE: given more than once, the values are joined with a space, as
 * the format says; the same value again is the same type. */
void
addTupleType(PnmReader *r, PamFields *f, const char *v) {
    if (!*v)
        pm_error("%s: bad PAM header line 'TUPLTYPE': no value", r->name);
    if (strcmp(f->tupltype, v) == 0)
        return;
    if (strlen(f->tupltype) + (f->tupltype[0] ? 1 : 0) + strlen(v) > PAM_TUPLTYPE_MAX)
        pm_error("%s: the PAM tuple type is longer than %d bytes", r->name,
                 PAM_TUPLTYPE_MAX);
    if (f->tupltype[0])
        strcat(f->tupltype, " ");
    strcat(f->tupltype, v);
}

/* One line "KEYWORD value" of the header.  Returns false at ENDHDR. */
bool
takePamLine(PnmReader *r, PamFields *f, const char *line) {
    const char *keyEnd = line;
    while (*keyEnd && !pnm_isspace((unsigned char)*keyEnd))
        ++keyEnd;
    const size_t keyLen = (size_t)(keyEnd - line);
    const char *v = keyEnd;
    while (*v == ' ' || *v == '\t')
        ++v;
    if (keyLen == 6 && strncmp(line, "ENDHDR", 6) == 0) {
        if (*v)
            pm_error("%s: bad PAM header line 'ENDHDR %s': ENDHDR takes no value",
                     r->name, pm_quoted(v).c_str());
        return false;
    }
    if (keyLen == 8 && strncmp(line, "TUPLTYPE", 8) == 0) {
        addTupleType(r, f, v);
        return true;
    }
    int k = 0;
    while (k < PAM_FIELDS &&
           !(strlen(PAM_KEYS[k]) == keyLen && strncmp(line, PAM_KEYS[k], keyLen) == 0))
        ++k;
    if (k == PAM_FIELDS && allSeen(f))
        pm_error("%s: no ENDHDR line before the image data", r->name);
    if (k == PAM_FIELDS)
        pm_error("%s: bad PAM header line '%s': not WIDTH, HEIGHT, DEPTH, "
                 "MAXVAL, TUPLTYPE or ENDHDR and a value", r->name,
                 pm_quoted(line).c_str());
    if (!*v)
        pm_error("%s: bad PAM header line '%s': no value", r->name, PAM_KEYS[k]);
    const uint32_t limit = k == PAM_MAXVAL ? (uint32_t)PPM_OVERALLMAXVAL : (uint32_t)INT32_MAX;
    const uint32_t value = pamNumber(r, PAM_KEYS[k], v, limit);
    /* the same value again is harmless, as every reader takes it */
    if (f->seen[k] && f->value[k] != value)
        pm_error("%s: bad PAM header: %s is given twice, as %u and %u", r->name,
                 PAM_KEYS[k], f->value[k], value);
    f->seen[k] = true;
    f->value[k] = value;
    return true;
}

/* The header's lines up to ENDHDR and its line end. */
void
readPamFields(PnmReader *r, PamFields *f) {
    char line[PAM_LINE_MAX + 1];
    for (;;) {
        const PamLine got = readPamLine(r, line);
        if (got == PAM_LINE_EOF)
            pm_error("%s: the PAM header ends early, before its ENDHDR line",
                     r->name);
        /* with every field given, what is not a header line is the image */
        if (got != PAM_LINE_OK && allSeen(f))
            pm_error("%s: no ENDHDR line before the image data", r->name);
        if (got == PAM_LINE_NUL)
            pm_error("%s: bad PAM header: a header line holds a NUL byte", r->name);
        if (got == PAM_LINE_LONG)
            pm_error("%s: a PAM header line is longer than %d bytes", r->name,
                     PAM_LINE_MAX);
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p && !takePamLine(r, f, p))
            return;
    }
}

/* The tuple type's name, its depth and what its samples are: the types we
 * read.  Without TUPLTYPE the depth alone says which, as every reader of
 * such files (OpenCV writes them) takes it. */
struct PamType {
    const char *name;
    uint32_t    depth;
    bool        color, alpha;
};

const PamType PAM_TYPES[] = {
    {"GRAYSCALE", 1, false, false},     {"GRAYSCALE_ALPHA", 2, false, true},
    {"RGB", 3, true, false},            {"RGB_ALPHA", 4, true, true},
    {"BLACKANDWHITE", 1, false, false}, {"BLACKANDWHITE_ALPHA", 2, false, true},
};

const PamType *
pamType(PnmReader *r, const PamFields *f) {
    const uint32_t depth = f->value[PAM_DEPTH];
    if (!f->tupltype[0]) {
        if (depth < 1 || depth > 4)
            pm_error("%s: bad PAM header: no TUPLTYPE, and a DEPTH of %u is not "
                     "1 to 4 (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA)",
                     r->name, depth);
        return &PAM_TYPES[depth - 1];
    }
    for (const PamType &t : PAM_TYPES) {
        if (strcmp(t.name, f->tupltype) != 0)
            continue;
        if (depth != t.depth)
            pm_error("%s: bad PAM header: the tuple type %s has a DEPTH of %u, not %u",
                     r->name, t.name, t.depth, depth);
        /* black and white above maxval 1 is grey, as every reader takes it */
        return &t;
    }
    pm_error("%s: the PAM tuple type '%s' is not supported: only RGB, "
             "GRAYSCALE and BLACKANDWHITE, each also with _ALPHA", r->name,
             pm_quoted(f->tupltype).c_str());
}

/* After "P7": the header lines up to ENDHDR and its line end, so that the
 * raster is next.  Ends the run on any fault, naming it and the field. */
PamHeader
readPamHeader(PnmReader *r) {
    int c = pnm_nextbyte(r);
    if (c == '\r')
        c = pnm_nextbyte(r);
    if (c != '\n')
        pm_error("%s: bad PAM header: \"P7\" must stand alone on the first line",
                 r->name);
    PamFields f{};
    readPamFields(r, &f);
    for (int k = 0; k < PAM_FIELDS; ++k)
        if (!f.seen[k])
            pm_error("%s: bad PAM header: there is no %s line", r->name, PAM_KEYS[k]);
    PamHeader h{f.value[PAM_WIDTH], f.value[PAM_HEIGHT], f.value[PAM_MAXVAL],
                f.value[PAM_DEPTH], false, false};
    checkSize(r, h.cols, h.rows, h.maxval);
    const PamType *t = pamType(r, &f);
    h.color = t->color;
    h.alpha = t->alpha;
    return h;
}

} // namespace

void
ppm_setheadercheck(ppm_headercheck check, void *context) {
    headerCheck = check;
    headerCheckContext = context;
}

uint64_t
ppm_memorylimit(void) {
    return plat_memorylimit(NULL);
}

PixelRows
ppm_readppm(FILE *in, int32_t *colsP, int32_t *rowsP, uint32_t *maxvalP) {
    PnmReader r{};
    r.f = in;
    r.name = pm_streamname(in);
    /* what an earlier read of this stream took in beyond its image */
    if (!stream_takeback(in, &r.buf, &r.pos, &r.len))
        r.buf = (unsigned char *)malloc(PNM_READ_BUFFER_SIZE + 1);
    PnmGuard g{&r, NULL};
    if (!r.buf)
        pm_error("%s: out of memory: cannot allocate %d bytes for reading",
                 r.name, (int)PNM_READ_BUFFER_SIZE);
    /* the magic and what follows it at the buffer's start, for badMagic */
    if (r.len - r.pos < FOREIGN_MAGIC_MAX)
        pnm_refill(&r);

    const size_t start = r.pos;
    const int c0 = pnm_nextbyte(&r);
    const int c1 = c0 == -1 ? -1 : pnm_nextbyte(&r);
    if (c0 != 'P' || c1 < '1' || c1 > '7')
        badMagic(&r, r.buf + start, r.len - start, c0, c1);
    const bool pam = c1 == '7';
    const bool plain = c1 <= '3';
    const PnmFormat fmt = (c1 == '1' || c1 == '4') ? PNM_PBM
                     : (c1 == '2' || c1 == '5') ? PNM_PGM : PNM_PPM;

    uint32_t cols, rows, maxval = 1;
    PamHeader ph{};
    if (pam) {
        ph = readPamHeader(&r);
        cols = ph.cols;
        rows = ph.rows;
        maxval = ph.maxval;
    } else {
        cols = readHeaderNumber(&r, "width", INT32_MAX);
        rows = readHeaderNumber(&r, "height", INT32_MAX);
        if (fmt != PNM_PBM)
            maxval = readHeaderNumber(&r, "maxval", PPM_OVERALLMAXVAL);
        checkSize(&r, cols, rows, maxval);
    }

    if (!plain && !pam) {
        /* Exactly one whitespace byte ends a raw header: the raster may
         * start with a byte that looks like whitespace or '#'.  A comment
         * may stand right after the last field, and then its line end is
         * that one byte.  The number parser let nothing else follow the
         * field, so what is here is whitespace, '#' or the end. */
        int c = pnm_nextbyte(&r);
        if (c == '#')
            c = pnm_skipcomment(&r);
        if (c == -1)
            pm_error("%s: the header ends early, before the image data",
                     r.name);
    }

    /* What the caller can tell from the header alone, before any sample
     * is read or memory is taken for the pixels. */
    if (headerCheck)
        headerCheck((int32_t)cols, (int32_t)rows, maxval, headerCheckContext);

    PnmBlock b{NULL, 0, (uint64_t)cols * rows};
    /* The pixels and the row pointers; up to 2^62 pixels would wrap 64
     * bits, so the product saturates. */
    const uint64_t need = b.total > (UINT64_MAX >> 5)
        ? UINT64_MAX
        : b.total * sizeof(Pixel) + (uint64_t)rows * sizeof(Pixel *);
    PlatLimitSource source;
    uint64_t limit = plat_memorylimit(&source);
    if (limit == 0 || limit > SIZE_MAX / 2)
        limit = SIZE_MAX / 2;   /* what one block can be on this machine */
    if (need > limit)
        pm_error("%s: the image is %u x %u pixels: it needs %llu bytes of "
                 "memory, more than the %llu bytes %s", r.name, cols, rows,
                 (unsigned long long)need, (unsigned long long)limit,
                 source == PLAT_LIMIT_PROCESS
                     ? "the process may use (its address-space or data limit)"
                 : source == PLAT_LIMIT_CGROUP
                     ? "its container may use (the memory limit of its cgroup)"
                     : "of physical memory this machine has");

    /* The least number of bytes the raster can take in the file.  The
     * products cannot wrap: the memory check above has refused every image
     * of more than SIZE_MAX / 24 pixels (12 bytes each against a limit of
     * at most SIZE_MAX / 2), so total * 6 stays far below 2^64. */
    const uint64_t bps = maxval > 255 ? 2 : 1;
    const uint64_t minBytes = pam ? b.total * ph.depth * bps
        : fmt == PNM_PBM
        ? (plain ? b.total : (uint64_t)rows * ((cols + 7u) / 8u))
        : (plain ? b.total * (fmt == PNM_PPM ? 6 : 2) - 1
                 : b.total * (fmt == PNM_PPM ? 3 : 1) * bps);
    const long long left = bytesLeft(&r);
    if (left >= 0 && (uint64_t)left >= minBytes)
        pnm_ensure(&b, b.total, &g);

    const int32_t icols = (int32_t)cols, irows = (int32_t)rows;
    if (pam && ph.alpha)
        pnm_readpamtuples(&r, &b, icols, irows, maxval, ph.depth, ph.color, &g);
    else if (pam && ph.color)   /* laid out as a raw pixmap's */
        pnm_readrawcolor(&r, &b, icols, irows, maxval, &g);
    else if (pam)               /* as a raw greymap's */
        pnm_readrawgray(&r, &b, icols, irows, maxval, &g);
    else if (plain)
        pnm_readplain(&r, &b, icols, irows, maxval, fmt, &g);
    else if (fmt == PNM_PPM)
        pnm_readrawcolor(&r, &b, icols, irows, maxval, &g);
    else if (fmt == PNM_PGM)
        pnm_readrawgray(&r, &b, icols, irows, maxval, &g);
    else
        pnm_readrawbits(&r, &b, icols, irows, &g);

    Pixel **rowPtrs = (Pixel **)malloc((size_t)rows * sizeof(Pixel *));
    if (!rowPtrs)
        pm_error("%s: out of memory: cannot allocate %zu bytes for row pointers",
                 r.name, (size_t)rows * sizeof(Pixel *));
    for (uint32_t y = 0; y < rows; ++y)
        rowPtrs[y] = b.pixels + (size_t)y * cols;
    g.block = NULL;   /* the image is the caller's now */
    stream_putback(in, r.buf, r.pos, r.len);
    r.buf = NULL;   /* and the bytes after it the stream's */
    if (pam && ph.alpha)
        pm_message("%s: the alpha channel is dropped: a BMP of these depths has "
                   "none, so transparent pixels show their colour", r.name);

    *colsP = icols;
    *rowsP = irows;
    *maxvalP = maxval;
    return rowPtrs;
}

void
ppm_freearray(PixelRows pixels) {
    if (!pixels)
        return;
    free(pixels[0]);
    free(pixels);
}
