// The roster: every team whose sheet is final, printed or not, as the headless run's roster
// file has it; kept in the browser's storage across reloads; saved as one file with its
// totals in the program's number text, printed a sheet a page; a team removed, the roster
// cleared after a question; and a page whose storage fails says so and loses nothing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  AnyKeys, AssertNoErrors, BytesOfHex, Drive, Launch, OpenPage, PrintForms, ReferenceRun, Streams, WaitAt,
} from "./support.mjs";

const Clock = "06:00:59.59";
// Three teams, none printed, then one that is: the roster holds them all.
const Keys = Streams.find((s) => s.name === "three teams").keys.replace(/nnn$/, "nny") +
  "2lnsnen" + AnyKeys + "n" + "y" + "n";

// The float nearest the exact sum of floats, ties to even: every float is a whole multiple
// of 2^-149, so the sum is a whole number of those, rounded once to 24 bits.
function ExactFloatSum(values) {
  const Unit = 2 ** 149;
  let total = 0n;
  for (const v of values) total += BigInt(Math.fround(v) * Unit);
  const negative = total < 0n;
  let magnitude = negative ? -total : total;
  const bits = magnitude.toString(2).length;
  let shift = 0;
  if (bits > 24) {
    shift = bits - 24;
    const kept = magnitude >> BigInt(shift);
    const rest = magnitude - (kept << BigInt(shift));
    const half = 1n << BigInt(shift - 1);
    magnitude = rest > half || (rest === half && kept % 2n === 1n) ? kept + 1n : kept;
  }
  const value = Math.fround(Number(magnitude) * 2 ** (shift - 149));
  return negative ? -value : value;
}

// The roster file's last line: the number of teams and the two totals in print form.
function TotalsLine(kept) {
  const [teams, cost, amvp] = PrintForms([
    kept.length, ExactFloatSum(kept.map((k) => k.cost)), ExactFloatSum(kept.map((k) => k.amvp)),
  ].map(String));
  return `Teams = ${teams}    Cost = ${cost}    AMVP = ${amvp}`;
}

async function Download(page, click, folder) {
  const [download] = await Promise.all([page.waitForEvent("download"), click()]);
  const path = join(folder, download.suggestedFilename());
  await download.saveAs(path);
  return { name: download.suggestedFilename(), bytes: readFileSync(path) };
}

const Leaving = (page) => page.evaluate(() => !window.dispatchEvent(new Event("beforeunload", { cancelable: true })));

