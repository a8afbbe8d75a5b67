#!/usr/bin/env python3
"""bmpwright benchmark: our converter against a floor and the general tools.

Makes its own images (bench/genimage), then for each one times, over N runs
each: the floor (read the file; touch, fill and scan a block of 12 bytes a
pixel; write as many bytes as the BMP has; for truecolour images also
"floor-putc", the same writing every byte through putc as our truecolour
rows must), bmpwright, and where present
ImageMagick (convert-im6.q16, with -type Palette for palette images) and
Pillow (for palette images quantize(colors=256), which is exact for at most
256 colours). Prints the median wall time, the slowest run, input MB/s,
peak resident memory, and ratios measured in this run.  Then the other
forms (--rgb565, --rgb555, --alpha, --rle): each against the putc floor for as many
bytes as its file has, run-length encoding and a --palette file of the
image's own colours beside our own 8-bit run, and the peers that write
the same form (ImageMagick, GraphicsMagick, ffmpeg).
Then --dither: the photo onto 256 and onto 7 colours, without and with
Floyd-Steinberg, against ImageMagick's -remap, Pillow's quantize(palette=)
and ffmpeg's paletteuse.
Last the streams: 50 frames of 320 x 240 and 200 of 640 x 480, one BMP a
frame with --output=f%03d.bmp, against ImageMagick and ffmpeg writing the
same files from the same stream, against 50 runs of ours, one a frame,
and against ours with the syncs made to return at once (bench/nosync.so,
LD_PRELOAD), each run into an empty folder (its removal committed first,
untimed); and the stream's peak memory
against its first frame's alone.

    bench/run.py [--build build/release] [--runs 5] [--only photo,dith256]
                 [--plain] [--pin CPU] [--after-peer]

--plain also times a plain -DCMAKE_BUILD_TYPE=Release build (no link-time
optimisation, as distributions configure it; build/plain, made when
missing) against the same floor in the same run.  --pin runs every command
on one CPU (taskset).  --after-peer runs GraphicsMagick (or ImageMagick)
on the same image right before each of bmpwright's runs, as in a mixed
batch, to show what a large process just before costs.  For two builds or
two commits side by side, A B A B, see bench/pair.py.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

IMAGES = [
    # name, generator arguments, palette colours (0: truecolour)
    ("photo", ["photo", "6000", "4000"], 0),
    ("pal256", ["pal", "256", "6000", "4000"], 256),
    ("pal16", ["pal", "16", "6000", "4000"], 16),
    ("pal2", ["pal", "2", "6000", "4000"], 2),
    # error-diffused: most neighbouring pixels differ, as in real palette images
    ("dith256", ["dither", "256", "6000", "4000"], 256),
    ("dith16", ["dither", "16", "6000", "4000"], 16),
    ("dith2", ["dither", "2", "6000", "4000"], 2),
    # 256 random colours, and 256 picked to collide in a fixed hash
    ("random", ["random", "2000", "2000"], 256),
    ("collide", ["collide", "2000", "2000"], 256),
    ("photo16", ["photo16", "6000", "4000"], 0),  # Pillow: see SLOW_PILLOW
    ("plain", ["plain", "2100", "1100"], 0),
]

# The other forms, each on an image of the list above (or its own):
# name, image, bmpwright's options, peers writing the same form.
FORMS = [
    ("photo-565", "photo", ["--rgb565"], ["imagemagick", "ffmpeg"]),
    ("photo-555", "photo", ["--rgb555"], ["imagemagick", "ffmpeg"]),
    ("photoa-alpha", "photoa", ["--alpha"], ["imagemagick", "graphicsmagick", "ffmpeg"]),
    ("photoa-premultiply", "photoa", ["--alpha", "--premultiply"], []),
    # the 32-bit form in a 40-byte header, as firmware and resources take it
    ("photoa-alpha-info", "photoa", ["--alpha", "--header=info"], []),
    ("dith256-rle", "dith256", ["--rle"], ["imagemagick", "graphicsmagick"]),
    ("pal256-rle", "pal256", ["--rle"], ["imagemagick", "graphicsmagick"]),
    # 16 colours: RLE4, beside our own 4-bit run
    ("dith16-rle", "dith16", ["--rle"], ["imagemagick", "graphicsmagick"]),
    ("pal16-rle", "pal16", ["--rle"], ["imagemagick", "graphicsmagick"]),
    # the image's own 256 colours from a palette file, against our own map
    ("dith256-palette", "dith256", ["--palette"], []),
]
FORM_IMAGES = {"photoa": ["photoa", "6000", "4000"]}


# Streams of frames, as ffmpeg's image2pipe writes them: name, frames,
# width, height.  Made by ffmpeg (testsrc2) when it is present, else by
# genimage, one photo repeated.
STREAMS = [
    ("stream50", 50, 320, 240),
    ("stream200", 200, 640, 480),
]


def make_stream(gen, data, name, frames, w, h):
    """The stream file, and a folder of its frames one file each."""
    path = os.path.join(data, name + ".ppm")
    folder = os.path.join(data, name + "-frames")
    if not os.path.exists(path):
        if shutil.which("ffmpeg"):
            stream = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=%dx%d:rate=25" % (w, h), "-frames:v",
                                     str(frames), "-f", "image2pipe", "-c:v", "ppm", "-"],
                                    capture_output=True, check=True).stdout
        else:
            stream = subprocess.run([gen, "photo", str(w), str(h)], capture_output=True,
                                    check=True).stdout * frames
        with open(path + ".tmp", "wb") as f:
            f.write(stream)
        os.rename(path + ".tmp", path)
    if not os.path.isdir(folder):
        os.makedirs(folder + ".tmp", exist_ok=True)
        stream = open(path, "rb").read()
        size = len(stream) // frames   # every frame alike in size
        for i in range(frames):
            with open(os.path.join(folder + ".tmp", "f%03d.ppm" % (i + 1)), "wb") as f:
                f.write(stream[i * size:(i + 1) * size])
        os.rename(folder + ".tmp", folder)
    return path, folder


def bench_streams(args, pin, tool, plain_tool, gen, data, magick, only):
    """A stream to one BMP a frame: ours with a pattern, against the peers
    writing the same files from the same stream and against one run of
    ours a frame; and the peak memory of the whole stream against that of
    its first frame alone."""
    out = os.path.join(data, "stream-out")
    os.makedirs(out, exist_ok=True)
    for name, frames, w, h in STREAMS:
        if only and name not in only:
            continue
        path, folder = make_stream(gen, data, name, frames, w, h)
        mb = os.path.getsize(path) / 1e6
        pattern = os.path.join(out, "f%03d.bmp")
        tools = [("bmpwright", pin + [tool, "--quiet", "--output=" + pattern, path])]
        if plain_tool:
            tools.append(("plain", pin + [plain_tool, "--quiet", "--output=" + pattern, path]))
        # the syncs made to return at once (bench/nosync.so): what our own
        # work costs beside the disk's
        nosync = os.path.join(os.path.dirname(tool), "bench", "nosync.so")
        if os.path.exists(nosync):
            tools.append(("no-syncs", ["env", "LD_PRELOAD=" + nosync] + pin +
                          [tool, "--quiet", "--output=" + pattern, path]))
        first = os.path.join(folder, "f001.ppm")
        tools.append(("one-frame", pin + [tool, "--quiet", "--output=" +
                                          os.path.join(out, "one.bmp"), first]))
        if name == "stream50":
            loop = ('for f in "$1"/*.ppm; do "$2" --quiet --output="$3/${f##*/}.bmp" "$f" '
                    '|| exit 1; done')
            tools.append(("runs-a-frame", pin + ["sh", "-c", loop, "sh", folder, tool, out]))
            if magick:
                tools.append(("imagemagick", pin + [magick, path, "bmp3:" + pattern]))
            if shutil.which("ffmpeg"):
                tools.append(("ffmpeg", pin + ["ffmpeg", "-v", "error", "-f", "image2pipe",
                                               "-c:v", "ppm", "-i", path, "-c:v", "bmp", "-y",
                                               pattern]))
        results = {}
        # each run into an empty folder, as a new clip's frames go; the
        # removal committed to the disk before the run (sync -f), so that
        # the journal commit that frees the last run's blocks (and
        # discards them, on a disk mounted so) is not the next run's
        empty = ["sh", "-c", 'rm -rf "$1" && mkdir "$1" && sync -f "$1"', "sh", out]
        for label, cmd in tools:
            results[label] = measure(cmd, args.runs, empty)
        ours = results["bmpwright"][0]
        for label, _ in tools:
            wall, tail, rss = results[label]
            vs = "" if label in ("bmpwright", "plain", "one-frame") else "%.3f" % (ours / wall)
            print("%-10s %6.1f %-13s %9.3f %7.3f %9.1f %9s" % (
                name, mb, label, wall, tail, rss / 1024.0, vs))
        print("%-10s %d frames of %d x %d: peak memory %.1f MiB, one frame alone %.1f MiB: "
              "%.3f of it" % (name, frames, w, h, results["bmpwright"][2] / 1024.0,
                              results["one-frame"][2] / 1024.0,
                              results["bmpwright"][2] / results["one-frame"][2]))
        sys.stdout.flush()


# --dither: the photo onto a palette of 256 colours (the dithered image's
# own) and onto the 7 of an e-paper panel, each method against the peers
# writing BMPs of the same mapping.
PANEL7 = [(0, 0, 0), (255, 255, 255), (0, 255, 0), (0, 0, 255), (255, 0, 0), (255, 255, 0),
          (255, 128, 0)]
PILLOW_REMAP = ("import sys\nfrom PIL import Image\n"
                "im = Image.open(sys.argv[1]).convert('RGB')\n"
                "cols = list(Image.open(sys.argv[2]).convert('RGB').getdata())\n"
                "flat = [v for c in cols for v in c]\n"
                "pal = Image.new('P', (1, 1))\n"
                "pal.putpalette(flat + flat[:3] * (256 - len(cols)))\n"
                "d = Image.Dither.FLOYDSTEINBERG if sys.argv[3] == 'fs' else Image.Dither.NONE\n"
                "im.quantize(palette=pal, dither=d).save(sys.stdout.buffer, 'BMP')\n")


def bench_dither(args, pin, tool, plain_tool, data, magick, pillow, only):
    """--dither on the photo: ours in both builds against ImageMagick
    (-remap), Pillow (quantize with a palette) and ffmpeg (paletteuse, which
    takes palettes of 256 pixels: the 7 colours padded with the first)."""
    photo = os.path.join(data, "photo.ppm")
    if not os.path.exists(photo):
        return
    pal256 = palette_of(os.path.join(data, "dith256.ppm"), data)
    pal7 = os.path.join(data, "panel7.ppm")
    pal7ff = os.path.join(data, "panel7-256.ppm")
    with open(pal7, "wb") as f:
        f.write(b"P6\n7 1\n255\n" + bytes(v for c in PANEL7 for v in c))
    with open(pal7ff, "wb") as f:
        f.write(b"P6\n16 16\n255\n" + bytes(v for c in PANEL7 + [PANEL7[0]] * 249 for v in c))
    mb = os.path.getsize(photo) / 1e6
    for pname, pal, palff in (("256", pal256, pal256), ("7", pal7, pal7ff)):
        for method, im_m, pil_m, ff_m in (("none", "None", "none", "none"),
                                          ("floyd-steinberg", "FloydSteinberg", "fs",
                                           "floyd_steinberg")):
            name = "dither%s-%s" % (pname, "fs" if pil_m == "fs" else "none")
            if only and name not in only:
                continue
            opts = ["--quiet", "--palette=" + pal, "--dither=" + method, photo]
            tools = [("bmpwright", pin + [tool] + opts)]
            if plain_tool:
                tools.append(("plain", pin + [plain_tool] + opts))
            if magick:
                tools.append(("imagemagick", pin + [magick, photo, "-dither", im_m, "-remap", pal,
                                                    "bmp3:-"]))
            if pillow:
                tools.append(("pillow", pin + [pillow, "-c", PILLOW_REMAP, photo, pal, pil_m]))
            if shutil.which("ffmpeg"):
                tools.append(("ffmpeg", pin + ["ffmpeg", "-v", "error", "-i", photo, "-i", palff,
                                               "-lavfi", "paletteuse=dither=" + ff_m,
                                               "-f", "image2pipe", "-c:v", "bmp", "-"]))
            results = {}
            for label, cmd in tools:
                # the slow peers a few times only (ImageMagick's -remap
                # without dithering takes 20 s here)
                runs = args.runs if label in ("bmpwright", "plain") else min(args.runs, 3)
                try:
                    results[label] = measure(cmd, runs)
                except RuntimeError:
                    print("%-16s %-12s cannot convert this file" % (name, label))
            ours = results["bmpwright"][0]
            for label, _ in tools:
                if label not in results:
                    continue
                wall, tail, rss = results[label]
                vs = "" if label in ("bmpwright", "plain") else "%.3f" % (ours / wall)
                print("%-16s %6.1f %-12s %9.3f %7.3f %9.1f %9s" % (
                    name, mb, label, wall, tail, rss / 1024.0, vs))
            sys.stdout.flush()


def peer_command(peer, form, path, magick, gm):
    """The peer's command that writes the same form to standard output."""
    ff = ["ffmpeg", "-v", "error", "-i", path, "-f", "image2pipe", "-c:v", "bmp"]
    table = {
        ("imagemagick", "--rgb565"): [magick, path, "-define", "bmp:subtype=RGB565", "bmp:-"],
        ("ffmpeg", "--rgb565"): ff[:5] + ["-pix_fmt", "rgb565"] + ff[5:] + ["-"],
        ("imagemagick", "--rgb555"): [magick, path, "-define", "bmp:subtype=RGB555", "bmp:-"],
        ("ffmpeg", "--rgb555"): ff[:5] + ["-pix_fmt", "rgb555"] + ff[5:] + ["-"],
        ("imagemagick", "--alpha"): [magick, path, "bmp:-"],
        ("graphicsmagick", "--alpha"): [gm, "convert", path, "bmp:-"],
        ("ffmpeg", "--alpha"): ff[:5] + ["-pix_fmt", "bgra"] + ff[5:] + ["-"],
        ("imagemagick", "--rle"): [magick, path, "-type", "Palette", "-compress", "RLE", "bmp3:-"],
        ("graphicsmagick", "--rle"): [gm, "convert", path, "-type", "Palette", "-compress", "RLE",
                                      "bmp3:-"],
    }
    cmd = table.get((peer, form))
    return cmd if cmd and cmd[0] else None


