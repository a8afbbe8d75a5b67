#!/usr/bin/env python3
"""How good a picture the mapping makes: bmpwright's methods against the
general tools', scored by general tools.

    bench/quality.py [--build build/release] [--out DIR] [--sizes 800x480,400x300]
                     [--pictures bench/quality]

The cases: four images, each made the same every run (bench/genimage's
photo-like image, ffmpeg's testsrc2, a grey ramp and a two-colour
gradient made here), at each
size, onto the 7-colour panel (samples/panel7.gpl), grey:4, grey:2, and
5-6-5 (against the 24-bit image).  Each candidate is scored against the
input by
  - butteraugli (Debian's butteraugli; lower is better),
  - SSIM after a Gaussian blur of sigma 3 of both images (ffmpeg's gblur
    and ssim; higher is better: the eye at a distance, where a dither's
    pattern melts; a blur of 1.5 ranks undithered 1-bit output above
    Floyd-Steinberg, so it is not used),
  - the mean level, the mean of R + G + B over the image, against the
    input's (the brightness kept).
The candidates: every --dither method of ours (plainly, serpentine for
the kernels, three of them also at 85 %, two at 90, 95 and 97 %, Stucki
at 85, 90 and 95 %, and each with --distance=oklab),
and the peers' every mode:
ImageMagick -dither FloydSteinberg|Riemersma -remap, Pillow
quantize(palette=, dither=FLOYDSTEINBERG), ffmpeg paletteuse with each of
its dither modes; for 5-6-5, ffmpeg's swscale to rgb565 with each of its
dithers and ImageMagick's ordered dither of 5-6-5 levels.
Prints, for each case, each measure's best of ours and best of each peer,
and "ok" when ours is at least as good on both; --pictures writes the
photo's best of each, side by side, as PNG.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

KERNELS = ["floyd-steinberg", "atkinson", "jarvis", "stucki", "burkes", "sierra3", "sierra2",
           "sierra-lite"]
ORDERED = ["bayer2", "bayer4", "bayer8", "blue-noise"]
PANEL7 = [(0, 0, 0), (255, 255, 255), (0, 255, 0), (0, 0, 255), (255, 0, 0), (255, 255, 0),
          (255, 128, 0)]
PALETTES = {"panel7": PANEL7, "grey4": [(v, v, v) for v in (0, 85, 170, 255)],
            "grey2": [(0, 0, 0), (255, 255, 255)]}
PALETTE_ARG = {"panel7": os.path.join(SOURCE, "samples", "panel7.gpl"), "grey4": "grey:4",
               "grey2": "grey:2"}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, check=True, **kw)


def to_png(src, dst):
    """Any image ffmpeg reads (our BMP, a PPM) as an 8-bit RGB PNG."""
    run(["ffmpeg", "-v", "error", "-y", "-i", src, "-pix_fmt", "rgb24", dst])


def make_inputs(build, work, size):
    """The four images as PPM and PNG at `size` (WxH)."""
    w, h = size.split("x")
    out = {}
    photo = os.path.join(work, "photo-%s.ppm" % size)
    with open(photo, "wb") as f:
        f.write(run([os.path.join(build, "bench", "genimage"), "photo", w, h]).stdout)
    out["photo"] = photo
    p = os.path.join(work, "testsrc2-%s.ppm" % size)
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=1" % size,
         "-frames:v", "1", "-pix_fmt", "rgb24", p])
    out["testsrc2"] = p
    # made here, exactly: a grey ramp left to right, and a two-colour
    # gradient (0x2050c0 to 0xf0a020) along the diagonal
    W, H = int(w), int(h)
    ramp = bytes(v for y in range(H) for x in range(W) for v in (x * 255 // (W - 1),) * 3)
    a, b = (0x20, 0x50, 0xc0), (0xf0, 0xa0, 0x20)
    grad = bytes(a[k] + (b[k] - a[k]) * (x + y) // (W + H - 2)
                 for y in range(H) for x in range(W) for k in range(3))
    for name, data in (("ramp", ramp), ("gradient", grad)):
        p = os.path.join(work, "%s-%s.ppm" % (name, size))
        with open(p, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (W, H) + data)
        out[name] = p
    for name, p in out.items():
        to_png(p, p[:-4] + ".png")
    return out


def scores(ref_png, cand_png):
    """(butteraugli, blurred SSIM, mean level difference) of a candidate."""
    b = run(["butteraugli", ref_png, cand_png]).stdout.decode().split()
    butter = float(b[0])
    r = subprocess.run(["ffmpeg", "-v", "info", "-i", ref_png, "-i", cand_png, "-lavfi",
                        "[0]format=rgb24,gblur=sigma=3[a];[1]format=rgb24,gblur=sigma=3[b];"
                        "[a][b]ssim", "-f", "null", "-"], capture_output=True, text=True)
    m = re.search(r"All:([0-9.]+)", r.stderr)
    ssim = float(m.group(1)) if m else 0.0
    return butter, ssim, abs(mean_level(ref_png) - mean_level(cand_png))


MEANS = {}


def mean_level(png):
    if png not in MEANS:
        r = run([PY, "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])."
                 "convert('RGB')\nd = im.tobytes()\nprint(sum(d) / len(d))", png])
        MEANS[png] = float(r.stdout)
    return MEANS[png]


def palette_png(entries, path, square=False):
    """The entries as a row of pixels; `square`: 16 x 16, as paletteuse
    wants, the first entry repeated after them."""
    entries = list(entries) + ([entries[0]] * (256 - len(entries)) if square else [])
    row = b"".join(bytes(e) for e in entries)
    w, h = (16, 16) if square else (len(entries), 1)
    with open(path[:-4] + ".ppm", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + row)
    to_png(path[:-4] + ".ppm", path)


def ours(tool, src, pal, work, tag):
    """Our candidates: (name, png)."""
    out = []
    methods = [("none", [])] + [(m, []) for m in KERNELS] + \
        [(m + " serpentine", ["--serpentine"]) for m in KERNELS] + [(m, []) for m in ORDERED] + \
        [(m + " serpentine 85%", ["--serpentine", "--dither-strength=85"])
         for m in ("floyd-steinberg", "sierra-lite", "stucki")] + \
        [("%s %d%%" % (m, p), ["--dither-strength=%d" % p])
         for m in ("floyd-steinberg", "sierra-lite") for p in (90, 95, 97)] + \
        [("stucki %d%%" % p, ["--dither-strength=%d" % p]) for p in (85, 90, 95)]
    for name, extra in methods:
        for dist in ("rgb", "oklab"):
            m = name.split()[0]
            args = [tool, "--quiet"] + (["--rgb565"] if pal == "rgb565" else
                                        ["--palette=" + PALETTE_ARG[pal]]) + \
                ["--dither=" + m, "--distance=" + dist] + extra
            if pal == "rgb565" and dist != "rgb":
                continue
            bmp = os.path.join(work, "%s-ours-%s-%s.bmp" % (tag, name.replace(" ", "_"), dist))
            with open(bmp, "wb") as f:
                subprocess.run(args + [src], stdout=f, check=True)
            png = bmp[:-4] + ".png"
            to_png(bmp, png)
            out.append(("bmpwright %s%s" % (name, "" if dist == "rgb" else " oklab"), png))
    return out


def peers(src_png, pal, work, tag):
    """The peers' candidates: (tool, name, png)."""
    out = []
    magick = next((c for c in ("convert-im6.q16", "magick", "convert") if shutil.which(c)), None)
    if pal == "rgb565":
        for d in ("none", "bayer", "ed", "a_dither", "x_dither"):
            p = os.path.join(work, "%s-ffmpeg-%s.png" % (tag, d))
            raw = p[:-4] + ".raw"
            w, h = [int(v) for v in re.search(r"-(\d+)x(\d+)", tag).groups()]
            run(["ffmpeg", "-v", "error", "-y", "-i", src_png, "-sws_dither", d, "-pix_fmt",
                 "rgb565le", "-f", "rawvideo", raw])
            run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb565le",
                 "-s", "%dx%d" % (w, h), "-i", raw, "-pix_fmt", "rgb24", p])
            out.append(("ffmpeg", "swscale " + d, p))
        if magick:
            for d in ("o8x8,32,64,32", "h8x8o,32,64,32"):
                p = os.path.join(work, "%s-im-%s.png" % (tag, d.split(",")[0]))
                run([magick, src_png, "-ordered-dither", d, p])
                out.append(("ImageMagick", "-ordered-dither " + d, p))
        return out
    pal_png = os.path.join(work, "pal-%s.png" % pal)
    if not os.path.exists(pal_png):
        palette_png(PALETTES[pal], pal_png)
    if magick:
        for d in ("FloydSteinberg", "Riemersma", "None"):
            p = os.path.join(work, "%s-im-%s.png" % (tag, d))
            run([magick, src_png, "-dither", d, "-remap", pal_png, "-type", "TrueColor", p])
            out.append(("ImageMagick", "-dither " + d + " -remap", p))
    p = os.path.join(work, "%s-pillow.png" % tag)
    run([PY, "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')"
         "\npal = Image.open(sys.argv[2]).convert('RGB')\nq = Image.new('P', (1, 1))\n"
         "flat = list(pal.tobytes())\nflat += flat[:3] * (256 - len(flat) // 3)\nq.putpalette(flat)"
         "\nim.quantize(palette=q, dither=Image.Dither.FLOYDSTEINBERG).convert('RGB').save("
         "sys.argv[3])", src_png, pal_png, p])
    out.append(("Pillow", "quantize FLOYDSTEINBERG", p))
    square = os.path.join(work, "pal-%s-16x16.png" % pal)
    if not os.path.exists(square):
        palette_png(PALETTES[pal], square, square=True)
    for d in ("none", "bayer", "heckbert", "floyd_steinberg", "sierra2", "sierra2_4a"):
        p = os.path.join(work, "%s-ffmpeg-%s.png" % (tag, d))
        run(["ffmpeg", "-v", "error", "-y", "-i", src_png, "-i", square, "-lavfi",
             "[0][1]paletteuse=dither=%s" % d, "-pix_fmt", "rgb24", p])
        out.append(("ffmpeg", "paletteuse " + d, p))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    ap.add_argument("--sizes", default="800x480,400x300")
    ap.add_argument("--pictures", default="", help="a folder for the photo's side by side PNGs")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                    help="candidates scored at once (the processors)")
    args = ap.parse_args()
    for need in ("butteraugli", "ffmpeg"):
        if not shutil.which(need):
            print("SKIP: %s is not installed" % need)
            return 77
    tool = os.path.join(args.build, "bmpwright")
    work = tempfile.mkdtemp(prefix="bmpwright-quality-")
    failed = 0
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    try:
        print("| image | palette | measure | bmpwright's best | ImageMagick's | Pillow's | "
              "ffmpeg's | |")
        print("|---|---|---|---|---|---|---|---|")
        for size in args.sizes.split(","):
            inputs = make_inputs(args.build, work, size)
            for image, src in inputs.items():
                src_png = src[:-4] + ".png"
                for pal in ("panel7", "grey4", "grey2", "rgb565"):
                    tag = "%s-%s-%s" % (image, size, pal)
                    # the candidates scored side by side (each score is a process of
                    # its own: the same figures as one at a time)
                    mine = list(pool.map(lambda c: (c[0], scores(src_png, c[1]), c[1]),
                                         ours(tool, src, pal, work, tag)))
                    theirs = {}
                    cands = peers(src_png, pal, work, tag)
                    for (t, n, p), sc in zip(cands, pool.map(lambda c: scores(src_png, c[2]),
                                                              cands)):
                        theirs.setdefault(t, []).append((n, sc, p))
                    for k, measure, better in ((0, "butteraugli", min), (1, "SSIM σ3", max),
                                               (2, "mean level Δ", min)):
                        best = better(mine, key=lambda c: c[1][k])
                        row = ["%s (%.3f)" % (best[0][10:], best[1][k])]
                        ok = True
                        for t in ("ImageMagick", "Pillow", "ffmpeg"):
                            if t not in theirs:
                                row.append("—")
                                continue
                            tb = better(theirs[t], key=lambda c: c[1][k])
                            row.append("%s (%.3f)" % (tb[0], tb[1][k]))
                            ok = ok and (best[1][k] <= tb[1][k] + 1e-9 if k == 0 else
                                         best[1][k] >= tb[1][k] - 1e-9)
                        # the target is on the two scores; the level is told
                        verdict = ("ok" if ok else "BEHIND") if k < 2 else ""
                        failed += not ok and k < 2
                        print("| %s %s | %s | %s | %s | %s |" % (
                            image, size, pal, measure, " | ".join(row), verdict))
                    if args.pictures and image == "photo" and size == args.sizes.split(",")[-1]:
                        side_by_side(args.pictures, pal, src_png, mine, theirs)
                    sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("quality: %d cases behind a peer" % failed)
    return 0


