/*
 * bmpwright.h - the conversion driver: the command line and the
 * conversion (the colour map is colormap.h's).
 *
 *   OutputPattern, CmdlineInfo, defaultCmdline  the command line's record
 *   OptionId, GivenOptions, OptionRow  the options as given, the table's rows
 *   optionRefusal     the table of what goes with what: "" or the refusal
 *   optionRows        the table's rows, for the tests that try them together
 *   takeOptions       the options accepted into the record
 *   parseCommandLine  arguments -> CmdlineInfo
 *   mappingHint       the way to map an image onto a depth's colours
 *   chooseDepth       least depth and request -> the depth to write
 *   checkHeaderLimits the BMP's limits from the header alone
 *   Conversion        one image's data from reading to writing
 *   convertImage, freeConversion  one image read, analysed, written and
 *                     freed: the one image's, each frame's, the fuzz target's
 *   openInput         the input, with a word for "-o out.bmp"
 *   frameFilespec, convertFrames  a stream, each image to a file of its own
 *
 * Each ends the run through pm_error on a fault of the user's; none
 * returns after an error.
 */
#ifndef BMPWRIGHT_DRIVER_H
#define BMPWRIGHT_DRIVER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "bmp/bmp.h"
#include "driver/colormap.h"
#include "imagelib/ppm.h"

/* --output's name when it numbers the images of a stream: the text before
 * and after its one %d or %0Nd, "%%" already made "%", and N (0 for %d). */
typedef struct OutputPattern {
    const char *head;
    const char *tail;
    int digits;
} OutputPattern;

typedef struct CmdlineInfo {
    const char *inputFilespec; /* "-" is standard input */
    BmpClass bmpClass;
    int bpp;                      /* 1, 4, 8, 24, or -1: none requested */
    const char *outputFilespec;   /* --output; "-" is standard output */
    int outputGiven;              /* 1 when --output was given, even as "-" */
    int outputNumbered;           /* --output holds %d: a file for each image */
    OutputPattern pattern;        /* its parts, when it does */
    const char *previewFilespec;  /* --preview, or NULL; numbered as --output is */
    OutputPattern previewPattern; /* its parts, when --output numbers the images */
    BmpForm form;                 /* --rgb565, --alpha, --rle; else plain */
    const char *paletteFilespec;  /* --palette, or NULL */
    const char *matchFilespec;    /* --match, or NULL */
    int32_t background;           /* --background as 0xRRGGBB, or -1 */
    int32_t pelsPerMeter;         /* from --dpi, or 0 */
    int sizeImage;                /* --sizeimage: biSizeImage filled in every form */
    int premultiply;              /* --premultiply: the alpha form's colours premultiplied */
    BmpHeader header;             /* --header: the info header asked for, or the form's */
    int mergeColors;              /* --merge-colors */
    DitherMethod dither;          /* --dither: the pixels mapped onto --palette's colours */
    int serpentine;               /* --serpentine */
    int ditherStrength;           /* --dither-strength, 0 to 100 (100 without it) */
    ColourDistance distance;      /* --distance */
    int32_t flatten;              /* --flatten as 0xRRGGBB: alpha composited onto it; or -1 */
} CmdlineInfo;

/* The record of a command line without arguments: standard input to
 * standard output, the Windows class, no requested depth. */
CmdlineInfo
defaultCmdline(void);

/* The options that choose the header class, the depth, the output, a
 * form or the colour map. */
typedef enum OptionId {
    OPTION_WINDOWS,
    OPTION_OS2,
    OPTION_BPP,
    OPTION_OUTPUT,
    OPTION_RGB565,
    OPTION_ALPHA,
    OPTION_RLE,
    OPTION_RGB555,
    OPTION_PALETTE,
    OPTION_BACKGROUND,
    OPTION_MERGE_COLORS,
    OPTION_DPI,
    OPTION_SIZEIMAGE,
    OPTION_PREMULTIPLY,
    OPTION_HEADER,
    OPTION_DITHER,
    OPTION_FLATTEN,
    OPTION_SERPENTINE,
    OPTION_DITHER_STRENGTH,
    OPTION_DISTANCE,
    OPTION_MATCH,
    OPTION_PREVIEW,
    OPTION_COUNT
} OptionId;

/* Those options as the command line gives them: whether each was given,
 * whatever its value, and the values. */
typedef struct GivenOptions {
    int given[OPTION_COUNT];
    int32_t bpp;
    const char *output;
    const char *palette;
    const char *background;
    int32_t dpi;
    const char *header;
    const char *dither;
    const char *flatten;
    int32_t strength;
    const char *distance;
    const char *match;
    const char *preview;
} GivenOptions;

