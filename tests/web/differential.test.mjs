// Two hosts of one core: the same keys from the same time of day through the page and through
// the console model headless must leave the same 80x25 characters and colours at every wait.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  AnyKeys, AssertNoErrors, Cp437Table, Drive, Launch, OpenPage, ReferenceRun, Screen,
} from "./support.mjs";


const Streams = [
  {
    name: "the whole road",
    clock: "09:15:30.25",
    keys: "c" + "2lnSNeN" + AnyKeys + "Nnn",
  },
  {
    name: "every step's edge keys, in monochrome",
    clock: "23:59:59.99",
    keys:
      "m" +
      "70x{ArrowUp}000000" + "3" +         // ten refused force levels scroll the window
      "z{Enter}l" +                         // a refused armor key
      "{Enter}" +                           // Enter declines the shields
      "sack" + "s" + "iv" + "i" + "vxn" +   // no free slot, a removal, the mine exclusion
      "xd" + "qy" +                         // refused troop and movement keys
      "{Enter}{Backspace}" + "rR{Enter}" +  // OB, DB, two re-rolls
      "5{Control+c}{F1}" +                  // cost, AMVP, the sheet
      "x{Escape}n" + "{Enter}" + "x",       // refused changes, no print, no other team
  },
  {
    name: "every change of the editing loop",
    clock: "00:00:00.00",
    keys:
      "c" + "1nnnrn" + AnyKeys +
      "a" + "py" + "sn" + "wg" + AnyKeys +
      "s" + "tn" + "kh" + AnyKeys +
      "t" + "g" + "n" + AnyKeys +
      "m" + "y" + AnyKeys +
      "f" + "4mn" + "cvn" + "pn" + AnyKeys +
      "nnn",
  },
  {
    name: "a raised and lowered force level",
    clock: "14:07:03.50",
    keys:
      "c" + "5ay" + "sacktn" + "gg" + AnyKeys +
      "f" + "2ln" + "n" + "en" + AnyKeys +    // force 2: three picks above it
      "f" + "5ln" + "in" + "eh" + AnyKeys +   // back to 5: the picks return where they may
      "nnn",
  },
  {
    name: "printing twice",
    clock: "18:30:00.01",
    keys: "c" + "2lnsnen" + AnyKeys + "n" + "y" + "y" + "3pyrvnkn" + AnyKeys + "n" + "y" + "n",
  },
  {
    name: "three teams",
    clock: "06:00:59.59",
    keys:
      "m" + "1nnnwn" + AnyKeys + "nny" +
      "4anictng" + AnyKeys + "nny" +
      "5mykrsn" + "sy" + AnyKeys + "nnn",
  },
];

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
      const sheets = await page.evaluate(() => document.querySelectorAll("#sheets li").length);
      assert.equal(sheets, reference.sheets.length, "as many sheets kept on the page");
      AssertNoErrors(assert, errors);
      await context.close();
    });
  }
});
