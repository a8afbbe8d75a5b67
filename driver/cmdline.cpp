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

#include "driver/palettefile.h"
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
    info.previewFilespec = NULL;
    info.previewPattern = OutputPattern{NULL, NULL, 0};
    info.form = BMP_FORM_PLAIN;
    info.paletteFilespec = NULL;
    info.matchFilespec = NULL;
    info.background = -1;
    info.pelsPerMeter = 0;
    info.sizeImage = 0;
    info.premultiply = 0;
    info.header = BMP_HEADER_DEFAULT;
    info.mergeColors = 0;
    info.dither = DITHER_OFF;
    info.flatten = -1;
    info.serpentine = 0;
    info.ditherStrength = 100;
    info.distance = DISTANCE_RGB;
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
    WRITES_CODES = 1u << 11,  /* 16-bit codes, a lattice --dither maps onto */
};

/* A message of the table's: marked so, the rows and the value checks
 * quote the texts the documentation is checked against. */
constexpr const char *
refusal(const char *text) {
    return text;
}

/* The reasons several rows give for a clash, by what the other writes;
 * REASON_OWN: the row's own text. */
enum Reason { REASON_OWN, REASON_FORMS, REASON_OS2_FORM, REASON_NO_MAP };

const char *const REASONS[] = {
    NULL,
    refusal("%s cannot be used with %s: each is a form of the file of its own"),
    refusal("%s cannot be used with %s: the OS/2 header class has no compression and no masks"),
    refusal("%s cannot be used with %s: it writes no colour map"),
};

/* An option that cannot go with what another writes, and why (a shared
 * reason, or the row's own message: this option's name, then the
 * other's); unless the other writes `spared` too and some option given
 * writes `sparedBy` (--palette with --bpp=24 once --dither has mapped the
 * pixels onto its colours). */
struct Exclusion {
    unsigned writes; /* 0 ends the list */
    Reason reason;
    const char *message = NULL;
    unsigned spared = 0, sparedBy = 0;
};

/* What an option needs another to write, and what it says when none
 * does (writes 0: nothing). */
struct Need {
    unsigned writes;
    const char *message;
};

/* How an option's value is checked where its row comes. */
enum ValueCheck {
    CHECK_NONE,
    CHECK_OUTPUT,   /* a file name, or - */
    CHECK_PALETTE,  /* a file name, not - */
    CHECK_COLOUR,   /* #rrggbb */
    CHECK_HEADER,   /* info, v4 or v5 */
    CHECK_DITHER,   /* a method, or a prefix of one */
    CHECK_DPI,      /* 1 to DPI_MAX */
    CHECK_KERNEL,   /* given with --dither of an error-diffusion kernel */
    CHECK_PERCENT,  /* 0 to 100 */
    CHECK_DISTANCE, /* rgb or luma */
    CHECK_MATCH,    /* a file name, not -, with --dither */
    CHECK_PREVIEW   /* a file name, not - */
};

/* One option's whole declaration: its row of the table of what goes with
 * what, and its entry for the parser.  --bpp has a row for each of its
 * values, which write different things; its first row declares it to the
 * parser.  `at` is where the parser puts its value in GivenOptions (a
 * flag's is whether it was given alone). */
struct OptionRule {
    OptionId id;
    int32_t value;     /* --bpp's value of this row; 0 for the others */
    const char *name;  /* as messages name it: "--bpp=24", "--rle" */
    const char *parse; /* the parser's name ("bpp"), or NULL on --bpp's later rows */
    char letter;       /* its one-letter name ('w'), or 0 */
    int32_t kind;      /* OPT_FLAG, OPT_INT or OPT_STRING */
    uint32_t flags;    /* OPT_ONCE, OPT_LETTER, OPT_STEM */
    size_t at;         /* offsetof(GivenOptions, its value) */
    ValueCheck check;
    unsigned writes;
    Exclusion excludes[4];
    Need needs;
};

#define AT(field) offsetof(GivenOptions, field)

/* The table, in the order its checks run.  An option's exclusions are
 * tested against the options before it, so that each pair is decided
 * once, by the later one's row, and the first clash in this order is the
 * one told; each option's own value is checked first, then what it needs
 * (some option given that writes it), then its exclusions.  The parser
 * takes the options in this order too.  A letter rule keeps a short form
 * for the option that had it before another came to share it: -b and --b
 * are --bpp's (before --background), --rgb --rgb565's (before --rgb555),
 * --p --palette's (before --premultiply), --d --dpi's (before --dither),
 * --di to --dithe --dither's (before --distance, --dither-strength), --m
 * --merge-colors' (before --match), --s --sizeimage's (before
 * --serpentine), --pr to --premultipl --premultiply's (before --preview). */
