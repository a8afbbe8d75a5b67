#!/usr/bin/env python3
"""The Python readers over a batch of files: python_read.py READER FILE...,
READER one of pillow, gdk-pixbuf, qt, opencv.  As the other readers do,
writes FILE.READER.rgb ("W H\\n" and RGB, or "W H 4\\n" and RGBA for a
file named *.a.bmp), with FILE.READER.pal (the colour map) and
FILE.READER.dpi where the reader gives them, or FILE.READER.err.
python_read.py --version READER prints the reader's name and version, and
fails when its module is missing."""
import os
import sys


def version(r):
    if r == "pillow":
        import PIL; print("Pillow " + PIL.__version__)
    elif r == "gdk-pixbuf":
        import gi; gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf; print("gdk-pixbuf " + GdkPixbuf.PIXBUF_VERSION)
    elif r == "qt":
        from PyQt5.QtCore import QT_VERSION_STR; print("Qt " + QT_VERSION_STR + " (PyQt5)")
    elif r == "opencv":
        import cv2; print("OpenCV " + cv2.__version__)


if sys.argv[1] == "--version":
    version(sys.argv[2])
    sys.exit(0)
reader, files = sys.argv[1], sys.argv[2:]
def put(path, w, h, rgb, k=3, pal=None, dpi=None):
    with open(path + "." + reader + ".rgb", "wb") as f:
        f.write((b"%d %d 4\n" if k == 4 else b"%d %d\n") % (w, h) + bytes(rgb))
    if pal is not None:
        with open(path + "." + reader + ".pal", "wb") as f:
            f.write(bytes(pal))
    if dpi is not None:
        with open(path + "." + reader + ".dpi", "w") as f:
            f.write("%r %r" % tuple(dpi))
def fail(path, e):
    with open(path + "." + reader + ".err", "w") as f:
        f.write(str(e) or "cannot read")
if reader == "pillow":
    from PIL import Image
    def read(p):
        im = Image.open(p); im.load()
        k = 4 if p.endswith(".a.bmp") else 3
        pal = im.getpalette() if im.mode == "P" else None
        return (im.size[0], im.size[1], im.convert("RGBA" if k == 4 else "RGB").tobytes(), k,
                pal, im.info.get("dpi"))
elif reader == "gdk-pixbuf":
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    def read(p):
        pb = GdkPixbuf.Pixbuf.new_from_file(p)
        w, h, n, stride = pb.get_width(), pb.get_height(), pb.get_n_channels(), pb.get_rowstride()
        data = pb.get_pixels()
        k = 4 if p.endswith(".a.bmp") and n == 4 else 3
        rgb = bytearray()
        for y in range(h):
            row = data[y * stride:y * stride + w * n]
            for x in range(w):
                rgb += row[x * n:x * n + k]
        return w, h, rgb, k
elif reader == "qt":
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from PyQt5.QtGui import QImage
    def read(p):
        im = QImage(p)
        if im.isNull():
            raise ValueError("QImage could not read it")
        k = 4 if p.endswith(".a.bmp") and im.hasAlphaChannel() else 3
        pal = b"".join(bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255))
                       for c in im.colorTable()) or None
        dpi = (im.dotsPerMeterX() * 0.0254, im.dotsPerMeterY() * 0.0254)
        im = im.convertToFormat(QImage.Format_RGBA8888 if k == 4 else QImage.Format_RGB888)
        w, h, bpl = im.width(), im.height(), im.bytesPerLine()
        bits = im.constBits()
        bits.setsize(bpl * h)
        data = bytes(bits)
        return w, h, b"".join(data[y * bpl:y * bpl + k * w] for y in range(h)), k, pal, dpi
elif reader == "opencv":
    import cv2
    def read(p):
        alpha = p.endswith(".a.bmp")
        im = cv2.imread(p, cv2.IMREAD_UNCHANGED if alpha else cv2.IMREAD_COLOR)
        if im is None:
            raise ValueError("imread could not read it")
        if alpha and im.ndim == 3 and im.shape[2] == 4:
            return im.shape[1], im.shape[0], cv2.cvtColor(im, cv2.COLOR_BGRA2RGBA).tobytes(), 4
        if im.ndim == 2 or im.shape[2] != 3:
            im = cv2.cvtColor(im, cv2.COLOR_GRAY2BGR if im.ndim == 2 else cv2.COLOR_BGRA2BGR)
        return im.shape[1], im.shape[0], cv2.cvtColor(im, cv2.COLOR_BGR2RGB).tobytes(), 3
for p in files:
    try:
        put(p, *read(p))
    except Exception as e:
        fail(p, e)
