#!/usr/bin/env python3
"""Do two bmpwright binaries behave alike?  The net under a refactoring.

    tests/compare_binaries.py OLD NEW [--genimage PATH] [--big]

Runs both binaries on the same inputs and compares, input by input, the
exit status, every byte of standard output and every byte of standard
error:
  - the fuzz corpus and the crashers (the first byte picks the options as
    the fuzz target does: header class and requested depth; the rest is
    the input, on standard input);
  - every input of the interop suite's table with its options (those of
    the forms, palette files and --dpi where the old build has them);
  - the benchmark's images, from bench/genimage (small sizes; --big adds
    the full 24-megapixel ones);
  - command-line cases: bad options, --help, --version, a missing file,
    a named file, --output into a scratch folder, and (where the old build
    has them) every option that chooses a form or a colour map alone and
    with each other one.
Both binaries are run as "bmpwright" (a link in a folder of their own), so
the program name in their messages is the same.

    --changes NAME    (repeatable) the known changes of a release, from
                      CHANGES below: the old run's standard error is
                      rewritten into what the new one must print, lines the
                      new one may add are set aside, and an old refusal the
                      new version turns into a conversion is counted as
                      "changed by design" and listed, not failed.

Prints one line per difference and a closing count; exit status 1 when
anything differs.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "interop"))
import interop  # noqa: E402  (the table of files)

REQUESTS = [None, 1, 4, 8, 24, None, None, 8]

# The changes each release made on purpose.
#   quote:    the old standard error's outside text quoted as the new shows it
#   rewrite:  (pattern, replacement) over the old standard error, in order
#   reworded: (old pattern, new pattern): an old message the new version
#             may give as another, when the input decides which
#   added:    lines (patterns) the new version may print beside the old ones
#   accepted: old refusals (patterns) that the new version may convert
#   usage:    the --help text may differ
CHANGES = {
    "messages": dict(   # outside text quoted, PAM forms, formats named, rows from 1
        quote=True,
        rewrite=[
            (rb"(stops in row |in row )(\d+)", lambda m: m.group(1) + b"%d" % (int(m.group(2)) + 1)),
            (rb"this is a (PNG|BMP) image, not a PPM, PGM or PBM image",
             rb"a \1 image: bmpwright reads PPM, PGM, PBM and PAM"),
            (rb"not a PPM, PGM or PBM image", b"not a PPM, PGM, PBM or PAM image"),
            (rb"is the input file specificaton\n(?!To write)",
             b"is the input file specificaton\nTo write the BMP to b: --output=b, or > b\n"),
        ],
        reworded=[
            (rb"bad PAM header: (\w+) is given twice\n", rb"bad PAM header: \w+ is given twice, as \d+ and \d+\n"),
            (rb"TUPLTYPE or ENDHDR and a value\n", rb": no ENDHDR line before the image data\n"),
            # the first two bytes of a PNG were enough; now its first four
            (rb"this is a PNG image", rb"\(bad magic number\)"),
        ],
        added=[rb"bmpwright: [^\n]*: more data follows the image: only the first image is converted\n"],
        accepted=[rb"no TUPLTYPE, and a DEPTH of [24] ", rb"has a MAXVAL of 1, not",
                  rb"is given twice", rb"must be decimal digits, not '[ #\t]'"],
    ),
    "forms": dict(   # --rgb565, --alpha, --rle: only the usage text changes
        rewrite=[], reworded=[], added=[], accepted=[], usage=True,
    ),
    "streams": dict(   # --output with %d: the usage text, and the note on data after
        # the image names the pattern form
        rewrite=[], reworded=[], accepted=[], usage=True,
        added=[rb"bmpwright: [^\n]*: more data follows the image: only the first image is "
               rb"converted \(--output=NAME%03d\.bmp writes each image of a stream to a file "
               rb"of its own\)\n"],
    ),
    "colormap": dict(   # --palette, --background, --merge-colors, --dpi: the usage
        # text, and their prefixes, unknown before, are theirs now
        rewrite=[], added=[], accepted=[], usage=True,
        reworded=[(rb"unrecognized option '--?(p|d|ba)[a-z]*'",
                   rb"option '--?(p|d|ba)[a-z]*' needs a value\n")],
    ),
    "options": dict(   # the options together: a table of what goes with what
        # --merge-colors with a form without a colour map, --bpp=-1 and --dpi=-2147483648
        # refused; the colour map of samples above 8 bits in the order of its colours as
        # stored; run-length files end their last row with end of bitmap alone
        rewrite=[], added=[], accepted=[], reworded=[],
        refused=[rb"--merge-colors cannot be used with", rb"Invalid --bpp value specified",
                 rb"Invalid --dpi value specified"],
        same_pixels=True,
    ),
    "sizeimage": dict(   # --sizeimage, --rgb555: the usage text changes (and --rg,
        # a prefix of --rgb565 alone before, is a prefix of two options now;
        # --rgb stays --rgb565's)
        rewrite=[], reworded=[], added=[], accepted=[], usage=True,
    ),
    "dither": dict(   # --dither and the palette file forms: the usage text changes
        # (--d stays --dpi's)
        rewrite=[], reworded=[], added=[], accepted=[], usage=True,
    ),
    "devices": dict(   # a device maker's first hour: the way to map any image named
        # after a depth too small and a colour not in the palette; no "all colors are
        # in the palette" after --dither has mapped them; biSizeImage filled in the
        # BI_RGB files of 16 and 32 bits (--rgb555, --alpha --header=info); --flatten;
        # the usage text
        rewrite=[
            (rb"(You may use Tintfold to reduce the number of colors in the image\.\n)"
             rb"(?!As the BMP)",
             lambda m: m.group(1) + b"@HINT@\n"),
            (rb"(is not in the palette [^\n]*\n)",
             lambda m: m.group(1) + b"--dither=floyd-steinberg maps every colour to its "
             b"nearest entry\n"),
            (rb"(pixels mapped to the nearest of \d+ colours, [^\n]*\n)bmpwright: all colors "
             rb"are in the palette [^\n]*\n", lambda m: m.group(1)),
        ],
        hint=True, reworded=[], added=[], usage=True, size_field=True,
        accepted=[rb"--palette cannot be used with --bpp=24"],
    ),
    "mapping": dict(   # the kernels, the ordered maps, --serpentine, --dither-strength
        # and --distance: the usage text, and the value list of --dither's refusal
        rewrite=[(rb"must be none, floyd-steinberg or atkinson \(or a prefix of one\)",
                  b"must be none, floyd-steinberg, atkinson, jarvis, stucki, burkes, sierra3, "
                  b"sierra2, sierra-lite, bayer2, bayer4, bayer8 or blue-noise (or a prefix of "
                  b"one)")],
        reworded=[], added=[], usage=True,
        accepted=[rb"the value of option '--dither' must be none, floyd-steinberg or atkinson"],
    ),
}


def bmp_pixels(b):
    """The colours of a colour-mapped BMP (BI_RGB, BI_RLE8, BI_RLE4) as
    rows of (r, g, b), top row first; None for any other file, or one that
    is not sound."""
    import struct
    try:
        if b[:2] != b"BM":
            return None
        off, hsize = struct.unpack_from("<IIxxxx", b, 10)[0], struct.unpack_from("<I", b, 14)[0]
        if hsize == 12:
            w, h, _, bpp = struct.unpack_from("<HHHH", b, 18)
            comp, entry = 0, 3
        else:
            w, h, _, bpp, comp = struct.unpack_from("<iiHHI", b, 18)
            entry = 4
        if bpp > 8 or comp not in (0, 1, 2):
            return None
        pal = [tuple(b[14 + hsize + entry * i + k] for k in (2, 1, 0)) for i in range(1 << bpp)]
        idx = [[0] * w for _ in range(h)]
        if comp == 0:
            stride = (w * bpp + 31) // 32 * 4
            for y in range(h):
                row = b[off + (h - 1 - y) * stride:]
                for x in range(w):
                    bit = x * bpp
                    idx[y][x] = row[bit // 8] >> (8 - bpp - bit % 8) & ((1 << bpp) - 1)
        else:
            four, at, x, y = comp == 2, off, 0, h - 1

            def put(v):
                nonlocal x
                idx[y][x] = v
                x += 1
            while True:
                n, c = b[at], b[at + 1]
                at += 2
                if n:
                    for i in range(n):
                        put((c >> 4 if i % 2 == 0 else c & 15) if four else c)
                elif c == 0:
                    x, y = 0, y - 1
                elif c == 1:
                    break
                else:
                    data = b[at:at + ((c + 1) // 2 if four else c)]
                    for i in range(c):
                        put((data[i // 2] >> 4 if i % 2 == 0 else data[i // 2] & 15)
                            if four else data[i])
                    at += (len(data) + 1) & ~1
        return [[pal[v] for v in row] for row in idx]
    except (IndexError, struct.error):
        return None


def utf8_length(b, i):
    """The length of the valid UTF-8 sequence at b[i], or 0."""
    c = b[i]
    n = 1 if c < 0x80 else 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else \
        4 if 0xF0 <= c <= 0xF4 else 0
    try:
        return n if n and len(b[i:i + n].decode("utf-8")) == 1 else 0
    except UnicodeDecodeError:
        return 0


def quoted(err):
    """Text from outside as the new messages show it: control bytes, C1
    controls and bytes that are not UTF-8 escaped as C writes them (the
    line ends of the messages themselves stay)."""
    named = {7: b"\\a", 8: b"\\b", 9: b"\\t", 11: b"\\v", 12: b"\\f", 13: b"\\r"}
    out, i = bytearray(), 0
    while i < len(err):
        n = utf8_length(err, i)
        c1 = n == 2 and err[i] == 0xC2 and err[i + 1] < 0xA0
        if n == 1 and (err[i] >= 0x20 or err[i] == 10) and err[i] != 0x7f:
            out.append(err[i])
        elif n > 1 and not c1:
            out += err[i:i + n]
        else:
            n = 2 if c1 else 1
            for b in err[i:i + n]:
                out += named.get(b, b"\\%03o" % b)
        i += n
    return bytes(out)


def expected_new(changes, old):
    """What the new version must give for the old run's (status, out, err)."""
    import re
    status, out, err = old
    for name in changes:
        if CHANGES[name].get("quote"):
            err = quoted(err)
        for pat, rep in CHANGES[name]["rewrite"]:
            err = re.sub(pat, rep, err)
    return status, out, err


