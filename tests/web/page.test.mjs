// The page as a person meets it: the text copy of the screen and the title, a bad clock= said,
// the page without scripts, a pause ended by a lone Shift, the title's timing, taps on hotkeys,
// the cursor at the end, more contrast when asked for, and another run.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { pathToFileURL } from "node:url";

import {
  AnyKeys, AssertNoErrors, Cp437Table, Drive, Launch, OpenPage, PagePath, Painted, ReferenceRun, Screen,
  Viewports, WaitAt,
} from "./support.mjs";

const Road = "c" + "2lnSNeN" + AnyKeys + "Nnn";

// The centre of the cell at (row, column) on the page.
async function CellCentre(page, row, column) {
  const box = await page.locator("#screen").boundingBox();
  return { x: box.x + ((column - 0.5) / 80) * box.width, y: box.y + ((row - 0.5) / 25) * box.height };
}

describe("the page", () => {
  let browser;
  let cp437;
  before(async () => {
    browser = await Launch();
    cp437 = Cp437Table();
  });
  after(() => browser.close());

  test("the screen as text and the step in the title, at every wait", async () => {
    const { context, page, errors } = await OpenPage(browser);
    const titles = new Set();
    await Drive(page, Road, {
      onWait: async (wait) => {
        const rows = Screen(wait.cells, cp437).text;
        assert.equal(await page.locator("#screen-text").textContent(), rows.join("\n"));
        const bar = rows[1].match(/^(.+?) \u2588+$/);
        const title = await page.title();
        assert.equal(title, bar ? `${bar[1]} - teamcost` : "teamcost");
        titles.add(title);
      },
    });
    assert.ok(titles.has("teamcost") && titles.has("Step 1 : Select Force Level - teamcost"));
    assert.ok(titles.has("Editing Loop - teamcost"));
    const shown = await page.evaluate(() => [...TeamcostPage.cp437].map((c) => c.codePointAt(0)));
    assert.deepEqual(shown, cp437, "each code shows as the terminal shows it");
    const text = page.locator("#screen-text");
    assert.equal(await text.getAttribute("aria-live"), "polite");
    const box = await text.boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1, "seen by screen readers, not on the screen");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("a clock= that is not a time of day is said beside the screen, whole on any width", async () => {
    const cases = [
      ["09:15:30.25", null],
      ["25:00:00.00", "25:00:00.00"],
      ["9:15:30.25", "9:15:30.25"],
      ["midi%20%C3%A0%2012:00", "midi \u00e0 12:00"],
      ["%00", "%00"],
      ["12:00:00.00%00", "12:00:00.00%00"],
      ["12:00%0A00.00", "12:00%0A00.00"],
      [`${"9".repeat(300)}`, "9".repeat(300)],
    ];
    for (const viewport of [Viewports.phone, Viewports.desktop]) {
      for (const [clock, said] of cases) {
        const { context, page, errors } = await OpenPage(browser, { clock, ...viewport });
        const first = await WaitAt(page, 0);
        assert.match(Screen(first.cells, cp437).text[7], /Color or Monocrome Display/, clock);
        const report = page.locator("#report");
        assert.equal(await report.textContent(), said === null ? "" : `clock=${said} is not a time of day HH:MM:SS.cc: the clock is read\n`, clock);
        assert.equal(await report.isVisible(), said !== null, clock);
        if (said !== null) {
          const whole = await report.evaluate((pre) => {
            const box = pre.getBoundingClientRect();
            return pre.scrollWidth <= pre.clientWidth && box.left >= 0 && box.right <= document.documentElement.clientWidth;
          });
          assert.ok(whole, `${clock}: shown whole`);
        }
        AssertNoErrors(assert, errors);
        await context.close();
      }
    }
  });

  test("without scripts the page says it needs them; with them it has a heading and an icon of its own", async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    await page.goto(pathToFileURL(PagePath).href);
    assert.match(await page.locator("#no-script").textContent(), /needs JavaScript/);
    assert.ok(await page.locator("#no-script").isVisible());
    assert.equal(await page.locator("#start").isVisible(), false, "nothing to click");
    await context.close();
    const opened = await OpenPage(browser);
    await WaitAt(opened.page, 0);
    const heading = opened.page.getByRole("heading", { level: 1 });
    assert.match(await heading.textContent(), /^teamcost/);
    const box = await heading.boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1, "for screen readers, not on the screen");
    const icon = await opened.page.locator('link[rel="icon"]').getAttribute("href");
    assert.match(icon, /^data:image\/svg\+xml,%3Csvg /, "in the page itself");
    assert.equal(await opened.page.evaluate(async (href) => (await fetch(href)).ok, icon), true);
    await opened.context.close();
  });

  test("without the focus the page says so, until it has it again", async () => {
    const { context, page, errors } = await OpenPage(browser);
    await WaitAt(page, 0);
    const start = page.locator("#start");
    assert.equal(await start.isVisible(), false, "a page opened with the focus starts at once");
    const session = await context.newCDPSession(page);
    await session.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    const other = await context.newPage();
    await other.bringToFront();
    await start.waitFor({ state: "visible" });
    assert.equal(await start.textContent(), "Click or type to start");
    await page.bringToFront();
    await start.waitFor({ state: "hidden" });
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("leaving in the middle of a run is asked about, before the first key and after the end it is not", async () => {
    const { context, page, errors } = await OpenPage(browser);
    const Leaving = () =>
      page.evaluate(() => !window.dispatchEvent(new Event("beforeunload", { cancelable: true })));
    const asked = [];
    await Drive(page, Road, {
      onWait: async (wait, n) => {
        if (n < 2) asked.push(await Leaving());
        return false;
      },
    });
    assert.deepEqual(asked, [false, true], "nothing to lose before the first key, a run under way after it");
    await page.locator("#run-again").waitFor({ state: "visible" });
    assert.equal(await Leaving(), false, "the run is over");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("a lone Shift ends a pause and queues nothing", async () => {
    const { context, page, errors } = await OpenPage(browser);
    await WaitAt(page, 0);
    await page.keyboard.press("c");
    const pause = await WaitAt(page, 1);
    assert.equal(pause.what, "pause");
    await page.keyboard.press("Shift");
    const next = await WaitAt(page, 2);
    assert.equal(next.what, "pause");
    // Without a key the pause would last its 2 seconds.
    assert.ok(next.at - pause.at < 1900, `the pause ended after ${next.at - pause.at} ms`);
    const queued = await page.evaluate(() => window.teamcostProbe.keys.map((k) => k.code));
    assert.deepEqual(queued, [99, null], "c, then the Shift that queued nothing");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  // The animation's steps end with display frames; a page that gets none (hidden) goes on by
  // its timers.
  for (const frames of [true, false]) {
    test(`the title takes its time on the page's clock, ${frames ? "with" : "without"} display frames`, async () => {
      const clock = "10:00:00.00";
      const reference = ReferenceRun(clock, "c2");
      const headless = (reference.waits[3].at - reference.waits[0].at) / 1e6;
      const initScript = frames ? undefined : () => (window.requestAnimationFrame = () => 0);
      const polling = frames ? "raf" : 50;
      const { context, page, errors } = await OpenPage(browser, { clock, initScript });
      await WaitAt(page, 0, 30000, polling);
      await page.keyboard.press("c");
      const menu = await WaitAt(page, 3, 60000, polling);
      assert.match(Screen(menu.cells, cp437).text[1], /^Step 1 : Select Force Level/);
      const key = await page.evaluate(() => window.teamcostProbe.keys[0].at);
      const taken = menu.at - key;
      assert.ok(taken >= headless * 0.99 && taken <= headless * 1.5,
                `key to first menu ${taken.toFixed(0)} ms, headless ${headless.toFixed(0)} ms`);
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }

  test("the browser's audio, slow to start, is made before the first key and started by it", async () => {
    // The first audio of a browser starts its audio service, which takes a while; here 400 ms.
    const initScript = () => {
      const Made = window.AudioContext;
      window.AudioContext = class extends Made {
        constructor() {
          const until = performance.now() + 400;
          while (performance.now() < until);
          super();
          window.teamcostAudio = this;
        }
      };
    };
    const { context, page, errors } = await OpenPage(browser, { initScript });
    await WaitAt(page, 0);
    await page.waitForFunction(() => window.teamcostAudio, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.teamcostAudio.state), "suspended", "silent before a key");
    await page.keyboard.press("c");
    await page.waitForFunction(() => window.teamcostAudio.state === "running");
    await page.waitForFunction(() => window.teamcostProbe.keyToFrame.length > 0);
    const toFrame = await page.evaluate(() => window.teamcostProbe.keyToFrame[0]);
    assert.ok(toFrame < 200, `the title's first frame ${toFrame.toFixed(0)} ms after the key`);
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("a tap on a hotkey types it, elsewhere it opens the keyboard", async () => {
    const { context, page, errors } = await OpenPage(browser, { hasTouch: true });
    await WaitAt(page, 0);
    const colour = await CellCentre(page, 8, 48);  // the "C" of "(C/m)"
    await page.touchscreen.tap(colour.x, colour.y);
    await page.keyboard.press("Shift");
    await WaitAt(page, 2);
    await page.keyboard.press("Shift");
    await WaitAt(page, 3);
    const force = await CellCentre(page, 10, 20);  // "  2       1.5K    Heavy Small Arms"
    await page.touchscreen.tap(force.x, force.y);
    const armor = await WaitAt(page, 4);
    assert.match(Screen(armor.cells, cp437).text[1], /^Step 2 : Select Armor/);
    const light = await CellCentre(page, 9, 12);  // "(L)ight Body Armor", on "Body"
    await page.touchscreen.tap(light.x, light.y);
    const shields = await WaitAt(page, 5);
    assert.match(Screen(shields.cells, cp437).text[1], /^Step 3 /);
    await page.evaluate(() => document.activeElement.blur());
    const blank = await CellCentre(page, 20, 70);
    await page.touchscreen.tap(blank.x, blank.y);
    assert.equal(await page.evaluate(() => document.activeElement.id), "keyboard", "the soft keyboard's field");
    const codes = await page.evaluate(() => window.teamcostProbe.keys.map((k) => k.code).filter((c) => c !== null));
    assert.deepEqual(codes, [67, 50, 76], "C, 2 and L; the blank tap typed nothing");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("an error the page did not expect is said, and Run again opens the page afresh", async () => {
    const { context, page, errors } = await OpenPage(browser);
    await WaitAt(page, 0);
    // The browser refuses display frames from the title on.
    await page.evaluate(() => {
      window.requestAnimationFrame = () => {
        throw new Error("no display frames");
      };
    });
    await page.keyboard.press("c");
    const report = page.locator("#report");
    await report.waitFor({ state: "visible" });
    assert.equal(await report.textContent(), "teamcost stopped: no display frames\n");
    assert.ok(errors.length >= 1 && errors.every((e) => e === "page error: no display frames"), errors.join("; "));
    const again = page.getByRole("button", { name: "Run again" });
    await again.click();
    const first = await WaitAt(page, 0);
    assert.match(Screen(first.cells, cp437).text[7], /Color or Monocrome Display/);
    assert.equal(await report.isVisible(), false);
    await context.close();
  });

  test("the last screen stays with the cursor blinking below it for 5 s, and the run starts again from the keyboard", async () => {
    const { context, page, errors } = await OpenPage(browser);
    const ends = await Drive(page, Road);
    const end = await page.evaluate(() => window.teamcostProbe.waits.at(-1));
    assert.equal(end.what, "end");
    assert.match(Screen(end.cells, cp437).text[3], /^Do you want to make another team/);
    // The underline: the two bottom rows of cell (5, 1) in light grey, on and off.
    const underline = () => page.evaluate(() => {
      const pixels = document.getElementById("screen").getContext("2d").getImageData(0, 4 * 16 + 14, 9, 2).data;
      return pixels[0] === 0xaa && pixels[1] === 0xaa && pixels[2] === 0xaa;
    });
    await page.waitForFunction(() => {
      const pixels = document.getElementById("screen").getContext("2d").getImageData(0, 4 * 16 + 14, 9, 2).data;
      return pixels[0] === 0xaa;
    });
    assert.ok(await underline(), "the cursor shows");
    await page.waitForFunction(() => {
      const pixels = document.getElementById("screen").getContext("2d").getImageData(0, 4 * 16 + 14, 9, 2).data;
      return pixels[0] === 0;
    });
    assert.equal(await underline(), false, "and blinks");
    // Five seconds after the end it stays (give or take the time a timer may be late): on at
    // every display frame for as long as three turns of the blink would take.
    const steady = await page.evaluate((endAt) => new Promise((done) => {
      const seen = [];
      const frame = () => {
        const now = performance.now();
        if (now >= endAt + 5100) {
          const pixels = document.getElementById("screen").getContext("2d").getImageData(0, 4 * 16 + 14, 9, 2).data;
          seen.push(pixels[0] === 0xaa);
          if (now >= endAt + 5100 + 3 * 8000 / 70 * 2) return done(seen);
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }), end.at);
    assert.ok(steady.length >= 3 && steady.every((on) => on), `steady: ${steady.join(" ")}`);
    const again = page.getByRole("button", { name: "Run again" });
    assert.ok(await again.isVisible());
    // Between runs the keys are the browser's: Tab reaches the control and Enter presses it.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "run-again");
    await page.keyboard.press("Enter");
    const first = await WaitAt(page, ends);
    assert.equal(first.what, "key");
    assert.equal(await page.evaluate(() => document.activeElement.id), "keyboard", "the keys go to the run");
    assert.match(Screen(first.cells, cp437).text[7], /Color or Monocrome Display \(C\/m\) \?/);
    assert.equal(await again.isVisible(), false);
    AssertNoErrors(assert, errors);
    await context.close();
  });

  // Cells whose ink is below 4.5:1 on their background, and the colours drawn, at the screens
  // of a colour run: read off the canvas.
  async function Contrasts(page) {
    return page.evaluate(() => {
      const canvas = document.getElementById("screen");
      const data = canvas.getContext("2d").getImageData(0, 0, 720, 400).data;
      const luminance = (r, g, b) => [r, g, b].map((c) => {
        const v = c / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const pairs = new Map();
      for (let cell = 0; cell < 2000; ++cell) {
        const x0 = (cell % 80) * 9;
        const y0 = Math.floor(cell / 80) * 16;
        const at = (x, y) => ((y0 + y) * 720 + x0 + x) * 4;
        const bg = data.slice(at(8, 0), at(8, 0) + 3).join(",");
        for (let y = 0; y < 16; ++y) {
          for (let x = 0; x < 9; ++x) {
            const ink = data.slice(at(x, y), at(x, y) + 3).join(",");
            if (ink === bg) continue;
            const [a, b] = [ink, bg].map((c) => luminance(...c.split(",").map(Number)));
            pairs.set(`${ink}/${bg}`, (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
          }
        }
      }
      return [...pairs].map(([colours, ratio]) => ({ colours, ratio }));
    });
  }

  test("asked for more contrast, every colour below 4.5:1 on its background is lifted to it; otherwise the colours are the VGA's", async () => {
    const { context, page, errors } = await OpenPage(browser);
    const Vga = ["0,0,0", "0,0,170", "0,170,0", "0,170,170", "170,0,0", "170,0,170", "170,85,0", "170,170,170",
      "85,85,85", "85,85,255", "85,255,85", "85,255,255", "255,85,85", "255,85,255", "255,255,85", "255,255,255"];
    let low = 0;
    let seen = 0;
    await Drive(page, Road, {
      onWait: async (wait, n) => {
        if (wait.what !== "key" || n === 0) return false;
        await page.emulateMedia({ contrast: "no-preference" });
        await Painted(page);
        const normal = await Contrasts(page);
        for (const { colours } of normal) {
          for (const c of colours.split("/")) assert.ok(Vga.includes(c), `wait ${n}: ${c} is a VGA colour`);
        }
        low += normal.filter((p) => p.ratio < 4.5).length;
        await page.emulateMedia({ contrast: "more" });
        await Painted(page);
        const more = await Contrasts(page);
        seen += more.length;
        for (const { colours, ratio } of more) assert.ok(ratio >= 4.5, `wait ${n}: ${colours} at ${ratio.toFixed(2)}:1`);
        return false;
      },
    });
    assert.ok(low > 0 && seen > 0, "the VGA's palette has colours below 4.5:1 on these screens");
    AssertNoErrors(assert, errors);
    await context.close();
  });
});