// clang-format off
const OptionRule RULES[] = {
    {OPTION_WINDOWS, 0, "--windows", "windows", 'w', OPT_FLAG, 0, 0, CHECK_NONE,
     WRITES_WINDOWS, {}, {}},
    {OPTION_OS2, 0, "--os2", "os2", 'o', OPT_FLAG, 0, 0, CHECK_NONE, WRITES_OS2,
     {{WRITES_WINDOWS, REASON_OWN, refusal("Can't specify both --windows and --os2 options.")}},
     {}},
    {OPTION_BPP, 1, "--bpp=1", "bpp", 0, OPT_INT, OPT_LETTER, AT(bpp), CHECK_NONE,
     WRITES_DEPTH | WRITES_NOT_RLE, {}, {}},
    {OPTION_BPP, 4, "--bpp=4", NULL, 0, 0, 0, 0, CHECK_NONE, WRITES_DEPTH, {}, {}},
    {OPTION_BPP, 8, "--bpp=8", NULL, 0, 0, 0, 0, CHECK_NONE, WRITES_DEPTH, {}, {}},
    {OPTION_BPP, 24, "--bpp=24", NULL, 0, 0, 0, 0, CHECK_NONE,
     WRITES_DEPTH | WRITES_NOT_RLE | WRITES_NO_MAP | WRITES_24, {}, {}},
    {OPTION_OUTPUT, 0, "--output", "output", 0, OPT_STRING, OPT_ONCE, AT(output), CHECK_OUTPUT,
     0, {}, {}},
    {OPTION_RGB565, 0, "--rgb565", "rgb565", 0, OPT_FLAG, OPT_STEM, 0, CHECK_NONE,
     WRITES_FORM | WRITES_NO_MAP | WRITES_CODES,
     {{WRITES_FORM, REASON_FORMS}, {WRITES_OS2, REASON_OS2_FORM},
      {WRITES_DEPTH, REASON_OWN, refusal("%s cannot be used with --bpp: it writes 16 bits per pixel")}},
     {}},
    {OPTION_ALPHA, 0, "--alpha", "alpha", 0, OPT_FLAG, 0, 0, CHECK_NONE,
     WRITES_FORM | WRITES_NO_MAP | WRITES_ALPHA,
     {{WRITES_FORM, REASON_FORMS}, {WRITES_OS2, REASON_OS2_FORM},
      {WRITES_DEPTH, REASON_OWN, refusal("%s cannot be used with --bpp: it writes 32 bits per pixel")}},
     {}},
    {OPTION_RLE, 0, "--rle", "rle", 0, OPT_FLAG, 0, 0, CHECK_NONE, WRITES_FORM,
     {{WRITES_FORM, REASON_FORMS}, {WRITES_OS2, REASON_OS2_FORM},
      {WRITES_NOT_RLE, REASON_OWN,
       refusal("%s cannot be used with %s: run-length encoding is of 4 or 8 bits per pixel")}},
     {}},
    {OPTION_RGB555, 0, "--rgb555", "rgb555", 0, OPT_FLAG, 0, 0, CHECK_NONE,
     WRITES_FORM | WRITES_NO_MAP | WRITES_CODES,
     {{WRITES_FORM, REASON_FORMS},
      {WRITES_OS2, REASON_OWN, refusal("%s cannot be used with %s: the OS/2 header class has no "
                                       "16-bit pixels")},
      {WRITES_DEPTH, REASON_OWN, refusal("%s cannot be used with --bpp: it writes 16 bits per pixel")}},
     {}},
    {OPTION_PALETTE, 0, "--palette", "palette", 0, OPT_STRING, OPT_ONCE | OPT_LETTER, AT(palette),
     CHECK_PALETTE, WRITES_INDEX0 | WRITES_PALETTE,
     {{WRITES_NO_MAP, REASON_NO_MAP, NULL, WRITES_24, WRITES_MAPPED}}, {}},
    {OPTION_BACKGROUND, 0, "--background", "background", 0, OPT_STRING, OPT_ONCE, AT(background),
     CHECK_COLOUR, WRITES_INDEX0,
     {{WRITES_INDEX0, REASON_OWN, refusal("%s cannot be used with %s, which gives index 0 its colour")},
      {WRITES_NO_MAP, REASON_NO_MAP}},
     {}},
    {OPTION_MERGE_COLORS, 0, "--merge-colors", "merge-colors", 0, OPT_FLAG, OPT_LETTER, 0,
     CHECK_NONE, 0,
     {{WRITES_NO_MAP, REASON_NO_MAP}}, {}},
    {OPTION_DPI, 0, "--dpi", "dpi", 0, OPT_INT, OPT_ONCE | OPT_LETTER, AT(dpi), CHECK_DPI, 0,
     {{WRITES_OS2, REASON_OWN, refusal("%s cannot be used with %s: the OS/2 header class has no "
                                       "resolution fields")}},
     {}},
    {OPTION_SIZEIMAGE, 0, "--sizeimage", "sizeimage", 0, OPT_FLAG, OPT_LETTER, 0, CHECK_NONE, 0,
     {{WRITES_OS2, REASON_OWN, refusal("%s cannot be used with %s: the OS/2 header class has no "
                                       "image size field")}},
     {}},
    {OPTION_HEADER, 0, "--header", "header", 0, OPT_STRING, OPT_ONCE, AT(header), CHECK_HEADER, 0,
     {{WRITES_OS2, REASON_OWN, refusal("%s cannot be used with %s: the OS/2 header class has its "
                                       "one 12-byte header")}},
     {}},
    {OPTION_PREMULTIPLY, 0, "--premultiply", "premultiply", 0, OPT_FLAG, OPT_PREFIXES, 0, CHECK_NONE,
     0, {},
     {WRITES_ALPHA, refusal("%s needs --alpha: it multiplies each colour by the pixel's alpha, "
                            "which only --alpha writes")}},
    {OPTION_DITHER, 0, "--dither", "dither", 0, OPT_STRING, OPT_ONCE | OPT_PREFIXES, AT(dither),
     CHECK_DITHER, WRITES_MAPPED, {},
     {WRITES_PALETTE | WRITES_CODES,
      refusal("%s needs --palette: it maps each pixel onto the nearest of the "
              "palette's colours, which only --palette gives")}},
    {OPTION_FLATTEN, 0, "--flatten", "flatten", 0, OPT_STRING, OPT_ONCE, AT(flatten), CHECK_COLOUR,
     0,
     {{WRITES_ALPHA, REASON_OWN, refusal("%s cannot be used with %s: --alpha keeps the alpha, "
                                         "which --flatten takes away")}},
     {}},
    {OPTION_SERPENTINE, 0, "--serpentine", "serpentine", 0, OPT_FLAG, 0, 0, CHECK_KERNEL, 0, {},
     {WRITES_MAPPED, refusal("%s needs --dither: it turns every other row of the error "
                             "diffusion right to left")}},
    {OPTION_DITHER_STRENGTH, 0, "--dither-strength", "dither-strength", 0, OPT_INT, OPT_ONCE,
     AT(strength), CHECK_PERCENT, 0, {},
     {WRITES_MAPPED, refusal("%s needs --dither: it scales the error diffused, or the ordered "
                             "map's amplitude")}},
    {OPTION_DISTANCE, 0, "--distance", "distance", 0, OPT_STRING, OPT_ONCE, AT(distance),
     CHECK_DISTANCE, 0, {},
     {WRITES_MAPPED, refusal("%s needs --dither: it measures which of the palette's entries is "
                             "nearest")}},
    {OPTION_MATCH, 0, "--match", "match", 0, OPT_STRING, OPT_ONCE, AT(match), CHECK_MATCH, 0, {},
     {WRITES_PALETTE, refusal("%s needs --palette: its entries are the colours that --palette's "
                              "show, entry for entry")}},
    {OPTION_PREVIEW, 0, "--preview", "preview", 0, OPT_STRING, OPT_ONCE, AT(preview),
     CHECK_PREVIEW, 0, {},
     {WRITES_PALETTE | WRITES_CODES,
      refusal("%s needs --palette, --rgb565 or --rgb555: it shows the colours the device "
              "shows for the file's indices or codes")}},
};
// clang-format on

