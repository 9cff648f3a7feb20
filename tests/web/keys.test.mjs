// The keys of the page: the same codes as the terminal for the same keys (the shared table),
// what only a browser reports, the browser's own shortcuts left to it, text from input
// methods as it is composed, the way off the screen, and the bounded queue.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { AssertNoErrors, Launch, OpenPage, Painted, PressKey, SharedKeys, WaitAt } from "./support.mjs";

// Keys only a browser tells apart: a modifier alone goes down and ends a pause but gives no
// code; the combinations the terminal's table leaves out give none.
const BrowserOnly = [
  { key: "Shift", code: null },
  { key: "Control", code: null },
  { key: "Alt", code: null },
  { key: "CapsLock", code: null },
  { key: "Control+Alt+a", code: null },
  { key: "Control+Space", code: null },
  { key: "Control+Enter", code: null },
  { key: "Alt+Shift+Tab", code: null },
];

// The browser's own: printing, reloading, closing, new tabs and windows, the address bar,
// finding, full screen, the developer tools, every Ctrl+Shift combination and the system
// key's. The program never hears of them (a Ctrl held first goes down as a lone Ctrl), and
// the browser does what it does with them.
const BrowsersOwn = [
  { key: "Control+p", downs: 1 },
  { key: "Control+r", downs: 1 },
  { key: "Control+w", downs: 1 },
  { key: "Control+t", downs: 1 },
  { key: "Control+n", downs: 1 },
  { key: "Control+l", downs: 1 },
  { key: "Control+f", downs: 1 },
  { key: "F5", downs: 0 },
  { key: "F11", downs: 0 },
  { key: "F12", downs: 0 },
  { key: "Control+Shift+c", downs: 1 },
  { key: "Control+Shift+i", downs: 1 },
  { key: "Control+Shift+ArrowUp", downs: 1 },
  { key: "Meta+p", downs: 0 },
];

// The page notes, after its own handler, whether each key-down's default was prevented.
function NotePrevented() {
  window.teamcostPrevented = [];
  window.addEventListener("keydown", (event) => window.teamcostPrevented.push(event.defaultPrevented));
}

// What one key press queued: the codes of its key-downs (a modifier held for a combination
// goes down first and queues nothing), how many key-downs there were, and whether the
// browser was kept from acting on the last one.
async function Press(page, key) {
  await page.focus("#keyboard");
  const before = await page.evaluate(() => window.teamcostProbe.keys.length);
  await PressKey(page, key);
  return page.evaluate((n) => {
    const downs = window.teamcostProbe.keys.slice(n);
    return {
      codes: downs.map((d) => d.code).filter((c) => c !== null),
      downs: downs.length,
      prevented: window.teamcostPrevented.at(-1),
    };
  }, before);
}

