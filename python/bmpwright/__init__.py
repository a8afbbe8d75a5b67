"""Images to BMP files, as the bmpwright command converts them.

    bmp = bmpwright.encode(image, palette="grey:2", dither="floyd-steinberg")

`image` is a numpy array (H x W, or H x W x C with C 1 to 4; uint8 or
uint16), a Pillow image, or the bytes of a PNM or PAM file.  The options
are the command line's, dashes as underscores; a flag is True, a value its
value (bpp=4, header="info", dither_strength=50).  With preview=True the
result is (bmp, preview).  A refusal raises Error with the command line's
message.  Everything goes through libbmpwright, the command line's own
conversion.
"""
import ctypes
import ctypes.util
import os
import sys

__all__ = ["encode", "encode_stream", "Error", "OPTIONS", "version"]

UNSET = -2147483648

# The options and their kinds: flag, number or text, in bmpw_options' order.
OPTIONS = [
    ("os2", "flag"), ("windows", "flag"), ("bpp", "number"),
    ("rgb565", "flag"), ("rgb555", "flag"), ("alpha", "flag"), ("rle", "flag"),
    ("premultiply", "flag"), ("header", "text"), ("palette", "text"), ("match", "text"),
    ("dither", "text"), ("serpentine", "flag"), ("dither_strength", "number"),
    ("distance", "text"), ("background", "text"), ("flatten", "text"),
    ("merge_colors", "flag"), ("dpi", "number"), ("sizeimage", "flag"), ("preview", "flag"),
    ("quiet", "flag"), ("input_name", "text"),
]
_KINDS = dict(OPTIONS)
_CTYPE = {"flag": ctypes.c_int, "number": ctypes.c_int32, "text": ctypes.c_char_p}


class _Options(ctypes.Structure):
    _fields_ = [(name, _CTYPE[kind]) for name, kind in OPTIONS]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("maxval", ctypes.c_uint32), ("channels", ctypes.c_int), ("bytes", ctypes.c_int),
                ("pixels", ctypes.c_void_p), ("stride", ctypes.c_size_t)]


class _Result(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_ubyte)), ("size", ctypes.c_size_t),
                ("preview", ctypes.POINTER(ctypes.c_ubyte)), ("preview_size", ctypes.c_size_t),
                ("messages", ctypes.c_char_p), ("error", ctypes.c_char_p)]


_FRAME = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_long,
                          ctypes.POINTER(ctypes.c_ubyte), ctypes.c_size_t,
                          ctypes.POINTER(ctypes.c_ubyte), ctypes.c_size_t)


class Error(Exception):
    """A conversion refused: `message` is the command line's text (without
    its "bmpwright: "), `code` the library's (1 refused, 2 a write failed,
    3 an image that describes no image)."""

    def __init__(self, message, code=1):
        super().__init__(message)
        self.message = message
        self.code = code


def _load():
    names = [os.environ.get("BMPWRIGHT_LIBRARY"), "libbmpwright.so.0",
             ctypes.util.find_library("bmpwright")]
    tried = []
    for name in names:
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
        except OSError as e:
            tried.append(str(e))
            continue
        lib.bmpw_options_init.argtypes = [ctypes.POINTER(_Options)]
        lib.bmpw_options_init.restype = None
        lib.bmpw_encode.argtypes = [ctypes.POINTER(_Image), ctypes.POINTER(_Options),
                                    ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Result)]
        lib.bmpw_encode_file.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.POINTER(_Options), ctypes.c_void_p,
                                         ctypes.c_void_p, ctypes.POINTER(_Result)]
        lib.bmpw_encode_stream.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.POINTER(_Options), _FRAME, ctypes.c_void_p,
                                           ctypes.POINTER(_Result)]
        lib.bmpw_result_free.argtypes = [ctypes.POINTER(_Result)]
        lib.bmpw_result_free.restype = None
        lib.bmpw_version.restype = ctypes.c_char_p
        return lib
    raise ImportError("bmpwright: libbmpwright not found (set BMPWRIGHT_LIBRARY to its path): "
                      + "; ".join(tried))


_lib = _load()


def version():
    """The library's version, "0.1.0"."""
    return _lib.bmpw_version().decode()