def palette_of(path, data):
    """A palette file of a 256-colour image of genimage, whose first row
    begins with every colour: those 256 pixels, last first (not the order
    bmpwright would choose)."""
    pal = os.path.join(data, os.path.basename(path) + ".palette.ppm")
    if not os.path.exists(pal):
        with open(path, "rb") as f:
            head = b""
            while head.count(b"\n") < 3:   # "P6\nW H\n255\n", as genimage writes it
                head += f.read(1)
            first = f.read(3 * 256)
        entries = b"".join(first[3 * i:3 * i + 3] for i in range(255, -1, -1))
        with open(pal, "wb") as f:
            f.write(b"P6\n256 1\n255\n" + entries)
    return pal


def bench_forms(args, pin, tool, plain_tool, gen, floor, data, magick, gm, only, images):
    """The other forms: the putc floor for as many bytes as ours, our plain
    8-bit run beside run-length encoding, and the peers writing the form."""
    for name, image, opts, peers in FORMS:
        if only and name not in only:
            continue
        path = os.path.join(data, image + (".pam" if image in FORM_IMAGES else ".ppm"))
        gargs = FORM_IMAGES.get(image) or next(g for n, g, _ in images if n == image)
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as f:
                subprocess.run([gen] + gargs, stdout=f, check=True)
            os.rename(path + ".tmp", path)
        if opts == ["--palette"]:
            opts = ["--palette=" + palette_of(path, data)]
        out = os.path.join(data, name + ".bmp")
        with open(out, "wb") as f:
            subprocess.run([tool, "--quiet"] + opts + [path], stdout=f, check=True)
        bmp_bytes = os.path.getsize(out)
        os.remove(out)
        mb = os.path.getsize(path) / 1e6
        pixels = int(gargs[-2]) * int(gargs[-1])
        tools = [("floor-putc", pin + [floor, path, str(bmp_bytes), str(pixels), "putc"]),
                 ("bmpwright", pin + [tool, "--quiet"] + opts + [path])]
        # run-length codes beside our own uncompressed run at their depth,
        # in each build
        colours = next((c for n, _, c in images if n == image), 0)
        depth = "4" if 0 < colours <= 16 else "8"
        beside = opts == ["--rle"] or opts[0].startswith("--palette")
        if beside:
            tools.append(("ours-%s-bit" % depth, pin + [tool, "--quiet", "--bpp=" + depth, path]))
        if plain_tool:
            tools.append(("plain", pin + [plain_tool, "--quiet"] + opts + [path]))
            if beside:
                tools.append(("plain-%s-bit" % depth,
                              pin + [plain_tool, "--quiet", "--bpp=" + depth, path]))
        for peer in peers:
            if peer == "ffmpeg" and not shutil.which("ffmpeg"):
                continue
            cmd = peer_command(peer, opts[0], path, magick, gm)
            if cmd:
                tools.append((peer, pin + cmd))
        results = {}
        for label, cmd in tools:
            try:
                results[label] = measure(cmd, args.runs)
            except RuntimeError:
                print("%-12s %-14s cannot convert this file" % (name, label))
        ours = results["bmpwright"][0]
        for label, _ in tools:
            if label not in results:
                continue
            wall, tail, rss = results[label]
            # the plain build against its own uncompressed run
            mine = results["plain"][0] if label.startswith("plain-") else ours
            vs = "" if label in ("floor-putc", "bmpwright", "plain") else "%.3f" % (mine / wall)
            print("%-12s %6.1f %-14s %9.3f %7.3f %9.1f %8.2f %9s" % (
                name, mb, label, wall, tail, rss / 1024.0, wall / results["floor-putc"][0], vs))
        sizes = ""
        if opts == ["--rle"]:   # the files, beside the peers' of the same form
            for label, cmd in tools:
                if label in ("imagemagick", "graphicsmagick"):
                    r = subprocess.run(cmd, capture_output=True)
                    sizes += ", %s's %d" % (label, len(r.stdout)) if r.returncode == 0 else ""
        print("%-12s our file %d bytes%s" % (name, bmp_bytes, sizes))
        sys.stdout.flush()


