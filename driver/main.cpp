/* bmpwright: a PPM image in, its BMP file out on standard output or to a
 * file; with a numbered --output, every image of a stream to a file of
 * its own.
 *
 * State: none.
 */
#include <stdlib.h>
#include <string.h>

#include "driver/bmpwright.h"
#include "driver/palettefile.h"
#include "imagelib/pm.h"
#include "imagelib/ppm.h"

namespace {

const char usage[] =
    "usage: bmpwright [--windows | --os2] [--bpp=N]\n"
    "                 [--rgb565 | --rgb555 | --alpha | --rle]\n"
    "                 [--palette=PAL [--dither=M [--serpentine] [--dither-strength=P]\n"
    "                  [--distance=rgb|luma|oklab] [--match=PAL]] [--preview=FILE] |\n"
    "                  --background=#rrggbb]\n"
    "                 [--merge-colors]\n"
    "                 [--premultiply] [--flatten=#rrggbb] [--header=info|v4|v5]\n"
    "                 [--dpi=N] [--sizeimage] [--output=OUT] [--quiet] [FILE]\n"
    "\n"
    "Converts one PPM image (PGM, PBM and PAM too) to a BMP file on standard\n"
    "output.  Reads standard input when FILE is absent or \"-\".\n"
    "\n"
    "  -w, --windows  Windows header class (the default)\n"
    "  -o, --os2      OS/2 header class (width and height up to 65535)\n"
    "      --bpp=N    bits per pixel: 1, 4, 8 or 24; N must hold the colours\n"
    "      --rgb565   16 bits per pixel, 5-6-5 (small displays)\n"
    "      --rgb555   16 bits per pixel, 5-5-5 (BI_RGB's 16 bits)\n"
    "      --alpha    32 bits per pixel with the input's alpha channel (PAM)\n"
    "      --rle      run-length encoded colour map, 4 or 8 bits (--bpp chooses)\n"
    "      --premultiply  with --alpha: the colours premultiplied by alpha\n"
    "      --header=H  the info header: info (40 bytes), v4 (108) or v5 (124)\n"
    "      --palette=PAL  the colour map is the pixels of the image file PAL,\n"
    "                 index 0 first, or the entries of a GIMP (.gpl), JASC (.pal),\n"
    "                 Adobe (.act) or hex (.hex, .txt) palette, or grey:N (N 2, 4,\n"
    "                 16, 256: a ramp of greys); every colour must be in it\n"
    "      --dither=M  with --palette: each pixel onto the nearest entry, M none;\n"
    "                 the error diffused: floyd-steinberg, atkinson, jarvis,\n"
    "                 stucki, burkes, sierra3, sierra2, sierra-lite; ordered:\n"
    "                 bayer2, bayer4, bayer8, blue-noise; with --bpp=24 the\n"
    "                 mapped colours as 24 bits, no colour map; with --rgb565\n"
    "                 or --rgb555 onto the form's codes\n"
    "      --serpentine  with an error-diffusion --dither: odd rows right to left\n"
    "      --dither-strength=P  the error or the ordered map's amplitude at P %\n"
    "      --distance=D  nearest by rgb (the default), luma (299, 587, 114) or\n"
    "                 oklab (perceptual)\n"
    "      --match=PAL  the colours --palette's entries show on the device: mapped\n"
    "                 by them, written as --palette's\n"
    "      --preview=FILE  also the image as the device shows it (--match's\n"
    "                 colours, or the 16-bit codes widened), numbered as --output\n"
    "      --flatten=#rrggbb  the alpha composited onto this colour first\n"
    "      --background=#rrggbb  this colour takes index 0 of the colour map\n"
    "      --merge-colors  colours the BMP stores alike (above 8 bits a\n"
    "                 sample) are one colour\n"
    "      --dpi=N    resolution, N dots per inch (1 to 100000)\n"
    "      --sizeimage  the image size field filled in an uncompressed file too\n"
    "      --output=OUT  write the BMP to the file OUT instead (\"-\": standard\n"
    "                 output); OUT is replaced only by a complete file and is\n"
    "                 left as it was when the run fails; with %d in it\n"
    "                 (frame%03d.bmp), each image of a stream to its own file\n"
    "      --quiet    no informational messages, only errors\n"
    "  -h, --help     this text\n"
    "      --version  name and version\n"
    "\n"
    "Any prefix that names one option alone will do (--os, --out=x.bmp); these\n"
    "short forms keep their first meaning: -b and --b --bpp, --d --dpi,\n"
    "--p --palette, --rgb --rgb565, --di to --dithe --dither, --m --merge-colors,\n"
    "--s --sizeimage, --pr to --premultipl --premultiply, -h, --h and --he --help.\n"
    "\n"
    "Depth: the smallest of 1, 4 and 8 bits with a colour map that holds\n"
    "the image's colours (2, 16, 256); 24-bit truecolour above 256.\n"
    "\n"
    "Examples: bmpwright photo.ppm > photo.bmp\n"
    "          bmpwright --bpp=24 --output=logo.bmp logo.ppm\n"
    "          bmpwright --alpha --output=icon.bmp icon.pam\n"
    "          bmpwright --palette=game.ppm --output=frame1.bmp frame1.ppm\n"
    "          bmpwright --palette=panel.gpl --dither=fl --output=eink.bmp photo.ppm\n"
    "          bmpwright --palette=grey:2 --dither=fl --output=mono.bmp photo.ppm\n"
    "          ffmpeg -i clip.mp4 -f image2pipe -c:v ppm - | bmpwright "
    "--output=f%04d.bmp\n";

/* The palette file of `option`, which may not be the input itself
 * (--palette=/dev/stdin with the image on standard input). */
void
readOwnPalette(const char *option, const char *spec, const char *input, FixedPalette *fixed) {
    if (pm_sameinput(spec, input))
        pm_error("%s=%s is the input itself: the palette must be a file of its own", option,
                 pm_quoted(spec).c_str());
    readPaletteFile(spec, fixed);
}

} // namespace