#undef AT

/* Whether the option of a row was given, at this row's value for --bpp. */
bool
givenRow(const OptionRule &r, const GivenOptions *g) {
    return g->given[r.id] && (r.id != OPTION_BPP || r.value == g->bpp);
}

/* Whether an option given writes any of `writes`. */
bool
givenWrites(const GivenOptions *g, unsigned writes) {
    for (const OptionRule &other : RULES)
        if ((other.writes & writes) && givenRow(other, g))
            return true;
    return false;
}

/* A text option's value, as the parser left it in GivenOptions. */
const char *
textOf(const OptionRule &rule, const GivenOptions *g) {
    return *(const char *const *)(const void *)((const char *)g + rule.at);
}

enum : int32_t { DPI_MAX = 100000 };

/* "#rrggbb" as 0xRRGGBB, or -1 for anything else. */
int32_t
parseColour(const char *text) {
    if (text[0] != '#' || strlen(text) != 7)
        return -1;
    return (int32_t)hexValue(text + 1);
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
                   {"atkinson", DITHER_ATKINSON},
                   {"jarvis", DITHER_JARVIS},
                   {"stucki", DITHER_STUCKI},
                   {"burkes", DITHER_BURKES},
                   {"sierra3", DITHER_SIERRA3},
                   {"sierra2", DITHER_SIERRA2},
                   {"sierra-lite", DITHER_SIERRA_LITE},
                   {"bayer2", DITHER_BAYER2},
                   {"bayer4", DITHER_BAYER4},
                   {"bayer8", DITHER_BAYER8},
                   {"blue-noise", DITHER_BLUE_NOISE}};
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

