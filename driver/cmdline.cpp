/* The command line: --windows, --os2, --bpp, --output, the forms (--rgb565,
 * --alpha, --rle), the colour map's options (--palette, --background,
 * --dpi, --merge-colors) and one input file. */
#include "driver/bmpwright.h"

#include <stdlib.h>
#include <stdint.h>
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
    info.mergeColors = 0;
    return info;
}

namespace {

/* The switches of the forms, in the order their names are given. */
struct FormSwitches {
    int32_t rgb565, alpha, rle;
};

/* The form the switches ask for, after the checks that tell which options
 * clash: one form at most, none with the OS/2 class (its 12-byte header
 * has no compression and no masks), and a depth only where the form has a
 * choice of depths. */
BmpForm
chooseForm(const FormSwitches *sw, BmpClass bmpClass, int bpp) {
    const struct {
        int32_t on;
        const char *name;
        BmpForm form;
    } forms[] = {{sw->rgb565, "rgb565", BMP_FORM_RGB565},
                 {sw->alpha, "alpha", BMP_FORM_ALPHA},
                 {sw->rle, "rle", BMP_FORM_RLE}};
    const char *chosen = NULL;
    BmpForm form = BMP_FORM_PLAIN;
    for (const auto &f : forms) {
        if (!f.on)
            continue;
        if (chosen)
            pm_error("--%s cannot be used with --%s: each is a form of the file of its own", f.name,
                     chosen);
        chosen = f.name;
        form = f.form;
    }
    if (!chosen)
        return BMP_FORM_PLAIN;
    if (bmpClass == BMP_CLASS_OS2)
        pm_error("--%s cannot be used with --os2: the OS/2 header class has no "
                 "compression and no masks",
                 chosen);
    if (form == BMP_FORM_RLE && bpp != -1 && bpp != 4 && bpp != 8)
        pm_error("--rle cannot be used with --bpp=%d: run-length encoding is of 4 or 8 "
                 "bits per pixel",
                 bpp);
    if (form != BMP_FORM_RLE && bpp != -1)
        pm_error("--%s cannot be used with --bpp: it writes %d bits per pixel", chosen,
                 form == BMP_FORM_RGB565 ? 16 : 32);
    return form;
}

/* The colour-map options' values, as the parser leaves them. */
struct MapOptions {
    const char *palette;    /* --palette, or NULL */
    const char *background; /* --background, or NULL */
    int32_t dpi;            /* --dpi, or DPI_UNSET */
    int32_t merge;          /* --merge-colors */
};

enum : int32_t { DPI_UNSET = INT32_MIN, DPI_MAX = 100000 };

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

/* The colour-map options into the record, after the checks that tell
 * what they cannot go with: a colour map the form or depth does not
 * write, the OS/2 class's missing resolution fields, two sources of index
 * 0, standard input (the image's, maybe) as a palette. */
void
takeMapOptions(const MapOptions *m, CmdlineInfo *c) {
    const bool noMap = c->bpp == 24 || c->form == BMP_FORM_RGB565 || c->form == BMP_FORM_ALPHA;
    const char *noMapWhy = c->bpp == 24 ? "--bpp=24" : c->form == BMP_FORM_RGB565 ? "--rgb565"
                                                                                 : "--alpha";
    if (m->palette) {
        if (!m->palette[0])
            pm_error("--palette needs a file name");
        if (strcmp(m->palette, "-") == 0)
            pm_error("--palette needs a file: standard input may be the image");
        if (noMap)
            pm_error("--palette cannot be used with %s: it writes no colour map", noMapWhy);
        if (m->background)
            pm_error("--background cannot be used with --palette, which gives index 0 "
                     "its colour");
    }
    c->paletteFilespec = m->palette ? copyText(m->palette) : NULL;
    c->background = -1;
    if (m->background) {
        c->background = parseColour(m->background);
        if (c->background < 0)
            pm_error("the value of option '--background' must be a colour as #rrggbb "
                     "(#ffffff is white), not '%s'",
                     pm_quoted(m->background).c_str());
        if (noMap)
            pm_error("--background cannot be used with %s: it writes no colour map", noMapWhy);
    }
    c->pelsPerMeter = 0;
    if (m->dpi != DPI_UNSET) {
        if (m->dpi < 1 || m->dpi > DPI_MAX)
            pm_error("Invalid --dpi value specified.  It must be a whole number of dots "
                     "per inch from 1 to %d",
                     (int)DPI_MAX);
        if (c->bmpClass == BMP_CLASS_OS2)
            pm_error("--dpi cannot be used with --os2: the OS/2 header class has no "
                     "resolution fields");
        /* pixels a metre: N / 0.0254, rounded to nearest */
        c->pelsPerMeter = (int32_t)(((int64_t)m->dpi * 10000 + 127) / 254);
    }
    c->mergeColors = m->merge ? 1 : 0;
}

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

