// Printing in the browser: each sheet goes to the print dialog as a page of its own, and the
// roster's "Save sheet" gives exactly the bytes the printer channel sends, as the headless run
// has them; before any sheet the print view says there is none.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  AnyKeys, AssertNoErrors, BytesOfHex, Cp437Table, Drive, Launch, OpenPage, Painted, ReferenceRun, Screen, ShotsDir,
  WaitAt,
} from "./support.mjs";

const Clock = "18:30:00.01";
// Two teams, each printed; the second has three weapons, shields and a movement mode.
const Keys = "c" + "2lnsnen" + AnyKeys + "n" + "y" + "y" + "3pyrvnkh" + AnyKeys + "n" + "y" + "n";

// The sheet's lines as the paper shows them: CR LF ends each line.
function LinesOf(bytes) {
  const lines = bytes.toString("latin1").split("\r\n");
  assert.equal(lines.pop(), "", "the sheet ends with a line end");
  return lines;
}

describe("printing", () => {
  let browser;
  let page;
  let context;
  let errors;
  let reference;
  const folder = mkdtempSync(join(tmpdir(), "teamcost-web-"));
  before(async () => {
    browser = await Launch();
    reference = ReferenceRun(Clock, Keys);
    assert.equal(reference.sheets.length, 2);
    ({ context, page, errors } = await OpenPage(browser, { clock: Clock }));
    const cp437 = Cp437Table();
    let pauses = 0;
    await Drive(page, Keys, {
      onWait: async (wait) => {
        const rows = Screen(wait.cells, cp437).text;
        if (wait.what === "pause" && ++pauses === 2) {
          await Painted(page);
          await page.locator("#screen-box").screenshot({ path: join(ShotsDir, "title.png") });
        }
        if (rows[3] === "Your team as it now exists :") {
          await Painted(page);
          await page.locator("#screen-box").screenshot({ path: join(ShotsDir, "sheet.png") });
        }
      },
    });
  });
  after(async () => {
    AssertNoErrors(assert, errors);
    await context.close();
    await browser.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("each sheet opens the print dialog once", async () => {
    await page.screenshot({ path: join(ShotsDir, "page-end.png") });
    await page.waitForFunction(() => window.teamcostPrints >= 2);
    assert.equal(await page.evaluate(() => window.teamcostPrints), 2);
  });

  test("Save sheet downloads the printer's bytes", async () => {
    for (let n = 1; n <= 2; ++n) {
      const save = page.getByRole("button", { name: `Save sheet of team ${n}`, exact: true });
      const [download] = await Promise.all([page.waitForEvent("download"), save.click()]);
      assert.match(download.suggestedFilename(), /^teamcost-sheet-\d{4}-\d\d-\d\d-\d{6}-[a-z]+\.txt$/);
      const saved = join(folder, `sheet-${n}.txt`);
      await download.saveAs(saved);
      assert.deepEqual(readFileSync(saved), BytesOfHex(reference.sheets[n - 1]), `sheet ${n}`);
    }
  });

  test("the print view is the sheet alone, one page, its lines as printed", async () => {
    for (let n = 1; n <= 2; ++n) {
      await page.getByRole("button", { name: `Print team ${n}`, exact: true }).click();
      const pdf = join(folder, `sheet-${n}.pdf`);
      writeFileSync(pdf, await page.pdf({ format: "A4" }));
      const info = execFileSync("pdfinfo", [pdf]).toString();
      assert.match(info, /^Pages:\s+1$/m, `sheet ${n} on one page`);
      // The monospaced font of 10 points is 6 points wide a character; the page's margin
      // comes out as a common indent.
      const text = execFileSync("pdftotext", ["-fixed", "6", pdf, "-"]).toString();
      let shown = text.replace(/\f/g, "").split("\n").map((l) => l.trimEnd());
      while (shown.length && shown[shown.length - 1] === "") shown.pop();
      const indent = Math.min(...shown.filter((l) => l).map((l) => l.length - l.trimStart().length));
      shown = shown.map((l) => l.slice(indent));
      const printed = LinesOf(BytesOfHex(reference.sheets[n - 1])).map((l) => l.trimEnd());
      assert.deepEqual(shown, printed, `sheet ${n}`);
    }
    assert.equal(await page.evaluate(() => window.teamcostPrints), 4, "each Print asks for the dialog");
    await page.emulateMedia({ media: "print" });
    await page.screenshot({ path: join(ShotsDir, "sheet-print.png") });
    await page.emulateMedia({ media: "screen" });
  });
});

test("the print view before any sheet says so, on one page", async () => {
  const browser = await Launch();
  const { context, page, errors } = await OpenPage(browser);
  await WaitAt(page, 0);
  const folder = mkdtempSync(join(tmpdir(), "teamcost-web-"));
  const pdf = join(folder, "none.pdf");
  writeFileSync(pdf, await page.pdf({ format: "A4" }));
  assert.match(execFileSync("pdfinfo", [pdf]).toString(), /^Pages:\s+1$/m);
  const text = execFileSync("pdftotext", [pdf, "-"]).toString().replace(/\s+/g, " ");
  assert.match(text, /No sheet has been printed yet/);
  rmSync(folder, { recursive: true, force: true });
  AssertNoErrors(assert, errors);
  await context.close();
  await browser.close();
});