int
main(int argc, char *argv[]) {
    pm_setusage(usage);
    ppm_init(&argc, argv);

    CmdlineInfo cmdline;
    parseCommandLine(argc, argv, &cmdline);

    /* A terminal shows bytes, it does not keep them: refused before the
     * input is read, unless --output asked for it by name. */
    if (!cmdline.outputGiven && pm_isterminal(stdout))
        pm_error("standard output is a terminal, which would show the BMP's "
                 "bytes: write the image to a file with > FILE or --output=FILE "
                 "(--output=- writes to the terminal all the same)");

    /* The palette file first, as part of the command line: a bad one is
     * told before any output is made or input read. */
    FixedPalette fixed{};
    if (cmdline.paletteFilespec)
        readOwnPalette("--palette", cmdline.paletteFilespec, cmdline.inputFilespec, &fixed);
    /* --match: the colours the entries show, entry for entry */
    FixedPalette shown{};
    if (cmdline.matchFilespec) {
        readOwnPalette("--match", cmdline.matchFilespec, cmdline.inputFilespec, &shown);
        matchPalette(&fixed, &shown);
    }
    const FixedPalette *fixedP = cmdline.paletteFilespec ? &fixed : NULL;

    if (cmdline.outputNumbered) {
        convertFrames(&cmdline, fixedP);
        exit(0);
    }

    /* A named output is a temporary file until the image is complete;
     * made before the input is opened, so that a directory that cannot
     * take it is told at once. */
    FILE *ofP = pm_openwreplace(cmdline.outputFilespec);
    FILE *ifP = openInput(&cmdline);
    Conversion conv;
    convertImage(&ifP, ofP, &cmdline, fixedP, true, &conv); /* closes ifP */
    /* Standard output is closed when it carries the image; with --output
     * it was never used, and a closed one must not fail the run. */
    pm_close(ofP);
    /* the image first, then what the device shows of it */
    if (cmdline.previewFilespec)
        writePreview(cmdline.previewFilespec, &conv);
    freeConversion(&conv);
    exit(0);
}
