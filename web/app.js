/* The page: an image picked, fitted to the panel in a canvas, converted by
 * the module with the options the controls give, and the BMP drawn back
 * from its own bytes.  Everything stays in the page.
 *
 * Test hooks (the browser test's): ?suite=URL runs the cases of a JSON
 * file ({cases: [{image, options}]}, each image at its own size) and
 * ?pick=URL&device=N&palette=P&dither=M converts a fetched image through
 * the file picker and the controls; both write their results into the
 * page and POST them to /result on the server that served the page. */
"use strict";

/* The rows of "Which form a device takes" (docs/forms.md): the form's
 * options, and the palette and mapping a photo needs for it. */
const DEVICES = [
  { label: "the least depth that holds the colours (1, 4, 8 bits or 24)", options: {} },
  { label: "UEFI, TFT and Arduino libraries, U-Boot, LVGL: 24 bits", options: { bpp: 24 } },
  { label: "U-Boot: 8 bits with a colour map", options: { bpp: 8 } },
  { label: "U-Boot: 8-bit run-length (RLE8)", options: { rle: true, bpp: 8 } },
  { label: "UEFI, U-Boot, LVGL: 32 bits, 40-byte header", options: { alpha: true, header: "info" } },
  { label: "Windows resources, Inno Setup: 32 bits premultiplied",
    options: { alpha: true, header: "info", premultiply: true } },
  { label: "LVGL, U-Boot, TFTs: 16-bit 5-6-5", options: { rgb565: true } },
  { label: "CircuitPython: 16-bit 5-6-5 in a V4 header", options: { rgb565: true, header: "v4" } },
  { label: "CircuitPython: 16-bit 5-5-5", options: { rgb555: true } },
  { label: "e-paper: 1 bit, black first", options: {}, palette: "grey:2", dither: "floyd-steinberg" },
  { label: "e-paper: 4-bit grey", options: {}, palette: "grey:16", dither: "floyd-steinberg" },
  { label: "e-paper: 7 colours", options: {}, palette: "/palettes/panel7.gpl", dither: "floyd-steinberg" },
  { label: "Waveshare 7-colour reader: 24 bits of the inks", options: { bpp: 24 },
    palette: "/palettes/panel7.gpl", dither: "floyd-steinberg" },
  { label: "Waveshare 4-grey reader", options: {}, palette: "/palettes/grey4x4.gpl", dither: "floyd-steinberg" },
  { label: "TRMNL: 1 bit, size field filled", options: { sizeimage: true }, palette: "grey:2",
    dither: "floyd-steinberg" },
];

const SAMPLE_PALETTES = ["panel7.gpl", "panel7-measured.gpl", "grey4x4.gpl", "palette.ppm"];
const $ = (id) => document.getElementById(id);
let picked = null;      /* the File chosen */
let userPalette = null; /* the palette file's path in the module's files */
let userPaletteName = null; /* and its own name */
const urls = [];

const ready = (async () => {
  const M = await createBmpwright();
  M.FS.mkdir("/palettes");
  M.FS.mkdir("/user");
  await Promise.all(SAMPLE_PALETTES.map(async (name) => {
    const r = await fetch("palettes/" + name);
    if (r.ok) M.FS.writeFile("/palettes/" + name, new Uint8Array(await r.arrayBuffer()));
  }));
  return M;
})();

function isPnm(bytes) {
  return bytes.length > 1 && bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x37;
}

/* The input as the module takes it: a PNM file's bytes as they are, any
 * other image decoded by the browser into a canvas of the panel's size
 * (its own size when no size is given), fitted as asked. */
async function inputOf(file, fit) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (isPnm(bytes)) return bytes;
  const bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  const w = (fit && fit.width) || bitmap.width, h = (fit && fit.height) || bitmap.height;
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext("2d", { willReadFrequently: true, colorSpace: "srgb" });
  if (w === bitmap.width && h === bitmap.height) {
    g.drawImage(bitmap, 0, 0);
  } else {
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    const sx = w / bitmap.width, sy = h / bitmap.height;
    if (fit.mode === "stretch") {
      g.drawImage(bitmap, 0, 0, w, h);
    } else {
      const s = fit.mode === "cover" ? Math.max(sx, sy) : Math.min(sx, sy);
      const dw = bitmap.width * s, dh = bitmap.height * s;
      g.fillStyle = fit.bars || "#ffffff";
      g.fillRect(0, 0, w, h);
      g.drawImage(bitmap, (w - dw) / 2, (h - dh) / 2, dw, dh);
    }
  }
  return BmpwrightApi.fromRGBA(w, h, g.getImageData(0, 0, w, h).data);
}

/* The options the controls give. */
function optionsOfControls() {
  const dev = DEVICES[Number($("device").value)] || DEVICES[0];
  const o = Object.assign({}, dev.options);
  if ($("os2").checked) o.os2 = true;
  if ($("header").value) o.header = $("header").value;
  if ($("sizeimage").checked) o.sizeimage = true;
  if ($("dpi").value) o.dpi = Number($("dpi").value);
  if ($("flattenOn").checked) o.flatten = $("flatten").value;
  const pal = $("palette").value === "user" ? userPalette : $("palette").value;
  if (pal) {
    o.palette = pal;
    if ($("dither").value) {
      o.dither = $("dither").value;
      if ($("serpentine").checked) o.serpentine = true;
      if (Number($("strength").value) !== 100) o.dither_strength = Number($("strength").value);
      if ($("distance").value !== "rgb") o.distance = $("distance").value;
      if ($("match").value) o.match = $("match").value;
      o.preview = true;
    }
  } else if ((o.rgb565 || o.rgb555) && $("dither").value && $("dither").value !== "none") {
    /* the 16-bit forms map onto their own codes */
    o.dither = $("dither").value;
    o.preview = true;
  }
  return o;
}