/* --distance's value: DISTANCE_RGB, DISTANCE_LUMA or DISTANCE_OKLAB, or -1. */
int
distanceOf(const char *text) {
    return strcmp(text, "rgb") == 0     ? DISTANCE_RGB
           : strcmp(text, "luma") == 0  ? DISTANCE_LUMA
           : strcmp(text, "oklab") == 0 ? DISTANCE_OKLAB
                                        : -1;
}

/* The option's own value, checked where its row comes: "" or why not. */
std::string
valueRefusal(const OptionRule &rule, const GivenOptions *g) {
    const char *text = rule.kind == OPT_STRING ? textOf(rule, g) : NULL;
    switch (rule.check) {
    case CHECK_OUTPUT:
        return text[0] ? "" : refusal("--output needs a file name (or - for standard output)");
    case CHECK_PALETTE:
        if (!text[0])
            return refusal("--palette needs a file name");
        if (strcmp(text, "-") == 0)
            return refusal("--palette needs a file: standard input may be the image");
        return "";
    case CHECK_COLOUR:
        if (parseColour(text) < 0)
            return formatted("the value of option '%s' must be a colour as #rrggbb (#ffffff is "
                             "white), not '%s'",
                             rule.name, pm_quoted(text).c_str());
        return "";
    case CHECK_HEADER:
        if (headerOf(text) == BMP_HEADER_DEFAULT)
            return formatted("the value of option '--header' must be info, v4 or v5, not '%s'",
                             pm_quoted(text).c_str());
        return "";
    case CHECK_DITHER:
        if (ditherOf(text) == DITHER_OFF)
            return formatted("the value of option '--dither' must be none, floyd-steinberg, "
                             "atkinson, jarvis, stucki, burkes, sierra3, sierra2, sierra-lite, "
                             "bayer2, bayer4, bayer8 or blue-noise (or a prefix of one), not '%s'",
                             pm_quoted(text).c_str());
        return "";
    case CHECK_DPI:
        if (g->dpi < 1 || g->dpi > DPI_MAX)
            return formatted("Invalid --dpi value specified.  It must be a whole number of dots "
                             "per inch from 1 to %d",
                             (int)DPI_MAX);
        return "";
    case CHECK_KERNEL: {
        const DitherMethod m = g->given[OPTION_DITHER] ? ditherOf(g->dither) : DITHER_OFF;
        if (m == DITHER_NONE || m >= DITHER_BAYER2)
            return formatted("--serpentine is for the error-diffusion methods: --dither=%s "
                             "carries no error",
                             pm_quoted(g->dither).c_str());
        return "";
    }
    case CHECK_PERCENT:
        if (g->strength < 0 || g->strength > 100)
            return formatted("the value of option '--dither-strength' must be a percentage from 0 "
                             "to 100, not %d",
                             (int)g->strength);
        return "";
    case CHECK_DISTANCE:
        if (distanceOf(text) < 0)
            return formatted(
                "the value of option '--distance' must be rgb, luma or oklab, not '%s'",
                pm_quoted(text).c_str());
        return "";
    case CHECK_MATCH:
        if (!text[0])
            return refusal("--match needs a file name");
        if (strcmp(text, "-") == 0)
            return refusal("--match needs a file: standard input may be the image");
        if (!g->given[OPTION_DITHER])
            return refusal("--match needs --dither: the pixels are mapped by the colours the "
                           "panel shows");
        return "";
    case CHECK_PREVIEW:
        if (!text[0] || strcmp(text, "-") == 0)
            return refusal("--preview needs a file name: standard output carries the image");
        return "";
    case CHECK_NONE: return "";
    }
    return "";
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
                if ((other.writes & x.writes) && givenRow(other, g) && !spared)
                    return formatted(x.reason == REASON_OWN ? x.message : REASONS[x.reason],
                                     rule.name, other.name);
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
    c->matchFilespec = g->given[OPTION_MATCH] ? g->match : NULL;
    c->previewFilespec = NULL; /* its name and numbering come with --output's */
    c->previewPattern = OutputPattern{NULL, NULL, 0};
    c->background = g->given[OPTION_BACKGROUND] ? parseColour(g->background) : -1;
    /* pixels a metre: N / 0.0254, rounded to nearest */
    c->pelsPerMeter = g->given[OPTION_DPI] ? (int32_t)(((int64_t)g->dpi * 10000 + 127) / 254) : 0;
    c->mergeColors = g->given[OPTION_MERGE_COLORS] ? 1 : 0;
    c->sizeImage = g->given[OPTION_SIZEIMAGE] ? 1 : 0;
    c->premultiply = g->given[OPTION_PREMULTIPLY] ? 1 : 0;
    c->header = g->given[OPTION_HEADER] ? headerOf(g->header) : BMP_HEADER_DEFAULT;
    c->dither = g->given[OPTION_DITHER] ? ditherOf(g->dither) : DITHER_OFF;
    c->flatten = g->given[OPTION_FLATTEN] ? parseColour(g->flatten) : -1;
    c->serpentine = g->given[OPTION_SERPENTINE] ? 1 : 0;
    c->ditherStrength = g->given[OPTION_DITHER_STRENGTH] ? g->strength : 100;
    c->distance =
        g->given[OPTION_DISTANCE] ? (ColourDistance)distanceOf(g->distance) : DISTANCE_RGB;
}

