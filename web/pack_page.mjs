// Packs the linked page: its WebAssembly, which the linker puts in as base64, goes in
// compressed (DEFLATE, then base64), and the program's script waits as text until the page
// has unpacked it (web/page/load.js). Base64 of the plain WebAssembly compresses badly: packed,
// the page is some 15 KB smaller gzipped, and half its size as it is.
//   node pack_page.mjs teamcost.html
import { readFileSync, writeFileSync } from "node:fs";
import { deflateRawSync } from "node:zlib";

const [path] = process.argv.slice(2);
let html = readFileSync(path, "utf8");
const dataUri = /"data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)"/;
const found = dataUri.exec(html);
if (!found) throw new Error(`pack_page: ${path} holds no WebAssembly to pack`);
const wasm = Buffer.from(found[1], "base64");
html = html.replace(dataUri, '"data:application/octet-stream;base64,"');
const start = html.search(/<script>\s*var Module=typeof Module/);
if (start < 0) throw new Error(`pack_page: ${path} has no program script`);
const packed = deflateRawSync(wasm, { level: 9 }).toString("base64");
html = html.slice(0, start) +
  `<script type="application/octet-stream" id="program" data-size="${wasm.length}">${packed}</script>\n` +
  `<script type="text/plain" id="program-script">` + html.slice(start + "<script>".length);
writeFileSync(path, html);
