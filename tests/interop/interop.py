#!/usr/bin/env python3
"""Interop suite: bmpwright's BMP files read back by decoders we did not write.

For a grid of generated images (widths, colour counts, maxvals, plain and raw
input) and every output kind (automatic depth, each accepted --bpp, Windows and
OS/2 class), converts with bmpwright, decodes the BMP with Pillow, ImageMagick
and ffmpeg where present, and compares every pixel with the input scaled by
sample * 255 // maxval.

A reader's known quirk is listed in QUIRKS with the cases it affects and the
reason; those cases are reported as skipped, by name, never as passed.

Exit status: 0 all passed, 1 a failure, 77 no reader present (skipped).
"""
import argparse
import concurrent.futures
import io
import os
import shutil
import subprocess
import sys

WIDTHS = [1, 2, 3, 5, 8, 31, 32, 33, 37]
COLOURS = [1, 2, 3, 16, 17, 256, 300]
MAXVALS = [1, 15, 100, 255, 1000, 65535]

# (reader, predicate on the case, reason). None known so far; an entry here
# turns the matching cases into named skips.
QUIRKS = []


def depth_for(colours):
    return 1 if colours <= 2 else 4 if colours <= 16 else 8 if colours <= 256 else 24


def make_image(width, colours, maxval, seed):
    """Rows of (r, g, b) samples with exactly `colours` distinct colours, in an
    order that is not symmetric (so flips and swaps show)."""
    levels = maxval + 1
    palette = []
    k = seed
    seen = set()
    while len(palette) < colours:
        k = (k * 1103515245 + 12345) & 0x7FFFFFFF
        c = (k % levels, (k // 7) % levels, (k // 131) % levels)
        if c not in seen:
            seen.add(c)
            palette.append(c)
    height = max(5, -(-colours // width) + 2)
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            i = y * width + x
            # every colour appears at least once, the rest pseudo-random
            idx = i if i < colours else (i * 2654435761 + y) % colours
            row.append(palette[idx])
        pixels.append(row)
    return pixels


def encode_ppm(pixels, maxval, plain):
    h, w = len(pixels), len(pixels[0])
    head = ("P3" if plain else "P6") + "\n%d %d\n%d\n" % (w, h, maxval)
    if plain:
        body = "\n".join(" ".join("%d %d %d" % p for p in row) for row in pixels) + "\n"
        return head.encode() + body.encode()
    out = bytearray(head.encode())
    for row in pixels:
        for p in row:
            for s in p:
                if maxval > 255:
                    out += bytes((s >> 8, s & 255))
                else:
                    out.append(s)
    return bytes(out)


def expected_rgb(pixels, maxval):
    return [[tuple(s * 255 // maxval for s in p) for p in row] for row in pixels]


def decode_pillow(bmp, w, h):
    from PIL import Image
    im = Image.open(io.BytesIO(bmp))
    im.load()
    if im.size != (w, h):
        raise ValueError("size %s, want %s" % (im.size, (w, h)))
    return im.convert("RGB").tobytes()


MAGICK = None   # the ImageMagick command found by find_readers


def decode_magick(bmp, w, h):
    r = subprocess.run([MAGICK, "bmp:-", "-depth", "8", "rgb:-"], input=bmp,
                       capture_output=True)
    if r.returncode != 0:
        raise ValueError(r.stderr.decode(errors="replace").strip())
    return r.stdout


def decode_ffmpeg(bmp, w, h):
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", "bmp_pipe", "-i", "-",
                        "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                       input=bmp, capture_output=True)
    if r.returncode != 0:
        raise ValueError(r.stderr.decode(errors="replace").strip())
    return r.stdout


def find_readers():
    """The readers present, with their versions."""
    global MAGICK
    readers, versions = {}, []
    try:
        import PIL
        readers["pillow"] = decode_pillow
        versions.append("Pillow " + PIL.__version__)
    except ImportError:
        pass
    for cmd in ("convert-im6.q16", "magick", "convert"):
        if shutil.which(cmd):
            r = subprocess.run([cmd, "-version"], capture_output=True, text=True)
            if "ImageMagick" in r.stdout:
                MAGICK = cmd
                readers["imagemagick"] = decode_magick
                versions.append(r.stdout.splitlines()[0].replace("Version: ", ""))
                break
    if shutil.which("ffmpeg"):
        r = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True)
        readers["ffmpeg"] = decode_ffmpeg
        versions.append(" ".join(r.stdout.split()[:3]))
    return readers, versions


def cases():
    n = 0
    for width in WIDTHS:
        for colours in COLOURS:
            # pick maxvals that can hold the colours, cycling through the list
            fitting = [m for m in MAXVALS if (m + 1) ** 3 >= colours]
            maxval = fitting[n % len(fitting)]
            plain = n % 2 == 1
            auto = depth_for(colours)
            kinds = [None] + [b for b in (1, 4, 8, 24) if b >= auto]
            for bpp in kinds:
                for cls in ("windows", "os2"):
                    yield dict(width=width, colours=colours, maxval=maxval,
                               plain=plain, bpp=bpp, cls=cls, seed=n + 1)
            n += 1


def name_of(c):
    return "w%d-c%d-m%d-%s-%s-%s" % (
        c["width"], c["colours"], c["maxval"], "plain" if c["plain"] else "raw",
        "auto" if c["bpp"] is None else "bpp%d" % c["bpp"], c["cls"])


def run_case(tool, readers, c):
    """Returns a list of (status, reader, case name, detail)."""
    pixels = make_image(c["width"], c["colours"], c["maxval"], c["seed"])
    ppm = encode_ppm(pixels, c["maxval"], c["plain"])
    args = [tool, "--quiet", "--" + c["cls"]]
    if c["bpp"] is not None:
        args.append("--bpp=%d" % c["bpp"])
    r = subprocess.run(args, input=ppm, capture_output=True)
    name = name_of(c)
    if r.returncode != 0:
        return [("fail", "bmpwright", name, r.stderr.decode(errors="replace").strip())]
    bmp = r.stdout
    h, w = len(pixels), len(pixels[0])
    want = bytes(s for row in expected_rgb(pixels, c["maxval"]) for p in row for s in p)
    results = []
    for rname, decode in readers.items():
        quirk = next((q for q in QUIRKS if q[0] == rname and q[1](c)), None)
        if quirk:
            results.append(("skip", rname, name, quirk[2]))
            continue
        try:
            have = decode(bmp, w, h)
        except Exception as e:  # a reader that refuses the file is a failure
            results.append(("fail", rname, name, "cannot read: %s" % e))
            continue
        if have == want:
            results.append(("pass", rname, name, ""))
            continue
        if len(have) != len(want):
            detail = "have %d bytes, want %d" % (len(have), len(want))
        else:
            i = next(k for k in range(len(want)) if have[k] != want[k])
            px = i // 3
            detail = "pixel (%d, %d): have %s, want %s" % (
                px % w, px // w, tuple(have[px * 3:px * 3 + 3]),
                tuple(want[px * 3:px * 3 + 3]))
        results.append(("fail", rname, name, detail))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    readers, versions = find_readers()
    if not readers:
        print("interop: no BMP reader present (Pillow, ImageMagick, ffmpeg): skipped")
        print("0 passed, 0 failed, 1 skipped")
        return 77
    print("interop: readers: %s" % "; ".join(versions))
    all_cases = list(cases())
    tally = {"pass": 0, "fail": 0, "skip": 0}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for results in pool.map(lambda c: run_case(args.tool, readers, c), all_cases):
            for status, reader, name, detail in results:
                tally[status] += 1
                if status == "fail":
                    print("FAIL %s %s: %s" % (reader, name, detail))
                elif status == "skip":
                    print("SKIP %s %s: known quirk: %s" % (reader, name, detail))
    print("interop: %d BMP files, each read by every reader" % len(all_cases))
    print("%d passed, %d failed, %d skipped" % (tally["pass"], tally["fail"], tally["skip"]))
    return 1 if tally["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
