/* The command line: --windows, --os2, --bpp, --output, the forms (--rgb565,
 * --alpha, --rle, --rgb555), the colour map's options (--palette, --dither,
 * --background, --merge-colors), the header's (--header, --dpi,
 * --sizeimage), --premultiply, --flatten and one input file.
 *
 * State: the option table, allocated once for the run, and the copy of the
 * table's rows that optionRows hands out.
 */
#include "driver/bmpwright.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "imagelib/pm.h"

namespace {

/* Room for far more options than we have; the block lives for the run. */
enum { OPTION_TABLE_ROOM = 100 };

char *
copyText(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = (char *)malloc(n);
    if (!copy)
        pm_error("out of memory: cannot copy the input file name");
    memcpy(copy, text, n);
    return copy;
}

} // namespace

CmdlineInfo
defaultCmdline(void) {
    CmdlineInfo info;
    info.inputFilespec = "-";
    info.bmpClass = BMP_CLASS_WINDOWS;
    info.bpp = -1;
    info.outputFilespec = "-";
    info.outputGiven = 0;
    info.outputNumbered = 0;
    info.pattern = OutputPattern{NULL, NULL, 0};
    info.form = BMP_FORM_PLAIN;
    info.paletteFilespec = NULL;
    info.background = -1;
    info.pelsPerMeter = 0;
    info.sizeImage = 0;
    info.premultiply = 0;
    info.header = BMP_HEADER_DEFAULT;
    info.mergeColors = 0;
    info.dither = DITHER_OFF;
    info.flatten = -1;
    return info;
}