    int32_t windowsSwitch = 0;
    int32_t os2Switch = 0;
    int32_t bppValue = -1;
    const char *outputValue = NULL;
    FormSwitches forms = {0, 0, 0};
    MapOptions map = {NULL, NULL, DPI_UNSET, 0};

    option_def[0] = OptionEntry{'w', "windows", OPT_FLAG, &windowsSwitch, 0};
    option_def[1] = OptionEntry{'o', "os2", OPT_FLAG, &os2Switch, 0};
    /* -b stays --bpp's, as before --background */
    option_def[2] = OptionEntry{0, "bpp", OPT_INT, &bppValue, OPT_LETTER};
    option_def[3] = OptionEntry{0, "output", OPT_STRING, &outputValue, OPT_ONCE};
    option_def[4] = OptionEntry{0, "rgb565", OPT_FLAG, &forms.rgb565, 0};
    option_def[5] = OptionEntry{0, "alpha", OPT_FLAG, &forms.alpha, 0};
    option_def[6] = OptionEntry{0, "rle", OPT_FLAG, &forms.rle, 0};
    option_def[7] = OptionEntry{0, "palette", OPT_STRING, &map.palette, OPT_ONCE};
    option_def[8] = OptionEntry{0, "background", OPT_STRING, &map.background, OPT_ONCE};
    option_def[9] = OptionEntry{0, "dpi", OPT_INT, &map.dpi, OPT_ONCE};
    option_def[10] = OptionEntry{0, "merge-colors", OPT_FLAG, &map.merge, 0};
    option_def[11] = OptionEntry{0, NULL, OPT_END, NULL, 0};

    OptParseSettings opt;
    opt.shortAllowed = 0;
    opt.allowNegNum = 0;
    opt.opt = option_def;

    int count = argc;
    optParseOptions2(&count, argv, opt, 0);

    if (count == 1)
        cmdlineP->inputFilespec = copyText("-");
    else if (count == 2)
        cmdlineP->inputFilespec = copyText(argv[1]);
    else if (count == 3 && !outputValue)
        /* "bmpwright in.ppm out.bmp": show the two ways of saying it */
        pm_error("Too many arguments.  The only argument accepted\n"
                 "is the input file specificaton\n"
                 "To write the BMP to %s: --output=%s, or > %s",
                 pm_quoted(argv[2]).c_str(), pm_quoted(argv[2]).c_str(),
                 pm_quoted(argv[2]).c_str());
    else
        pm_error("Too many arguments.  The only argument accepted\n"
                 "is the input file specificaton");

    if (windowsSwitch && os2Switch)
        pm_error("Can't specify both --windows and --os2 options.");
    cmdlineP->bmpClass = os2Switch ? BMP_CLASS_OS2 : BMP_CLASS_WINDOWS;

    if (bppValue != -1 && bppValue != 1 && bppValue != 4 && bppValue != 8 && bppValue != 24)
        pm_error("Invalid --bpp value specified.  The only values valid\n"
                 "in the BMP format are 1, 4, 8, and 24 bits per pixel");
    cmdlineP->bpp = bppValue;

    if (outputValue && outputValue[0] == '\0')
        pm_error("--output needs a file name (or - for standard output)");
    cmdlineP->outputNumbered = 0;
    if (outputValue)
        takeOutputName(outputValue, cmdlineP);
    else
        cmdlineP->outputFilespec = copyText("-");
    cmdlineP->outputGiven = outputValue ? 1 : 0;

    cmdlineP->form = chooseForm(&forms, cmdlineP->bmpClass, cmdlineP->bpp);
    takeMapOptions(&map, cmdlineP);
}