/* What goes with what (cmdline.cpp's table): "" when the options given
 * may go together and each value is one the option takes, else the
 * message that refuses the first that may not, naming both options of a
 * clash.  Never ends the run. */
std::string
optionRefusal(const GivenOptions *given);

/* A row of that table as the command line names it ("--bpp=24" for
 * --bpp's row of 24, "--rle"), for the tests that try the options
 * together. */
typedef struct OptionRow {
    OptionId id;
    int32_t value; /* --bpp's value; 0 for the others */
    const char *name;
} OptionRow;

/* The table's rows, in its order; *countP of them. */
const OptionRow *
optionRows(size_t *countP);

/* The options optionRefusal accepted into the record: class, depth,
 * form, palette file, background, resolution, --merge-colors,
 * --sizeimage (not the input or the output). */
void
takeOptions(const GivenOptions *given, CmdlineInfo *cmdlineP);

/* Fills *cmdlineP from the arguments left by ppm_init: at most one
 * argument, then optionRefusal's checks, then --output's name. */
void
parseCommandLine(int argc, char *argv[], CmdlineInfo *cmdlineP);

/* The line after the too-many-colours message for a request of `bpp`
 * (1, 4 or 8): the options that map any image onto that many colours. */
const char *
mappingHint(int bpp);

/* The depth to write: the request (-1 for none) if it holds the colours,
 * the smallest of 1, 4, 8 (or 24) when there is none.  A request below
 * minimumBpp ends the run with the too-many-colours message and
 * mappingHint's line. */
int
chooseDepth(int requestedBpp, int minimumBpp);

/* The BMP's limits (BMPchecklimits) as soon as the reader knows the size, at the least depth
 * the command line allows (the requested one, or 1 bit): handed to
 * ppm_setheadercheck with the CmdlineInfo as its context, so that what no
 * BMP can hold is refused before a pixel is read. */
void
checkHeaderLimits(int32_t cols, int32_t rows, uint32_t maxval, void *context);

/* One conversion's data, from reading to writing: the image and its
 * colour map, the depth, whether the pixels carry alpha. */
typedef struct Conversion {
    ColorMap map; /* the pixels (NULL until read), size, maxval, the map */
    int bpp;
    int colormapped;
    bool alpha;              /* the alpha form's pixels carry alpha (ppm_alphakept) */
    unsigned char *rleCodes; /* the run-length codes (BMPcoderle), or NULL */
    unsigned char *preview;  /* --preview's whole file, made beside the BMP, or NULL */
    size_t previewLen;
} Conversion;

/* One image of *ifPP to `ofP`, as every run converts it (the one image,
 * each of a stream's, the fuzz target's): read with the header check of
 * the command line (checkHeaderLimits); `alone` (the run's one image), a
 * word of more data after it, and the input closed (pm_close, *ifPP set
 * to NULL) before anything else; the colours analysed or mapped for a
 * form with a colour map, the depth decided, the BMP's limits checked at
 * it, the whole file written (neither flushed nor closed), and the image
 * freed (freeConversion).  A bad image ends the run; *conv is the
 * caller's, so that a failure handler that returns can free what it
 * holds. */
void
convertImage(FILE **ifPP, FILE *ofP, const CmdlineInfo *cmdline, const FixedPalette *fixed,
             bool alone, Conversion *conv);

/* Frees what a conversion holds, at any point of it, and the reader's
 * alpha samples; the pixel block is kept for the next image
 * (ppm_recyclearray). */
void
freeConversion(Conversion *conv);

/* --preview's file of the conversion just made (conv->preview, kept by
 * convertImage), written to `name` with --output's rules (a complete
 * file or none), then freed.  Nothing without --preview. */
void
writePreview(const char *name, Conversion *conv);

/* The file of image `number` (from 1) of --output's pattern. */
std::string
frameFilespec(const OutputPattern *pattern, long number);

/* --output with %d: each image of the input, as long as images follow each
 * other (whitespace between them skipped), to the pattern's file of its
 * number, each alone as main converts one (its own colours and depth,
 * its own complete file), its messages prefixed "image N: ", one image's
 * pixel block reused all along.  A bad image ends the run; the files
 * before it stay.  Says at the end how many images went to which names. */
void
convertFrames(const CmdlineInfo *cmdline, const FixedPalette *fixed);

/* The input of the command line (pm_openr), with a word for the slip of
 * "-o out.bmp": -o is --os2, and a missing input named *.bmp is more
 * likely the output. */
FILE *
openInput(const CmdlineInfo *cmdline);

#endif