namespace {

/* What an option writes or sets, as the table's exclusions name it. */
enum : unsigned {
    WRITES_WINDOWS = 1u << 0, /* the Windows header class */
    WRITES_OS2 = 1u << 1,     /* the OS/2 header class: no compression, masks, resolution */
    WRITES_DEPTH = 1u << 2,   /* a depth of its own */
    WRITES_NOT_RLE = 1u << 3, /* a depth run-length codes do not have */
    WRITES_NO_MAP = 1u << 4,  /* a file without a colour map */
    WRITES_FORM = 1u << 5,    /* a form of the file of its own */
    WRITES_INDEX0 = 1u << 6,  /* the colour of index 0 */
    WRITES_ALPHA = 1u << 7,   /* an alpha channel */
    WRITES_PALETTE = 1u << 8, /* a palette file's colours */
    WRITES_24 = 1u << 9,      /* 24 bits a pixel, the colours themselves */
    WRITES_MAPPED = 1u << 10, /* every pixel mapped onto the palette's colours */
};

/* An option that cannot go with what another writes, and what it says;
 * unless the other writes `spared` too and some option given writes
 * `sparedBy` (--palette with --bpp=24 once --dither has mapped the
 * pixels onto its colours). */
struct Exclusion {
    unsigned writes;     /* 0 ends the list */
    const char *message; /* this option's name, then the other's */
    unsigned spared = 0, sparedBy = 0;
};

/* One option that chooses the class, the depth, a form or the colour
 * map: what it writes, what it cannot go with, and what it needs another
 * option to write (with the message when none does).  --bpp has a row for
 * each of its values, which write different things. */
struct OptionRule {
    OptionId id;
    int32_t value; /* --bpp's value of this row; 0 for the others */
    const char *name;
    unsigned writes;
    Exclusion excludes[4];
    Exclusion needs; /* writes 0: nothing */
};

/* A message of the table's: marked so, the rows and the value checks
 * quote the texts the documentation is checked against. */
constexpr const char *
refusal(const char *text) {
    return text;
}

/* The table, in the order its checks run.  An option's exclusions are
 * tested against the options before it, so that each pair is decided
 * once, by the later one's row, and the first clash in this order is the
 * one told; each option's own value is checked first, then what it needs
 * (some option given that writes it), then its exclusions. */
// clang-format off
const OptionRule RULES[] = {
    {OPTION_WINDOWS, 0, "--windows", WRITES_WINDOWS, {}, {}},
    {OPTION_OS2, 0, "--os2", WRITES_OS2,
     {{WRITES_WINDOWS, refusal("Can't specify both --windows and --os2 options.")}}, {}},
    {OPTION_BPP, 1, "--bpp=1", WRITES_DEPTH | WRITES_NOT_RLE, {}, {}},
    {OPTION_BPP, 4, "--bpp=4", WRITES_DEPTH, {}, {}},
    {OPTION_BPP, 8, "--bpp=8", WRITES_DEPTH, {}, {}},
    {OPTION_BPP, 24, "--bpp=24", WRITES_DEPTH | WRITES_NOT_RLE | WRITES_NO_MAP | WRITES_24, {}, {}},
    {OPTION_OUTPUT, 0, "--output", 0, {}, {}},
    {OPTION_RGB565, 0, "--rgb565", WRITES_FORM | WRITES_NO_MAP,
     {{WRITES_FORM, refusal("%s cannot be used with %s: each is a form of the file of its own")},
      {WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "compression and no masks")},
      {WRITES_DEPTH, refusal("%s cannot be used with --bpp: it writes 16 bits per pixel")}}, {}},
    {OPTION_ALPHA, 0, "--alpha", WRITES_FORM | WRITES_NO_MAP | WRITES_ALPHA,
     {{WRITES_FORM, refusal("%s cannot be used with %s: each is a form of the file of its own")},
      {WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "compression and no masks")},
      {WRITES_DEPTH, refusal("%s cannot be used with --bpp: it writes 32 bits per pixel")}}, {}},
    {OPTION_RLE, 0, "--rle", WRITES_FORM,
     {{WRITES_FORM, refusal("%s cannot be used with %s: each is a form of the file of its own")},
      {WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "compression and no masks")},
      {WRITES_NOT_RLE,
       refusal("%s cannot be used with %s: run-length encoding is of 4 or 8 bits per pixel")}}, {}},
    {OPTION_RGB555, 0, "--rgb555", WRITES_FORM | WRITES_NO_MAP,
     {{WRITES_FORM, refusal("%s cannot be used with %s: each is a form of the file of its own")},
      {WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "16-bit pixels")},
      {WRITES_DEPTH, refusal("%s cannot be used with --bpp: it writes 16 bits per pixel")}}, {}},
    {OPTION_PALETTE, 0, "--palette", WRITES_INDEX0 | WRITES_PALETTE,
     {{WRITES_NO_MAP, refusal("%s cannot be used with %s: it writes no colour map"), WRITES_24,
       WRITES_MAPPED}}, {}},
    {OPTION_BACKGROUND, 0, "--background", WRITES_INDEX0,
     {{WRITES_INDEX0, refusal("%s cannot be used with %s, which gives index 0 its colour")},
      {WRITES_NO_MAP, refusal("%s cannot be used with %s: it writes no colour map")}}, {}},
    {OPTION_MERGE_COLORS, 0, "--merge-colors", 0,
     {{WRITES_NO_MAP, refusal("%s cannot be used with %s: it writes no colour map")}}, {}},
    {OPTION_DPI, 0, "--dpi", 0,
     {{WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "resolution fields")}}, {}},
    {OPTION_SIZEIMAGE, 0, "--sizeimage", 0,
     {{WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has no "
                           "image size field")}}, {}},
    {OPTION_HEADER, 0, "--header", 0,
     {{WRITES_OS2, refusal("%s cannot be used with %s: the OS/2 header class has its one "
                           "12-byte header")}}, {}},
    {OPTION_PREMULTIPLY, 0, "--premultiply", 0, {},
     {WRITES_ALPHA, refusal("%s needs --alpha: it multiplies each colour by the pixel's "
                            "alpha, which only --alpha writes")}},
    {OPTION_DITHER, 0, "--dither", WRITES_MAPPED, {},
     {WRITES_PALETTE, refusal("%s needs --palette: it maps each pixel onto the nearest of the "
                              "palette's colours, which only --palette gives")}},
    {OPTION_FLATTEN, 0, "--flatten", 0,
     {{WRITES_ALPHA, refusal("%s cannot be used with %s: --alpha keeps the alpha, which "
                             "--flatten takes away")}}, {}},
};
// clang-format on