def hinted(changes, new, err):
    """The old message with the hint line the new version adds after the
    too-many-colours message, as the new one words it for its depth."""
    import re
    if not any(CHANGES[name].get("hint") for name in changes) or b"@HINT@" not in err:
        return err
    m = re.search(rb"Tintfold to reduce the number of colors in the image\.\n([^\n]*)\n", new[2])
    return err.replace(b"@HINT@", m.group(1) if m else b"(no hint line)")


def size_field(changes, old, new):
    """A 16- or 32-bit BI_RGB file whose biSizeImage the new version fills,
    the rest byte for byte."""
    if not any(CHANGES[name].get("size_field") for name in changes):
        return False
    a, b = old[1], new[1]
    if old[0] != new[0] or old[2] != new[2] or len(a) != len(b) or len(a) < 54 or a == b:
        return False
    bpp, compression = a[28] | a[29] << 8, int.from_bytes(a[30:34], "little")
    filled = int.from_bytes(b[34:38], "little")
    return bpp in (16, 32) and compression == 0 and a[34:38] == b"\0\0\0\0" and \
        filled == len(a) - int.from_bytes(a[10:14], "little") and a[:34] + a[38:] == b[:34] + b[38:]


def reworded(changes, old, new):
    import re
    if any(CHANGES[name].get("usage") for name in changes) and \
            old[1].startswith(b"usage: bmpwright") and new[1].startswith(b"usage: bmpwright"):
        return old[0] == new[0] and old[2] == new[2]
    return old[0] == new[0] and old[1] == new[1] and any(
        re.search(o, old[2]) and re.search(n, new[2])
        for name in changes for o, n in CHANGES[name]["reworded"])


