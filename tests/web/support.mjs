// What the browser tests share: Debian's chromium through playwright-core, the page opened from
// its file with a probe in it, key streams typed at the program's waits, and the same keys run
// headless through reference_run.
import { execFile, execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";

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

// The sizes a player meets the page at: a phone and a tablet held upright, with touch, and a
// desktop's window.
export const Viewports = {
  phone: { viewport: { width: 390, height: 844 }, hasTouch: true },
  tablet: { viewport: { width: 768, height: 1024 }, hasTouch: true },
  desktop: { viewport: { width: 1280, height: 800 }, hasTouch: false },
};

// Key streams that between them reach every step's edges, from fixed times of day.
export const Streams = [
  {
    name: "the whole road",
    clock: "09:15:30.25",
    keys: "c" + "2lnSNeN" + AnyKeys + "Nnn",
  },
  {
    name: "every step's edge keys, in monochrome",
    clock: "23:59:59.99",
    keys:
      "m" +
      "70x{ArrowUp}000000" + "3" +         // ten refused force levels scroll the window
      "z{Enter}l" +                         // a refused armor key
      "{Enter}" +                           // Enter declines the shields
      "sack" + "s" + "iv" + "i" + "vxn" +   // no free slot, a removal, the mine exclusion
      "xd" + "qy" +                         // refused troop and movement keys
      "{Enter}{Backspace}" + "rR{Enter}" +  // OB, DB, two re-rolls
      "5{Control+c}{F1}" +                  // cost, AMVP, the sheet
      "x{Escape}n" + "{Enter}" + "x",       // refused changes, no print, no other team
  },
  {
    name: "every change of the editing loop",
    clock: "00:00:00.00",
    keys:
      "c" + "1nnnrn" + AnyKeys +
      "a" + "py" + "sn" + "wg" + AnyKeys +
      "s" + "tn" + "kh" + AnyKeys +
      "t" + "g" + "n" + AnyKeys +
      "m" + "y" + AnyKeys +
      "f" + "4mn" + "cvn" + "pn" + AnyKeys +
      "nnn",
  },
  {
    name: "a raised and lowered force level",
    clock: "14:07:03.50",
    keys:
      "c" + "5ay" + "sacktn" + "gg" + AnyKeys +
      "f" + "2ln" + "n" + "en" + AnyKeys +    // force 2: three picks above it
      "f" + "5ln" + "in" + "eh" + AnyKeys +   // back to 5: the picks return where they may
      "nnn",
  },
  {
    name: "printing twice",
    clock: "18:30:00.01",
    keys: "c" + "2lnsnen" + AnyKeys + "n" + "y" + "y" + "3pyrvnkn" + AnyKeys + "n" + "y" + "n",
  },
  {
    name: "three teams",
    clock: "06:00:59.59",
    keys:
      "m" + "1nnnwn" + AnyKeys + "nny" +
      "4anictng" + AnyKeys + "nny" +
      "5mykrsn" + "sy" + AnyKeys + "nnn",
  },
];

// The machine's network is closed: nothing is fetched, nothing updated. Chromium runs in its
// sandbox except as root, where playwright turns the sandbox off itself.
const LaunchOptions = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  chromiumSandbox: process.getuid() !== 0,
  args: [
    "--headless", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
  ],
};

export function Launch() {
  return chromium.launch(LaunchOptions);
}

// A browser with a profile in `folder`, as a person's is: not a private window.
export function LaunchWithProfile(folder) {
  return chromium.launchPersistentContext(folder, LaunchOptions);
}

// The page with the probe it fills in for tests, every page error and console error kept.
// `initScript` runs in the page before its own scripts, given `initScriptArg`.
export async function OpenPage(browser, { clock = "12:00:00.00", viewport, hasTouch, initScript, initScriptArg, context: given } = {}) {
  const context = given ?? await browser.newContext({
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
  if (initScript) await page.addInitScript(initScript, initScriptArg);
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
// lone Shift, which queues nothing. Returns once the run has ended. `onWait(wait, n, token)`
// may type the key itself (the token of the stream for this wait) and return true.
export async function Drive(page, stream, { onWait, from = 0 } = {}) {
  const tokens = Tokens(stream);
  let index = 0;
  for (let n = from; ; ++n) {
    const wait = await WaitAt(page, n);
    const typed = onWait ? await onWait(wait, n, tokens[index]) : false;
    if (wait.what === "end") {
      if (index !== tokens.length) throw new Error(`the run ended with ${tokens.length - index} keys left`);
      return n + 1;
    }
    if (wait.what === "pause") {
      await page.keyboard.press("Shift");
    } else {
      if (index === tokens.length) throw new Error(`the program waits for a key after the stream (wait ${n})`);
      if (!typed) await PressKey(page, tokens[index]);
      ++index;
    }
  }
}

// The answer pad's buttons: key, words (the accessible name: a label, or the text but the
// key's) and whether enabled.
export function PadButtons(page) {
  return page.locator("#answer-pad button").evaluateAll((buttons) =>
    buttons.map((b) => {
      const shown = [...b.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
      return { key: b.dataset.key, enabled: !b.disabled, words: b.getAttribute("aria-label") ?? shown };
    }));
}

// The same keys through the console model, headless, from the same time of day.
export function ReferenceRun(clock, stream) {
  const codes = Tokens(stream).map(CodeOf);
  const out = execFileSync(Reference, [clock, codes.join(",")], { maxBuffer: 1 << 28 });
  return JSON.parse(out.toString());
}

// At each key wait the stream reaches, the keys the headless run takes there, each with a
// digest of what the run does next: {wait, taken: {code: digest}}. Decided by running the
// program with and without each key, never from what it offers.
export async function ReferenceTakes(clock, stream) {
  const codes = Tokens(stream).map(CodeOf);
  const { stdout } = await promisify(execFile)(Reference, ["--takes", clock, codes.join(",")], { maxBuffer: 1 << 28 });
  return JSON.parse(stdout);
}

// The program's print form of each value.
export function PrintForms(values) {
  return JSON.parse(execFileSync(Reference, ["--print-form", values.join(",")]).toString());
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
