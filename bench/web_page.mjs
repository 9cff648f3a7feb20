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
const { Launch, OpenPage, ReferenceRun, WaitAt } = await import("../tests/web/support.mjs");

const Median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const Quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) * q)];
function Report(what, value, unit, goal) {
  console.log(`${what.padEnd(44)} ${value.toFixed(unit === "KB" || unit === "%" ? 1 : 2).padStart(9)} ${unit.padEnd(3)}  goal ${goal}`);
}

// The busy share of a page that does nothing but wake 120 times a second, as the program does
// through the title, and draw one cell on a canvas of the screen's size each display frame:
// what the browser itself costs for such an animation.
async function TimerLoopBusy(seconds) {
  const page = await browser.newPage();
  await page.setContent("<canvas width=720 height=400 style='width:1024px;height:768px'></canvas><script>" +
    "const g = document.querySelector('canvas').getContext('2d', { alpha: false }); let x = 0;" +
    "const frame = () => { g.fillStyle = x % 2 ? '#aaa' : '#000'; g.fillRect((x++ % 80) * 9, 0, 9, 16);" +
    " requestAnimationFrame(frame); }; requestAnimationFrame(frame);" +
    "window.loop = (n) => new Promise((done) => {" +
    "const tick = () => (--n > 0 ? setTimeout(tick, 1000 / 120) : done()); tick(); });</script>");
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const busy = async () => (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const before = await busy();
  const start = Date.now();
  await page.evaluate((n) => window.loop(n), Math.round(seconds * 120));
  const share = (100 * ((await busy()) - before)) / ((Date.now() - start) / 1000);
  await page.close();
  return share;
}

const html = readFileSync(pagePath);
Report("page size, gzipped", gzipSync(html, { level: 9 }).length / 1024, "KB", "<= 100 KB");

const browser = await Launch();

// Navigation to the first painted frame, each time in a fresh page.
const firstFrames = [];
for (let i = 0; i < 10; ++i) {
  const { context, page } = await OpenPage(browser);
  await page.waitForFunction(() => performance.getEntriesByName("teamcost-first-frame").length > 0);
  firstFrames.push(await page.evaluate(() => performance.getEntriesByName("teamcost-first-frame")[0].startTime));
  await context.close();
}
Report("navigation to first frame, median of 10", Median(firstFrames), "ms", "<= 100 ms");

// The title: processor time on the main thread while it plays, and its length from the key to
// the first menu against the fake clock's. The browser's first sound starts its audio service
// at the first key; the second run finds it started.
const clock = "10:00:00.00";
const headless = ReferenceRun(clock, "c2");
const fakeSeconds = (headless.waits[3].at - headless.waits[0].at) / 1e9;
async function Title(page) {
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const busy = async () => {
    const { metrics } = await session.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration").value;
  };
  await WaitAt(page, 0);
  const busyBefore = await busy();
  const wallBefore = await page.evaluate(() => performance.now());
  await page.keyboard.press("c");
  const firstPause = await WaitAt(page, 1);
  const busyShare = (await busy()) - busyBefore;
  const wall = (firstPause.at - wallBefore) / 1000;
  const menu = await WaitAt(page, 3, 60000);
  const key = await page.evaluate(() => window.teamcostProbe.keys[0].at);
  return { busy: (100 * busyShare) / wall, wall, seconds: (menu.at - key) / 1000 };
}
for (const run of ["first run, the browser's first sound", "second run"]) {
  const { context, page } = await OpenPage(browser, { clock });
  const title = await Title(page);
  console.log(`title, ${run}:`);
  Report("  main thread busy during the animation", title.busy, "%", "<= 5 %");
  Report("  a bare 120 Hz timer, a canvas cell a frame", await TimerLoopBusy(title.wall), "%", "(the floor)");
  Report("  key to first menu", title.seconds, "s", `within 1 % of the fake clock's ${fakeSeconds.toFixed(2)} s`);
  Report("  against the fake clock", (100 * (title.seconds - fakeSeconds)) / fakeSeconds, "%", "within +-1 %");
  if (run === "second run") await KeyToFrame(page);
  await context.close();
}

// Key to painted frame: toggling a weapon on and off redraws its star and the cost line.
async function KeyToFrame(page) {
  await page.keyboard.press("5");
  await WaitAt(page, 4);
  for (const k of ["n", "n"]) {
    const n = await page.evaluate(() => window.teamcostProbe.waits.length);
    await page.keyboard.press(k);
    await WaitAt(page, n);
  }
  await page.evaluate(() => (window.teamcostProbe.keyToFrame.length = 0));
  for (let i = 0; i < 40; ++i) {
    const n = await page.evaluate(() => window.teamcostProbe.waits.length);
    await page.keyboard.press("s");
    await WaitAt(page, n);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  const latencies = await page.evaluate(() => window.teamcostProbe.keyToFrame);
  Report("key to painted frame, median of 40", Median(latencies), "ms", "<= 16.7 ms");
  Report("key to painted frame, 95th percentile", Quantile(latencies, 0.95), "ms", "<= 16.7 ms");
}
await browser.close();