describe("the roster", () => {
  let browser;
  let reference;
  const folder = mkdtempSync(join(tmpdir(), "teamcost-roster-"));
  before(async () => {
    browser = await Launch();
    reference = ReferenceRun(Clock, Keys);
    assert.ok(reference.kept.length >= 3, "three final teams or more");
    assert.equal(reference.sheets.length, 1, "one of them printed");
  });
  after(async () => {
    await browser.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("every final team, there again after a reload, saved as the headless run's roster file and its totals", async () => {
    const { context, page, errors } = await OpenPage(browser, { clock: Clock });
    await Drive(page, Keys);
    const roster = page.locator("#roster li");
    const teams = reference.kept.length;
    assert.equal(await roster.count(), teams);
    await page.reload();
    await WaitAt(page, 0);
    assert.equal(await roster.count(), teams, "after a reload");
    const totals = TotalsLine(reference.kept);
    assert.equal(await page.locator("#roster-totals").textContent(), totals);
    const saved = await Download(page, () => page.getByRole("button", { name: "Save roster" }).click(), folder);
    assert.equal(saved.name, "teamcost-roster.txt");
    assert.deepEqual(saved.bytes, Buffer.concat([BytesOfHex(reference.roster), Buffer.from(`${totals}\r\n`, "latin1")]));
    const names = new Set();
    for (let n = 1; n <= teams; ++n) {
      const item = roster.nth(n - 1);
      const sheet = BytesOfHex(reference.kept[n - 1].sheet);
      const costLine = sheet.toString("latin1").split("\r\n").find((l) => l.startsWith("Cost =")).trim();
      assert.ok((await item.textContent()).includes(costLine), `team ${n} shows its cost line`);
      const file = await Download(page, () => page.getByRole("button", { name: `Save sheet of team ${n}` }).click(), folder);
      assert.deepEqual(file.bytes, sheet, `team ${n}'s sheet`);
      assert.match(file.name, /^teamcost-sheet-\d{4}-\d\d-\d\d-\d{6}-[a-z]+(-\d+)?\.txt$/);
      names.add(file.name);
    }
    assert.equal(names.size, teams, "no two sheets share a name");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("Print roster prints every sheet, one a page", async () => {
    const { context, page, errors } = await OpenPage(browser, { clock: Clock });
    await Drive(page, Keys);
    await page.waitForFunction(() => window.teamcostPrints === 1, null, { timeout: 10000 });
    await page.getByRole("button", { name: "Print roster" }).click();
    assert.equal(await page.evaluate(() => window.teamcostPrints), 2, "the program's sheet, then the roster");
    const pdf = join(folder, "roster.pdf");
    writeFileSync(pdf, await page.pdf({ format: "A4" }));
    const teams = reference.kept.length;
    assert.match(execFileSync("pdfinfo", [pdf]).toString(), new RegExp(`^Pages:\\s+${teams}$`, "m"));
    const pages = execFileSync("pdftotext", ["-layout", pdf, "-"]).toString().split("\f");
    for (let n = 0; n < teams; ++n) {
      const cost = BytesOfHex(reference.kept[n].sheet).toString("latin1").split("\r\n").find((l) => l.startsWith("Cost ="));
      assert.match(pages[n], new RegExp(cost.trim().replace(/\s+/g, "\\s+")), `page ${n + 1} is team ${n + 1}'s`);
    }
    AssertNoErrors(assert, errors);
    await context.close();
  });

  test("a team removed and put back, and the roster cleared only when the player says so", async () => {
    const { context, page, errors } = await OpenPage(browser, { clock: Clock });
    await Drive(page, Keys);
    const roster = page.locator("#roster li");
    const second = await roster.nth(1).textContent();
    await page.getByRole("button", { name: "Remove team 2" }).click();
    assert.equal(await roster.count(), reference.kept.length - 1);
    assert.equal(await page.locator("#roster-totals").textContent(), TotalsLine(reference.kept.filter((_, i) => i !== 1)));
    await page.getByRole("button", { name: "Undo: put team 2 back" }).click();
    const teams = reference.kept.length;
    assert.equal(await roster.count(), teams);
    assert.equal(await roster.nth(1).textContent(), second, "in its place");
    const questions = [];
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      return questions.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    const clear = page.getByRole("button", { name: "Clear roster" });
    await clear.click();
    assert.equal(await roster.count(), teams, "kept when the question is declined");
    await clear.click();
    assert.deepEqual(questions, Array(2).fill(`Clear the roster? Its ${teams} teams will be gone for good.`));
    assert.equal(await roster.count(), 0);
    await page.reload();
    await WaitAt(page, 0);
    assert.equal(await roster.count(), 0, "gone after a reload too");
    AssertNoErrors(assert, errors);
    await context.close();
  });

  const Broken = {
    "off, as in a private window": {
      init: () => Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("The operation is insecure.", "SecurityError");
        },
      }),
      said: /keeps nothing for this page/,
    },
    full: {
      init: () => {
        Storage.prototype.setItem = () => {
          throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        };
      },
      said: /storage for this page is full/,
    },
  };
  for (const [what, broken] of Object.entries(Broken)) {
    test(`with the browser's storage ${what} the page says so, and keeps the teams while it is open`, async () => {
      const { context, page, errors } = await OpenPage(browser, { clock: Clock, initScript: broken.init });
      await Drive(page, Keys);
      assert.equal(await page.locator("#roster li").count(), reference.kept.length);
      assert.match(await page.locator("#roster-note").textContent(), broken.said);
      assert.equal(await Leaving(page), true, "leaving is asked about");
      const saved = await Download(page, () => page.getByRole("button", { name: "Save roster" }).click(), folder);
      assert.deepEqual(saved.bytes.subarray(0, BytesOfHex(reference.roster).length), BytesOfHex(reference.roster));
      assert.equal(await Leaving(page), false, "not once the roster is saved");
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }

  test("the totals are the program's number text of the exact sums, each rounded once", async () => {
    const { context, page, errors } = await OpenPage(browser);
    await WaitAt(page, 0);
    const random = (n) => Array.from({ length: n }, (_, i) => Math.fround(Math.sin(i * 7.3) * 10 ** ((i % 9) - 2)));
    const cases = [
      { costs: [16777216, 1, 1], amvps: [0.1, 0.2, 0.3] },
      { costs: [1e30, 1, -1e30], amvps: [3.4e38, 3.4e38, -3.4e38] },
      { costs: [1e-45, 1e-45, 2e-45], amvps: [1.5, 2.5, 1e-7] },
      { costs: random(200), amvps: random(200).reverse() },
    ];
    for (const { costs, amvps } of cases) {
      const kept = costs.map((cost, i) => ({ cost: Math.fround(cost), amvp: Math.fround(amvps[i]) }));
      const line = await page.evaluate((teams) => TeamcostRoster.TotalsLine(teams), kept);
      assert.equal(line, TotalsLine(kept), JSON.stringify(costs.slice(0, 3)));
    }
    AssertNoErrors(assert, errors);
    await context.close();
  });
});