namespace {

/* --output's name: a '%' starts a conversion, "%d" or "%0Nd" (N 1 to 9)
 * the image's number, at most one, "%%" a '%'; any other is refused.
 * With a number, the name's parts go to c->pattern; without, the name
 * with its "%%" made '%' is the one file. */
void
takeOutputName(const char *name, CmdlineInfo *c, const char *option = "--output") {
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
            pm_error("the %s name '%s' holds '%s': in a name, %%d or %%0Nd (N from 1 to 9) "
                     "stands for the image's number and %%%% for a %%",
                     option, pm_quoted(name).c_str(), pm_quoted(conv.c_str()).c_str());
        if (++conversions > 1)
            pm_error("the %s name '%s' holds more than one %%d: the image's number goes "
                     "in one place",
                     option, pm_quoted(name).c_str());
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

    GivenOptions g = GivenOptions();
    g.output = g.palette = g.background = g.header = g.dither = g.flatten = g.distance = g.match =
        g.preview = "";
    /* the parser's table from the rows, in their order: a flag's target
     * is its own word, a value's its place in g */
    int32_t flag[OPTION_COUNT] = {0};
    const void *target[OPTION_COUNT] = {NULL};
    int n = 0;
    for (const OptionRule &r : RULES) {
        if (!r.parse)
            continue;
        void *to = r.kind == OPT_FLAG ? (void *)&flag[r.id] : (void *)((char *)&g + r.at);
        option_def[n++] = OptionEntry{r.letter, r.parse, r.kind, to, r.flags};
        target[r.id] = to;
    }
    option_def[n] = OptionEntry{0, NULL, OPT_END, NULL, 0};

    OptParseSettings opt;
    opt.shortAllowed = 0;
    opt.allowNegNum = 0;
    opt.opt = option_def;

    int count = argc;
    optParseOptions2(&count, argv, opt, 0);
    /* given or not, whatever the value: the parser knows */
    for (int id = 0; id < OPTION_COUNT; ++id)
        g.given[id] = optGiven(target[id]);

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
    if (g.given[OPTION_PREVIEW]) {
        /* numbered as --output is: each image's preview a file of its own */
        CmdlineInfo p = *cmdlineP;
        p.outputNumbered = 0;
        takeOutputName(g.preview, &p, "--preview");
        if (p.outputNumbered != cmdlineP->outputNumbered)
            pm_error("--preview and --output differ in their %%d (--preview=%s, --output=%s): a "
                     "%%d in one needs a %%d in the other, so that each image's preview sits "
                     "beside its file",
                     pm_quoted(g.preview).c_str(),
                     pm_quoted(g.given[OPTION_OUTPUT] ? g.output : "-").c_str());
        cmdlineP->previewFilespec = p.outputFilespec;
        cmdlineP->previewPattern = p.pattern;
    }
}
