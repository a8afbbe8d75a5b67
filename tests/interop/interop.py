#!/usr/bin/env python3
"""Interop suite: bmpwright's BMP files read back by decoders we did not write.

One table of files: a grid of generated images (widths at the byte and word
boundaries, colour counts around every depth's limit, maxvals of every class,
plain and raw input), the tiny images 1 x 1, 2 x 1 and 1 x 2, and grey and
bitmap inputs, each converted in every output kind (automatic depth, each
accepted --bpp, Windows and OS/2 class) and, in the Windows class, in the
other forms (--rgb565, --alpha, --rle at each depth it has). Every file is
read by every reader present, and every pixel is compared with the input
scaled by sample * 255 // maxval; an --rgb565 file's by the 5- and 6-bit
codes nearest to the samples (the reader's value shifted back must be the
code: every way of widening a code keeps its top bits); an --alpha file's
alpha too, where the reader returns it. Frames converted with a shared
--palette file (its entries shuffled, one repeated, one no frame has;
written as PPM, PGM or PAM) must show the same pixels, and the colour map
the reader gives (Pillow, Qt, SDL2, ImageIO, ffmpeg, WIC, GDI's DIB
section) must begin with the file's entries in its order; files written
with --dpi must give back that resolution where the reader reports one
(Pillow, Qt, ImageMagick, GraphicsMagick, WIC). A 50-frame ffmpeg stream
converted with --output=f%02d.bmp must read back frame by frame in
Pillow and both Magicks.

The readers, each one small adapter that writes FILE.READER.rgb ("W H\\n" and
RGB rows, top first; "W H 4\\n" and RGBA for a file whose alpha is asked
for, its name ending in .a.bmp, when the reader gives it) or
FILE.READER.err for each file it is given, and where the reader gives
them FILE.READER.pal (the colour map, R, G, B an entry) and
FILE.READER.dpi ("X Y" dots per inch):
  pillow, gdk-pixbuf (GTK, through python3-gi), qt (QImage, offscreen),
  opencv                       Python, one process each for all files
  imagemagick, graphicsmagick,
  ffmpeg                       one command per file
  sdl2 (SDL_LoadBMP), stb (stb_image)
                               small C programs built here
  imageio (Java)               one JVM for all files
  chromium                     headless, a page of 200 files at a time: each
                               an image uploaded to a WebGL texture as it is
                               (no colour conversion, alpha straight) and
                               read back
  wic, gdi, gdi-dib            Windows' own readers under wine: WIC converting
                               to 32-bit BGRA, and LoadImageW + GetDIBits
                               without and with LR_CREATEDIBSECTION
A reader that is not installed is a named skip.

A reader's known limit is listed in KNOWN_LIMITS with its version, the cases
it affects and the reason; those cases are reported as skipped, by name, never
as passed, so CI tells a regression from a known limit.

Exit status: 0 all passed, 1 a failure, 77 no reader present (skipped).
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

WIDTHS = [1, 2, 3, 5, 8, 31, 32, 33, 37]
COLOURS = [1, 2, 3, 16, 17, 256, 300]
MAXVALS = [1, 15, 100, 255, 1000, 65535]


def depth_for(colours):
    return 1 if colours <= 2 else 4 if colours <= 16 else 8 if colours <= 256 else 24


# ---- the table of files ----------------------------------------------------

def make_image(width, height, colours, maxval, seed, grey=False):
    """Rows of (r, g, b) samples with `colours` distinct colours (as many as
    fit), in an order that is not symmetric (so flips and swaps show)."""
    levels = maxval + 1
    colours = min(colours, width * height, levels if grey else levels ** 3)
    palette, seen, k = [], set(), seed
    while len(palette) < colours:
        k = (k * 1103515245 + 12345) & 0x7FFFFFFF
        g = k % levels
        c = (g, g, g) if grey else (k % levels, (k // 7) % levels, (k // 131) % levels)
        if c not in seen:
            seen.add(c)
            palette.append(c)
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            i = y * width + x
            idx = i if i < colours else (i * 2654435761 + y) % colours
            row.append(palette[idx])
        pixels.append(row)
    return pixels


PAM_TYPES = {   # kind: tuple type, depth
    "pam-rgb": ("RGB", 3), "pam-rgba": ("RGB_ALPHA", 4),
    "pam-grey": ("GRAYSCALE", 1), "pam-greya": ("GRAYSCALE_ALPHA", 2),
    "pam-bw": ("BLACKANDWHITE", 1), "pam-bwa": ("BLACKANDWHITE_ALPHA", 2),
}


def encode_pam(pixels, maxval, kind):
    """The image as PAM of the kind's tuple type; alpha samples alternate
    between transparent and opaque (they must not show)."""
    h, w = len(pixels), len(pixels[0])
    tupltype, depth = PAM_TYPES[kind]
    out = bytearray(("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                     % (w, h, depth, maxval, tupltype)).encode())
    for y, row in enumerate(pixels):
        for x, p in enumerate(row):
            samples = list(p if tupltype.startswith("RGB") else p[:1])
            if depth in (2, 4):
                samples.append(maxval if (x + y) % 2 else 0)
            for s in samples:
                out += bytes((s >> 8, s & 255)) if maxval > 255 else bytes((s,))
    return bytes(out)


def encode(pixels, maxval, kind, plain):
    """The image as PPM, PGM, PBM or PAM (kind "ppm", "pgm", "pbm", "pam-*")."""
    if kind.startswith("pam"):
        return encode_pam(pixels, maxval, kind)
    h, w = len(pixels), len(pixels[0])
    magic = {"ppm": ("P6", "P3"), "pgm": ("P5", "P2"), "pbm": ("P4", "P1")}[kind][plain]
    head = "%s\n%d %d\n" % (magic, w, h) + ("" if kind == "pbm" else "%d\n" % maxval)
    out = bytearray(head.encode())
    if kind == "pbm":   # 1 is black; the image's white is maxval 1
        for row in pixels:
            bits = [0 if p[0] else 1 for p in row]
            if plain:
                out += (" ".join(map(str, bits)) + "\n").encode()
            else:
                for i in range(0, w, 8):
                    chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
                    out.append(int("".join(map(str, chunk)), 2))
        return bytes(out)
    for row in pixels:
        samples = [s for p in row for s in (p if kind == "ppm" else p[:1])]
        if plain:
            out += (" ".join(map(str, samples)) + "\n").encode()
        else:
            for s in samples:
                out += bytes((s >> 8, s & 255)) if maxval > 255 else bytes((s,))
    return bytes(out)


def cases():
    """Every case: the image, how it is written and how it is converted."""
    images = []
    n = 0
    for width in WIDTHS:
        for colours in COLOURS:
            fitting = [m for m in MAXVALS if (m + 1) ** 3 >= colours]
            maxval = fitting[n % len(fitting)]
            height = max(5, -(-colours // width) + 2)
            images.append(dict(w=width, h=height, colours=colours, maxval=maxval,
                               kind="ppm", plain=n % 2 == 1, seed=n + 1))
            n += 1
    for w, h in ((1, 1), (2, 1), (1, 2)):
        for colours, maxval in ((1, 255), (2, 255), (2, 65535)):
            images.append(dict(w=w, h=h, colours=colours, maxval=maxval, kind="ppm",
                               plain=False, seed=n + 1))
            n += 1
    for w in (1, 7, 8, 9, 33):
        for maxval in (1, 15, 255, 65535):
            images.append(dict(w=w, h=6, colours=20, maxval=maxval, kind="pgm",
                               plain=w % 2 == 0, seed=n + 1))
            n += 1
        images.append(dict(w=w, h=5, colours=2, maxval=1, kind="pbm", plain=w == 9,
                           seed=n + 1))
        n += 1
    # PAM of every tuple type, with and without alpha, 8 and 16 bits
    for kind in sorted(PAM_TYPES):
        for maxval in ((1,) if "bw" in kind else (255, 1000, 65535)):
            for w in (1, 5, 33):
                images.append(dict(w=w, h=4, colours=20 if "rgb" in kind else 12,
                                   maxval=maxval, kind=kind, plain=False, seed=n + 1))
                n += 1
    # all 256 grey levels: the palette is then the identity ramp
    images.append(dict(w=16, h=16, colours=256, maxval=255, kind="pam-grey", plain=False,
                       seed=n + 1, ramp=True))
    frames = []   # (width, the images that share a palette)
    for im in images:
        if im.get("ramp"):
            pixels = [[(16 * y + x,) * 3 for x in range(16)] for y in range(16)]
        else:
            pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"],
                                grey=im["kind"] not in ("ppm", "pam-rgb", "pam-rgba"))
        distinct = len({p for row in pixels for p in row})
        auto = depth_for(distinct)
        for bpp in [None] + [b for b in (1, 4, 8, 24) if b >= auto]:
            for cls in ("windows", "os2"):
                yield dict(im, pixels=pixels, distinct=distinct, bpp=bpp, depth=bpp or auto,
                           cls=cls, form=None)
        # the other forms, of the Windows class
        base = dict(im, pixels=pixels, distinct=distinct, cls="windows")
        yield dict(base, form="rgb565", bpp=None, depth=16)
        yield dict(base, form="rgb555", bpp=None, depth=16)
        yield dict(base, form="alpha", bpp=None, depth=32)
        if im["kind"] in ("pam-rgba", "pam-greya", "pam-bwa"):
            yield dict(base, form="alpha", bpp=None, depth=32, premultiply=True)
        if distinct <= 256:
            rle = 4 if distinct <= 16 else 8
            yield dict(base, form="rle", bpp=None, depth=rle)
            if rle == 4:
                yield dict(base, form="rle", bpp=8, depth=8)
        if im["kind"] == "ppm" and im["colours"] <= 17 and im["h"] > 2:
            frames.append(dict(base))
        if im["kind"] == "pgm" and im["maxval"] == 65535:
            frames.append(dict(base))
    yield from palette_cases(frames)
    yield from dpi_cases(images)
    yield from sizeimage_cases(images)
    yield from header_cases(images)
    yield from dither_cases(images)


PANEL7 = [(0, 0, 0), (255, 255, 255), (0, 255, 0), (0, 0, 255), (255, 0, 0), (255, 255, 0),
          (255, 128, 0)]


def dither_cases(images):
    """Images of many colours onto a palette of fewer (a 7-colour e-paper
    panel, given as a GIMP palette, and 4 greys), by each --dither method:
    the readers must give the mapped pixels (dithered() below)."""
    picked = [im for im in images if im["kind"] in ("ppm", "pam-rgb") and im["colours"] >= 20
              and im["w"] > 1][:4]
    greys = [(v, v, v) for v in (0, 85, 170, 255)]
    for n, im in enumerate(picked):
        pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"])
        for method in ("none", "floyd-steinberg", "atkinson"):
            entries = PANEL7 if n % 2 == 0 else greys
            pal = dict(entries=entries, kind="gpl", tag="dither%d" % len(entries))
            yield dict(im, pixels=pixels, distinct=len(entries), cls="windows", form=None,
                       bpp=None, depth=depth_for(len(entries)), palette=pal, dither=method)


def dithered(c):
    """The pixels of a --dither case as the rules map them: samples scaled
    to 8 bits, the nearest entry (ties to the lowest index), the error in
    sixteenths (Floyd-Steinberg) or eighths (Atkinson)."""
    m, w, h = c["maxval"], c["w"], c["h"]
    pal = c["palette"]["entries"]
    method = c["dither"]
    unit = 8 if method == "atkinson" else 16
    shares = {"none": [], "floyd-steinberg": [(1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)],
              "atkinson": [(1, 0, 1), (2, 0, 1), (-1, 1, 1), (0, 1, 1), (1, 1, 1), (0, 2, 1)]}
    err = [[[0, 0, 0] for _ in range(w)] for _ in range(h)]
    out = []
    for y in range(h):
        for x in range(w):
            s = [v * 255 // m for v in c["pixels"][y][x]]
            if method != "none":
                s = [min(255, max(0, v + (e + unit // 2) // unit)) for v, e in zip(s, err[y][x])]
            best = min(range(len(pal)), key=lambda i: (sum((a - b) ** 2 for a, b in zip(pal[i], s)), i))
            for dx, dy, wt in shares[method]:
                if 0 <= x + dx < w and y + dy < h:
                    for k in range(3):
                        err[y + dy][x + dx][k] += wt * (s[k] - pal[best][k])
            out.extend(pal[best])
    return out


def scaled_colours(c):
    """The image's colours as the BMP stores them, in reading order."""
    m, seen, out = c["maxval"], set(), []
    for row in c["pixels"]:
        for p in row:
            q = tuple(s * 255 // m for s in p)
            if q not in seen:
                seen.add(q)
                out.append(q)
    return out


def palette_cases(frames):
    """Frames that share one palette file: the colour images of each width,
    the 16-bit grey ones together; and each small colour image with a
    palette of its own (1 and 4 bits). A shared palette is the frames'
    colours shuffled, then one no frame has and a repeat of entry 0."""
    groups = {}
    for f in frames:
        groups.setdefault((f["kind"], f["w"] if f["kind"] == "ppm" else 0), []).append(f)
    n = 0
    for (kind, _), group in sorted(groups.items()):
        colours = []
        for f in group:
            colours += [q for q in scaled_colours(f) if q not in colours]
        random.Random(len(colours) * 31 + n).shuffle(colours)
        extra = next(q for q in ((8, 8, 8), (9, 9, 9), (10, 10, 10)) if q not in colours)
        shared = colours + [extra, colours[0]]
        for f in group:
            own = scaled_colours(f)[::-1]
            for entries, tag in ((shared, "shared%d" % n), (own, "own")):
                if tag == "own" and (kind != "ppm" or len(own) > 16):
                    continue
                pal = dict(entries=entries, tag=tag, kind="pgm" if kind == "pgm" else
                           ("ppm", "ppm-plain", "pam")[n % 3])
                depth = depth_for(len(entries))
                base = dict(f, palette=pal, distinct=len(entries))
                for cls in ("windows", "os2"):
                    yield dict(base, cls=cls, bpp=None, depth=depth, form=None)
                yield dict(base, cls="windows", bpp=8, depth=8, form=None)
                yield dict(base, cls="windows", bpp=None, form="rle",
                           depth=4 if len(entries) <= 16 else 8)
        n += 1


def dpi_cases(images):
    """A few images at each resolution, in each Windows-class form."""
    picked = [im for im in images if im["kind"] == "ppm" and im["colours"] in (3, 256)][:4]
    for i, im in enumerate(picked):
        pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"])
        distinct = len({p for row in pixels for p in row})
        base = dict(im, pixels=pixels, distinct=distinct, cls="windows", bpp=None,
                    dpi=(72, 96, 300, 1)[i % 4])
        yield dict(base, form=None, depth=depth_for(distinct))
        yield dict(base, form=None, bpp=24, depth=24)
        yield dict(base, form="rgb565", depth=16)
        yield dict(base, form="rgb555", depth=16)
        yield dict(base, form="alpha", depth=32)
        if distinct <= 256:
            yield dict(base, form="rle", depth=4 if distinct <= 16 else 8)


def sizeimage_cases(images):
    """A few images at every depth they allow with --sizeimage: the image
    size field filled in the uncompressed files."""
    picked = [im for im in images if im["kind"] == "ppm" and im["colours"] in (2, 16, 256)][:3]
    for im in picked:
        pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"])
        distinct = len({p for row in pixels for p in row})
        base = dict(im, pixels=pixels, distinct=distinct, cls="windows", form=None,
                    sizeimage=True)
        for bpp in (1, 4, 8, 24):
            if bpp >= depth_for(distinct):
                yield dict(base, bpp=bpp, depth=bpp)


def header_cases(images):
    """A few images in every Windows-class form with each info header
    --header asks for (the alpha form's 40-byte one: BI_RGB, the alpha in
    the fourth byte, opaque images only, so that a reader that ignores the
    byte and one that takes it agree)."""
    picked = [im for im in images if im["kind"] == "ppm" and im["colours"] in (16, 256)][:2]
    for im in picked:
        pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"])
        distinct = len({p for row in pixels for p in row})
        base = dict(im, pixels=pixels, distinct=distinct, cls="windows", bpp=None)
        for header in ("info", "v4", "v5"):
            b = dict(base, header=header)
            yield dict(b, form=None, depth=depth_for(distinct))
            yield dict(b, form=None, bpp=24, depth=24)
            yield dict(b, form="rgb565", depth=16)
            yield dict(b, form="rgb555", depth=16)
            yield dict(b, form="alpha", depth=32)
            if distinct <= 256:
                yield dict(b, form="rle", depth=4 if distinct <= 16 else 8)


def palette_suffix(pal):
    """The ending the palette file's name needs: a GIMP palette is told by
    its name, an image by its bytes."""
    return ".gpl" if pal["kind"] == "gpl" else ".ppm"


def encode_palette(pal):
    """The palette file: its entries as one row, in the palette's form."""
    if pal["kind"] == "gpl":
        return ("GIMP Palette\nName: %s\n" % pal["tag"] + "".join(
            "%d %d %d entry%d\n" % (q + (i,)) for i, q in enumerate(pal["entries"]))).encode()
    row = [list(pal["entries"])]
    if pal["kind"] == "pgm":
        return encode([[(q[0],) * 3 for q in row[0]]], 255, "pgm", False)
    if pal["kind"] == "pam":
        return encode(row, 255, "pam-rgb", False)
    return encode(row, 255, "ppm", pal["kind"] == "ppm-plain")


def name_of(c):
    return "%s%s-%dx%d-c%d-m%d-%s-%s%s%s%s" % (
        c["kind"], "plain" if c["plain"] else "raw", c["w"], c["h"], c["colours"],
        c["maxval"], "auto" if c["bpp"] is None else "bpp%d" % c["bpp"], c["cls"],
        "-" + c["form"] if c.get("form") else "",
        "-palette-%s-%s" % (c["palette"]["tag"], c["palette"]["kind"]) if c.get("palette")
        else "", "-dpi%d" % c["dpi"] if c.get("dpi") else "") + (
        "-sizeimage" if c.get("sizeimage") else "") + (
        "-premultiply" if c.get("premultiply") else "") + (
        "-header-" + c["header"] if c.get("header") else "") + (
        "-dither-" + c["dither"] if c.get("dither") else "")


def alpha_of(c):
    """The alpha samples the input has, top row first (255s without)."""
    m = c["maxval"]
    if c["kind"] in ("pam-rgba", "pam-greya", "pam-bwa"):   # encode_pam's pattern
        return [(m if (x + y) % 2 else 0) * 255 // m
                for y in range(c["h"]) for x in range(c["w"])]
    return [255] * (c["w"] * c["h"])


def expected(c, channels=3):
    """The pixels a reader must give, as R, G, B (and A) bytes; for RGB565
    the 5-6-5 codes nearest to the samples, which match() compares."""
    m = c["maxval"]
    if c.get("form") in ("rgb565", "rgb555"):
        tops = (31, 63, 31) if c["form"] == "rgb565" else (31, 31, 31)
        return bytes((2 * s * top + m) // (2 * m)
                     for row in c["pixels"] for p in row for s, top in zip(p, tops))
    rgb = dithered(c) if c.get("dither") else [s * 255 // m for row in c["pixels"] for p in row for s in p]
    a = alpha_of(c) if c.get("form") == "alpha" else [255] * (c["w"] * c["h"])
    if c.get("premultiply"):
        # each colour byte times the alpha byte, as --premultiply writes it
        rgb = [(v * a[i // 3] + 127) // 255 for i, v in enumerate(rgb)]
    if channels == 3:
        return bytes(rgb)
    return bytes(v for i in range(len(a)) for v in rgb[3 * i:3 * i + 3] + [a[i]])


def mismatch(c, have, channels):
    """The first pixel that differs, as "pixel (x, y): have ..., want ...",
    or None."""
    want = expected(c, channels)
    if c.get("form") in ("rgb565", "rgb555"):
        # every widening of a code keeps its top bits: 5 (6 for 5-6-5 green)
        six = c["form"] == "rgb565"
        back = bytes(v >> (2 if six and i % channels == 1 else 3)
                     for i, v in enumerate(have) if i % channels < 3)
        have, want, channels = back, want, 3
    if have == want:
        return None
    if len(have) != len(want):
        return "%d bytes of pixels, want %d" % (len(have), len(want))
    i = next(k for k in range(len(want)) if have[k] != want[k])
    px = i // channels
    return "pixel (%d, %d): have %s, want %s" % (
        px % c["w"], px // c["w"], tuple(have[px * channels:px * channels + channels]),
        tuple(want[px * channels:px * channels + channels]))


# ---- known reader limits ---------------------------------------------------
# (reader, version it was seen in, predicate on the case and the file, reason,
# and, for a limit of the colour map it gives alone, "palette": the pixels are
# still checked)

KNOWN_LIMITS = [
    ("graphicsmagick", "GraphicsMagick 1.3.40",
     lambda c, bmp: c["cls"] == "windows" and c["depth"] == 24 and len(bmp) < 66,
     "refuses a 24-bit Windows-class file shorter than 66 bytes"),
    # the last four entries are lost: wrong whenever the image uses one of
    # them, at 1 and 8 bits, and at 4 bits where all 16 are the image's
    # (seen on a 16-entry palette file in its own order)
    ("stb", "stb_image 2.27",
     lambda c, bmp: c["cls"] == "os2" and (
         c["depth"] == 1 or (c["depth"] == 4 and c["distinct"] > 12) or
         (c["depth"] == 8 and c["distinct"] > 252)),
     "computes an OS/2-class file's palette four entries short (1-bit files, and 4- and "
     "8-bit files that use the last four entries; a one-colour 1-bit file then shows "
     "whatever its memory held)"),
    # seen on the 16 x 16 image of all 256 grey levels: 1 reads as 13
    ("imageio", "Java 17 ImageIO",
     lambda c, bmp: c.get("ramp") and c["depth"] == 8,
     "takes an 8-bit file whose palette is the identity grey ramp for a linear grey "
     "image and converts it to sRGB"),
    ("gdi-dib", "wine 8.0",
     lambda c, bmp: c["cls"] == "os2" and c["depth"] <= 8 and c["distinct"] >= 2,
     "LR_CREATEDIBSECTION reads OS/2-class colour maps wrong beyond entry 0"),
    # seen as every channel one code low: 6 reads back as 47, not 48 to 55
    ("graphicsmagick", "GraphicsMagick 1.3.40",
     lambda c, bmp: c.get("form") == "rgb565",
     "widens a 5- or 6-bit code c to c * 255 / 32 (c * 255 / 64), just under c * 8: "
     "each value reads as the code below it"),
    ("graphicsmagick", "GraphicsMagick 1.3.40",
     lambda c, bmp: c.get("form") == "rgb555",
     "widens a 5-bit code c to c * 255 / 32, just under c * 8, as in 5-6-5 files: "
     "each value reads as the code below it"),
    ("gdi-dib", "wine 8.0",
     lambda c, bmp: c.get("form") == "rgb565",
     "LR_CREATEDIBSECTION turns 6-bit green into the code beside it"),
    ("opencv", "OpenCV 4.6.0",
     lambda c, bmp: c.get("form") in ("rgb565", "rgb555") and c.get("header") in ("v4", "v5"),
     "refuses a 16-bit file whose masks are in a V4 or V5 header (\"imread could not read "
     "it\")"),
    ("stb", "stb_image 2.27",
     lambda c, bmp: c.get("form") == "rle",
     "reads no run-length encoded BMP (\"BMP RLE\")"),
    # seen: entries (84, 11, 88), (16, 111, 148) come back swapped, the
    # pixels' indices with them
    ("qt", "Qt 5.15",
     lambda c, bmp: c["depth"] == 1,
     "gives a 1-bit file's colour map with the lighter entry first (its Format_Mono), "
     "the indices swapped to match", "palette"),
]


# ---- readers ---------------------------------------------------------------

# the Python readers' adapter, a batch of files a run
PYTHON_READ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "readers",
                           "python_read.py")


class Reader:
    """A reader: its name, version, and how it reads a batch of files."""

    def __init__(self, name, version, batch=None, each=None):
        self.name, self.version, self.batch, self.each = name, version, batch, each


def first_line(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return (r.stdout or r.stderr).strip().splitlines()[0] if r.returncode == 0 else None


def per_file(name, cmd_of):
    """A reader that is one command per file, RGB (RGBA for a file whose
    alpha is asked for) on its standard output."""
    def each(path, w, h):
        k = 4 if path.endswith(".a.bmp") else 3
        r = subprocess.run(cmd_of(path, k == 4), capture_output=True)
        if r.returncode != 0 or len(r.stdout) != w * h * k:
            why = r.stderr.decode(errors="replace").strip() or \
                "%d bytes of pixels, want %d" % (len(r.stdout), w * h * k)
            with open(path + "." + name + ".err", "w") as f:
                f.write(why)
            return
        with open(path + "." + name + ".rgb", "wb") as f:
            f.write((b"%d %d 4\n" if k == 4 else b"%d %d\n") % (w, h) + r.stdout)
    return each


def find_readers(work, python):
    """The readers present, and a named reason for each one absent."""
    readers, absent = [], []

    for name in ("pillow", "gdk-pixbuf", "qt", "opencv"):
        r = subprocess.run([python, PYTHON_READ, "--version", name], capture_output=True,
                           text=True)
        if r.returncode == 0 and r.stdout.strip():
            readers.append(Reader(name, r.stdout.strip(),
                                  batch=lambda files, n=name: [python, PYTHON_READ, n]
                                  + files))
        else:
            absent.append((name, "its Python module is not installed"))

    magick = next((c for c in ("convert-im6.q16", "magick", "convert") if shutil.which(c)
                   and "ImageMagick" in (first_line([c, "-version"]) or "")), None)
    if magick:
        readers.append(Reader("imagemagick", first_line([magick, "-version"]).replace(
            "Version: ", ""), each=per_file(
                "imagemagick",
            lambda p, a: [magick, "bmp:" + p, "-depth", "8", "rgba:-" if a else "rgb:-"])))
    else:
        absent.append(("imagemagick", "not installed"))
    if shutil.which("gm"):
        readers.append(Reader("graphicsmagick", first_line(["gm", "version"]), each=per_file(
            "graphicsmagick",
            lambda p, a: ["gm", "convert", "bmp:" + p, "-depth", "8", "rgba:-" if a else "rgb:-"])))
    else:
        absent.append(("graphicsmagick", "not installed"))
    if shutil.which("ffmpeg"):
        readers.append(Reader("ffmpeg", " ".join(first_line(["ffmpeg", "-version"]).split()[:3]),
                              each=per_file("ffmpeg", lambda p, a: [
                                  "ffmpeg", "-v", "error", "-f", "bmp_pipe", "-i", p,
                                  "-f", "rawvideo", "-pix_fmt", "rgba" if a else "rgb24", "-"])))
    else:
        absent.append(("ffmpeg", "not installed"))

    cc = shutil.which("cc") or shutil.which("gcc")
    readers_dir = os.path.join(HERE, "readers")
    stb_h = "/usr/include/stb/stb_image.h"
    if cc and os.path.exists(stb_h):
        exe = os.path.join(work, "stb_read")
        r = subprocess.run([cc, "-O1", "-w", "-o", exe, os.path.join(readers_dir, "stb_read.c"),
                            "-lm"], capture_output=True, text=True)
        if r.returncode == 0:
            version = "stb_image"
            for line in open(stb_h, errors="replace"):
                if line.startswith("/* stb_image - v"):
                    version = "stb_image " + line.split(" - v")[1].split()[0]
                    break
            readers.append(Reader("stb", version, batch=lambda files, e=exe: [e] + files))
        else:
            absent.append(("stb", "does not build: " + r.stderr.strip()[:200]))
    else:
        absent.append(("stb", "libstb-dev is not installed"))
    sdl_flags = subprocess.run(["sdl2-config", "--cflags", "--libs"], capture_output=True,
                               text=True) if shutil.which("sdl2-config") else None
    if cc and sdl_flags and sdl_flags.returncode == 0:
        exe = os.path.join(work, "sdl_read")
        r = subprocess.run([cc, "-O1", "-w", "-o", exe, os.path.join(readers_dir, "sdl_read.c")]
                           + sdl_flags.stdout.split(), capture_output=True, text=True)
        if r.returncode == 0:
            readers.append(Reader("sdl2", "SDL " + first_line(["sdl2-config", "--version"]),
                                  batch=lambda files, e=exe: [e] + files))
        else:
            absent.append(("sdl2", "does not build: " + r.stderr.strip()[:200]))
    else:
        absent.append(("sdl2", "libsdl2-dev is not installed"))

    java = shutil.which("java")
    if java and subprocess.run([java, "-version"], capture_output=True).returncode == 0:
        version = subprocess.run([java, "-version"], capture_output=True, text=True).stderr
        readers.append(Reader("imageio", "Java ImageIO, " + version.splitlines()[0],
                              batch=lambda files: [java, os.path.join(readers_dir,
                                                                      "ImageIORead.java")]
                              + files))
    else:
        absent.append(("imageio", "no Java runtime"))

    chromium = shutil.which("chromium")
    version = first_line([chromium, "--version"]) if chromium else None
    if version:
        readers.append(Reader("chromium", " ".join(version.split()[:2]),
                              batch=lambda files: [python, os.path.join(readers_dir,
                                                                        "chromium_read.py"),
                                                   chromium] + files))
    else:
        absent.append(("chromium", "not installed"))

    wine = shutil.which("wine64") or shutil.which("wine") or (
        "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else None)
    mingw = shutil.which("x86_64-w64-mingw32-gcc") or shutil.which("x86_64-w64-mingw32-gcc-posix")
    if wine and mingw:
        exe = os.path.join(work, "win_read.exe")
        r = subprocess.run([mingw, "-O1", "-w", "-static", "-o", exe,
                            os.path.join(readers_dir, "win_read.c"), "-lole32",
                            "-lwindowscodecs", "-lgdi32", "-luuid"], capture_output=True,
                           text=True)
        if r.returncode == 0:
            run = os.path.join(SOURCE, "cmake", "wine-run.sh")
            version = first_line([wine, "--version"]) or "wine"
            for mode in ("wic", "gdi", "gdi-dib"):
                readers.append(Reader(mode, version + " " + mode,
                                      batch=lambda files, m=mode: [run, exe, m] + files))
        else:
            absent.append(("wic, gdi, gdi-dib", "win_read.exe does not build"))
    else:
        absent.append(("wic, gdi, gdi-dib", "wine or mingw-w64 is not installed"))
    return readers, absent


# ---- running ---------------------------------------------------------------

def options_of(c, palette_file):
    """The case's options on the command line, its palette file named
    `palette_file` (the caller writes it)."""
    args = ["--" + c["cls"]]
    if c["bpp"] is not None:
        args.append("--bpp=%d" % c["bpp"])
    if c.get("form"):
        args.append("--" + c["form"])
    if c.get("palette"):
        args.append("--palette=" + palette_file)
    if c.get("dpi"):
        args.append("--dpi=%d" % c["dpi"])
    if c.get("sizeimage"):
        args.append("--sizeimage")
    if c.get("premultiply"):
        args.append("--premultiply")
    if c.get("header"):
        args.append("--header=" + c["header"])
    if c.get("dither"):
        args.append("--dither=" + c["dither"])
    return args


def convert(tool, c, path):
    pal = path[:-len(".bmp")] + ".palette" + (palette_suffix(c["palette"]) if c.get("palette")
                                              else "")
    if c.get("palette"):
        with open(pal, "wb") as f:
            f.write(encode_palette(c["palette"]))
    args = [tool, "--quiet", "--output=" + path] + options_of(c, pal)
    r = subprocess.run(args, input=encode(c["pixels"], c["maxval"], c["kind"], c["plain"]),
                       capture_output=True)
    return r.stderr.decode(errors="replace").strip() if r.returncode else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", default="", help="comma-separated readers")
    ap.add_argument("--table", action="store_true",
                    help="print what reads what as a Markdown table")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    work = tempfile.mkdtemp(prefix="bmpwright-interop-")
    try:
        return run(args, tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare_rle_sizes(files, work, jobs):
    """Our RLE8 files against the RLE8 files ImageMagick and GraphicsMagick
    write of the same inputs (where they write RLE8 of the same pixels):
    ours must be no larger.  Returns the number of files that are."""
    magick = next((c for c in ("convert-im6.q16", "magick", "convert") if shutil.which(c)), None)
    peers = [(n, cmd) for n, cmd in (
        ("imagemagick", [magick] if magick else None),
        ("graphicsmagick", ["gm", "convert"] if shutil.which("gm") else None)) if cmd]
    cases8 = [(c, p) for c, p in files if c.get("form") == "rle" and c["depth"] == 8]
    if not peers or not cases8:
        return 0

    def theirs(job):
        (c, path), (name, cmd) = job
        src = path + "." + name + ".ppm"
        with open(src, "wb") as f:
            f.write(encode(c["pixels"], c["maxval"], "ppm", False))
        r = subprocess.run(cmd + [src, "-type", "Palette", "-compress", "RLE", "bmp3:-"],
                           capture_output=True)
        bmp = r.stdout
        rle8 = r.returncode == 0 and len(bmp) > 34 and bmp[30] == 1 and bmp[28] == 8
        if rle8:
            # the same image, or no comparison: -type Palette may reduce the colours
            back = subprocess.run(cmd + ["bmp:-", "-depth", "8", "rgb:-"], input=bmp,
                                  capture_output=True).stdout
            rle8 = back == expected(c)
        return name, c, path, len(bmp) if rle8 else None

    jobs_list = [(f, p) for f in cases8 for p in peers]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(theirs, jobs_list))
    larger, ratios = 0, {}
    for name, c, path, size in results:
        if size is None:
            continue
        ours = os.path.getsize(path)
        ratios.setdefault(name, []).append(ours / size)
        if ours > size:
            larger += 1
            print("FAIL rle-size %s: ours %d bytes, %s's %d" % (name_of(c), ours, name, size))
    for name, r in sorted(ratios.items()):
        print("interop: RLE8 sizes against %s's: %d files, ours/theirs at most %.3f, "
              "median %.3f" % (name, len(r), max(r), sorted(r)[len(r) // 2]))
    return larger


def read_extras(files, readers, jobs):
    """What the per-file readers give only by another command: the
    resolution by ImageMagick and GraphicsMagick (of the --dpi files), the
    colour map by ffmpeg (of the --palette files, as a pal8 frame's 1024
    bytes of B, G, R, A after its pixels)."""
    names = {r.name for r in readers}
    magick = next((c for c in ("convert-im6.q16", "magick", "convert") if shutil.which(c)), None)
    jobs_list = []
    for c, path in files:
        if c.get("dpi"):
            if "imagemagick" in names:
                jobs_list.append(("imagemagick", path, [magick, "bmp:" + path, "-format",
                                                        "%x %y %U", "info:"]))
            if "graphicsmagick" in names:
                jobs_list.append(("graphicsmagick", path, ["gm", "identify", "-format",
                                                           "%x %y %U", path]))
        if c.get("palette") and "ffmpeg" in names:
            jobs_list.append(("ffmpeg", path, ["ffmpeg", "-v", "error", "-f", "bmp_pipe", "-i",
                                               path, "-f", "rawvideo", "-pix_fmt", "pal8", "-"]))

    def one(job):
        name, path, cmd = job
        r = subprocess.run(cmd, capture_output=True)
        if r.returncode != 0:
            return
        if name == "ffmpeg":
            if len(r.stdout) > 1024:
                bgra = r.stdout[-1024:]
                with open(path + ".ffmpeg.pal", "wb") as f:
                    f.write(bytes(bgra[i + k] for i in range(0, 1024, 4) for k in (2, 1, 0)))
            return
        x, y, units = (r.stdout.decode().split() + ["", "", ""])[:3]
        per_inch = 2.54 if units == "PixelsPerCentimeter" else 1.0
        with open(path + "." + name + ".dpi", "w") as f:
            f.write("%r %r" % (float(x) * per_inch, float(y) * per_inch))

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, jobs_list))


def check_extras(c, path, reader, limit, pal_limit, seen):
    """The colour map and the resolution the reader gives back, where it
    gives them: None when they are right (or not given), else what is
    wrong. `seen` counts what was checked, by reader and kind; a colour map
    under a known limit is a named skip."""
    pal_file, dpi_file = path + "." + reader + ".pal", path + "." + reader + ".dpi"
    if c.get("palette") and os.path.exists(pal_file) and pal_limit and not limit:
        print("SKIP %s %s: its colour map: known limit of %s: %s" % (
            reader, name_of(c), pal_limit[1], pal_limit[3]))
        seen[(reader, "palette-skip")] = seen.get((reader, "palette-skip"), 0) + 1
    elif c.get("palette") and os.path.exists(pal_file) and not limit:
        want = bytes(v for q in c["palette"]["entries"] for v in q)
        have = open(pal_file, "rb").read()[:len(want)]
        seen[(reader, "palette")] = seen.get((reader, "palette"), 0) + 1
        if have != want:
            i = next((k for k in range(len(have)) if have[k] != want[k]), len(have)) // 3
            return "colour map entry %d: have %s, want %s (the palette file's order)" % (
                i, tuple(have[3 * i:3 * i + 3]), tuple(want[3 * i:3 * i + 3]))
    if c.get("dpi") and os.path.exists(dpi_file):
        seen[(reader, "dpi")] = seen.get((reader, "dpi"), 0) + 1
        have = [float(v) for v in open(dpi_file).read().split()]
        if len(have) != 2 or any(abs(v - c["dpi"]) > 0.5 for v in have):
            return "resolution %s dpi, want %d" % (have, c["dpi"])
    return None


def split_ppm_stream(data):
    """The frames of a stream of raw PPM images (ffmpeg's image2pipe): each
    (width, height, RGB bytes)."""
    frames, at = [], 0
    while at < len(data):
        fields, k = [], at + 2
        while len(fields) < 3:   # width, height, maxval; ffmpeg writes no comment
            while data[k:k + 1].isspace():
                k += 1
            start = k
            while data[k:k + 1].isdigit():
                k += 1
            fields.append(int(data[start:k]))
        w, h, _ = fields
        k += 1   # the one whitespace byte before the raster
        frames.append((w, h, data[k:k + 3 * w * h]))
        at = k + 3 * w * h
    return frames


def check_stream(tool, work, readers):
    """A 50-frame ffmpeg stream (25 frames of testsrc2 at 160 x 120, 25 of
    SMPTE bars at 64 x 48, one pipe) converted with --output=PATTERN:
    every file read back pixel-exact by Pillow and both Magicks. Returns
    (passed, failed), or None without ffmpeg."""
    if not shutil.which("ffmpeg"):
        print("SKIP stream: ffmpeg is not installed")
        return None
    data = b""
    for src, size in (("testsrc2", "160x120"), ("smptebars", "64x48")):
        data += subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "%s=size=%s:rate=25" % (src, size), "-frames:v", "25",
                                "-f", "image2pipe", "-c:v", "ppm", "-"],
                               capture_output=True, check=True).stdout
    frames = split_ppm_stream(data)
    folder = os.path.join(work, "stream")
    os.mkdir(folder)
    r = subprocess.run([tool, "--quiet", "--output=" + os.path.join(folder, "f%02d.bmp")],
                       input=data, capture_output=True)
    passed = failed = 0
    if r.returncode != 0 or len(frames) != 50:
        print("FAIL stream: %d frames, exit status %d: %s" % (
            len(frames), r.returncode, r.stderr.decode(errors="replace").strip()))
        return 0, 1
    names = ["f%02d.bmp" % (i + 1) for i in range(len(frames))]
    chosen = [x for x in readers if x.name in ("pillow", "imagemagick", "graphicsmagick")]
    for x in chosen:
        if x.batch:
            subprocess.run(x.batch(names), cwd=folder, capture_output=True)
        else:
            for n, (w, h, _) in zip(names, frames):
                x.each(os.path.join(folder, n), w, h)
    depths = set()
    for n, (w, h, rgb) in zip(names, frames):
        depths.add(open(os.path.join(folder, n), "rb").read()[28])
        for x in chosen:
            got = os.path.join(folder, n + "." + x.name + ".rgb")
            have = open(got, "rb").read().partition(b"\n")[2] if os.path.exists(got) else None
            if have == rgb:
                passed += 1
            else:
                failed += 1
                print("FAIL stream %s %s: %s" % (x.name, n, "cannot read" if have is None else
                                                 "other pixels"))
    print("interop: a 50-frame ffmpeg stream, one file a frame (%s bits), read by %s: "
          "%d passed, %d failed" % (", ".join(map(str, sorted(depths))),
                                    ", ".join(x.name for x in chosen), passed, failed))
    return passed, failed


def run(args, tool, work):
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    readers, absent = find_readers(work, python)
    if args.only:
        keep = set(args.only.split(","))
        readers = [r for r in readers if r.name in keep]
    tally = {"pass": 0, "fail": 0, "skip": 0}
    for name, why in absent:
        print("SKIP %s: %s" % (name, why))
        tally["skip"] += 1
    if not readers:
        print("interop: no BMP reader present: skipped")
        print("0 passed, 0 failed, %d skipped" % tally["skip"])
        return 77
    for r in readers:
        print("interop: reader %-14s %s" % (r.name, r.version))

    all_cases = list(cases())
    files = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        paths = [os.path.join(work, "%04d%s.bmp" % (i, ".a" if c.get("form") == "alpha" else ""))
                 for i, c in enumerate(all_cases)]
        for c, path, err in zip(all_cases, paths, pool.map(convert, [tool] * len(paths),
                                                            all_cases, paths)):
            if err:
                print("FAIL bmpwright %s: %s" % (name_of(c), err))
                tally["fail"] += 1
            else:
                files.append((c, path))
    names = [os.path.basename(p) for _, p in files]
    tally["fail"] += compare_rle_sizes(files, work, args.jobs)

    # The batch readers all at once, each over every file (the argument
    # list in pieces); the per-file ones on the thread pool meanwhile.
    procs = []
    for r in (r for r in readers if r.batch):
        for i in range(0, len(names), 200):
            procs.append((r, subprocess.Popen(r.batch(names[i:i + 200]), cwd=work,
                                              stdout=subprocess.DEVNULL,
                                              stderr=subprocess.PIPE)))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda job: job[0].each(job[1][1], job[1][0]["w"], job[1][0]["h"]),
                      [(r, f) for r in readers if r.each for f in files]))
    for r, p in procs:
        _, err = p.communicate()
        if p.returncode != 0:
            print("note: reader %s exited with status %d: %s" % (
                r.name, p.returncode, err.decode(errors="replace").strip()[:300]))
    read_extras(files, readers, args.jobs)

    # Every file, every reader: pass, a named known limit, or a failure.
    grid = {}
    seen = {}            # (reader, "palette" or "dpi"): the files whose extras it gave
    alpha_lost = set()   # readers that give the colours of an alpha file, not its alpha
    for c, path in files:
        bmp = open(path, "rb").read()
        key = (c["cls"], c["depth"], c.get("form"))
        for r in readers:
            limit = next((k for k in KNOWN_LIMITS if k[0] == r.name and len(k) == 4
                          and k[2](c, bmp)), None)
            pal_limit = next((k for k in KNOWN_LIMITS if k[0] == r.name and len(k) == 5
                              and k[2](c, bmp)), None)
            rgb, err = path + "." + r.name + ".rgb", path + "." + r.name + ".err"
            detail = None
            if os.path.exists(rgb):
                data = open(rgb, "rb").read()
                head, _, have = data.partition(b"\n")
                fields = head.split()
                channels = 4 if len(fields) == 3 and fields[2] == b"4" else 3
                if fields[:2] != [b"%d" % c["w"], b"%d" % c["h"]]:
                    detail = "size %s, want %dx%d" % (head.decode(), c["w"], c["h"])
                else:
                    detail = mismatch(c, have, channels)
                if detail is None and c.get("form") == "alpha" and channels == 3:
                    alpha_lost.add(r.name)
            elif os.path.exists(err):
                detail = "cannot read: " + open(err, errors="replace").read().strip()[:200]
            else:
                detail = "no result (the reader stopped)"
            if detail is None:
                detail = check_extras(c, path, r.name, limit, pal_limit, seen)
            cell = grid.setdefault((r.name, key), {"pass": 0, "fail": 0, "skip": 0})
            if detail is None:
                status = "pass"
                if limit:
                    print("NOTE %s %s: passes despite the known limit (%s)" % (
                        r.name, name_of(c), limit[3]))
            elif limit:
                status = "skip"
                print("SKIP %s %s: known limit of %s: %s" % (r.name, name_of(c), limit[1],
                                                             limit[3]))
            else:
                status = "fail"
                print("FAIL %s %s: %s" % (r.name, name_of(c), detail))
            tally[status] += 1
            cell[status] += 1

    for name in sorted(alpha_lost):
        print("NOTE %s gives the colours of a 32-bit file with alpha, not its alpha" % name)
    streamed = check_stream(tool, work, readers)
    if streamed:
        tally["pass"] += streamed[0]
        tally["fail"] += streamed[1]
    for kind, what in (("palette", "--palette files whose colour map"),
                       ("dpi", "--dpi files whose resolution")):
        total = sum(1 for c, _ in files if c.get(kind))
        told = ["%s %d%s" % (r.name, seen[(r.name, kind)], " (%d a known limit)" % seen[
            (r.name, kind + "-skip")] if seen.get((r.name, kind + "-skip")) else "")
            for r in readers if seen.get((r.name, kind))]
        print("interop: %d %s the readers give: %s" % (total, what, ", ".join(told) or "none"))
    print_forms(files, grid)
    if args.table:
        print_table(readers, grid)
    print("interop: %d BMP files, each read by %d readers" % (len(files), len(readers)))
    print("%d passed, %d failed, %d skipped" % (tally["pass"], tally["fail"], tally["skip"]))
    return 1 if tally["fail"] else 0


def print_forms(files, grid):
    """The files and the readings of each form, summed over the readers."""
    counts = {}
    for c, _ in files:
        key = (c["cls"], c["depth"], c.get("form"))
        counts[key] = counts.get(key, 0) + 1
    for key in sorted(counts, key=lambda k: (k[2] or "", k[0], k[1])):
        t = {"pass": 0, "fail": 0, "skip": 0}
        for (_, k), cell in grid.items():
            if k == key:
                for status in t:
                    t[status] += cell[status]
        cls, depth, form = key
        print("interop: form %-17s %4d files: %5d passed, %d failed, %d skipped" % (
            "%s-%d%s" % (cls, depth, "-" + form if form else ""), counts[key], t["pass"],
            t["fail"], t["skip"]))


def print_table(readers, grid):
    kinds = [("windows", d, None) for d in (1, 4, 8, 24)] + \
        [("os2", d, None) for d in (1, 4, 8, 24)] + \
        [("windows", 16, "rgb565"), ("windows", 16, "rgb555"), ("windows", 32, "alpha"),
         ("windows", 4, "rle"), ("windows", 8, "rle")]
    label = {"rgb565": "565", "rgb555": "555", "alpha": "32 alpha", "rle": "RLE"}
    print()
    print("| reader | " + " | ".join(
        "%s %d" % ("Win" if k == "windows" else "OS/2", d) if not f else
        "RLE%d" % d if f == "rle" else label[f] for k, d, f in kinds) + " |")
    print("|---" * (len(kinds) + 1) + "|")
    for r in readers:
        cells = []
        for k in kinds:
            t = grid.get((r.name, k), {"pass": 0, "fail": 0, "skip": 0})
            cells.append("no" if t["fail"] else "limit" if t["skip"] else
                         "yes" if t["pass"] else "—")
        print("| %s | %s |" % (r.version, " | ".join(cells)))
    print()


if __name__ == "__main__":
    sys.exit(main())
