// The page's side of the program's imports (web/page_imports.h): each hands on to the
// page's scripts, TeamcostPage in screen.js and TeamcostRoster in roster.js.
mergeInto(LibraryManager.library, {
  teamcost_present: function (cells) {
    TeamcostPage.Present(HEAPU8.subarray(cells, cells + 80 * 25 * 2));
  },
  teamcost_waiting: function (what) {
    TeamcostPage.Waiting(what);
  },
  teamcost_wait__deps: ["$Asyncify"],
  teamcost_wait: function (deadline, wakeOnKey) {
    return Asyncify.handleSleep(function (wakeUp) {
      TeamcostPage.Wait(deadline, wakeOnKey !== 0, wakeUp);
    });
  },
  teamcost_offer: function (choices, length) {
    TeamcostPage.Offer(UTF8ToString(choices, length));
  },
  teamcost_take_key: function () {
    return TeamcostPage.TakeKey();
  },
  teamcost_discard_keys: function () {
    TeamcostPage.DiscardKeys();
  },
  teamcost_key_downs: function () {
    return TeamcostPage.KeyDowns();
  },
  teamcost_now: function () {
    return performance.now();
  },
  teamcost_tone: function (hertz, milliseconds) {
    TeamcostPage.Tone(hertz, milliseconds);
  },
  teamcost_finish: function (row, column) {
    TeamcostPage.Finish(row, column);
  },
  teamcost_plain: function (text, length) {
    TeamcostPage.Plain(UTF8ToString(text, length));
  },
  teamcost_sheet: function (bytes, length) {
    TeamcostPage.Sheet(HEAPU8.slice(bytes, bytes + length));
  },
  teamcost_keep: function (sheet, length, cost, amvp) {
    TeamcostRoster.Keep(HEAPU8.slice(sheet, sheet + length), cost, amvp);
  },
});
