#!/usr/bin/env python3
"""Every door against the command line, on one fixed corpus.

    web_door.py --web BUILD/wasm/web --cli BUILD/wasm/bmpwright.js
                --tool BUILD/release/bmpwright [--library BUILD/release/libbmpwright.so]
                --work FOLDER [--doors node,cli,python,browser]

The corpus: a photo-like image, a 16-bit one and one with alpha, each
with every row of the device table (docs/forms.md) and every mapping
method onto the 7-colour panel, with the mapping's options beside.  The
native command line's bytes (or its refusal) are the reference; each door
must give the same, case by case:
  node     the page's module and script (web/api.js) under node
  cli      the command line built to WebAssembly, under node (and a
           stream to numbered files)
  python   python/bmpwright over the shared library: the file's bytes
           (bmpw_encode_file, the C call) and the pixels as an array
  browser  the page itself in headless Chromium, served over loopback:
           the suite through the page's decoding (the PNGs by the
           browser), and one image through the file picker and controls
Prints the identity table.  Exit status 0 when every door agrees, 1 when
one differs, 77 when none could run.
"""
import argparse
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SAMPLES = os.path.join(SOURCE, "samples")
NODE = ["node", "--no-experimental-fetch"]

METHODS = ["none", "floyd-steinberg", "atkinson", "jarvis", "stucki", "burkes", "sierra3",
           "sierra2", "sierra-lite", "bayer2", "bayer4", "bayer8", "blue-noise"]
PANEL = "/palettes/panel7.gpl"
# The device table's rows (the page's DEVICES), then every method onto the
# panel, then the mapping's options.
OPTION_SETS = [
    {}, {"bpp": 24}, {"bpp": 8}, {"rle": True, "bpp": 8}, {"alpha": True, "header": "info"},
    {"alpha": True, "header": "info", "premultiply": True}, {"rgb565": True},
    {"rgb565": True, "header": "v4"}, {"rgb555": True},
    {"palette": "grey:2", "dither": "floyd-steinberg"},
    {"palette": "grey:16", "dither": "floyd-steinberg"},
    {"palette": "/palettes/grey4x4.gpl", "dither": "floyd-steinberg"},
    {"palette": "grey:2", "dither": "floyd-steinberg", "sizeimage": True},
    {"palette": PANEL, "dither": "floyd-steinberg", "bpp": 24},
    {"bpp": 1}, {"os2": True, "bpp": 24}, {"flatten": "#ffffff", "bpp": 24},
] + [{"palette": PANEL, "dither": m} for m in METHODS] + [
    {"palette": PANEL, "dither": "jarvis", "serpentine": True},
    {"palette": PANEL, "dither": "floyd-steinberg", "dither_strength": 60},
    {"palette": PANEL, "dither": "bayer4", "dither_strength": 40},
    {"palette": PANEL, "dither": "floyd-steinberg", "distance": "oklab"},
    {"palette": "grey:4", "dither": "atkinson", "distance": "luma"},
    {"palette": PANEL, "dither": "floyd-steinberg", "match": "/palettes/panel7-measured.gpl"},
    {"rgb565": True, "dither": "floyd-steinberg"}, {"rgb555": True, "dither": "blue-noise"},
]


# ---- the corpus ------------------------------------------------------------

