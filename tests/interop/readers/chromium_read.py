#!/usr/bin/env python3
"""Chromium's BMP decoder over a batch of files: chromium_read.py CHROMIUM
FILE...  Each file is an image of a headless page, uploaded to a WebGL
texture as it is (no colour conversion, alpha not premultiplied) and read
back with readPixels, so that a pixel of partial alpha keeps its colour
(a 2D canvas would premultiply it).  As the other readers do,
writes FILE.chromium.rgb ("W H\\n" and RGB, or "W H 4\\n" and RGBA for a
file named *.a.bmp) or FILE.chromium.err."""
import base64
import os
import re
import subprocess
import sys
import tempfile

PAGE = r"""<!doctype html><html><body><pre id=out></pre>%s<script>
/* after the load event every image has been fetched; texImage2D decodes
   each again as it is, with no colour conversion and no premultiplying */
window.addEventListener('load', () => {
  const gl = document.createElement('canvas').getContext('webgl2');
  const lines = [];
  if (!gl) lines.push('* ERR no WebGL 2');
  for (const img of gl ? document.images : []) {
    const w = img.naturalWidth, h = img.naturalHeight;
    if (!w || !h) {
      lines.push(img.id + ' ERR it does not decode');
      continue;
    }
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, img);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    const d = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, d);
    gl.deleteFramebuffer(fb);
    gl.deleteTexture(tex);
    let hex = '';
    for (const v of d) hex += v.toString(16).padStart(2, '0');
    lines.push(img.id + ' ' + w + ' ' + h + ' ' + hex);
  }
  document.getElementById('out').textContent = lines.join('\n') + '\nEND';
});
</script></body></html>"""


def main():
    chromium, files = sys.argv[1], sys.argv[2:]
    where = {"f%d" % i: f for i, f in enumerate(files)}
    images = "".join('<img id=%s src="data:image/bmp;base64,%s">' % (
        k, base64.b64encode(open(f, "rb").read()).decode()) for k, f in where.items())
    with tempfile.TemporaryDirectory(prefix="chromium-read-", dir=".") as tmp:
        page = os.path.join(os.path.abspath(tmp), "page.html")
        with open(page, "w") as f:
            f.write(PAGE % images)
        # the page's own files, so that batches run at once do not meet
        r = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-extensions",
                            "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                            "--user-data-dir=" + os.path.join(os.path.abspath(tmp), "profile"),
                            "--virtual-time-budget=600000", "--dump-dom",
                            "file://" + page], capture_output=True, text=True, timeout=600)
    out = re.search(r'<pre id="out">(.*?)</pre>', r.stdout, re.S)
    lines = out.group(1).splitlines() if out else []
    if not lines or lines[-1] != "END":
        why = "no result from the page (exit %d): %s" % (r.returncode, r.stderr.strip()[-300:])
        for f in files:
            with open(f + ".chromium.err", "w") as e:
                e.write(why)
        return 1
    for line in lines[:-1]:
        name, rest = line.split(" ", 1)
        if name == "*":
            for f in files:
                with open(f + ".chromium.err", "w") as e:
                    e.write(rest)
            return 1
        path = where[name]
        if rest.startswith("ERR "):
            with open(path + ".chromium.err", "w") as e:
                e.write(rest[4:])
            continue
        w, h, hexdata = rest.split(" ")
        pixels = bytearray.fromhex(hexdata)
        alpha = path.endswith(".a.bmp")
        if not alpha:
            del pixels[3::4]
        with open(path + ".chromium.rgb", "wb") as f:
            f.write((b"%s %s 4\n" if alpha else b"%s %s\n") % (w.encode(), h.encode()) + pixels)
    return 0


if __name__ == "__main__":
    sys.exit(main())
