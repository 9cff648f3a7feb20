// The answer pad: at every key wait its enabled buttons are exactly the keys that wait takes,
// as the program run headless decides it by trying every key (reference_run --takes), and a
// tap on a button goes on as the headless run goes on with that key. A whole team by taps
// alone, on a phone and a tablet, without the soft keyboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  AnyKeys, AssertNoErrors, CodeOf, Cp437Table, Drive, Launch, OpenPage, PadButtons, ReferenceRun,
  ReferenceTakes, Screen, Streams, Tokens, Viewports, WaitAt,
} from "./support.mjs";

// The pad's buttons against what the wait takes. A key the wait takes goes on as one enabled
// button does (the button of its capital, or "Continue" for any other key); no two enabled
// buttons do the same; a disabled one is read over.
function CheckPad(buttons, taken, where) {
  const enabled = buttons.filter((b) => b.enabled);
  assert.ok(enabled.length >= 1, `${where}: something to tap`);
  const digestOf = (b) => taken[b.key.charCodeAt(0)];
  for (const b of enabled) assert.ok(digestOf(b), `${where}: "${b.words}" (${JSON.stringify(b.key)}) is a key the wait takes`);
  for (const b of buttons.filter((b) => !b.enabled)) {
    assert.equal(digestOf(b), undefined, `${where}: disabled "${b.words}" is a key the wait reads over`);
  }
  const digests = enabled.map(digestOf);
  assert.equal(new Set(digests).size, digests.length, `${where}: each enabled button does something else`);
  for (const [code, digest] of Object.entries(taken)) {
    assert.ok(digests.includes(digest), `${where}: key ${code} is taken, and a button does what it does`);
  }
}

// The button that does what `token` does at this wait, if the wait takes it.
function ButtonFor(buttons, taken, token) {
  const digest = taken[CodeOf(token)];
  return digest && buttons.find((b) => b.enabled && taken[b.key.charCodeAt(0)] === digest);
}

describe("the answer pad", { concurrency: 2 }, () => {
  let browser;
  let cp437;
  const takes = new Map();
  let disabledSeen = 0;  // so that the check of disabled buttons is not an empty one
  before(async () => {
    browser = await Launch();
    cp437 = Cp437Table();
    const all = await Promise.all(Streams.map((s) => ReferenceTakes(s.clock, s.keys)));
    Streams.forEach((s, i) => takes.set(s.name, new Map(all[i].map((t) => [t.wait, t.taken]))));
  });
  after(async () => {
    await browser.close();
    assert.ok(disabledSeen > 0, "the streams meet weapons the team cannot take just then");
  });

  for (const stream of Streams) {
    test(`${stream.name}: at every key wait, the keys it takes; each tap goes on as the key does`, async () => {
      const reference = ReferenceRun(stream.clock, stream.keys);
      const { context, page, errors } = await OpenPage(browser, { clock: stream.clock, ...Viewports.phone });
      const taken = takes.get(stream.name);
      let taps = 0;
      await Drive(page, stream.keys, {
        onWait: async (wait, n, token) => {
          const theirs = reference.waits[n];
          assert.equal(wait.what, theirs.what, `wait ${n}`);
          if (wait.cells !== theirs.cells) {
            assert.deepEqual(Screen(wait.cells, cp437), Screen(theirs.cells, cp437), `the screen at wait ${n}`);
          }
          if (wait.what !== "key") return false;
          const buttons = await PadButtons(page);
          CheckPad(buttons, taken.get(n), `wait ${n}`);
          disabledSeen += buttons.filter((b) => !b.enabled).length;
          const button = ButtonFor(buttons, taken.get(n), token);
          if (!button) return false;  // a key the wait reads over: typed instead
          await page.locator(`#answer-pad button[data-key="${button.key}"]`).tap();
          const code = await page.evaluate(() => window.teamcostProbe.keys.at(-1).code);
          assert.equal(code, button.key.charCodeAt(0), `wait ${n}: the button types its key`);
          ++taps;
          return true;
        },
      });
      assert.equal((await page.evaluate(() => window.teamcostProbe.waits)).length, reference.waits.length);
      assert.ok(taps >= Tokens(stream.keys).length / 2, `most keys tapped: ${taps}`);
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }

  // The road's keys as taps: the capital of a letter, "Continue" for any key.
  const Road = "c2lnSNeN" + "      " + "Nnn";
  for (const size of ["phone", "tablet"]) {
    test(`a whole team by taps alone on the ${size}, without the soft keyboard`, async () => {
      const clock = "09:15:30.25";
      const reference = ReferenceRun(clock, "c2lnSNeN" + AnyKeys + "Nnn");
      const { context, page, errors } = await OpenPage(browser, { clock, ...Viewports[size] });
      let index = 0;
      for (let n = 0; ; ++n) {
        // The title's pauses end by themselves.
        const wait = await WaitAt(page, n, 30000);
        assert.equal(wait.cells, reference.waits[n].cells, `wait ${n}`);
        if (wait.what === "end") break;
        if (wait.what !== "key") continue;
        const key = Road[index++].toUpperCase();
        const button = page.locator(`#answer-pad button[data-key="${key}"]`);
        const box = await button.boundingBox();
        assert.ok(box.width >= 44 && box.height >= 44, `wait ${n}: ${box.width}x${box.height}`);
        const words = (await PadButtons(page)).find((b) => b.key === key).words;
        assert.equal(await page.getByRole("button", { name: words, exact: true }).count(), 1, `"${words}" names it`);
        await button.tap();
        assert.notEqual(await page.evaluate(() => document.activeElement.id), "keyboard", `wait ${n}: no soft keyboard`);
      }
      assert.equal(index, Road.length);
      assert.equal(await page.locator("#roster li").count(), 1, "the team joined the roster");
      const typed = await page.evaluate(() => window.teamcostProbe.keys.length);
      assert.equal(typed, Road.length, "nothing but the taps");
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }

  test("on a screen without touch the pad shows through its toggle, and keeps the choice", async () => {
    const { context, page, errors } = await OpenPage(browser, Viewports.desktop);
    await WaitAt(page, 0);
    const pad = page.locator("#answer-pad");
    const toggle = page.getByRole("button", { name: "Answer pad" });
    assert.equal(await pad.isVisible(), false);
    assert.equal(await toggle.getAttribute("aria-pressed"), "false");
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.deepEqual((await PadButtons(page)).map((b) => [b.key, b.words]), [["C", "Color"], ["M", "Monochrome"]]);
    // A click with the mouse gives the keys back to the screen.
    await page.getByRole("button", { name: "Monochrome", exact: true }).click();
    await WaitAt(page, 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), "keyboard");
    await page.reload();
    await WaitAt(page, 0);
    assert.equal(await pad.isVisible(), true, "shown again after a reload");
    AssertNoErrors(assert, errors);
    await context.close();
  });
});