def strip_added(changes, err):
    import re
    for name in changes:
        for pat in CHANGES[name]["added"]:
            err = re.sub(pat, b"", err)
    return err


def accepted_now(changes, old, new):
    import re
    return old[0] != 0 and new[0] == 0 and any(
        re.search(pat, old[2]) for name in changes for pat in CHANGES[name]["accepted"])


def refused_now(changes, old, new):
    """An old conversion the new version refuses on purpose."""
    import re
    return new[0] != 0 and not new[1] and any(
        re.search(pat, new[2]) and not re.search(pat, old[2])
        for name in changes for pat in CHANGES[name].get("refused", []))


def same_pixels(changes, old, new):
    """Files of other bytes but the same pixels (another map order, another
    run-length ending), with the same status and messages."""
    if not any(CHANGES[name].get("same_pixels") for name in changes):
        return False
    if old[0] != new[0] or old[2] != new[2] or old[1] == new[1]:
        return False
    a, b = bmp_pixels(old[1]), bmp_pixels(new[1])
    return a is not None and a == b


def fuzz_cases():
    for folder in ("fuzz/corpus", "tests/crashers"):
        d = os.path.join(SOURCE, folder)
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if name.startswith(".") or name == "README.md" or not os.path.isfile(p):
                continue
            data = open(p, "rb").read()
            if not data:
                continue
            args = ["--os2" if data[0] & 8 else "--windows"]
            req = REQUESTS[data[0] & 7]
            if req:
                args.append("--bpp=%d" % req)
            yield "fuzz/" + name, args, data[1:]