# Pillow 9.4 reads 16-bit PPM samples one at a time in Python: over 40 s a
# run for photo16, so it is timed once there, not N times.
SLOW_PILLOW = {"photo16"}

PILLOW = ("import sys\nfrom PIL import Image\n"
          "Image.open(sys.argv[1]).save(sys.stdout.buffer, 'BMP')\n")
PILLOW_PALETTE = ("import sys\nfrom PIL import Image\n"
                  "Image.open(sys.argv[1]).quantize(colors=256)"
                  ".save(sys.stdout.buffer, 'BMP')\n")


def run_usage(cmd):
    """Wall seconds and the resource usage of one run, stdout to /dev/null."""
    with open(os.devnull, "wb") as null:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=null, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
    if status != 0:
        raise RuntimeError("failed: %s (status %d)" % (" ".join(cmd), status))
    return wall, usage


def run_once(cmd):
    """Wall seconds and peak RSS (KiB) of one run."""
    wall, usage = run_usage(cmd)
    return wall, usage.ru_maxrss


TIME = "/usr/bin/time"


def peak_rss(cmd):
    """The command's peak RSS (KiB) as GNU time reports it, or None.  A
    child of this Python process inherits the interpreter's high-water mark
    (vfork, then exec), some 13 MiB that would hide a small image's own;
    time's child starts from time's few pages."""
    if not os.path.exists(TIME):
        return None
    with open(os.devnull, "wb") as null:
        r = subprocess.run([TIME, "-f", "%M"] + cmd, stdout=null, stderr=subprocess.PIPE)
    last = r.stderr.decode(errors="replace").strip().splitlines()[-1:]
    return int(last[0]) if r.returncode == 0 and last and last[0].isdigit() else None