describe("keys", () => {
  let browser;
  let page;
  let context;
  let errors;
  before(async () => {
    browser = await Launch();
    ({ context, page, errors } = await OpenPage(browser, { initScript: NotePrevented }));
    await WaitAt(page, 0);
  });
  after(async () => {
    AssertNoErrors(assert, errors);
    await context.close();
    await browser.close();
  });

  test("the shared table: the terminal's codes for the same keys, the browser kept from acting on them", async () => {
    const rows = SharedKeys();
    assert.ok(rows.length >= 40, "the table was read whole");
    for (const row of rows) {
      const pressed = await Press(page, row.key);
      assert.deepEqual(pressed.codes, row.code === null ? [] : [row.code], row.key);
      assert.ok(pressed.downs >= 1, `${row.key} went down`);
      if (row.code !== null) assert.equal(pressed.prevented, true, `${row.key}: the program's alone`);
    }
  });

  test("keys only the browser reports", async () => {
    for (const row of BrowserOnly) {
      const pressed = await Press(page, row.key);
      assert.deepEqual(pressed.codes, row.code === null ? [] : [row.code], row.key);
      assert.ok(pressed.downs >= 1, `${row.key} went down`);
    }
  });

  test("the browser's own shortcuts never reach the program", async () => {
    for (const row of BrowsersOwn) {
      const pressed = await Press(page, row.key);
      assert.deepEqual(pressed, { codes: [], downs: row.downs, prevented: false }, row.key);
    }
  });

  test("text from an input method is typed as each character is composed, and not again when committed", async () => {
    await page.focus("#keyboard");
    const session = await context.newCDPSession(page);
    const Typed = async (action) => {
      const before = await page.evaluate(() => window.teamcostProbe.keys.length);
      await action();
      return page.evaluate((n) => window.teamcostProbe.keys.slice(n).map((d) => d.code), before);
    };
    const Compose = (text) => session.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
    assert.deepEqual(await Typed(() => Compose("n")), [110], "n as soon as it is composed");
    assert.deepEqual(await Typed(() => Compose("ny")), [121], "then y");
    assert.deepEqual(await Typed(() => session.send("Input.insertText", { text: "ny" })), [], "the commit types nothing more");
    assert.deepEqual(await Typed(() => Compose("a")), [97]);
    assert.deepEqual(await Typed(() => Compose("\u00e9")), [130], "a composition changed: its new character");
    assert.deepEqual(await Typed(() => session.send("Input.insertText", { text: "\u00e9t" })), [116], "the commit's character beyond it");
    await session.detach();
  });

  test("text from a soft keyboard is typed as its characters", async () => {
    await page.focus("#keyboard");
    const before = await page.evaluate(() => window.teamcostProbe.keys.length);
    await page.keyboard.insertText("Ny\u00e9\u20ac");
    const codes = await page.evaluate((n) => window.teamcostProbe.keys.slice(n).map((d) => d.code), before);
    assert.deepEqual(codes, [78, 121, 130, 0], "letters, é as 130, € (not in code page 437) as 0");
  });

  test("Ctrl+Down leaves the screen for the controls, Escape goes back, and the line beside the screen says so", async () => {
    const line = page.locator("#leave-keys");
    assert.ok(await line.isVisible());
    assert.match(await line.textContent(), /Ctrl\+Down/);
    await page.focus("#keyboard");
    await page.keyboard.press("Control+ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.id), "pad-toggle", "the first control");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.id), "keyboard", "back on the screen");
  });

  test("at most 4096 keys wait in the queue", async () => {
    await page.focus("#keyboard");
    await page.keyboard.insertText("x".repeat(5000));
    const longest = await page.evaluate(() => Math.max(...window.teamcostProbe.keys.map((d) => d.queued)));
    assert.equal(longest, 4096);
  });
});

test("Ctrl+P and F5 at a key wait leave the screen and the program as they were", async () => {
  const browser = await Launch();
  const { context, page, errors } = await OpenPage(browser);
  await WaitAt(page, 0);
  await page.keyboard.press("c");
  await page.keyboard.press("Shift");
  await WaitAt(page, 2);
  await page.keyboard.press("Shift");
  const menu = await WaitAt(page, 3);
  await Painted(page);
  const picture = () => page.evaluate(() => document.getElementById("screen").toDataURL());
  const shown = await picture();
  await page.keyboard.press("Control+p");
  await page.keyboard.press("F5");
  await Painted(page);
  assert.equal(await picture(), shown, "the same screen");
  assert.equal(await page.evaluate(() => window.teamcostProbe.waits.length), 4, "the program still waits where it did");
  assert.equal(await page.evaluate(() => window.teamcostPrints), 0, "no sheet printed");
  await page.keyboard.press("2");
  const armor = await WaitAt(page, 4);
  assert.notEqual(armor.cells, menu.cells, "the next key is the program's answer");
  const codes = await page.evaluate(() => window.teamcostProbe.keys.map((k) => k.code).filter((c) => c !== null));
  assert.deepEqual(codes, [99, 50], "c and 2 alone");
  AssertNoErrors(assert, errors);
  await context.close();
  await browser.close();
});
