// What the browser tests share: Debian's chromium through playwright-core, the page opened from
// its file with a probe in it, key streams typed at the program's waits, and the same keys run
// headless through reference_run.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

import { chromium } from "playwright-core";

export const PagePath = process.env.TEAMCOST_PAGE;
export const ShotsDir = process.env.TEAMCOST_SHOTS;
const Reference = process.env.TEAMCOST_REFERENCE;
const SharedKeysPath = process.env.TEAMCOST_SHARED_KEYS;
if (!PagePath || !Reference || !ShotsDir || !SharedKeysPath) {
  throw new Error("TEAMCOST_PAGE, TEAMCOST_REFERENCE, TEAMCOST_SHOTS and TEAMCOST_SHARED_KEYS must be set");
}

export const Rows = 25;
export const Columns = 80;
// A key each for the screens that take any key: OB, DB, the hit points (kept), the total cost,
// the AMVP and the sheet.
export const AnyKeys = "{Enter}{Space}x{Escape}{F1}{Tab}";

// The machine's network is closed: nothing is fetched, nothing updated. Chromium runs in its
// sandbox except as root, where playwright turns the sandbox off itself.
export function Launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: [
      "--headless", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
    ],
  });
}

// The page with the probe it fills in for tests, every page error and console error kept.
// `initScript` runs in the page before its own scripts.
export async function OpenPage(browser, { clock = "12:00:00.00", viewport, hasTouch, initScript } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 1024, height: 800 },
    acceptDownloads: true,
    hasTouch: hasTouch ?? false,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(`console error: ${message.text()}`);
  });
  await page.addInitScript(() => {
    window.teamcostProbe = { waits: [], keys: [], keyToFrame: [] };
    // Headless chromium keeps a print dialog it cannot show open for good, and prints no
    // more: the tests count that the dialog was asked for and print the view to PDF.
    window.teamcostPrints = 0;
    window.print = () => ++window.teamcostPrints;
  });
  if (initScript) await page.addInitScript(initScript);
  const url = pathToFileURL(PagePath);
  if (clock) url.search = `?clock=${clock}`;
  await page.goto(url.href);
  return { context, page, errors };
}

// Returns once the page has painted what it was last given.
export function Painted(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// Waits for the program's wait number `index` (from 0) and returns it, looking at each display
// frame or every `polling` ms.
export async function WaitAt(page, index, timeout = 30000, polling = "raf") {
  await page.waitForFunction((n) => window.teamcostProbe.waits.length > n, index, { timeout, polling });
  return page.evaluate((n) => window.teamcostProbe.waits[n], index);
}

// The keys of a stream: characters, and {Name} for a key by Playwright's name.
export function Tokens(stream) {
  const tokens = [];
  for (let i = 0; i < stream.length; ++i) {
    if (stream[i] === "{") {
      const end = stream.indexOf("}", i);
      tokens.push(stream.slice(i + 1, end));
      i = end;
    } else {
      tokens.push(stream[i]);
    }
  }
  return tokens;
}

// The shared key table: Playwright's name, the terminal's bytes, the code (null: none).
export function SharedKeys() {
  return readFileSync(SharedKeysPath, "utf8")
    .split("\n")
    .filter((line) => line && !line.startsWith("#"))
    .map((line) => {
      const [key, bytes, code] = line.split("\t");
      return { key, bytes, code: code === "-" ? null : Number(code) };
    });
}

const CodeOfName = new Map(SharedKeys().map((row) => [row.key, row.code]));

// The code the program reads for one key of a stream.
export function CodeOf(token) {
  if (token.length === 1 && token.charCodeAt(0) < 128) return token.charCodeAt(0);
  if (CodeOfName.has(token) && CodeOfName.get(token) !== null) return CodeOfName.get(token);
  throw new Error(`no code known for ${token}`);
}

// Presses a key by Playwright's name; a character that is on no US keyboard goes down as a
// keyboard of another layout sends it, through the browser's own input.
export async function PressKey(page, key) {
  if ([...key].length !== 1 || key.charCodeAt(0) < 128) return page.keyboard.press(key);
  const session = await page.context().newCDPSession(page);
  await session.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key, unmodifiedText: key });
  await session.send("Input.dispatchKeyEvent", { type: "keyUp", key });
  await session.detach();
}

// Types the stream at the program's waits, one key at each key wait; a pause is ended by a
// lone Shift, which queues nothing. Returns once the run has ended.
export async function Drive(page, stream, { onWait } = {}) {
  const tokens = Tokens(stream);
  let index = 0;
  for (let n = 0; ; ++n) {
    const wait = await WaitAt(page, n);
    if (onWait) await onWait(wait, n);
    if (wait.what === "end") {
      if (index !== tokens.length) throw new Error(`the run ended with ${tokens.length - index} keys left`);
      return n + 1;
    }
    if (wait.what === "pause") {
      await page.keyboard.press("Shift");
    } else {
      if (index === tokens.length) throw new Error(`the program waits for a key after the stream (wait ${n})`);
      await PressKey(page, tokens[index++]);
    }
  }
}

// The same keys through the console model, headless, from the same time of day.
export function ReferenceRun(clock, stream) {
  const codes = Tokens(stream).map(CodeOf);
  const out = execFileSync(Reference, [clock, codes.join(",")], { maxBuffer: 1 << 28 });
  return JSON.parse(out.toString());
}

export function Cp437Table() {
  return JSON.parse(execFileSync(Reference, ["--cp437"]).toString());
}

export function BytesOfHex(hex) {
  return Buffer.from(hex, "hex");
}

// The screen of a wait as text rows and colour rows (a hex attribute per cell), for messages.
export function Screen(cellsHex, cp437) {
  const cells = BytesOfHex(cellsHex);
  const text = [];
  const colours = [];
  for (let r = 0; r < Rows; ++r) {
    let t = "";
    let c = "";
    for (let k = 0; k < Columns; ++k) {
      const i = (r * Columns + k) * 2;
      t += String.fromCodePoint(cp437[cells[i]]);
      c += cells[i + 1].toString(16).padStart(2, "0");
    }
    text.push(t.replace(/ +$/, ""));
    colours.push(c);
  }
  return { text, colours };
}

export function AssertNoErrors(assert, errors) {
  assert.deepEqual(errors, [], "the page reported no errors");
}
