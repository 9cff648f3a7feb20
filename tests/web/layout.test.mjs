// The page's layout at each size: the screen as large as the window allows, in whole device
// pixels to a VGA pixel wherever it holds the VGA's 720x400 once (smoothed below that), never
// smaller for what is beside it; the controls in an area of their own beside it or below it,
// which scrolls by itself; zoom and pinch make the screen larger. A screenshot at each group
// of steps and each size is kept under build/web/ to be looked at.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { AnyKeys, AssertNoErrors, Drive, Launch, OpenPage, Painted, ShotsDir, Viewports, WaitAt } from "./support.mjs";

// The room the controls have at least: beside the screen in a wide window, below it in a
// tall one.
const SideRoom = 300;
const BelowRoom = 220;

// Where the screen and the controls are, in CSS pixels, and the screen in device pixels.
function Layout(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const screen = box("screen");
    const ratio = window.devicePixelRatio;
    return {
      screen,
      side: box("side"),
      device: { width: screen.width * ratio, height: screen.height * ratio },
      window: { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
      rendering: getComputedStyle(document.getElementById("screen")).imageRendering,
      sideScrolls: getComputedStyle(document.getElementById("side")).overflowY,
    };
  });
}

// The screen is whole device pixels to a VGA pixel, across and down, square to half again as
// tall; the largest such that fits, with the controls' room beside or below it. In a window
// too small for both, the screen takes the window and the page scrolls to the controls.
function CheckScreen(layout, name) {
  const { screen, side, device, window: w } = layout;
  assert.ok(screen.x >= -0.01 && screen.y >= -0.01, `${name}: on the page`);
  assert.ok(screen.x + screen.width <= w.width + 0.01 && screen.y + screen.height <= w.height + 0.01, `${name}: inside the window`);
  const beside = side.x >= screen.x + screen.width - 0.01;
  const below = side.y >= screen.y + screen.height - 0.01;
  assert.ok(beside || below, `${name}: the controls beside or below the screen, not over it`);
  assert.equal(layout.sideScrolls, "auto", `${name}: the controls scroll by themselves`);
  if (w.width >= SideRoom * 2 || w.height >= BelowRoom * 2) {
    assert.ok(side.x + side.width <= w.width + 0.01 && side.y + side.height <= w.height + 0.01, `${name}: the controls in the window`);
  }
  if (w.width >= 720 && w.height >= 400) {
    const x = device.width / 720;
    const y = device.height / 400;
    assert.ok(Math.abs(x - Math.round(x)) < 0.01 && Math.abs(y - Math.round(y)) < 0.01, `${name}: whole device pixels, ${x} x ${y}`);
    assert.ok(y / x >= 0.99 && y / x <= 1.51, `${name}: near the VGA's shape, ${x} x ${y}`);
    assert.equal(layout.rendering, "pixelated", `${name}: sharp`);
    const room = beside ? { width: w.width - SideRoom, height: w.height } : { width: w.width, height: w.height - BelowRoom };
    const ratio = device.width / screen.width;
    const fits = (a, b) => a * 720 <= room.width * ratio + 0.01 && b * 400 <= room.height * ratio + 0.01;
    for (const [a, b] of [[Math.round(x) + 1, Math.round(y)], [Math.round(x), Math.round(y) + 1]]) {
      if (b >= a && b <= a * 1.5) assert.ok(!fits(a, b), `${name}: ${a} x ${b} would not fit`);
    }
  } else {
    assert.equal(layout.rendering, "auto", `${name}: smoothed below the VGA's own size`);
    assert.ok(Math.abs(screen.width / screen.height - 4 / 3) < 0.01, `${name}: 4:3`);
  }
}