def _options(options):
    o = _Options()
    _lib.bmpw_options_init(ctypes.byref(o))
    for name, value in options.items():
        kind = _KINDS.get(name)
        if kind is None:
            raise TypeError("bmpwright: no option %r (the options: %s)"
                            % (name, ", ".join(n for n, _ in OPTIONS)))
        if value is None or (kind == "flag" and value is False):
            continue
        if kind == "flag":
            if value is not True:
                raise TypeError("bmpwright: option %r is a flag: True or False" % name)
            setattr(o, name, 1)
        elif kind == "number":
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError("bmpwright: option %r takes a whole number" % name)
            if not -2147483647 <= value <= 2147483647:
                raise ValueError("bmpwright: option %r: %d is out of range" % (name, value))
            setattr(o, name, value)
        else:
            setattr(o, name, os.fsencode(value) if isinstance(value, (str, os.PathLike))
                    else bytes(value))
    return o


def _take(res, code, with_preview):
    try:
        if code != 0:
            raise Error((res.error or b"").decode("utf-8", "replace"), code)
        bmp = ctypes.string_at(res.data, res.size) if res.size else b""
        if with_preview:
            return bmp, ctypes.string_at(res.preview, res.preview_size) if res.preview_size \
                else b""
        return bmp
    finally:
        _lib.bmpw_result_free(ctypes.byref(res))


def _pixels(image, maxval):
    """(bmpw_image, the object that holds its pixels) for a numpy array or
    a Pillow image."""
    mode = getattr(image, "mode", None)
    if mode is not None and hasattr(image, "tobytes"):        # a Pillow image
        if mode == "P":
            image = image.convert("RGBA" if "transparency" in image.info else "RGB")
        elif mode == "PA":
            image = image.convert("RGBA")
        elif mode == "1":
            image = image.convert("L")
        elif mode not in ("L", "LA", "RGB", "RGBA", "I;16", "I;16B", "I;16L"):
            image = image.convert("RGBA" if "A" in mode else "RGB")
        mode = image.mode
        width, height = image.size
        if mode.startswith("I;16"):
            data = image.tobytes("raw", "I;16B" if sys.byteorder == "big" else "I;16")
            channels, size = 1, 2
        else:
            data = image.tobytes()
            channels, size = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}[mode], 1
        holder = ctypes.create_string_buffer(data, len(data))
    else:                                                       # a numpy array
        import numpy
        a = numpy.asarray(image)
        if a.dtype == numpy.bool_:
            a = a.astype(numpy.uint8)
            maxval = 1 if maxval is None else maxval
        if a.dtype not in (numpy.uint8, numpy.uint16):
            raise TypeError("bmpwright: an array of uint8 or uint16 samples, not %s" % a.dtype)
        if a.ndim == 2:
            a = a[:, :, None]
        if a.ndim != 3 or not 1 <= a.shape[2] <= 4:
            raise ValueError("bmpwright: an image is H x W or H x W x C with C 1 to 4, "
                             "not of shape %s" % (a.shape,))
        a = numpy.ascontiguousarray(a)
        height, width, channels = a.shape
        size = a.dtype.itemsize
        holder = a
    im = _Image(width, height, 0, channels, size, None, 0)
    im.maxval = maxval if maxval is not None else (255 if size == 1 else 65535)
    im.pixels = holder.ctypes.data if hasattr(holder, "ctypes") else ctypes.addressof(holder)
    return im, holder


def encode(image, maxval=None, **options):
    """The BMP file of `image` (an array, a Pillow image, or a PNM/PAM
    file's bytes) with the command line's options; (bmp, preview) with
    preview=True.  Raises Error with the command line's message."""
    o = _options(options)
    res = _Result()
    if isinstance(image, (bytes, bytearray, memoryview)):
        data = bytes(image)
        code = _lib.bmpw_encode_file(data, len(data), ctypes.byref(o), None, None,
                                     ctypes.byref(res))
    else:
        im, holder = _pixels(image, maxval)
        code = _lib.bmpw_encode(ctypes.byref(im), ctypes.byref(o), None, None, ctypes.byref(res))
        del holder
    return _take(res, code, bool(options.get("preview")))


def encode_stream(data, **options):
    """Each image of a stream of PNM and PAM images (bytes), as
    --output=NAME%d.bmp converts them: a list of BMP files (of (bmp,
    preview) pairs with preview=True)."""
    o = _options(options)
    frames = []
    with_preview = bool(options.get("preview"))

    def frame(_context, _number, bmp, size, preview, preview_size):
        b = ctypes.string_at(bmp, size)
        frames.append((b, ctypes.string_at(preview, preview_size) if preview_size else b"")
                      if with_preview else b)
        return 0

    res = _Result()
    data = bytes(data)
    code = _lib.bmpw_encode_stream(data, len(data), ctypes.byref(o), _FRAME(frame), None,
                                   ctypes.byref(res))
    _take(res, code, False)
    return frames
