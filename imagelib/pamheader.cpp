/* The PAM header: "P7" on a line of its own, then "KEYWORD value" lines
 * (WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE) in any order, with comment and
 * blank lines, up to ENDHDR; read as every other reader of the format
 * reads what common writers make (OpenCV's files without TUPLTYPE, its
 * BLACKANDWHITE above maxval 1, a comment after a value, a field given
 * twice alike), and refused, naming the field, where it is ambiguous.
 *
 * State: none.
 */
#include "imagelib/pm.h"
#include "imagelib/pnm.h"

#include <string.h>

namespace {

/* Longest header line and longest joined tuple type we take: far more
 * than any real header needs, and a bound on what a hostile one costs. */
enum { PAM_LINE_MAX = 1024, PAM_TUPLTYPE_MAX = 256 };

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
    bool comment = false; /* however long, a comment is skipped, not kept */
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
            pnm_numbertoolarge(r, keyword, limit);
    }
    if (p == value || *p)
        pnm_badnumber(r, keyword, (unsigned char)*p);
    return (uint32_t)v;
}

/* The header's numeric fields as they are read. */
enum { PAM_WIDTH, PAM_HEIGHT, PAM_DEPTH, PAM_MAXVAL, PAM_FIELDS };

struct PamFields {
    uint32_t value[PAM_FIELDS];
    bool seen[PAM_FIELDS];
    char tupltype[PAM_TUPLTYPE_MAX + 1];
};

const char *const PAM_KEYS[PAM_FIELDS] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

bool
allSeen(const PamFields *f) {
    return f->seen[PAM_WIDTH] && f->seen[PAM_HEIGHT] && f->seen[PAM_DEPTH] && f->seen[PAM_MAXVAL];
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
        pm_error("%s: the PAM tuple type is longer than %d bytes", r->name, PAM_TUPLTYPE_MAX);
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
            pm_error("%s: bad PAM header line 'ENDHDR %s': ENDHDR takes no value", r->name,
                     pm_quoted(v).c_str());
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
                 "MAXVAL, TUPLTYPE or ENDHDR and a value",
                 r->name, pm_quoted(line).c_str());
    if (!*v)
        pm_error("%s: bad PAM header line '%s': no value", r->name, PAM_KEYS[k]);
    const uint32_t limit = k == PAM_MAXVAL ? (uint32_t)PPM_OVERALLMAXVAL : (uint32_t)INT32_MAX;
    const uint32_t value = pamNumber(r, PAM_KEYS[k], v, limit);
    /* the same value again is harmless, as every reader takes it */
    if (f->seen[k] && f->value[k] != value)
        pm_error("%s: bad PAM header: %s is given twice, as %u and %u", r->name, PAM_KEYS[k],
                 f->value[k], value);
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
            pm_error("%s: the PAM header ends early, before its ENDHDR line", r->name);
        /* with every field given, what is not a header line is the image */
        if (got != PAM_LINE_OK && allSeen(f))
            pm_error("%s: no ENDHDR line before the image data", r->name);
        if (got == PAM_LINE_NUL)
            pm_error("%s: bad PAM header: a header line holds a NUL byte", r->name);
        if (got == PAM_LINE_LONG)
            pm_error("%s: a PAM header line is longer than %d bytes", r->name, PAM_LINE_MAX);
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p && !takePamLine(r, f, p))
            return;
    }
}

/* The tuple type's name, its depth and its raster: the types we read.
 * Without TUPLTYPE the depth alone says which, as every reader of such
 * files (OpenCV writes them) takes it: the first four, by depth. */
struct PamType {
    const char *name;
    uint32_t depth;
    PnmRaster raster;
};

const PamType PAM_TYPES[] = {
    {"GRAYSCALE", 1, PNM_PAM_GRAY},     {"GRAYSCALE_ALPHA", 2, PNM_PAM_GRAY_ALPHA},
    {"RGB", 3, PNM_PAM_COLOR},          {"RGB_ALPHA", 4, PNM_PAM_COLOR_ALPHA},
    {"BLACKANDWHITE", 1, PNM_PAM_GRAY}, {"BLACKANDWHITE_ALPHA", 2, PNM_PAM_GRAY_ALPHA},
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
            pm_error("%s: bad PAM header: the tuple type %s has a DEPTH of %u, not %u", r->name,
                     t.name, t.depth, depth);
        /* black and white above maxval 1 is grey, as every reader takes it */
        return &t;
    }
    pm_error("%s: the PAM tuple type '%s' is not supported: only RGB, "
             "GRAYSCALE and BLACKANDWHITE, each also with _ALPHA",
             r->name, pm_quoted(f->tupltype).c_str());
}

} // namespace

PnmHeader
pam_readheader(PnmReader *r) {
    int c = pnm_nextbyte(r);
    if (c == '\r')
        c = pnm_nextbyte(r);
    if (c != '\n')
        pm_error("%s: bad PAM header: \"P7\" must stand alone on the first line", r->name);
    PamFields f{};
    readPamFields(r, &f);
    for (int k = 0; k < PAM_FIELDS; ++k)
        if (!f.seen[k])
            pm_error("%s: bad PAM header: there is no %s line", r->name, PAM_KEYS[k]);
    PnmHeader h{};
    h.cols = f.value[PAM_WIDTH];
    h.rows = f.value[PAM_HEIGHT];
    h.maxval = f.value[PAM_MAXVAL];
    h.depth = f.value[PAM_DEPTH];
    pnm_checksize(r, &h);
    h.raster = pamType(r, &f)->raster;
    h.alpha = h.raster == PNM_PAM_GRAY_ALPHA || h.raster == PNM_PAM_COLOR_ALPHA;
    return h;
}