describe("the layout", () => {
  let browser;
  before(async () => {
    browser = await Launch();
  });
  after(() => browser.close());

  test("at every size the screen is whole and sharp where it can be, the controls beside or below it", async () => {
    const sizes = {
      ...Viewports,
      "phone on its side": { viewport: { width: 844, height: 390 }, hasTouch: true },
      "small phone": { viewport: { width: 360, height: 640 }, hasTouch: true },
      "full HD": { viewport: { width: 1920, height: 1080 } },
      "laptop at 2x": { viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2 },
      "phone at 3x": { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true },
      "tiny window": { viewport: { width: 200, height: 150 } },
    };
    for (const [name, size] of Object.entries(sizes)) {
      const context = await browser.newContext(size);
      const { page, errors } = await OpenPage(browser, { context });
      await WaitAt(page, 0);
      await Painted(page);
      CheckScreen(await Layout(page), name);
      AssertNoErrors(assert, errors);
      await context.close();
    }
    // Phone and tablet upright have the controls below, the desktop beside.
    for (const [name, below] of [["phone", true], ["tablet", true], ["desktop", false]]) {
      const { context, page } = await OpenPage(browser, Viewports[name]);
      await WaitAt(page, 0);
      const { screen, side } = await Layout(page);
      assert.equal(side.y >= screen.y + screen.height - 0.01, below, `${name}: the controls ${below ? "below" : "beside"}`);
      await context.close();
    }
  });

  test("the screen keeps its size while 50 teams join the roster, the controls scrolling by themselves", async () => {
    const { context, page, errors } = await OpenPage(browser, Viewports.phone);
    await WaitAt(page, 0);
    const start = await Layout(page);
    await page.keyboard.press("m");
    await page.waitForFunction(() => window.teamcostProbe.waits.filter((w) => w.what === "key").length >= 2, null, { timeout: 30000 });
    // A team a stream typed ahead: force 1, no armor, shields, weapons or movement, Raw troops,
    // the six screens of any key, no changes, no print, and another.
    const team = "1nnnwn" + "      " + "nny";
    for (let n = 1; n <= 50; ++n) {
      await page.focus("#keyboard");
      await page.keyboard.insertText(n === 50 ? team.replace(/y$/, "n") : team);
      await page.waitForFunction((count) => document.querySelectorAll("#roster li").length >= count, n, { timeout: 30000 });
    }
    await page.locator("#run-again").waitFor({ state: "visible" });
    const end = await Layout(page);
    assert.deepEqual(end.screen, start.screen, "where it was, as large as it was");
    const scrolling = await page.evaluate(() => {
      const side = document.getElementById("side");
      return { side: side.scrollHeight > side.clientHeight, page: document.scrollingElement.scrollHeight > innerHeight };
    });
    assert.deepEqual(scrolling, { side: true, page: false }, "the controls scroll, the page does not");
    await page.screenshot({ path: join(ShotsDir, "layout-phone-50-teams.png") });
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("the browser's zoom and a pinch make the screen larger, and the page then scrolls", async () => {
    const { context, page, errors } = await OpenPage(browser, Viewports.desktop);
    await WaitAt(page, 0);
    const before = await Layout(page);
    const session = await context.newCDPSession(page);
    // Zoomed to 200 %: half as many CSS pixels in the window, each two device pixels.
    await session.send("Emulation.setDeviceMetricsOverride", { width: 640, height: 400, deviceScaleFactor: 2, mobile: false });
    await page.waitForFunction((width) => document.getElementById("screen").getBoundingClientRect().width * devicePixelRatio > width * 1.5, before.device.width);
    const zoomed = await Layout(page);
    assert.equal(zoomed.device.width, before.device.width * 2, "twice the device pixels");
    assert.equal(zoomed.device.height, before.device.height * 2);
    assert.equal(zoomed.rendering, "pixelated");
    const scrolls = await page.evaluate(() => document.scrollingElement.scrollWidth > innerWidth || document.scrollingElement.scrollHeight > innerHeight);
    assert.ok(scrolls, "the page scrolls to the rest");
    await session.send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
    await page.waitForFunction((width) => document.getElementById("screen").getBoundingClientRect().width === width, before.screen.width);
    // A pinch magnifies the page as it is laid out: nothing is fitted again, nothing forbids it.
    await session.send("Emulation.setPageScaleFactor", { pageScaleFactor: 2 });
    await page.waitForFunction(() => visualViewport.scale === 2);
    assert.deepEqual((await Layout(page)).screen, before.screen);
    const viewport = await page.locator('meta[name="viewport"]').getAttribute("content");
    assert.doesNotMatch(viewport, /user-scalable\s*=\s*no|maximum-scale/);
    AssertNoErrors(assert, errors);
    await context.close();
  });

  // The road, at each size, a screenshot for each group of steps, the pad shown.
  const Groups = [
    [/Color or Monocrome/, "colour"],
    [/^Step 1 /, "force"],
    [/^Step 2 /, "armor"],
    [/^Step 4 /, "weapons"],
    [/Troop Type/, "troop"],
    [/Movement Modes/, "movement"],
    [/Hit points =/, "hit-points"],
    [/Your team as it now exists/, "sheet"],
    [/What changes do you wish/, "changes"],
    [/Do you wish to print/, "print"],
  ];
  for (const [size, viewport] of Object.entries(Viewports)) {
    test(`screenshots of the road on the ${size}`, async () => {
      const { context, page, errors } = await OpenPage(browser, { clock: "09:15:30.25", ...viewport });
      await WaitAt(page, 0);
      if (!(await page.locator("#answer-pad").isVisible())) await page.getByRole("button", { name: "Answer pad" }).click();
      const taken = new Set();
      await Drive(page, "c2lnSNeN" + AnyKeys + "Nyn", {
        onWait: async (wait) => {
          if (wait.what !== "key") return false;
          const text = await page.locator("#screen-text").textContent();
          const group = Groups.find(([pattern, name]) => !taken.has(name) && text.split("\n").some((l) => pattern.test(l)));
          if (group) {
            taken.add(group[1]);
            await Painted(page);
            await page.screenshot({ path: join(ShotsDir, `layout-${size}-${group[1]}.png`) });
          }
          await page.focus("#keyboard");
          return false;
        },
      });
      await Painted(page);
      await page.screenshot({ path: join(ShotsDir, `layout-${size}-end.png`) });
      assert.equal(taken.size, Groups.length, [...taken].join(", "));
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }
});
