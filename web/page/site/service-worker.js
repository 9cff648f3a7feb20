// Keeps teamcost's site for offline use: every file of it is fetched once when this worker
// installs, and from then on answered from the cache, the network not asked. A new page comes
// with a new worker (its version is the site's contents), which fetches the new files and
// drops the old ones.
"use strict";

const Cache = "teamcost-@TEAMCOST_VERSION@";
const Files = ["./", "index.html", "manifest.webmanifest", "icon.svg", "icon-192.png", "icon-512.png"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(Cache).then((cache) => cache.addAll(Files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n.startsWith("teamcost-") && n !== Cache).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()));
});

// The page's address with its query (?clock=...) is the same page.
self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(
    caches.open(Cache)
      .then((cache) => cache.match(event.request, { ignoreSearch: true }))
      .then((kept) => kept ?? fetch(event.request)));
});