def photo_pixels(w, h, top):
    """A photo's kind of content: smooth light, edges, a little noise."""
    px, k = [], 12345
    for y in range(h):
        for x in range(w):
            k = (k * 1103515245 + 12345) & 0x7FFFFFFF
            n = (k >> 16) % 9 - 4
            r = (x * 255 // (w - 1) + n) % 256
            g = (y * 255 // (h - 1) + 2 * n) % 256
            b = ((x + y) * 4 + (60 if (x // 9 + y // 7) % 2 else 0) + n) % 256
            px.append(tuple(min(top, max(0, v * top // 255)) for v in (r, g, b)))
    return px


def make_corpus(work):
    """The images, as PNM or PAM for the command line and the module, and
    as PNG for the browser's own decoding: (name, file, browser file)."""
    from PIL import Image
    os.makedirs(work, exist_ok=True)

    def put(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)

    w, h = 64, 40
    photo = photo_pixels(w, h, 255)
    put("photo.ppm", b"P6\n%d %d\n255\n" % (w, h) + bytes(v for p in photo for v in p))
    Image.frombytes("RGB", (w, h), bytes(v for p in photo for v in p)).save(
        os.path.join(work, "photo.png"))
    w16, h16 = 48, 32
    deep = photo_pixels(w16, h16, 65535)
    put("photo16.ppm", b"P6\n%d %d\n65535\n" % (w16, h16) +
        b"".join(bytes((v >> 8, v & 255)) for p in deep for v in p))
    wa, ha = 40, 30
    rgba = []
    for i, p in enumerate(photo_pixels(wa, ha, 255)):
        x, y = i % wa, i // wa
        clear = (x - 20) ** 2 + (y - 15) ** 2 < 64 or x < 3
        rgba.append((0, 0, 0, 0) if clear else p + (255,))
    put("alpha.pam", b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
        % (wa, ha) + bytes(v for p in rgba for v in p))
    Image.frombytes("RGBA", (wa, ha), bytes(v for p in rgba for v in p)).save(
        os.path.join(work, "alpha.png"))
    return [("photo", "photo.ppm", "photo.png"), ("photo16", "photo16.ppm", "photo16.ppm"),
            ("alpha", "alpha.pam", "alpha.png")]


def args_of(options):
    """The command line's arguments for an options dict (the sample
    palettes from samples/)."""
    args = []
    for k, v in options.items():
        name = "--" + k.replace("_", "-")
        if isinstance(v, str) and v.startswith("/palettes/"):
            v = os.path.join(SAMPLES, v[len("/palettes/"):])
        args.append(name if v is True else "%s=%s" % (name, v))
    return args


def outcome(r, prefix):
    if r.returncode == 0:
        return hashlib.sha256(r.stdout).hexdigest()
    err = r.stderr.decode("utf-8", "replace")
    if err.startswith(prefix):
        err = err[len(prefix):]
    return "refused: " + err.rstrip("\n")


def reference(tool, work, cases):
    return [outcome(subprocess.run([tool, "--quiet"] + args_of(c["options"]) +
                                   [os.path.join(work, c["file"])], capture_output=True),
                    "bmpwright: ") for c in cases]


# ---- the doors ---------------------------------------------------------------

def door_node(args, suite_file, cases):
    r = subprocess.run(NODE + [os.path.join(HERE, "node_door.js"), args.web, suite_file],
                       capture_output=True, env=node_env())
    if r.returncode:
        raise RuntimeError("node: " + r.stderr.decode(errors="replace")[-2000:])
    return json.loads(r.stdout)


def door_cli(args, suite_file, cases):
    out = []
    for c in cases:
        r = subprocess.run(NODE + [args.cli, "--quiet"] + args_of(c["options"]) +
                           [os.path.join(args.work, c["file"])], capture_output=True,
                           env=node_env())
        out.append(outcome(r, "bmpwright.js: "))
    # a stream to numbered files, as the native build writes it
    stream = b"".join(open(os.path.join(args.work, f), "rb").read()
                      for f in ("photo.ppm", "photo16.ppm", "alpha.pam"))
    made = {}
    for name, cmd in (("native", [args.tool]), ("wasm", NODE + [args.cli])):
        folder = os.path.join(args.work, "stream-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        r = subprocess.run(cmd + ["--quiet", "--output=" + folder + "/f%d.bmp"], input=stream,
                           capture_output=True, env=node_env())
        made[name] = (r.returncode, {f: open(os.path.join(folder, f), "rb").read()
                                     for f in sorted(os.listdir(folder))})
    args.stream_same = made["wasm"] == made["native"] and len(made["native"][1]) == 3
    return out


def door_python(args, suite_file, cases):
    """The file's bytes through bmpw_encode_file (the C call), and, for the
    8-bit images, the pixels as a numpy array through bmpw_encode."""
    os.environ["BMPWRIGHT_LIBRARY"] = args.library
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    import bmpwright
    import numpy
    from PIL import Image
    out = []
    for c in cases:
        opts = dict(c["options"])
        for k in ("palette", "match"):
            if k in opts and opts[k].startswith("/palettes/"):
                opts[k] = os.path.join(SAMPLES, opts[k][len("/palettes/"):])
        with open(os.path.join(args.work, c["file"]), "rb") as f:
            data = f.read()
        results = []
        for image in [data] + ([numpy.asarray(Image.open(os.path.join(args.work, os.path.basename(c["image"]))))]
                               if c["image"].endswith(".png") else []):
            try:
                results.append(hashlib.sha256(bmpwright.encode(image, quiet=True, **opts))
                               .hexdigest())
            except bmpwright.Error as e:
                results.append("refused: " + e.message)
        out.append(results[0] if len(set(results)) == 1 else "the file and the array differ: %s"
                   % results)
    return out


def node_env():
    env = dict(os.environ)
    env["NODE_PATH"] = "/usr/share/nodejs"
    return env


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(web, work):
    """The page's files at /, the corpus at /corpus/, on loopback; results
    POSTed to /result are kept in server.results."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                              **{".wasm": "application/wasm", ".js": "text/javascript"})

        def translate_path(self, p):
            p = p.split("?", 1)[0]
            if p.startswith("/corpus/"):
                return os.path.join(work, os.path.basename(p))
            return os.path.join(web, p.lstrip("/")) if p != "/" else os.path.join(web, "index.html")

        def do_POST(self):
            n = int(self.headers.get("Content-Length", 0))
            body = self.rfile.read(n)
            self.send_response(204)
            self.end_headers()
            self.server.results.append(json.loads(body))
            self.server.arrived.set()

        def log_message(self, *a):
            pass

    s = Server(("127.0.0.1", 0), Handler)
    s.results, s.arrived = [], threading.Event()
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s


def browse(chromium, url, server, timeout=180):
    """One page load in headless Chromium until the page POSTs its result."""
    profile = tempfile.mkdtemp(prefix="bmpwright-chromium-")
    server.arrived.clear()
    p = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                          "--no-first-run", "--no-default-browser-check",
                          "--disable-dev-shm-usage", "--user-data-dir=" + profile, url],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.arrived.wait(timeout):
            raise RuntimeError("the page gave no result in %d s: %s" % (timeout, url))
        return server.results.pop(0)
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
        shutil.rmtree(profile, ignore_errors=True)


def door_browser(args, suite_file, cases):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise LookupError("no chromium")
    server = serve(args.web, args.work)
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    try:
        got = browse(chromium, base + "index.html?suite=/corpus/" + os.path.basename(suite_file),
                     server)
        if "failure" in got:
            raise RuntimeError("the page failed: " + got["failure"])
        out = got["suite"]
        # the file picker and the controls: the photo onto the 7-colour panel
        picked = browse(chromium, base + "index.html?pick=/corpus/photo.png&device=11", server)
        if "failure" in picked:
            raise RuntimeError("the page failed: " + picked["failure"])
        args.picked = picked
    finally:
        server.shutdown()
    return out


DOORS = {"node": door_node, "cli": door_cli, "python": door_python, "browser": door_browser}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--web", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--library")
    ap.add_argument("--work", required=True)
    ap.add_argument("--doors", default="node,cli,python,browser")
    args = ap.parse_args()
    if not os.path.exists(args.tool):
        print("doors: no native command line at %s (build the release preset first): skipped"
              % args.tool)
        return 77
    images = make_corpus(args.work)
    cases = [{"name": "%s %s" % (name, " ".join(args_of(o)).replace(SAMPLES + "/", "")),
              "file": f, "image": "/corpus/" + b, "options": o}
             for name, f, b in images for o in OPTION_SETS]
    suite_file = os.path.join(args.work, "cases.json")
    with open(suite_file, "w") as f:
        json.dump({"cases": [dict(c, image=c["image"]) for c in cases]}, f)
    want = reference(args.tool, args.work, cases)
    refused = sum(1 for w in want if w.startswith("refused"))
    print("doors: %d cases (%d images x %d option sets), %d of them refused by the command line"
          % (len(cases), len(images), len(OPTION_SETS), refused))
    failed = ran = 0
    table = [("command line (native)", len(cases), len(cases))]
    for name in args.doors.split(","):
        if name == "python" and not args.library:
            print("SKIP python: no --library")
            continue
        try:
            have = DOORS[name](args, suite_file, cases)
        except (LookupError, ImportError) as e:
            print("SKIP %s: %s" % (name, e))
            continue
        ran += 1
        same = 0
        for c, h, w in zip(cases, have, want):
            if h == w:
                same += 1
            else:
                failed += 1
                print("FAIL %s: %s: have %s, want %s" % (name, c["name"], h, w))
        if len(have) != len(cases):
            failed += 1
            print("FAIL %s: %d results for %d cases" % (name, len(have), len(cases)))
        table.append((name, same, len(cases)))
        if name == "cli":
            ok = getattr(args, "stream_same", False)
            failed += not ok
            print("%s cli: a stream of 3 images to numbered files, as the native build writes it"
                  % ("ok" if ok else "FAIL"))
            table.append(("the same, a stream to numbered files", int(ok), 1))
        if name == "browser":
            want_pick = want[[i for i, c in enumerate(cases) if c["file"] == "photo.ppm" and
                              c["options"] == {"palette": PANEL, "dither": "floyd-steinberg"}][0]]
            ok = args.picked.get("pick") == want_pick
            failed += not ok
            print("%s browser: the file picker and the controls (%s): %s" % (
                "ok" if ok else "FAIL", args.picked.get("options"), args.picked.get("pick")))
            table.append(("browser, file picker", int(ok), 1))
    print("\n| door | cases the same as the command line |\n|---|---|")
    for name, same, total in table:
        print("| %s | %d of %d |" % (name, same, total))
    print("\n%d passed, %d failed" % (sum(t[1] for t in table[1:]), failed))
    if not ran:
        return 77
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