def interop_cases(old_help):
    """The interop suite's inputs, those whose options the old build has
    (its --help names them)."""
    for c in interop.cases():
        pal = "pal" + (interop.palette_suffix(c["palette"]) if c.get("palette") else ".ppm")
        args = interop.options_of(c, pal)
        files = {pal: interop.encode_palette(c["palette"])} if c.get("palette") else {}
        if any(("--" + a[2:].split("=")[0]).encode() not in old_help for a in args[1:]):
            continue
        yield ("interop/" + interop.name_of(c), args,
               interop.encode(c["pixels"], c["maxval"], c["kind"], c["plain"]), files)


def bench_cases(genimage, big):
    sizes = [("600", "400")] + ([("6000", "4000")] if big else [])
    kinds = [["photo"], ["photo16"], ["pal", "256"], ["pal", "16"], ["pal", "2"],
             ["dither", "256"], ["dither", "16"], ["dither", "2"], ["random"],
             ["collide"], ["plain"]]
    for w, h in sizes:
        for k in kinds:
            data = subprocess.run([genimage] + k + [w, h], capture_output=True,
                                  check=True).stdout
            for args in ([], ["--bpp=24"], ["--os2"]):
                yield "bench/%s-%sx%s%s" % ("-".join(k), w, h, "".join(args)), args, data


SAMPLE = open(os.path.join(SOURCE, "samples", "sample.ppm"), "rb").read()


