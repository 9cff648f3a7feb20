// Two hosts of one core: the same keys from the same time of day through the page and through
// the console model headless must leave the same 80x25 characters and colours at every wait.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { AssertNoErrors, Cp437Table, Drive, Launch, OpenPage, ReferenceRun, Screen, Streams } from "./support.mjs";

describe("the page and the console model", { concurrency: 3 }, () => {
  let browser;
  let cp437;
  before(async () => {
    browser = await Launch();
    cp437 = Cp437Table();
  });
  after(() => browser.close());

  for (const stream of Streams) {
    test(stream.name, async () => {
      const reference = ReferenceRun(stream.clock, stream.keys);
      assert.equal(reference.status, 0);
      assert.equal(reference.keysLeft, 0, "the headless run reads every key");
      const { context, page, errors } = await OpenPage(browser, { clock: stream.clock });
      const count = await Drive(page, stream.keys);
      const waits = await page.evaluate(() => window.teamcostProbe.waits);
      assert.equal(count, reference.waits.length, "as many waits");
      for (let i = 0; i < waits.length; ++i) {
        const ours = waits[i];
        const theirs = reference.waits[i];
        assert.equal(ours.what, theirs.what, `wait ${i}`);
        if (ours.cells !== theirs.cells) {
          const a = Screen(ours.cells, cp437);
          const b = Screen(theirs.cells, cp437);
          assert.deepEqual(a, b, `the screen at wait ${i} (${ours.what})`);
        }
      }
      // Each print dialog opens once the program has gone on from its sheet.
      await page.waitForFunction((n) => window.teamcostPrints >= n, reference.sheets.length);
      assert.equal(await page.evaluate(() => window.teamcostPrints), reference.sheets.length, "as many sheets printed");
      assert.equal(await page.locator("#roster li").count(), reference.kept.length, "as many teams in the roster");
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }
});