/* The command line the options equal, the files named as the user has
 * them: a sample palette by its name (samples/ in the tree,
 * /usr/share/bmpwright/palettes/ installed), the user's by theirs. */
function commandOf(o) {
  const args = ["bmpwright"];
  for (const [k, v] of Object.entries(o)) {
    if (k === "preview") continue;
    const name = "--" + k.replace(/_/g, "-");
    let value = v;
    if (typeof v === "string" && v.startsWith("/palettes/")) value = v.slice("/palettes/".length);
    if (typeof v === "string" && v === userPalette && userPaletteName) value = userPaletteName;
    args.push(v === true ? name : name + "=" + value);
  }
  if (o.preview) args.push("--preview=PREVIEW.bmp");
  return args.join(" ") + " --output=OUT.bmp IMAGE";
}

function show(img, bytes) {
  if (!bytes.length) {
    img.removeAttribute("src");
    return null;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/bmp" }));
  urls.push(url);
  img.src = url;
  return url;
}

function told(text) {
  return text ? text.replace(/^(?=.)/gm, "bmpwright: ") : "";
}

async function sha256(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(d, (b) => b.toString(16).padStart(2, "0")).join("");
}

/* One conversion of the picked file with the controls' options. */
async function convertPicked() {
  const M = await ready;
  if (!picked) return null;
  while (urls.length) URL.revokeObjectURL(urls.pop());
  const w = Number($("width").value) || 0, h = Number($("height").value) || 0;
  const fit = w || h ? { width: w, height: h, mode: $("fit").value, bars: $("bars").value } : null;
  const options = optionsOfControls();
  $("command").textContent = commandOf(options);
  const r = BmpwrightApi.encode(M, await inputOf(picked, fit), options);
  $("messages").textContent = told(r.messages) + told(r.error);
  const bmp = show($("result"), r.bmp);
  const pre = show($("preview"), r.preview);
  $("download").hidden = !bmp;
  if (bmp) $("download").href = bmp;
  $("downloadPreview").hidden = !pre;
  if (pre) $("downloadPreview").href = pre;
  return r;
}

function setUp() {
  const dev = $("device");
  DEVICES.forEach((d, i) => dev.add(new Option(d.label, String(i))));
  dev.addEventListener("change", () => {
    const d = DEVICES[Number(dev.value)];
    $("palette").value = d.palette || "";
    if (d.dither) $("dither").value = d.dither;
  });
  $("file").addEventListener("change", () => {
    picked = $("file").files[0] || null;
    const name = picked ? picked.name.replace(/\.[^.]*$/, "") : "image";
    $("download").download = name + ".bmp";
    $("downloadPreview").download = name + "-preview.bmp";
  });
  $("paletteFile").addEventListener("change", async () => {
    const f = $("paletteFile").files[0];
    if (!f) return;
    const M = await ready;
    /* the name's ending tells the palette's form; nothing else of it is kept */
    const ending = (f.name.match(/\.[A-Za-z0-9]{1,4}$/) || [""])[0].toLowerCase();
    userPalette = "/user/palette" + ending;
    userPaletteName = f.name;
    M.FS.writeFile(userPalette, new Uint8Array(await f.arrayBuffer()));
    $("palette").value = "user";
  });
  $("convert").addEventListener("click", () => convertPicked().catch((e) => {
    $("messages").textContent = String(e);
  }));
}

async function report(results) {
  $("messages").textContent = JSON.stringify(results);
  await fetch("/result", { method: "POST", body: JSON.stringify(results) });
}

async function runSuite(url) {
  const M = await ready;
  const suite = await (await fetch(url)).json();
  const results = [];
  for (const c of suite.cases) {
    const blob = await (await fetch(c.image)).blob();
    const file = new File([blob], c.image.split("/").pop());
    const r = BmpwrightApi.encode(M, await inputOf(file, null), c.options);
    results.push(r.code === 0 ? await sha256(r.bmp) : "refused: " + r.error);
  }
  await report({ suite: results });
}

async function runPick(q) {
  const name = q.get("pick");
  const blob = await (await fetch(name)).blob();
  const dt = new DataTransfer();
  dt.items.add(new File([blob], name.split("/").pop(), { type: blob.type }));
  $("file").files = dt.files;
  $("file").dispatchEvent(new Event("change"));
  $("device").value = q.get("device") || "0";
  $("device").dispatchEvent(new Event("change"));
  if (q.has("palette")) $("palette").value = q.get("palette");
  if (q.has("dither")) $("dither").value = q.get("dither");
  const r = await convertPicked();
  await report({ pick: r.code === 0 ? await sha256(r.bmp) : "refused: " + r.error,
                 options: optionsOfControls(), shown: $("result").complete !== undefined });
}

setUp();
const query = new URLSearchParams(location.search);
if (query.has("suite"))
  runSuite(query.get("suite")).catch((e) => report({ failure: String(e && e.stack || e) }));
else if (query.has("pick"))
  runPick(query).catch((e) => report({ failure: String(e && e.stack || e) }));
