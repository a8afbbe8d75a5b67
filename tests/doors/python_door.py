#!/usr/bin/env python3
"""The Python door (python/bmpwright over libbmpwright) against the command line.

    python_door.py --library LIB --tool BMPWRIGHT --work FOLDER

  - every file the interop suite's conversion step made in FOLDER (its
    manifest: the case, its options, the command line's BMP) made again by
    bmpwright.encode from the same PNM bytes with the same options, and,
    for every case of the image forms, from the pixels as a numpy array
    and as a Pillow image: the same bytes;
  - the refusals of a table of options and inputs: Error's message is the
    command line's, word for word;
  - a stream, the preview, and the arguments the module itself refuses.
Exit status 0 when all agree, 1 otherwise, 77 when the interop files are
missing.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "interop"))
import interop  # noqa: E402

CHANNELS = {"ppm": 3, "pam-rgb": 3, "pam-rgba": 4, "pgm": 1, "pam-grey": 1, "pam-greya": 2,
            "pbm": 1, "pam-bw": 1, "pam-bwa": 2}


def kwargs_of(args):
    """The command line's options as encode's keywords."""
    kinds = None
    out = {}
    for a in args:
        name, eq, value = a[2:].partition("=")
        name = name.replace("-", "_")
        if kinds is None:
            import bmpwright
            kinds = dict(bmpwright.OPTIONS)
        if not eq:
            out[name] = True
        elif kinds[name] == "number":
            out[name] = int(value)
        else:
            out[name] = value
    return out


def samples_of(c):
    """The case's pixels as the samples its file holds: rows of tuples of
    CHANNELS[kind] samples (the alpha as encode_pam makes it), and the maxval."""
    kind, maxval = c["kind"], c["maxval"]
    n = CHANNELS[kind]
    if kind in ("pbm",):
        maxval = 1
    rows = []
    for y, row in enumerate(c["pixels"]):
        out = []
        for x, p in enumerate(row):
            s = list(p[:3] if n >= 3 else p[:1])
            if kind == "pbm":
                s = [1 if p[0] else 0]
            if n in (2, 4):
                s.append(maxval if (x + y) % 2 else 0)
            out.append(tuple(s))
        rows.append(out)
    return rows, maxval


class Tally:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL " + what)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "at offset %d: have 0x%02x, want 0x%02x" % (i, x, y)
    return "have %d bytes, want %d" % (len(a), len(b))


def check_files(bmpwright, work, t):
    import numpy
    from PIL import Image
    files = interop.load_files(work)
    if files is None:
        return False
    for c, path in files:
        pal = path[:-len(".bmp")] + ".palette" + (interop.palette_suffix(c["palette"])
                                                  if c.get("palette") else "")
        kw = kwargs_of(interop.options_of(c, pal))
        with open(path, "rb") as f:
            want = f.read()
        name = interop.name_of(c)
        data = interop.encode(c["pixels"], c["maxval"], c["kind"], c["plain"])
        try:
            have = bmpwright.encode(data, quiet=True, **kw)
            t.check(have == want, "%s: the file's bytes: %s" % (name, first_difference(have, want)))
        except bmpwright.Error as e:
            t.check(False, "%s: the file's bytes: refused: %s" % (name, e.message))
        # the pixels themselves, once a form and size (plain files are the same pixels)
        if c["plain"]:
            continue
        rows, maxval = samples_of(c)
        dtype = numpy.uint16 if maxval > 255 else numpy.uint8
        a = numpy.array(rows, dtype=dtype)
        try:
            have = bmpwright.encode(a, maxval=maxval, quiet=True, **kw)
            t.check(have == want, "%s: a %s array: %s" % (name, a.shape,
                                                           first_difference(have, want)))
        except bmpwright.Error as e:
            t.check(False, "%s: a %s array: refused: %s" % (name, a.shape, e.message))
        if maxval == 255 and CHANNELS[c["kind"]] in (1, 3, 4):
            mode = {1: "L", 3: "RGB", 4: "RGBA"}[CHANNELS[c["kind"]]]
            im = Image.frombytes(mode, (a.shape[1], a.shape[0]), a.tobytes())
            try:
                have = bmpwright.encode(im, quiet=True, **kw)
                t.check(have == want, "%s: a Pillow %s image: %s" % (
                    name, mode, first_difference(have, want)))
            except bmpwright.Error as e:
                t.check(False, "%s: a Pillow image: refused: %s" % (name, e.message))
    print("python: %d interop files made again through the module" % len(files))
    return True


PHOTO = b"P6\n4 3\n255\n" + bytes((x * 37 + y * 11 + k * 90) % 256
                                   for y in range(3) for x in range(4) for k in range(3))
# (arguments, input): refused by the command line; the module must say the same
REFUSALS = [
    (["--bpp=3"], PHOTO),
    (["--bpp=1"], PHOTO),
    (["--os2", "--rle"], PHOTO),
    (["--rgb565", "--alpha"], PHOTO),
    (["--dither=floyd-steinberg"], PHOTO),
    (["--palette=grey:3"], PHOTO),
    (["--palette=/nonexistent/panel.gpl"], PHOTO),
    (["--palette=grey:4"], PHOTO),
    (["--palette=grey:4", "--dither=zigzag"], PHOTO),
    (["--palette=grey:4", "--dither=fl", "--dither-strength=101"], PHOTO),
    (["--palette=grey:4", "--dither=bayer4", "--serpentine"], PHOTO),
    (["--palette=grey:4", "--distance=cie"], PHOTO),
    (["--header=v3"], PHOTO),
    (["--dpi=0"], PHOTO),
    (["--background=#12345"], PHOTO),
    (["--flatten=red"], PHOTO),
    (["--premultiply"], PHOTO),
    (["--match=grey:2"], PHOTO),
    ([], b""),
    ([], b"P6\n4 3\n255\nabc"),
    ([], b"\x89PNG\r\n\x1a\n...."),
    ([], b"P6\n4 3\n70000\n"),
    (["--alpha"], b"P6\n99999999 99999999\n255\n"),
]


def check_refusals(bmpwright, tool, t):
    for args, data in REFUSALS:
        r = subprocess.run([tool, "--quiet"] + args, input=data, capture_output=True)
        what = " ".join(args) or "no options"
        if r.returncode == 0:
            t.check(False, "%s: the command line converted it" % what)
            continue
        want = r.stderr.decode()
        try:
            bmpwright.encode(data, quiet=True, **kwargs_of(args))
            t.check(False, "%s: the module converted it" % what)
        except bmpwright.Error as e:
            have = "%s: %s\n" % ("bmpwright", e.message)
            t.check(have == want, "%s: have %r, want %r" % (what, have, want))


def check_doors(bmpwright, tool, t):
    import numpy
    # a stream: each image as --output=%d makes it
    stream = PHOTO + b"\n" + b"P5\n2 2\n255\n\x00\x40\x80\xff" + PHOTO
    frames = bmpwright.encode_stream(stream, quiet=True)
    singles = [bmpwright.encode(part, quiet=True) for part in
               (PHOTO, b"P5\n2 2\n255\n\x00\x40\x80\xff", PHOTO)]
    t.check(frames == singles, "a stream of three images: %d frames" % len(frames))
    try:
        bmpwright.encode_stream(stream + b"P6\n1 1\n255\n", quiet=True)
        t.check(False, "a stream ending in a truncated image was converted")
    except bmpwright.Error as e:
        t.check(e.message.startswith("image 4: "), "a stream's failure names its image: %r"
                % e.message)
    # the preview beside the image, as --preview writes it
    args = ["--palette=grey:4", "--dither=floyd-steinberg"]
    bmp, preview = bmpwright.encode(PHOTO, preview=True, quiet=True, **kwargs_of(args))
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run([tool, "--quiet", "--output=" + d + "/o.bmp",
                            "--preview=" + d + "/p.bmp"] + args, input=PHOTO)
        with open(d + "/o.bmp", "rb") as f1, open(d + "/p.bmp", "rb") as f2:
            t.check(r.returncode == 0 and (bmp, preview) == (f1.read(), f2.read()),
                    "--preview's two files")
    # messages: the module's are the command line's, for a caller to show
    r = subprocess.run([tool], input=PHOTO, capture_output=True)
    lines = r.stderr.decode().replace("bmpwright: ", "")
    t.check(bmpwright.encode(PHOTO) == r.stdout, "without quiet: the same bytes")
    # a uint16 array with a small maxval is read as the 8-bit file it is
    a = numpy.frombuffer(PHOTO[-36:], dtype=numpy.uint8).reshape(3, 4, 3)
    t.check(bmpwright.encode(a.astype(numpy.uint16), maxval=255) == r.stdout,
            "uint16 samples with maxval 255")
    t.check(lines.count("\n") >= 1, "the command line told something: %r" % lines)
    # what the module refuses before the library
    for bad, kind in (({"bpp": "4"}, TypeError), ({"colour": 1}, TypeError),
                      ({"rle": 1}, TypeError)):
        try:
            bmpwright.encode(PHOTO, **bad)
            t.check(False, "%r was taken" % bad)
        except kind:
            t.check(True, "")
    for shape in ((3, 4, 5), (3,), (0, 4, 3)):
        try:
            bmpwright.encode(numpy.zeros(shape, dtype=numpy.uint8))
            t.check(False, "an array of shape %s was taken" % (shape,))
        except (ValueError, bmpwright.Error):
            t.check(True, "")
    try:
        bmpwright.encode(numpy.array([[[300]]], dtype=numpy.uint16), maxval=255)
        t.check(False, "a sample above the maxval was taken")
    except bmpwright.Error as e:
        t.check("above the maxval" in e.message and e.code == 3, e.message)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--library", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.environ["BMPWRIGHT_LIBRARY"] = args.library
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        print("python: %s: skipped" % e)
        return 77
    import bmpwright
    t = Tally()
    if not check_files(bmpwright, args.work, t):
        return 77
    check_refusals(bmpwright, args.tool, t)
    check_doors(bmpwright, args.tool, t)
    print("%d passed, %d failed" % (t.passed, t.failed))
    return 1 if t.failed else 0


if __name__ == "__main__":
    sys.exit(main())
