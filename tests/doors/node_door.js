/* The web page's module under node: each case of a suite converted by
 * web/api.js as the page converts it (a file's bytes), its BMP's SHA-256
 * (or "refused: " and the message) printed as one JSON list.
 *
 *   node --no-experimental-fetch node_door.js WEBDIR CASES.json [--time N]
 *
 * With --time N, the first case is converted N times and the best time
 * printed instead (the speed row). */
"use strict";
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");

async function main() {
  const [webdir, casesFile, flag, count] = process.argv.slice(2);
  const createBmpwright = require(path.resolve(webdir, "bmpwright.js"));
  const api = require(path.resolve(webdir, "api.js"));
  const M = await createBmpwright();
  M.FS.mkdir("/palettes");
  for (const name of fs.readdirSync(path.join(webdir, "palettes")))
    M.FS.writeFile("/palettes/" + name, fs.readFileSync(path.join(webdir, "palettes", name)));
  const suite = JSON.parse(fs.readFileSync(casesFile, "utf8"));
  const base = path.dirname(casesFile);
  if (flag === "--time") {
    const c = suite.cases[0];
    const bytes = new Uint8Array(fs.readFileSync(path.join(base, c.file)));
    let best = Infinity;
    for (let i = 0; i < Number(count); ++i) {
      const t = process.hrtime.bigint();
      const r = api.encode(M, bytes, c.options);
      const s = Number(process.hrtime.bigint() - t) / 1e9;
      if (r.code !== 0) throw new Error(r.error);
      best = Math.min(best, s);
    }
    console.log(JSON.stringify({ best }));
    return;
  }
  const out = [];
  for (const c of suite.cases) {
    const bytes = new Uint8Array(fs.readFileSync(path.join(base, c.file)));
    const r = api.encode(M, bytes, c.options);
    out.push(r.code === 0 ? crypto.createHash("sha256").update(r.bmp).digest("hex")
                          : "refused: " + r.error);
  }
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.error(e && e.stack || e);
  process.exit(1);
});
