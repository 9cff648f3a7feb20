// The keys of the page: the same codes as the terminal for the same keys (the shared table),
// what only a browser reports, text from input methods, and the bounded queue.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { AssertNoErrors, Launch, OpenPage, PressKey, SharedKeys, WaitAt } from "./support.mjs";

// Keys only a browser tells apart: a modifier alone goes down and ends a pause but gives no
// code; combinations with the system key, and those the terminal's table leaves out, give none.
const BrowserOnly = [
  { key: "Shift", code: null },
  { key: "Control", code: null },
  { key: "Alt", code: null },
  { key: "CapsLock", code: null },
  { key: "Meta+a", code: null },
  { key: "Control+Alt+a", code: null },
  { key: "Control+Space", code: null },
  { key: "Control+Enter", code: null },
  { key: "Control+Shift+c", code: 3 },
  { key: "Alt+Shift+Tab", code: null },
];

// What one key press queued: the codes of its key-downs (a modifier held for a combination
// goes down first and queues nothing), and how many key-downs there were.
async function Press(page, key) {
  const before = await page.evaluate(() => window.teamcostProbe.keys.length);
  await PressKey(page, key);
  return page.evaluate((n) => {
    const downs = window.teamcostProbe.keys.slice(n);
    return { codes: downs.map((d) => d.code).filter((c) => c !== null), downs: downs.length };
  }, before);
}

describe("keys", () => {
  let browser;
  let page;
  let context;
  let errors;
  before(async () => {
    browser = await Launch();
    ({ context, page, errors } = await OpenPage(browser));
    await WaitAt(page, 0);
  });
  after(async () => {
    AssertNoErrors(assert, errors);
    await context.close();
    await browser.close();
  });

  test("the shared table: the terminal's codes for the same keys", async () => {
    const rows = SharedKeys();
    assert.ok(rows.length >= 40, "the table was read whole");
    for (const row of rows) {
      const pressed = await Press(page, row.key);
      assert.deepEqual(pressed.codes, row.code === null ? [] : [row.code], row.key);
      assert.ok(pressed.downs >= 1, `${row.key} went down`);
    }
  });

  test("keys only the browser reports", async () => {
    for (const row of BrowserOnly) {
      const pressed = await Press(page, row.key);
      assert.deepEqual(pressed.codes, row.code === null ? [] : [row.code], row.key);
      assert.ok(pressed.downs >= 1, `${row.key} went down`);
    }
  });

  test("text from an input method or a soft keyboard is typed as its characters", async () => {
    await page.focus("#keyboard");
    const before = await page.evaluate(() => window.teamcostProbe.keys.length);
    await page.keyboard.insertText("Ny\u00e9\u20ac");
    const codes = await page.evaluate((n) => window.teamcostProbe.keys.slice(n).map((d) => d.code), before);
    assert.deepEqual(codes, [78, 121, 130, 0], "letters, é as 130, € (not in code page 437) as 0");
  });

  test("at most 4096 keys wait in the queue", async () => {
    await page.keyboard.insertText("x".repeat(5000));
    const longest = await page.evaluate(() => Math.max(...window.teamcostProbe.keys.map((d) => d.queued)));
    assert.equal(longest, 4096);
  });
});