def side_by_side(folder, pal, src_png, mine, theirs):
    """The input, our best by butteraugli, and each peer's, in one PNG."""
    os.makedirs(folder, exist_ok=True)
    picks = [("input", src_png)]
    best = min(mine, key=lambda c: c[1][0])
    picks.append((best[0], best[2]))
    for t, cands in sorted(theirs.items()):
        b = min(cands, key=lambda c: c[1][0])
        picks.append(("%s %s" % (t, b[0]), b[2]))
    out = os.path.join(folder, "photo-%s.png" % pal)
    script = ("import sys\nfrom PIL import Image, ImageDraw\nims = [Image.open(p).convert('RGB') "
              "for p in sys.argv[2::2]]\nw, h = ims[0].size\nsheet = Image.new('RGB', (w * "
              "len(ims), h + 14), 'white')\nd = ImageDraw.Draw(sheet)\nfor i, (im, label) in "
              "enumerate(zip(ims, sys.argv[3::2])):\n    sheet.paste(im, (i * w, 14))\n    "
              "d.text((i * w + 2, 1), label, fill='black')\nsheet.save(sys.argv[1], "
              "optimize=True)\n")
    argv = [PY, "-c", script, out]
    for label, p in picks:
        argv += [p, label]
    run(argv)


if __name__ == "__main__":
    sys.exit(main())