def cli_cases(forms):
    more = []
    if forms:   # the forms and the colour map's options, alone and together
        opts = [["--os2"], ["--bpp=1"], ["--bpp=4"], ["--bpp=8"], ["--bpp=24"], ["--bpp=-1"],
                ["--rgb565"], ["--alpha"], ["--rle"], ["--palette=pal.ppm"],
                ["--background=#102030"], ["--merge-colors"], ["--dpi=300"],
                ["--dpi=-2147483648"]]
        more = [x for x in opts] + [x + y for i, x in enumerate(opts) for y in opts[i + 1:]]
    for args in [["--help"], ["-h"], ["--version"], ["--bpp=3"], ["--bpp"], ["--bpp=x"],
                 ["--windows", "--os2"], ["a", "b"], ["--nosuch"], ["missing.ppm"],
                 ["--output="], ["--output=a", "--output=b"], ["--quiet"], ["-"],
                 ["--bpp=1"], ["--", "-"], ["-b", "8"], ["--b=24"], ["--p"], ["--d"]] + more:
        yield "cli/" + " ".join(args), args, SAMPLE, {"pal.ppm": SAMPLE}
    yield "cli/named file", ["sample.ppm"], b""
    yield "cli/output", ["--output=out.bmp", "sample.ppm", "&&", "cat", "out.bmp"], b""
    yield "cli/output dir", ["--output=nodir/out.bmp", "sample.ppm"], b""
    yield "cli/output onto dir", ["--output=.", "sample.ppm"], b""


def run(link, args, data, files=None):
    work = tempfile.mkdtemp(prefix="bmpwright-compare-")
    try:
        with open(os.path.join(work, "sample.ppm"), "wb") as f:
            f.write(SAMPLE)
        for name, content in (files or {}).items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        if "&&" in args:   # a second command after the run, in the same folder
            at = args.index("&&")
            cmd = " ".join([link] + args[:at]) + " && " + " ".join(args[at + 1:])
            r = subprocess.run(["sh", "-c", cmd], cwd=work, input=data, capture_output=True)
        else:
            r = subprocess.run([link] + args, cwd=work, input=data, capture_output=True)
        return r.returncode, r.stdout, r.stderr
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--genimage", default=os.path.join(SOURCE, "build/release/bench/genimage"))
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--changes", action="append", default=[], choices=sorted(CHANGES))
    a = ap.parse_args()

    links = []
    top = tempfile.mkdtemp(prefix="bmpwright-bins-")
    for i, b in enumerate((a.old, a.new)):
        os.mkdir(os.path.join(top, str(i)))
        link = os.path.join(top, str(i), "bmpwright")
        os.symlink(os.path.abspath(b), link)
        links.append(link)

    # the forms' inputs where the old build has the forms
    old_help = subprocess.run([links[0], "--help"], capture_output=True).stdout
    forms = b"--palette" in old_help
    groups = {"fuzz": fuzz_cases(), "interop": interop_cases(old_help), "cli": cli_cases(forms)}
    if os.path.exists(a.genimage):
        groups["bench"] = bench_cases(a.genimage, a.big)
    else:
        print("SKIP bench: no %s (build the release preset)" % a.genimage)

    designed = []

    def compare(case):
        name, args, data = case[:3]
        files = case[3] if len(case) > 3 else None
        old, new = (run(l, args, data, files) for l in links)
        if a.changes:
            if accepted_now(a.changes, old, new) or reworded(a.changes, old, new) or \
                    refused_now(a.changes, old, new) or same_pixels(a.changes, old, new) or \
                    size_field(a.changes, old, new):
                designed.append(name)
                return None
            old = expected_new(a.changes, old)
            old = (old[0], old[1], hinted(a.changes, new, old[2]))
            new = (new[0], new[1], strip_added(a.changes, new[2]))
        if old == new:
            return None
        what = [k for k, x, y in zip(("status", "stdout", "stderr"), old, new) if x != y]
        return "DIFF %s: %s (old %r, new %r)" % (name, ", ".join(what),
                                                 old[0] if what[0] == "status" else old[2][:200],
                                                 new[0] if what[0] == "status" else new[2][:200])

    total = diffs = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for group, cases in groups.items():
                cases = list(cases)
                n = 0
                for res in pool.map(compare, cases):
                    n += 1
                    if res:
                        print(res)
                        diffs += 1
                print("compare: %-8s %5d inputs" % (group, n))
                total += n
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for name in sorted(designed):
        print("CHANGED BY DESIGN %s" % name)
    print("compare: %d passed, %d failed (%d changed by design)" % (
        total - diffs, diffs, len(designed)))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
