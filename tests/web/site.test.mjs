// The site beside the single page (build/web/site/): served from localhost it installs as an
// app, and after one visit it opens and runs with the network gone.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { test } from "node:test";

import { AssertNoErrors, LaunchWithProfile, PagePath, WaitAt } from "./support.mjs";

const Site = join(dirname(PagePath), "site");
const Types = {
  ".html": "text/html", ".js": "text/javascript", ".webmanifest": "application/manifest+json",
  ".png": "image/png", ".svg": "image/svg+xml",
};

// A static host of the site's files, as any web server would be.
function Serve() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    const file = join(Site, path === "/" ? "index.html" : path);
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": Types[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

test("index.html is the single page, naming its manifest", () => {
  const page = readFileSync(PagePath, "utf8");
  const index = readFileSync(join(Site, "index.html"), "utf8");
  assert.equal(index.replace('<link rel="manifest" href="manifest.webmanifest">\n', ""), page);
  assert.doesNotMatch(page, /<link rel="manifest"/, "the single page names none: opened from disk there is none beside it");
});

// In a browser with a profile of its own: a private window installs nothing.
test("served from localhost it installs, and after one visit it runs offline", async () => {
  const server = await Serve();
  const address = `http://127.0.0.1:${server.address().port}/`;
  const profile = mkdtempSync(join(tmpdir(), "teamcost-profile-"));
  const context = await LaunchWithProfile(profile);
  await context.addInitScript(() => {
    window.teamcostProbe = { waits: [], keys: [], keyToFrame: [] };
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
  await page.goto(`${address}?clock=12:00:00.00`);
  await WaitAt(page, 0);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
  const session = await context.newCDPSession(page);
  const { installabilityErrors } = await session.send("Page.getInstallabilityErrors");
  assert.deepEqual(installabilityErrors, [], "installable");
  const { errors: manifestErrors, data } = await session.send("Page.getAppManifest");
  assert.deepEqual(manifestErrors, []);
  assert.equal(JSON.parse(data).name, "teamcost");

  // The network cut: the server gone, the browser offline.
  server.closeAllConnections();
  await new Promise((done) => server.close(done));
  await context.setOffline(true);
  for (const url of [address, `${address}index.html?clock=23:59:59.99`]) {
    await page.goto(url);
    const first = await WaitAt(page, 0);
    assert.equal(first.what, "key", url);
    await page.keyboard.press("c");
    assert.equal((await WaitAt(page, 1)).what, "pause", `${url}: the program runs`);
  }
  AssertNoErrors(assert, errors);
  await context.close();
  rmSync(profile, { recursive: true, force: true });
});
