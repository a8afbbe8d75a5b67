/* bmpwright's calls for a script: the page's and node's.
 *
 *   const M = await createBmpwright();            the module (bmpwright.js)
 *   const r = BmpwrightApi.encode(M, input, {palette: "grey:2", dither: "floyd-steinberg"});
 *   r.code (0: done), r.bmp, r.preview (Uint8Array), r.messages, r.error
 *
 * `input` is pixels, {width, height, channels (1 to 4), maxval, bytes (1 or
 * 2), data (a typed array of the samples)}, or a PNM or PAM file's bytes
 * (a Uint8Array).  The options are the command line's, dashes as
 * underscores, as libbmpwright.h's bmpw_options has them; the struct's
 * layout is the module's own (bmpw_layout).  The messages are worded as
 * the command line words them, without "bmpwright: ".
 */
(function (root) {
  "use strict";

  /* bmpw_options' fields, in the header's order, and their kinds */
  const OPTIONS = [
    ["os2", "flag"], ["windows", "flag"], ["bpp", "number"],
    ["rgb565", "flag"], ["rgb555", "flag"], ["alpha", "flag"], ["rle", "flag"],
    ["premultiply", "flag"], ["header", "text"], ["palette", "text"], ["match", "text"],
    ["dither", "text"], ["serpentine", "flag"], ["dither_strength", "number"],
    ["distance", "text"], ["background", "text"], ["flatten", "text"],
    ["merge_colors", "flag"], ["dpi", "number"], ["sizeimage", "flag"], ["preview", "flag"],
    ["quiet", "flag"], ["input_name", "text"],
  ];
  const KIND = Object.fromEntries(OPTIONS);

  function layoutOf(M) {
    if (M.__bmpwLayout) return M.__bmpwLayout;
    const at = M._bmpw_layout() >> 2;
    const L = Array.from(M.HEAP32.subarray(at, at + OPTIONS.length + 16));
    let i = 0;
    const options = { size: L[i++], field: {} };
    for (const [name] of OPTIONS) options.field[name] = L[i++];
    const image = { size: L[i++], field: {} };
    for (const name of ["width", "height", "maxval", "channels", "bytes", "pixels", "stride"])
      image.field[name] = L[i++];
    const result = { size: L[i++], field: {} };
    for (const name of ["data", "size", "preview", "preview_size", "messages", "error"])
      result.field[name] = L[i++];
    M.__bmpwLayout = { options, image, result };
    return M.__bmpwLayout;
  }

  function put32(M, addr, value) {
    M.HEAP32[addr >> 2] = value;
  }
  function get32(M, addr) {
    return M.HEAPU32[addr >> 2];
  }

  /* The options struct in the module's memory; `keep` collects what to free. */
  function optionsStruct(M, lay, options, keep) {
    const p = M._malloc(lay.options.size);
    keep.push(p);
    M._bmpw_options_init(p);
    for (const [name, value] of Object.entries(options || {})) {
      const kind = KIND[name];
      if (!kind) throw new TypeError("bmpwright: no option '" + name + "'");
      if (value === undefined || value === null || value === false) continue;
      const at = p + lay.options.field[name];
      if (kind === "flag") {
        put32(M, at, 1);
      } else if (kind === "number") {
        if (!Number.isInteger(value)) throw new TypeError("bmpwright: option '" + name + "' takes a whole number");
        put32(M, at, value);
      } else {
        const s = String(value);
        const n = M.lengthBytesUTF8(s) + 1;
        const q = M._malloc(n);
        keep.push(q);
        M.stringToUTF8(s, q, n);
        put32(M, at, q);
      }
    }
    return p;
  }

  function copyOut(M, ptr, len) {
    return ptr && len ? M.HEAPU8.slice(ptr, ptr + len) : new Uint8Array(0);
  }

  function encode(M, input, options) {
    const lay = layoutOf(M);
    const keep = [];
    try {
      const opt = optionsStruct(M, lay, options, keep);
      const res = M._malloc(lay.result.size);
      keep.push(res);
      let code;
      if (input instanceof Uint8Array) {
        const data = M._malloc(Math.max(input.length, 1));
        keep.push(data);
        M.HEAPU8.set(input, data);
        code = M._bmpw_encode_file(data, input.length, opt, 0, 0, res);
      } else {
        const bytes = input.bytes || (input.data instanceof Uint16Array ? 2 : 1);
        const src = new Uint8Array(input.data.buffer, input.data.byteOffset, input.data.byteLength);
        const data = M._malloc(Math.max(src.length, 1));
        keep.push(data);
        M.HEAPU8.set(src, data);
        const im = M._malloc(lay.image.size);
        keep.push(im);
        M.HEAPU8.fill(0, im, im + lay.image.size);
        const f = lay.image.field;
        put32(M, im + f.width, input.width);
        put32(M, im + f.height, input.height);
        put32(M, im + f.maxval, input.maxval || (bytes === 2 ? 65535 : 255));
        put32(M, im + f.channels, input.channels);
        put32(M, im + f.bytes, bytes);
        put32(M, im + f.pixels, data);
        code = M._bmpw_encode(im, opt, 0, 0, res);
      }
      const f = lay.result.field;
      const out = {
        code,
        bmp: copyOut(M, get32(M, res + f.data), get32(M, res + f.size)),
        preview: copyOut(M, get32(M, res + f.preview), get32(M, res + f.preview_size)),
        messages: M.UTF8ToString(get32(M, res + f.messages)),
        error: M.UTF8ToString(get32(M, res + f.error)),
      };
      M._bmpw_result_free(res);
      return out;
    } finally {
      for (const p of keep) M._free(p);
    }
  }

  /* The pixels of RGBA bytes (a canvas's) as the converter takes them:
   * three channels when every pixel is opaque, else four. */
  function fromRGBA(width, height, rgba) {
    let opaque = true;
    for (let i = 3; i < rgba.length; i += 4)
      if (rgba[i] !== 255) { opaque = false; break; }
    if (!opaque) return { width, height, channels: 4, maxval: 255, bytes: 1, data: rgba };
    const rgb = new Uint8Array(width * height * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      rgb[j] = rgba[i];
      rgb[j + 1] = rgba[i + 1];
      rgb[j + 2] = rgba[i + 2];
    }
    return { width, height, channels: 3, maxval: 255, bytes: 1, data: rgb };
  }

  const api = { OPTIONS, encode, fromRGBA };
  root.BmpwrightApi = api;
  if (typeof module !== "undefined" && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : globalThis);