def measure(cmd, runs, before=None):
    """Median wall, slowest wall, peak RSS over `runs` runs; `before`, when
    given, is run (untimed) before each.  The peak is GNU time's, from one
    more run, where it is present."""
    run_once(cmd)  # warm the page cache and the binary
    samples = []
    for _ in range(runs):
        if before:
            run_once(before)
        samples.append(run_once(cmd))
    walls = [s[0] for s in samples]
    peak = peak_rss(cmd)
    return statistics.median(walls), max(walls), peak or max(s[1] for s in samples)


def ensure_plain(here):
    """The plain Release build's binary, configured if missing and built
    from the sources as they are (a build left from an older tree would
    time old code)."""
    build = os.path.join(here, "..", "build", "plain")
    tool = os.path.join(build, "bmpwright")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "plain"], cwd=os.path.join(here, ".."), check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "bmpwright"], check=True,
                   stdout=subprocess.DEVNULL)
    return tool


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--pin", default="")
    ap.add_argument("--after-peer", action="store_true")
    args = ap.parse_args()
    pin = ["taskset", "-c", args.pin] if args.pin else []
    plain_tool = ensure_plain(here) if args.plain else None
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "bmpwright")
    gen = os.path.join(build, "bench", "genimage")
    floor = os.path.join(build, "bench", "floor")
    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)

    magick = shutil.which("convert-im6.q16")
    gm = shutil.which("gm")
    pillow = None
    for py in ("/usr/bin/python3", sys.executable):
        if subprocess.run([py, "-c", "import PIL"], capture_output=True).returncode == 0:
            pillow = py
            break

    only = set(filter(None, args.only.split(",")))
    print("machine: %s, %d cores; runs per figure: %d (median)" %
          (os.uname().machine, os.cpu_count(), args.runs))
    print("peers: ImageMagick %s, Pillow %s" % (
        "yes" if magick else "absent", "yes" if pillow else "absent"))
    print()
    header = ("image", "MB", "tool", "median s", "slowest", "MB/s", "peak MiB", "x floor",
              "ours/tool")
    print("%-8s %6s %-12s %9s %7s %7s %9s %8s %9s" % header)
    for name, gargs, palette in IMAGES:
        if only and name not in only:
            continue
        path = os.path.join(data, name + ".ppm")
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as f:
                subprocess.run([gen] + gargs, stdout=f, check=True)
            os.rename(path + ".tmp", path)
        out = os.path.join(data, name + ".bmp")
        with open(out, "wb") as f:
            subprocess.run([tool, "--quiet", path], stdout=f, check=True)
        bmp_bytes = os.path.getsize(out)
        os.remove(out)
        mb = os.path.getsize(path) / 1e6

        pixels = int(gargs[-2]) * int(gargs[-1])
        tools = [("floor", pin + [floor, path, str(bmp_bytes), str(pixels)])]
        if not palette:
            # the same with every byte through putc, as truecolour rows go
            tools.append(("floor-putc", pin + [floor, path, str(bmp_bytes), str(pixels), "putc"]))
        tools.append(("bmpwright", pin + [tool, "--quiet", path]))
        if plain_tool:
            tools.append(("plain", pin + [plain_tool, "--quiet", path]))
        if magick:
            cmd = [magick, path]
            if palette:
                cmd += ["-type", "Palette"]
            tools.append(("imagemagick", pin + cmd + ["bmp3:-"]))
        if pillow:
            tools.append(("pillow", pin + [pillow, "-c", PILLOW_PALETTE if palette else PILLOW,
                                           path]))
        peer = None
        if args.after_peer and (gm or magick):
            peer = [gm, "convert", path, "bmp:-"] if gm else [magick, path, "bmp3:-"]
        results = {}
        for label, cmd in tools:
            once = label == "pillow" and name in SLOW_PILLOW
            try:
                if once:
                    wall, rss = run_once(cmd)
                    results[label] = (wall, wall, rss)
                else:
                    ours_kind = label in ("bmpwright", "plain")
                    results[label] = measure(cmd, args.runs, peer if ours_kind else None)
            except RuntimeError:
                if label in ("floor", "bmpwright"):
                    raise
                print("%-8s %6.1f %-12s cannot convert this file" % (name, mb, label))
        tools = [t for t in tools if t[0] in results]
        ours = results["bmpwright"][0]
        for label, _ in tools:
            wall, tail, rss = results[label]
            vs = "" if label in ("floor", "floor-putc", "bmpwright", "plain") else "%.3f" % (ours / wall)
            print("%-8s %6.1f %-12s %9.3f %7.3f %7.0f %9.1f %8.2f %9s" % (
                name, mb, label, wall, tail, mb / wall, rss / 1024.0,
                wall / results["floor"][0], vs))
        budget = (12 * pixels + 16 * 2**20) / 2**20
        print("%-8s peak memory budget (12 B/pixel + 16 MiB): %.1f MiB; ours %.1f MiB"
              % (name, budget, results["bmpwright"][2] / 1024.0))
        sys.stdout.flush()

    print()
    print("%-12s %6s %-14s %9s %7s %9s %8s %9s" % (
        "form", "MB", "tool", "median s", "slowest", "peak MiB", "x putc", "ours/tool"))
    bench_forms(args, pin, tool, plain_tool, gen, floor, data, magick, gm, only, IMAGES)
    print()
    print("%-16s %6s %-12s %9s %7s %9s %9s" % (
        "dither", "MB", "tool", "median s", "slowest", "peak MiB", "ours/tool"))
    bench_dither(args, pin, tool, plain_tool, data, magick, pillow, only)

    print()
    print("%-10s %6s %-13s %9s %7s %9s %9s" % (
        "stream", "MB", "tool", "median s", "slowest", "peak MiB", "ours/tool"))
    bench_streams(args, pin, tool, plain_tool, gen, data, magick, only)


if __name__ == "__main__":
    main()
