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
  opencv                       Python, one process for 200 files
  imagemagick, graphicsmagick,
  ffmpeg                       one command for 50 files (convert's -write
                               and +delete, gm batch, ffmpeg's inputs
                               mapped to outputs); a chunk that fails is
                               halved until each file that fails is read
                               by a command of its own
  sdl2 (SDL_LoadBMP), stb (stb_image)
                               small C programs built here, 200 files a run
  imageio (Java)               one JVM for 200 files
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

The steps: `convert` makes every file into a folder (--work) with a
manifest; `read READER` reads them by one reader; `stream` and `rle-sizes`
check the stream and the run-length sizes.  CTest runs convert as a
fixture and the others as entries of their own, side by side; every
reader process of every entry holds one of --jobs lock files in the
folder while it runs, so the entries share one bounded pool.  With --tool
alone every step runs in one process, in a folder of its own.

Exit status: 0 all passed, 1 a failure, 77 no reader present (skipped).
"""
import argparse
import concurrent.futures
import contextlib
import fcntl
import math
import os
import pickle
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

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
    yield from flatten_cases(images)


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
        for method in ("none", "floyd-steinberg", "atkinson", "jarvis", "sierra-lite", "bayer4",
                       "blue-noise"):
            entries = PANEL7 if n % 2 == 0 else greys
            pal = dict(entries=entries, kind="gpl", tag="dither%d" % len(entries))
            yield dict(im, pixels=pixels, distinct=len(entries), cls="windows", form=None,
                       bpp=None, depth=depth_for(len(entries)), palette=pal, dither=method)
            # the mapped colours themselves, for the readers that take 24 bits only
            yield dict(im, pixels=pixels, distinct=len(entries), cls="windows", form=None,
                       bpp=24, depth=24, palette=pal, dither=method)


FLATTEN = (127, 63, 31)


def flattened(pixels, maxval, kind):
    """The pixels of a PAM of `kind` (its alpha as encode_pam makes it)
    composited onto FLATTEN as --flatten does, in the image's range."""
    under = [(b * maxval + 127) // 255 for b in FLATTEN]
    out = []
    for y, row in enumerate(pixels):
        line = []
        for x, p in enumerate(row):
            a = maxval if (x + y) % 2 else 0
            line.append(tuple((c * a + u * (maxval - a) + maxval // 2) // maxval
                              for c, u in zip(p, under)))
        out.append(line)
    return out


def flatten_cases(images):
    """The images with alpha composited onto a colour (--flatten) in the
    colour-map forms and at 24 bits: the readers must give the colour
    where the input is transparent."""
    picked = [im for im in images if im["kind"] in ("pam-rgba", "pam-greya")]
    for im in picked:
        grey = im["kind"] == "pam-greya"
        pixels = make_image(im["w"], im["h"], im["colours"], im["maxval"], im["seed"],
                            grey=grey)
        flat = flattened(pixels, im["maxval"], im["kind"])
        distinct = len({p for row in flat for p in row})
        base = dict(im, pixels=pixels, flat_pixels=flat, distinct=distinct, cls="windows",
                    flatten=FLATTEN)
        yield dict(base, form=None, bpp=None, depth=depth_for(distinct))
        yield dict(base, form=None, bpp=24, depth=24)
        if distinct <= 256:
            yield dict(base, form="rle", bpp=None, depth=4 if distinct <= 16 else 8)


def blue_noise():
    """The 64 x 64 blue-noise map, as driver/bluenoise.h holds it."""
    text = open(os.path.join(SOURCE, "driver", "bluenoise.h")).read().split("= {")[1]
    return [int(v) for v in re.findall(r"(\d+),", text)]


def bayer(n):
    """The recursive Bayer matrix of n x n, rows top first."""
    m = [[0]]
    while len(m) < n:
        k = len(m)
        m = [[4 * m[y % k][x % k] + ((0, 2), (3, 1))[y // k][x // k] for x in range(2 * k)]
             for y in range(2 * k)]
    return m


def dithered(c):
    """The pixels of a --dither case as the rules map them: samples scaled
    to 8 bits, the nearest entry (ties to the lowest index), the error
    diffused by the kernel's shares in its divisor's parts, or an ordered
    map's threshold added (docs/forms.md)."""
    m, w, h = c["maxval"], c["w"], c["h"]
    pal = c["palette"]["entries"]
    method = c["dither"]
    kernels = {"none": (1, []),
               "floyd-steinberg": (16, [(1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)]),
               "atkinson": (8, [(1, 0, 1), (2, 0, 1), (-1, 1, 1), (0, 1, 1), (1, 1, 1), (0, 2, 1)]),
               "jarvis": (48, [(1, 0, 7), (2, 0, 5), (-2, 1, 3), (-1, 1, 5), (0, 1, 7), (1, 1, 5),
                               (2, 1, 3), (-2, 2, 1), (-1, 2, 3), (0, 2, 5), (1, 2, 3), (2, 2, 1)]),
               "sierra-lite": (4, [(1, 0, 2), (-1, 1, 1), (0, 1, 1)])}
    unit, shares = kernels.get(method, (1, []))
    ordered = None
    if method in ("bayer4", "blue-noise"):
        n = 4 if method == "bayer4" else 64
        ordered = bayer(4) if method == "bayer4" else [blue_noise()[y * 64:(y + 1) * 64]
                                                          for y in range(64)]
        most = 0
        for e in pal:
            ds = [sum((a - b) ** 2 for a, b in zip(e, o)) for o in pal]
            ds = [d for d in ds if d > 0]
            most = max(most, min(ds) if ds else 0)
        amplitude = math.isqrt(most // 3)
    err = [[[0, 0, 0] for _ in range(w)] for _ in range(h)]
    out = []
    for y in range(h):
        for x in range(w):
            s = [v * 255 // m for v in c["pixels"][y][x]]
            if shares:
                s = [min(255, max(0, v + (e + unit // 2) // unit)) for v, e in zip(s, err[y][x])]
            if ordered:
                t = ordered[y % n][x % n]
                off = ((2 * t + 1 - n * n) * amplitude) // (2 * n * n)
                s = [min(255, max(0, v + off)) for v in s]
            best = min(range(len(pal)), key=lambda i: (sum((a - b) ** 2 for a, b in zip(pal[i], s)), i))
            for dx, dy, wt in shares:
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
        "-dither-" + c["dither"] if c.get("dither") else "") + (
        "-flatten" if c.get("flatten") else "")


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
    rgb = dithered(c) if c.get("dither") else [
        s * 255 // m for row in c.get("flat_pixels", c["pixels"]) for p in row for s in p]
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

# Every reader the suite knows, in the order it reports them; each is an
# entry of its own under CTest (interop.NAME).
READER_NAMES = ["pillow", "gdk-pixbuf", "qt", "opencv", "imagemagick", "graphicsmagick",
                "ffmpeg", "stb", "sdl2", "imageio", "chromium", "wic", "gdi", "gdi-dib"]

# Files a process: a batch reader's chunk (Chromium's page, Java's JVM and
# wine's start-up each cost a second or so), a per-file reader's chunk.
BATCH_CHUNK = 200
EACH_CHUNK = 50


class Reader:
    """A reader: its name, its version, and how it reads files.  A batch
    reader's `batch(files)` is a command that reads every file it is given
    and writes the results itself.  A per-file reader has `chunk(items)`,
    one command over many (file, w, h, channels) whose raw pixels land in
    FILE.READER.raw, and `each(path, w, h)`, one process for one file,
    which the suite falls back to where a chunk fails."""

    def __init__(self, name, version, batch=None, chunk=None, each=None):
        self.name, self.version, self.batch, self.chunk, self.each = (
            name, version, batch, chunk, each)


class Slots:
    """At most `n` reader processes at once, across every interop entry
    that CTest runs side by side: `n` lock files in the work folder, one
    held (flock) while a process runs.  A process that finds them all taken
    waits for one."""

    def __init__(self, folder, n):
        self.paths = [os.path.join(folder, ".slot%d" % i) for i in range(max(1, n))]

    @contextlib.contextmanager
    def hold(self):
        start = random.randrange(len(self.paths))
        while True:
            for i in range(len(self.paths)):
                fd = os.open(self.paths[(start + i) % len(self.paths)], os.O_RDWR | os.O_CREAT,
                             0o644)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    os.close(fd)
                    continue
                try:
                    yield
                finally:
                    os.close(fd)
                return
            time.sleep(0.01)


def cpus():
    """The processors this process may run on (taskset's, not the machine's)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 2


def first_line(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return (r.stdout or r.stderr).strip().splitlines()[0] if r.returncode == 0 else None


def put_rgb(path, name, w, h, k, pixels):
    with open(path + "." + name + ".rgb", "wb") as f:
        f.write((b"%d %d 4\n" if k == 4 else b"%d %d\n") % (w, h) + pixels)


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
        put_rgb(path, name, w, h, k, r.stdout)
    return each


def magick_argv(name, cmd, jobs):
    """One process for many (input, options, output) jobs: ImageMagick's
    convert reading each, writing it and deleting it before the next
    (`cmd` its command), or one gm batch, a convert a line, each line's
    result told (PASS or FAIL) on standard output.  (argv, stdin bytes or
    None)."""
    if name == "imagemagick":
        argv = list(cmd)
        for n, (src, opts, out) in enumerate(jobs):
            argv += [src] + opts + ([out] if n == len(jobs) - 1 else ["-write", out, "+delete"])
        return argv, None
    return (["gm", "batch", "-stop-on-error", "off", "-feedback", "on", "-prompt", "off", "-"],
            "".join("convert %s %s %s\n" % (src, " ".join(opts), out)
                    for src, opts, out in jobs).encode())


def magick_chunk(name, cmd):
    """A Magick reader's chunk: each file read and written as raw RGB or
    RGBA to FILE.NAME.raw."""
    def chunk(items):
        return magick_argv(name, cmd, [
            ("bmp:" + f, ["-depth", "8"], ("rgba:" if k == 4 else "rgb:") + f + "." + name + ".raw")
            for f, _, _, k in items])
    return chunk


def ffmpeg_chunk(items):
    """One ffmpeg over many files: every file an input, each mapped to an
    output of raw pixels of its own."""
    # one thread a decoder, an encoder and a filter graph: a hundred
    # threads a process cost more than the small files' work
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-filter_threads", "1"]
    for f, _, _, _ in items:
        cmd += ["-threads", "1", "-f", "bmp_pipe", "-i", f]
    for n, (f, _, _, k) in enumerate(items):
        cmd += ["-map", "%d:v" % n, "-threads", "1", "-f", "rawvideo", "-pix_fmt",
                {3: "rgb24", 4: "rgba", 0: "pal8"}[k], f + ".ffmpeg.raw"]
    return cmd, None


def find_readers(work, python, wanted=None):
    """The readers present, and a named reason for each one absent; only
    those in `wanted` (all when None) are looked for."""
    readers, absent = [], []

    def want(name):
        return wanted is None or name in wanted

    for name in ("pillow", "gdk-pixbuf", "qt", "opencv"):
        if not want(name):
            continue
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
    if want("imagemagick") and magick:
        readers.append(Reader(
            "imagemagick", first_line([magick, "-version"]).replace("Version: ", ""),
            chunk=magick_chunk("imagemagick", [magick]), each=per_file(
                "imagemagick",
                lambda p, a: [magick, "bmp:" + p, "-depth", "8", "rgba:-" if a else "rgb:-"])))
    elif want("imagemagick"):
        absent.append(("imagemagick", "not installed"))
    if want("graphicsmagick") and shutil.which("gm"):
        readers.append(Reader(
            "graphicsmagick", first_line(["gm", "version"]),
            chunk=magick_chunk("graphicsmagick", ["gm", "convert"]),
            each=per_file("graphicsmagick", lambda p, a: [
                "gm", "convert", "bmp:" + p, "-depth", "8", "rgba:-" if a else "rgb:-"])))
    elif want("graphicsmagick"):
        absent.append(("graphicsmagick", "not installed"))
    if want("ffmpeg") and shutil.which("ffmpeg"):
        readers.append(Reader("ffmpeg", " ".join(first_line(["ffmpeg", "-version"]).split()[:3]),
                              chunk=ffmpeg_chunk,
                              each=per_file("ffmpeg", lambda p, a: [
                                  "ffmpeg", "-v", "error", "-f", "bmp_pipe", "-i", p,
                                  "-f", "rawvideo", "-pix_fmt", "rgba" if a else "rgb24", "-"])))
    elif want("ffmpeg"):
        absent.append(("ffmpeg", "not installed"))

    cc = shutil.which("cc") or shutil.which("gcc")
    readers_dir = os.path.join(HERE, "readers")
    stb_h = "/usr/include/stb/stb_image.h"
    if want("stb") and cc and os.path.exists(stb_h):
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
    elif want("stb"):
        absent.append(("stb", "libstb-dev is not installed"))
    sdl_flags = subprocess.run(["sdl2-config", "--cflags", "--libs"], capture_output=True,
                               text=True) if shutil.which("sdl2-config") else None
    if want("sdl2") and cc and sdl_flags and sdl_flags.returncode == 0:
        exe = os.path.join(work, "sdl_read")
        r = subprocess.run([cc, "-O1", "-w", "-o", exe, os.path.join(readers_dir, "sdl_read.c")]
                           + sdl_flags.stdout.split(), capture_output=True, text=True)
        if r.returncode == 0:
            readers.append(Reader("sdl2", "SDL " + first_line(["sdl2-config", "--version"]),
                                  batch=lambda files, e=exe: [e] + files))
        else:
            absent.append(("sdl2", "does not build: " + r.stderr.strip()[:200]))
    elif want("sdl2"):
        absent.append(("sdl2", "libsdl2-dev is not installed"))

    java = shutil.which("java")
    if want("imageio") and java and subprocess.run([java, "-version"],
                                                   capture_output=True).returncode == 0:
        version = subprocess.run([java, "-version"], capture_output=True, text=True).stderr
        readers.append(Reader("imageio", "Java ImageIO, " + version.splitlines()[0],
                              batch=lambda files: [java, os.path.join(readers_dir,
                                                                      "ImageIORead.java")]
                              + files))
    elif want("imageio"):
        absent.append(("imageio", "no Java runtime"))

    chromium = shutil.which("chromium")
    version = first_line([chromium, "--version"]) if chromium and want("chromium") else None
    if version:
        readers.append(Reader("chromium", " ".join(version.split()[:2]),
                              batch=lambda files: [python, os.path.join(readers_dir,
                                                                        "chromium_read.py"),
                                                   chromium] + files))
    elif want("chromium"):
        absent.append(("chromium", "not installed"))

    modes = [m for m in ("wic", "gdi", "gdi-dib") if want(m)]
    wine = shutil.which("wine64") or shutil.which("wine") or (
        "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else None)
    mingw = shutil.which("x86_64-w64-mingw32-gcc") or shutil.which("x86_64-w64-mingw32-gcc-posix")
    if modes and wine and mingw:
        # a program of each entry's own: the three entries may build at once
        exe = os.path.join(work, "win_read-%s.exe" % "-".join(modes))
        r = subprocess.run([mingw, "-O1", "-w", "-static", "-o", exe,
                            os.path.join(readers_dir, "win_read.c"), "-lole32",
                            "-lwindowscodecs", "-lgdi32", "-luuid"], capture_output=True,
                           text=True)
        if r.returncode == 0:
            run = os.path.join(SOURCE, "cmake", "wine-run.sh")
            version = first_line([wine, "--version"]) or "wine"
            for mode in modes:
                readers.append(Reader(mode, version + " " + mode,
                                      batch=lambda files, m=mode: [run, exe, m] + files))
        else:
            absent.append((", ".join(modes), "win_read.exe does not build"))
    elif modes:
        absent.append((", ".join(modes), "wine or mingw-w64 is not installed"))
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
    if c.get("flatten"):
        args.append("--flatten=#%02x%02x%02x" % c["flatten"])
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


def has_result(path, name):
    return os.path.exists(path + "." + name + ".rgb") or os.path.exists(path + "." + name + ".err")


def read_chunk(reader, items, work, slots):
    """Reads `items` ((file, w, h), the names relative to `work`) with one
    process of the reader.  Where a per-file reader's chunk fails, it is
    halved until each failing file is read by a process of its own, so that
    a file it cannot read gets its own message and a good file the same
    reading as alone; where a batch reader stops early, the files it left
    are read one a process."""
    if reader.batch:
        # its messages to a file, not a pipe: wine's server, started by the
        # reader, keeps a pipe open for seconds after the reader ends
        with slots.hold(), tempfile.TemporaryFile() as err:
            p = subprocess.run(reader.batch([f for f, _, _ in items]), cwd=work,
                               stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            said = err.read().decode(errors="replace").strip()[:300]
        if p.returncode == 0:
            return []
        notes = ["note: reader %s exited with status %d: %s" % (reader.name, p.returncode, said)]
        left = [it for it in items if not has_result(os.path.join(work, it[0]), reader.name)]
        if len(items) > 1:
            for it in left:
                notes += read_chunk(reader, [it], work, slots)
        return notes
    if len(items) == 1:
        f, w, h = items[0]
        with slots.hold():
            reader.each(os.path.join(work, f), w, h)
        return []
    four = [(f, w, h, 4 if f.endswith(".a.bmp") else 3) for f, w, h in items]
    cmd, stdin = reader.chunk(four)
    raws = [os.path.join(work, f + "." + reader.name + ".raw") for f, _, _, _ in four]
    for raw in raws:
        if os.path.exists(raw):
            os.unlink(raw)
    with slots.hold():
        r = subprocess.run(cmd, cwd=work, input=stdin, capture_output=True)
    told = r.stdout.decode(errors="replace").split() if stdin else None
    ok = r.returncode == 0 and (told is None or told == ["PASS"] * len(items)) and all(
        os.path.exists(raw) and os.path.getsize(raw) == w * h * k
        for raw, (_, w, h, k) in zip(raws, four))
    if not ok:
        half = len(items) // 2
        return read_chunk(reader, items[:half], work, slots) + \
            read_chunk(reader, items[half:], work, slots)
    for raw, (f, w, h, k) in zip(raws, four):
        with open(raw, "rb") as src:
            put_rgb(os.path.join(work, f), reader.name, w, h, k, src.read())
        os.unlink(raw)
    return []


def read_all(readers, files, work, slots, jobs):
    """Every file by every reader given, in chunks on one pool of `jobs`
    threads, each chunk's process holding one of `slots`; the readers'
    extras after.  Returns the notes of readers that stopped early."""
    items = [(os.path.basename(p), c["w"], c["h"]) for c, p in files]
    chunks = []
    for r in readers:
        size = BATCH_CHUNK if r.batch else EACH_CHUNK
        chunks += [(r, items[i:i + size]) for i in range(0, len(items), size)]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        notes = [n for ns in pool.map(lambda job: read_chunk(job[0], job[1], work, slots),
                                      chunks) for n in ns]
    read_extras(files, readers, jobs, slots)
    return notes


def check_reader(r, files, seen, alpha_lost, grid, tally):
    """Every file as one reader gave it back: pass, a named known limit, or
    a failure, each told; the cells of `grid` and `tally` counted."""
    for c, path in files:
        bmp = open(path, "rb").read()
        key = (c["cls"], c["depth"], c.get("form"))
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
            print("SKIP %s %s: known limit of %s: %s" % (r.name, name_of(c), limit[1], limit[3]))
        else:
            status = "fail"
            print("FAIL %s %s: %s" % (r.name, name_of(c), detail))
        tally[status] += 1
        cell[status] += 1


def python_of():
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def convert_all(tool, work, jobs, tally):
    """Every case converted into `work`: the (case, path) of each file made."""
    all_cases = list(cases())
    files = []
    paths = [os.path.join(work, "%04d%s.bmp" % (i, ".a" if c.get("form") == "alpha" else ""))
             for i, c in enumerate(all_cases)]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for c, path, err in zip(all_cases, paths, pool.map(convert, [tool] * len(paths),
                                                            all_cases, paths)):
            if err:
                print("FAIL bmpwright %s: %s" % (name_of(c), err))
                tally["fail"] += 1
            else:
                files.append((c, path))
    return files


def report(readers, files, tally, seen, alpha_lost, grid, table):
    """The closing lines of a reading: the notes, the extras the readers
    gave, the forms, and the tally."""
    for name in sorted(alpha_lost):
        print("NOTE %s gives the colours of a 32-bit file with alpha, not its alpha" % name)
    for kind, what in (("palette", "--palette files whose colour map"),
                       ("dpi", "--dpi files whose resolution")):
        total = sum(1 for c, _ in files if (mapped(c) if kind == "palette" else c.get(kind)))
        told = ["%s %d%s" % (r.name, seen[(r.name, kind)], " (%d a known limit)" % seen[
            (r.name, kind + "-skip")] if seen.get((r.name, kind + "-skip")) else "")
            for r in readers if seen.get((r.name, kind))]
        print("interop: %d %s the readers give: %s" % (total, what, ", ".join(told) or "none"))
    print_forms(files, grid)
    if table:
        print_table(readers, grid)
    print("interop: %d BMP files, each read by %d reader%s" % (
        len(files), len(readers), "" if len(readers) == 1 else "s"))
    print("%d passed, %d failed, %d skipped" % (tally["pass"], tally["fail"], tally["skip"]))
    return 1 if tally["fail"] else 0


def run_read(args, work, files, names):
    """The readers named (all known when None) over `files`: 0 all passed,
    1 a failure, 77 none of them present."""
    tally = {"pass": 0, "fail": 0, "skip": 0}
    readers, absent = find_readers(work, python_of(), names)
    for name, why in absent:
        print("SKIP %s: %s" % (name, why))
        tally["skip"] += 1
    if not readers:
        print("interop: no BMP reader present: skipped")
        print("0 passed, 0 failed, %d skipped" % tally["skip"])
        return 77
    for r in readers:
        print("interop: reader %-14s %s" % (r.name, r.version))
    for note in read_all(readers, files, work, Slots(work, args.jobs), args.jobs):
        print(note)
    grid, seen, alpha_lost = {}, {}, set()
    for r in readers:
        check_reader(r, files, seen, alpha_lost, grid, tally)
    return report(readers, files, tally, seen, alpha_lost, grid, args.table)


def manifest_of(work):
    return os.path.join(work, "manifest.pickle")


def load_files(work):
    """The (case, path) of every file the conversion step made in `work`."""
    try:
        with open(manifest_of(work), "rb") as f:
            return pickle.load(f)
    except OSError as e:
        print("interop: no converted files in %s (%s): run 'interop.py convert' first" % (
            work, e.strerror))
        return None


def main():
    ap = argparse.ArgumentParser(description="""With --tool alone: every step in one
        process, in a folder of its own. The steps apart, sharing --work (as CTest runs
        them, side by side): convert, then read READER (one reader), stream and
        rle-sizes.""")
    ap.add_argument("step", nargs="?", choices=("convert", "read", "stream", "rle-sizes"))
    ap.add_argument("reader", nargs="?", help="with read: the reader, one of " +
                    ", ".join(READER_NAMES))
    ap.add_argument("--tool", help="the bmpwright to convert with")
    ap.add_argument("--work", help="the folder the steps share")
    ap.add_argument("--jobs", type=int, default=cpus(),
                    help="processes at once over every step (default: the processors)")
    ap.add_argument("--only", default="", help="comma-separated readers")
    ap.add_argument("--table", action="store_true",
                    help="print what reads what as a Markdown table")
    ap.add_argument("--list", action="store_true", help="print the readers' names and stop")
    args = ap.parse_args()
    if args.list:
        print(";".join(READER_NAMES))
        return 0
    if args.step and not args.work:
        ap.error("a step needs --work")
    if args.step in ("convert", "stream", None) and not args.tool:
        ap.error("converting needs --tool")
    if args.step == "read" and args.reader not in READER_NAMES:
        ap.error("read needs one of " + ", ".join(READER_NAMES))
    tool = os.path.abspath(args.tool) if args.tool else None

    if args.step is None:
        work = tempfile.mkdtemp(prefix="bmpwright-interop-")
        try:
            tally = {"pass": 0, "fail": 0, "skip": 0}
            files = convert_all(tool, work, args.jobs, tally)
            names = set(args.only.split(",")) if args.only else None
            rc = run_read(args, work, files, names)
            if rc == 77:
                return 77
            slots = Slots(work, args.jobs)
            rle = compare_rle_sizes(files, work, args.jobs, slots)
            streamed = check_stream(tool, work, slots) or (0, 0)
            print("interop: the conversions %d failed; RLE8 sizes %d larger; the stream "
                  "%d passed, %d failed" % (tally["fail"], rle, streamed[0], streamed[1]))
            return 1 if rc or tally["fail"] or rle or streamed[1] else 0
        finally:
            shutil.rmtree(work, ignore_errors=True)

    work = os.path.abspath(args.work)
    if args.step == "convert":
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        tally = {"pass": 0, "fail": 0, "skip": 0}
        files = convert_all(tool, work, args.jobs, tally)
        with open(manifest_of(work) + ".part", "wb") as f:
            pickle.dump(files, f)
        os.rename(manifest_of(work) + ".part", manifest_of(work))
        print("interop: %d cases converted, %d refused" % (len(files), tally["fail"]))
        print("%d passed, %d failed" % (len(files), tally["fail"]))
        return 1 if tally["fail"] else 0
    files = load_files(work)
    if files is None:
        return 1
    if args.step == "read":
        return run_read(args, work, files, {args.reader})
    slots = Slots(work, args.jobs)
    if args.step == "rle-sizes":
        if not any(shutil.which(c) for c in ("convert-im6.q16", "magick", "convert", "gm")):
            print("SKIP rle-sizes: neither ImageMagick nor GraphicsMagick is installed")
            return 77
        larger = compare_rle_sizes(files, work, args.jobs, slots)
        print("%d passed, %d failed" % (0 if larger else 1, 1 if larger else 0))
        return 1 if larger else 0
    streamed = check_stream(tool, work, slots)
    if streamed is None:
        return 77
    print("%d passed, %d failed" % streamed)
    return 1 if streamed[1] else 0


def magick_batch(name, cmd, jobs, slots, work):
    """`jobs` (input file, options, output file), names relative to `work`,
    run by ImageMagick or GraphicsMagick: in one process a chunk, each
    output checked; a chunk that fails is run a process a job.  Returns
    the jobs whose output was made."""
    def one_chunk(chunk):
        argv, stdin = magick_argv(name, cmd, chunk)
        with slots.hold():
            r = subprocess.run(argv, cwd=work, input=stdin, capture_output=True)
        if len(chunk) == 1 or (r.returncode == 0 and (
                stdin is None or r.stdout.split() == [b"PASS"] * len(chunk))):
            return
        for src, opts, out in chunk:
            with slots.hold():
                subprocess.run(cmd + [src] + opts + [out], cwd=work, capture_output=True)

    chunks = [jobs[i:i + EACH_CHUNK] for i in range(0, len(jobs), EACH_CHUNK)]
    with concurrent.futures.ThreadPoolExecutor(len(slots.paths)) as pool:
        list(pool.map(one_chunk, chunks))


def compare_rle_sizes(files, work, jobs, slots):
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
    results = []
    for name, cmd in peers:
        # theirs of our input, then theirs read back: the same image, or no
        # comparison (-type Palette may reduce the colours)
        made = []
        for c, path in cases8:
            src = os.path.basename(path) + "." + name + ".ppm"
            with open(os.path.join(work, src), "wb") as f:
                f.write(encode(c["pixels"], c["maxval"], "ppm", False))
            made.append((src, ["-type", "Palette", "-compress", "RLE"], "bmp3:" + src + ".bmp"))
        for f in made:
            if os.path.exists(os.path.join(work, f[0] + ".bmp")):
                os.unlink(os.path.join(work, f[0] + ".bmp"))
        magick_batch(name, cmd, made, slots, work)
        back = []
        for (c, path), (src, _, _) in zip(cases8, made):
            bmp = os.path.join(work, src + ".bmp")
            data = open(bmp, "rb").read() if os.path.exists(bmp) else b""
            rle8 = len(data) > 34 and data[30] == 1 and data[28] == 8
            if rle8:
                back.append((c, path, len(data), ("bmp:" + src + ".bmp", ["-depth", "8"],
                                                 "rgb:" + src + ".back")))
        magick_batch(name, cmd, [b[3] for b in back], slots, work)
        for c, path, size, job in back:
            out = os.path.join(work, job[2][4:])
            same = os.path.exists(out) and open(out, "rb").read() == expected(c)
            results.append((name, c, path, size if same else None))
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


def read_extras(files, readers, jobs, slots):
    """What the per-file readers give only by another command: the
    resolution by ImageMagick and GraphicsMagick (of the --dpi files, one
    identify over them all), the colour map by ffmpeg (of the --palette
    files, as a pal8 frame's 1024 bytes of B, G, R, A after its pixels, in
    chunks as the pixels are read)."""
    names = {r.name for r in readers}
    magick = next((c for c in ("convert-im6.q16", "magick", "convert") if shutil.which(c)), None)
    work = os.path.dirname(files[0][1]) if files else "."
    dpi_files = [os.path.basename(p) for c, p in files if c.get("dpi")]

    def put_dpi(name, f, line):
        x, y, units = (line.split() + ["", "", ""])[:3]
        per_inch = 2.54 if units == "PixelsPerCentimeter" else 1.0
        with open(os.path.join(work, f + "." + name + ".dpi"), "w") as out:
            out.write("%r %r" % (float(x) * per_inch, float(y) * per_inch))

    for name, cmd_of in (("imagemagick", lambda fs: [magick] + ["bmp:" + f for f in fs] + [
            "-format", "%x %y %U\n", "info:"]),
            ("graphicsmagick", lambda fs: ["gm", "identify", "-format", "%x %y %U\n"] + fs)):
        if name not in names or not dpi_files:
            continue
        with slots.hold():
            r = subprocess.run(cmd_of(dpi_files), cwd=work, capture_output=True, text=True)
        lines = r.stdout.splitlines()
        if r.returncode == 0 and len(lines) == len(dpi_files):
            for f, line in zip(dpi_files, lines):
                put_dpi(name, f, line)
            continue
        for f in dpi_files:   # one at a time: a file it cannot read gives nothing
            with slots.hold():
                r = subprocess.run(cmd_of([f]), cwd=work, capture_output=True, text=True)
            if r.returncode == 0 and r.stdout.strip():
                put_dpi(name, f, r.stdout.strip())

    if "ffmpeg" not in names:
        return
    pal = [(os.path.basename(p), c["w"], c["h"], 0) for c, p in files if mapped(c)]

    def palettes(chunk):
        raws = [os.path.join(work, f + ".ffmpeg.raw") for f, _, _, _ in chunk]
        with slots.hold():
            r = subprocess.run(ffmpeg_chunk(chunk)[0], cwd=work, capture_output=True)
        if r.returncode != 0 and len(chunk) > 1:
            for one in chunk:
                palettes([one])
            return
        for raw, (f, w, h, _) in zip(raws, chunk):
            if r.returncode == 0 and os.path.exists(raw) and os.path.getsize(raw) == w * h + 1024:
                bgra = open(raw, "rb").read()[-1024:]
                with open(os.path.join(work, f + ".ffmpeg.pal"), "wb") as out:
                    out.write(bytes(bgra[i + k] for i in range(0, 1024, 4) for k in (2, 1, 0)))
            if os.path.exists(raw):
                os.unlink(raw)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(palettes, [pal[i:i + EACH_CHUNK] for i in range(0, len(pal), EACH_CHUNK)]))


def mapped(c):
    """A --palette file with a colour map (not --bpp=24's mapped colours)."""
    return bool(c.get("palette")) and c["depth"] <= 8


def check_extras(c, path, reader, limit, pal_limit, seen):
    """The colour map and the resolution the reader gives back, where it
    gives them: None when they are right (or not given), else what is
    wrong. `seen` counts what was checked, by reader and kind; a colour map
    under a known limit is a named skip."""
    pal_file, dpi_file = path + "." + reader + ".pal", path + "." + reader + ".dpi"
    if mapped(c) and os.path.exists(pal_file) and pal_limit and not limit:
        print("SKIP %s %s: its colour map: known limit of %s: %s" % (
            reader, name_of(c), pal_limit[1], pal_limit[3]))
        seen[(reader, "palette-skip")] = seen.get((reader, "palette-skip"), 0) + 1
    elif mapped(c) and os.path.exists(pal_file) and not limit:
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


def check_stream(tool, work, slots):
    """A 50-frame ffmpeg stream (25 frames of testsrc2 at 160 x 120, 25 of
    SMPTE bars at 64 x 48, one pipe) converted with --output=PATTERN:
    every file read back pixel-exact by Pillow and both Magicks (those
    present). Returns (passed, failed), or None without ffmpeg."""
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
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    r = subprocess.run([tool, "--quiet", "--output=" + os.path.join(folder, "f%02d.bmp")],
                       input=data, capture_output=True)
    passed = failed = 0
    if r.returncode != 0 or len(frames) != 50:
        print("FAIL stream: %d frames, exit status %d: %s" % (
            len(frames), r.returncode, r.stderr.decode(errors="replace").strip()))
        return 0, 1
    names = ["f%02d.bmp" % (i + 1) for i in range(len(frames))]
    chosen, _ = find_readers(work, python_of(), {"pillow", "imagemagick", "graphicsmagick"})
    items = [(n, w, h) for n, (w, h, _) in zip(names, frames)]
    with concurrent.futures.ThreadPoolExecutor(len(slots.paths)) as pool:
        list(pool.map(lambda x: read_chunk(x, items, folder, slots), chosen))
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