enum : int32_t { DPI_MAX = 100000 };

/* "#rrggbb" as 0xRRGGBB, or -1 for anything else. */
int32_t
parseColour(const char *text) {
    if (text[0] != '#' || strlen(text) != 7)
        return -1;
    int32_t v = 0;
    for (const char *p = text + 1; *p; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string
formatted(const char *format, ...) PM_PRINTF(1, 2);

std::string
formatted(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

/* --header's value: info, v4 or v5 as the header's size, else the
 * default (no such header). */
BmpHeader
headerOf(const char *text) {
    return strcmp(text, "info") == 0 ? BMP_HEADER_INFO
           : strcmp(text, "v4") == 0 ? BMP_HEADER_V4
           : strcmp(text, "v5") == 0 ? BMP_HEADER_V5
                                     : BMP_HEADER_DEFAULT;
}

/* --dither's value: none, floyd-steinberg or atkinson, or any prefix of
 * one that no other has; DITHER_OFF for anything else. */
DitherMethod
ditherOf(const char *text) {
    const struct {
        const char *name;
        DitherMethod method;
    } methods[] = {{"none", DITHER_NONE},
                   {"floyd-steinberg", DITHER_FLOYD_STEINBERG},
                   {"atkinson", DITHER_ATKINSON}};
    const size_t n = strlen(text);
    DitherMethod found = DITHER_OFF;
    for (const auto &m : methods)
        if (n > 0 && strncmp(text, m.name, n) == 0) {
            if (found != DITHER_OFF)
                return DITHER_OFF;
            found = m.method;
        }
    return found;
}

/* The option's own value, checked where its row comes: "" or why not. */
std::string
valueRefusal(const OptionRule &rule, const GivenOptions *g) {
    switch (rule.id) {
    case OPTION_OUTPUT:
        return g->output[0] ? "" : refusal("--output needs a file name (or - for standard output)");
    case OPTION_PALETTE:
        if (!g->palette[0])
            return refusal("--palette needs a file name");
        if (strcmp(g->palette, "-") == 0)
            return refusal("--palette needs a file: standard input may be the image");
        return "";
    case OPTION_BACKGROUND:
        if (parseColour(g->background) < 0)
            return formatted("the value of option '--background' must be a colour as #rrggbb "
                             "(#ffffff is white), not '%s'",
                             pm_quoted(g->background).c_str());
        return "";
    case OPTION_FLATTEN:
        if (parseColour(g->flatten) < 0)
            return formatted("the value of option '--flatten' must be a colour as #rrggbb "
                             "(#ffffff is white), not '%s'",
                             pm_quoted(g->flatten).c_str());
        return "";
    case OPTION_HEADER:
        if (headerOf(g->header) == BMP_HEADER_DEFAULT)
            return formatted("the value of option '--header' must be info, v4 or v5, not '%s'",
                             pm_quoted(g->header).c_str());
        return "";
    case OPTION_DITHER:
        if (ditherOf(g->dither) == DITHER_OFF)
            return formatted("the value of option '--dither' must be none, floyd-steinberg or "
                             "atkinson (or a prefix of one), not '%s'",
                             pm_quoted(g->dither).c_str());
        return "";
    case OPTION_DPI:
        if (g->dpi < 1 || g->dpi > DPI_MAX)
            return formatted("Invalid --dpi value specified.  It must be a whole number of dots "
                             "per inch from 1 to %d",
                             (int)DPI_MAX);
        return "";
    default: return "";
    }
}

/* The row of a given option: --bpp's by its value, NULL for a --bpp
 * value that has none. */
const OptionRule *
ruleOf(OptionId id, const GivenOptions *g) {
    for (const OptionRule &r : RULES)
        if (r.id == id && (id != OPTION_BPP || r.value == g->bpp))
            return &r;
    return NULL;
}

} // namespace

/* Whether an option given writes any of `writes` (--bpp by the row of its
 * value). */
bool
givenWrites(const GivenOptions *g, unsigned writes) {
    for (const OptionRule &other : RULES)
        if ((other.writes & writes) && g->given[other.id] &&
            (other.id != OPTION_BPP || other.value == g->bpp))
            return true;
    return false;
}

std::string
optionRefusal(const GivenOptions *g) {
    const size_t n = sizeof RULES / sizeof RULES[0];
    for (size_t i = 0; i < n; ++i) {
        const OptionRule &rule = RULES[i];
        if (!g->given[rule.id])
            continue;
        if (rule.id == OPTION_BPP && rule.value != g->bpp) {
            if (!ruleOf(OPTION_BPP, g))
                return refusal("Invalid --bpp value specified.  The only values valid\n"
                               "in the BMP format are 1, 4, 8, and 24 bits per pixel");
            continue;
        }
        const std::string bad = valueRefusal(rule, g);
        if (!bad.empty())
            return bad;
        if (rule.needs.writes && !givenWrites(g, rule.needs.writes))
            return formatted(rule.needs.message, rule.name);
        for (const Exclusion &x : rule.excludes) {
            if (!x.writes)
                break;
            for (size_t k = 0; k < i; ++k) {
                const OptionRule &other = RULES[k];
                const bool spared = (other.writes & x.spared) && givenWrites(g, x.sparedBy);
                if ((other.writes & x.writes) && g->given[other.id] &&
                    (other.id != OPTION_BPP || other.value == g->bpp) && !spared)
                    return formatted(x.message, rule.name, other.name);
            }
        }
    }
    return "";
}

const OptionRow *
optionRows(size_t *countP) {
    static OptionRow rows[sizeof RULES / sizeof RULES[0]];
    for (size_t i = 0; i < sizeof RULES / sizeof RULES[0]; ++i)
        rows[i] = OptionRow{RULES[i].id, RULES[i].value, RULES[i].name};
    *countP = sizeof RULES / sizeof RULES[0];
    return rows;
}

void
takeOptions(const GivenOptions *g, CmdlineInfo *c) {
    c->bmpClass = g->given[OPTION_OS2] ? BMP_CLASS_OS2 : BMP_CLASS_WINDOWS;
    c->bpp = g->given[OPTION_BPP] ? g->bpp : -1;
    c->form = g->given[OPTION_RGB565]   ? BMP_FORM_RGB565
              : g->given[OPTION_ALPHA]  ? BMP_FORM_ALPHA
              : g->given[OPTION_RLE]    ? BMP_FORM_RLE
              : g->given[OPTION_RGB555] ? BMP_FORM_RGB555
                                        : BMP_FORM_PLAIN;
    c->paletteFilespec = g->given[OPTION_PALETTE] ? g->palette : NULL;
    c->background = g->given[OPTION_BACKGROUND] ? parseColour(g->background) : -1;
    /* pixels a metre: N / 0.0254, rounded to nearest */
    c->pelsPerMeter = g->given[OPTION_DPI] ? (int32_t)(((int64_t)g->dpi * 10000 + 127) / 254) : 0;
    c->mergeColors = g->given[OPTION_MERGE_COLORS] ? 1 : 0;
    c->sizeImage = g->given[OPTION_SIZEIMAGE] ? 1 : 0;
    c->premultiply = g->given[OPTION_PREMULTIPLY] ? 1 : 0;
    c->header = g->given[OPTION_HEADER] ? headerOf(g->header) : BMP_HEADER_DEFAULT;
    c->dither = g->given[OPTION_DITHER] ? ditherOf(g->dither) : DITHER_OFF;
    c->flatten = g->given[OPTION_FLATTEN] ? parseColour(g->flatten) : -1;
}

namespace {

/* --output's name: a '%' starts a conversion, "%d" or "%0Nd" (N 1 to 9)
 * the image's number, at most one, "%%" a '%'; any other is refused.
 * With a number, the name's parts go to c->pattern; without, the name
 * with its "%%" made '%' is the one file. */
void
takeOutputName(const char *name, CmdlineInfo *c) {
    std::string text[2]; /* before and after the number */
    int conversions = 0, digits = 0;
    for (size_t i = 0; name[i]; ++i) {
        if (name[i] != '%') {
            text[conversions > 0] += name[i];
            continue;
        }
        if (name[i + 1] == '%') {
            text[conversions > 0] += '%';
            ++i;
            continue;
        }
        size_t j = i + 1; /* the conversion's end: its letter */
        while (name[j] && !((name[j] | 32) >= 'a' && (name[j] | 32) <= 'z') && name[j] != '%')
            ++j;
        const std::string conv(name + i, name[j] && name[j] != '%' ? j + 1 - i : j - i);
        const bool plain = conv == "%d";
        const bool padded = conv.size() == 4 && conv[1] == '0' && conv[2] >= '1' &&
                            conv[2] <= '9' && conv[3] == 'd';
        if (!plain && !padded)
            pm_error("the --output name '%s' holds '%s': in a name, %%d or %%0Nd (N from 1 to 9) "
                     "stands for the image's number and %%%% for a %%",
                     pm_quoted(name).c_str(), pm_quoted(conv.c_str()).c_str());
        if (++conversions > 1)
            pm_error("the --output name '%s' holds more than one %%d: the image's number goes "
                     "in one place",
                     pm_quoted(name).c_str());
        digits = padded ? conv[2] - '0' : 0;
        i += conv.size() - 1;
    }
    if (!conversions) {
        c->outputFilespec = copyText(text[0].c_str());
        return;
    }
    c->outputFilespec = copyText(name);
    c->outputNumbered = 1;
    c->pattern = OutputPattern{copyText(text[0].c_str()), copyText(text[1].c_str()), digits};
}

} // namespace

void
parseCommandLine(int argc, char *argv[], CmdlineInfo *cmdlineP) {
    /* One block for the run, never released; kept reachable here. */
    static OptionEntry *option_def;
    if (!option_def)
        option_def = (OptionEntry *)malloc(OPTION_TABLE_ROOM * sizeof(OptionEntry));
    if (!option_def)
        pm_error("out of memory: cannot allocate the option table");

    int32_t windowsSwitch = 0, os2Switch = 0, rgb565Switch = 0, alphaSwitch = 0, rleSwitch = 0,
            mergeSwitch = 0, sizeImageSwitch = 0, rgb555Switch = 0, premultiplySwitch = 0;
    GivenOptions g = GivenOptions();
    g.output = g.palette = g.background = g.header = g.dither = g.flatten = "";

    option_def[0] = OptionEntry{'w', "windows", OPT_FLAG, &windowsSwitch, 0};
    option_def[1] = OptionEntry{'o', "os2", OPT_FLAG, &os2Switch, 0};
    /* -b stays --bpp's, as before --background */
    option_def[2] = OptionEntry{0, "bpp", OPT_INT, &g.bpp, OPT_LETTER};
    option_def[3] = OptionEntry{0, "output", OPT_STRING, &g.output, OPT_ONCE};
    /* --rgb stays --rgb565's, as before --rgb555 */
    option_def[4] = OptionEntry{0, "rgb565", OPT_FLAG, &rgb565Switch, OPT_STEM};
    option_def[5] = OptionEntry{0, "alpha", OPT_FLAG, &alphaSwitch, 0};
    option_def[6] = OptionEntry{0, "rle", OPT_FLAG, &rleSwitch, 0};
    /* --p stays --palette's, as before --premultiply */
    option_def[7] = OptionEntry{0, "palette", OPT_STRING, &g.palette, OPT_ONCE | OPT_LETTER};
    option_def[8] = OptionEntry{0, "background", OPT_STRING, &g.background, OPT_ONCE};
    /* --d stays --dpi's, as before --dither */
    option_def[9] = OptionEntry{0, "dpi", OPT_INT, &g.dpi, OPT_ONCE | OPT_LETTER};
    option_def[10] = OptionEntry{0, "merge-colors", OPT_FLAG, &mergeSwitch, 0};
    option_def[11] = OptionEntry{0, "sizeimage", OPT_FLAG, &sizeImageSwitch, 0};
    option_def[12] = OptionEntry{0, "rgb555", OPT_FLAG, &rgb555Switch, 0};
    option_def[13] = OptionEntry{0, "premultiply", OPT_FLAG, &premultiplySwitch, 0};
    option_def[14] = OptionEntry{0, "header", OPT_STRING, &g.header, OPT_ONCE};
    option_def[15] = OptionEntry{0, "dither", OPT_STRING, &g.dither, OPT_ONCE};
    option_def[16] = OptionEntry{0, "flatten", OPT_STRING, &g.flatten, OPT_ONCE};
    option_def[17] = OptionEntry{0, NULL, OPT_END, NULL, 0};

    OptParseSettings opt;
    opt.shortAllowed = 0;
    opt.allowNegNum = 0;
    opt.opt = option_def;

    int count = argc;
    optParseOptions2(&count, argv, opt, 0);
    /* given or not, whatever the value: the parser knows */
    const struct {
        OptionId id;
        const void *target;
    } targets[] = {{OPTION_WINDOWS, &windowsSwitch},
                   {OPTION_OS2, &os2Switch},
                   {OPTION_BPP, &g.bpp},
                   {OPTION_OUTPUT, &g.output},
                   {OPTION_RGB565, &rgb565Switch},
                   {OPTION_ALPHA, &alphaSwitch},
                   {OPTION_RLE, &rleSwitch},
                   {OPTION_PALETTE, &g.palette},
                   {OPTION_BACKGROUND, &g.background},
                   {OPTION_MERGE_COLORS, &mergeSwitch},
                   {OPTION_DPI, &g.dpi},
                   {OPTION_SIZEIMAGE, &sizeImageSwitch},
                   {OPTION_RGB555, &rgb555Switch},
                   {OPTION_PREMULTIPLY, &premultiplySwitch},
                   {OPTION_HEADER, &g.header},
                   {OPTION_DITHER, &g.dither},
                   {OPTION_FLATTEN, &g.flatten}};
    for (const auto &t : targets)
        g.given[t.id] = optGiven(t.target);

    if (count == 1)
        cmdlineP->inputFilespec = copyText("-");
    else if (count == 2)
        cmdlineP->inputFilespec = copyText(argv[1]);
    else if (count == 3 && !g.given[OPTION_OUTPUT])
        /* "bmpwright in.ppm out.bmp": show the two ways of saying it */
        pm_error("Too many arguments.  The only argument accepted\n"
                 "is the input file specificaton\n"
                 "To write the BMP to %s: --output=%s, or > %s",
                 pm_quoted(argv[2]).c_str(), pm_quoted(argv[2]).c_str(),
                 pm_quoted(argv[2]).c_str());
    else
        pm_error("Too many arguments.  The only argument accepted\n"
                 "is the input file specificaton");

    const std::string refusal = optionRefusal(&g);
    if (!refusal.empty())
        pm_error("%s", refusal.c_str());
    takeOptions(&g, cmdlineP);
    cmdlineP->outputNumbered = 0;
    cmdlineP->outputGiven = g.given[OPTION_OUTPUT];
    if (g.given[OPTION_OUTPUT])
        takeOutputName(g.output, cmdlineP);
    else
        cmdlineP->outputFilespec = copyText("-");
}
