// Packs the linked page: its WebAssembly, which the linker puts in as base64, goes in
// compressed (gzip, then base64), and the program's script waits as text until the page has
// unpacked it (TeamcostPage.Load in screen.js). Base64 of the plain WebAssembly compresses
// badly; this makes the page a sixth of its size smaller, gzipped or not.
//   node pack_page.mjs teamcost.html
import { readFileSync, writeFileSync } from "node:fs";
import { gzipSync } from "node:zlib";

const [path] = process.argv.slice(2);
let html = readFileSync(path, "utf8");
const dataUri = /"data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)"/;
const found = dataUri.exec(html);
if (!found) throw new Error(`pack_page: ${path} holds no WebAssembly to pack`);
const wasm = Buffer.from(found[1], "base64");
html = html.replace(dataUri, '"data:application/octet-stream;base64,"');
const start = html.lastIndexOf("<script>");
if (start < 0 || !html.slice(start).includes("var Module=")) throw new Error(`pack_page: ${path} has no program script last`);
const packed = gzipSync(wasm, { level: 9 }).toString("base64");
html = html.slice(0, start) +
  `<script type="application/octet-stream" id="program">${packed}</script>\n` +
  `<script type="text/plain" id="program-script">` + html.slice(start + "<script>".length);
writeFileSync(path, html);
