// The browser edition's figures beside their goals, in Debian's chromium; they never fail.
//   node bench/web_page.mjs build/web/teamcost.html REFERENCE_RUN
// The headless console model (reference_run) gives the title's time on the fake clock.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const [pagePath, reference] = process.argv.slice(2);
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
process.env.TEAMCOST_PAGE = pagePath;
process.env.TEAMCOST_REFERENCE = reference;
process.env.TEAMCOST_SHOTS = dirname(pagePath);
process.env.TEAMCOST_SHARED_KEYS = join(root, "tests/data/shared_keys.tsv");
const { Launch, OpenPage, ReferenceRun, Viewports, WaitAt } = await import("../tests/web/support.mjs");

const Median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const Quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * q)];
function Report(what, value, unit, goal) {
  console.log(`${what.padEnd(44)} ${value.toFixed(unit === "KB" || unit === "%" ? 1 : 2).padStart(9)} ${unit.padEnd(3)}  goal ${goal}`);
}

// The busy share of a page that does nothing but draw one cell on a canvas of the screen's
// size each display frame, as the title changes the screen each frame: what the browser itself
// costs for such an animation.
async function FrameLoopBusy(seconds) {
  const page = await browser.newPage({ viewport: { width: 1024, height: 800 } });
  await page.setContent("<canvas width=720 height=400 style='width:1024px;height:768px'></canvas><script>" +
    "const g = document.querySelector('canvas').getContext('2d', { alpha: false }); let x = 0;" +
    "window.loop = (ms) => new Promise((done) => { const end = performance.now() + ms;" +
    " const frame = () => { g.fillStyle = x % 2 ? '#aaa' : '#000'; g.fillRect((x++ % 80) * 9, 0, 9, 16);" +
    " if (performance.now() < end) requestAnimationFrame(frame); else done(); };" +
    " requestAnimationFrame(frame); });</script>");
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const busy = async () => (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const before = await busy();
  const start = Date.now();
  await page.evaluate((ms) => window.loop(ms), seconds * 1000);
  const share = (100 * ((await busy()) - before)) / ((Date.now() - start) / 1000);
  await page.close();
  return share;
}

const html = readFileSync(pagePath);
Report("page size, gzipped", gzipSync(html, { level: 9 }).length / 1024, "KB", "<= 90 KB");

const browser = await Launch();

// Navigation to the first painted frame, each time in a fresh page.
const firstFrames = [];
for (let i = 0; i < 10; ++i) {
  const { context, page } = await OpenPage(browser);
  await page.waitForFunction(() => performance.getEntriesByName("teamcost-first-frame").length > 0);
  firstFrames.push(await page.evaluate(() => performance.getEntriesByName("teamcost-first-frame")[0].startTime));
  await context.close();
}
Report("navigation to first frame, median of 10", Median(firstFrames), "ms", "<= 50 ms");

// The title: processor time on the main thread from the key to the first menu and during the
// animation before its first pause, and its length from the key to the first menu against the
// fake clock's. The first run starts the browser's audio service; the second finds it started.
const clock = "10:00:00.00";
const headless = ReferenceRun(clock, "c2");
const fakeSeconds = (headless.waits[3].at - headless.waits[0].at) / 1e9;
async function Title(page) {
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const Mark = async () => {
    const { metrics } = await session.send("Performance.getMetrics");
    const busy = metrics.find((m) => m.name === "TaskDuration").value;
    return { busy, at: (await page.evaluate(() => performance.now())) / 1000 };
  };
  const Share = (from, to) => (100 * (to.busy - from.busy)) / (to.at - from.at);
  await WaitAt(page, 0);
  const start = await Mark();
  await page.keyboard.press("c");
  // Looked for at every display frame, the waits would cost the page a script each frame.
  await WaitAt(page, 1, 30000, 100);
  const animated = await Mark();
  const menu = await WaitAt(page, 3, 60000, 100);
  const title = await Mark();
  const key = await page.evaluate(() => window.teamcostProbe.keys[0].at);
  return {
    animation: Share(start, animated),
    title: Share(start, title),
    wall: animated.at - start.at,
    seconds: (menu.at - key) / 1000,
  };
}
for (const run of ["first run, the browser's first sound", "second run"]) {
  const { context, page } = await OpenPage(browser, { clock });
  const title = await Title(page);
  console.log(`title, ${run}:`);
  Report("  main thread busy, key to first menu", title.title, "%", "<= 5 %");
  Report("  main thread busy during the animation", title.animation, "%", "<= 5 %");
  Report("  a canvas cell each display frame", await FrameLoopBusy(title.wall), "%", "(its floor)");
  Report("  key to first menu", title.seconds, "s", `within 1 % of the fake clock's ${fakeSeconds.toFixed(2)} s`);
  Report("  against the fake clock", (100 * (title.seconds - fakeSeconds)) / fakeSeconds, "%", "within +-1 %");
  if (run === "second run") await KeyToFrame(page, (key) => page.keyboard.press(key), "key");
  await context.close();
}

// Key and tap to painted frame: toggling a weapon on and off redraws its star and the cost
// line; by a key, then by a tap on the phone's answer pad.
async function KeyToFrame(page, press, what) {
  await press("5");
  await WaitAt(page, 4);
  for (const k of ["n", "n"]) {
    const n = await page.evaluate(() => window.teamcostProbe.waits.length);
    await press(k);
    await WaitAt(page, n);
  }
  await page.evaluate(() => (window.teamcostProbe.keyToFrame.length = 0));
  for (let i = 0; i < 40; ++i) {
    const n = await page.evaluate(() => window.teamcostProbe.waits.length);
    await press("s");
    await WaitAt(page, n);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  const latencies = await page.evaluate(() => window.teamcostProbe.keyToFrame);
  const handled = await page.evaluate(() => window.teamcostProbe.handledToFrame);
  Report(`${what} to painted frame, median of 40`, Median(latencies), "ms", "<= 16.7 ms");
  Report(`${what} to painted frame, 95th percentile`, Quantile(latencies, 0.95), "ms", "<= 16.7 ms");
  // The browser hands touches to the page with its next display frame: the page's own part.
  Report(`  of which from the page's handler, median`, Median(handled), "ms", "(the page's own part)");
}

{
  const { context, page } = await OpenPage(browser, { clock, ...Viewports.phone });
  await Title(page);
  const tap = (key) => page.locator(`#answer-pad button[data-key="${key.toUpperCase()}"]`).tap();
  await KeyToFrame(page, tap, "pad tap");
  await context.close();
}

// The roster restored at a page's start: 200 teams read from the browser's storage, their
// list and totals made and laid out.
{
  const reference = ReferenceRun(clock, "c2lnsnen" + "      " + "nnn");
  const team = { sheet: Buffer.from(reference.kept[0].sheet, "hex").toString("latin1"), cost: reference.kept[0].cost, amvp: reference.kept[0].amvp };
  const teams = Array.from({ length: 200 }, (_, i) => ({ id: `${i}`, kept: Date.now() - (200 - i) * 60000, ...team }));
  const restores = [];
  for (let i = 0; i < 10; ++i) {
    const { context, page } = await OpenPage(browser, {
      initScript: (kept) => localStorage.setItem("teamcost-roster", JSON.stringify({ version: 1, teams: kept })),
      initScriptArg: teams,
    });
    await WaitAt(page, 0);
    assert200(await page.locator("#roster li").count());
    restores.push(await page.evaluate(() => performance.getEntriesByName("teamcost-roster-restored")[0].duration));
    await context.close();
  }
  Report("roster of 200 teams restored, median of 10", Median(restores), "ms", "<= 50 ms");
}

function assert200(count) {
  if (count !== 200) throw new Error(`the roster shows ${count} teams, not 200`);
}
await browser.close();
