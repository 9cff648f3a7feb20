// teamcost's roster in the page: every team whose sheet is final, kept in the browser's
// storage from visit to visit, with its totals, its sheets as files and on paper.
"use strict";

const TeamcostRoster = (() => {
  const StorageKey = "teamcost-roster";
  const $ = (id) => document.getElementById(id);

  // A team: {id, sheet: its printer bytes as a Latin-1 string, cost, amvp, kept: when it
  // joined, in ms since 1970}. `storedIds`: the teams the browser's storage held when the page
  // last read or wrote it; a team not among them is kept in the page alone.
  let teams = [];
  let storedIds = new Set();
  let storageNote = "";
  let savedSince = true;  // the teams the storage does not hold are in a saved roster file
  let removed = null;     // the team last removed, for Undo
  let lastId = 0;

  function StringOfBytes(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return text;
  }

  function BytesOfString(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // ---- Storage ----

  function Said(error) {
    const full = error && (error.name === "QuotaExceededError" || error.code === 22);
    return full
      ? "The browser's storage for this page is full: the roster's newest teams stay only while " +
          "the page is open. Save roster keeps them in a file."
      : "The browser keeps nothing for this page (storage is off, as in a private window): the " +
          "roster stays only while the page is open. Save roster keeps it in a file.";
  }

  function IsTeam(team) {
    return team && typeof team.id === "string" && typeof team.sheet === "string" &&
      Number.isFinite(team.cost) && Number.isFinite(team.amvp) && Number.isFinite(team.kept) &&
      !/[^\x00-\xff]/.test(team.sheet);
  }

  // What the storage holds, or null when it cannot be read.
  function ReadStored() {
    let text;
    try {
      text = localStorage.getItem(StorageKey);
    } catch (error) {
      storageNote = Said(error);
      return null;
    }
    if (text === null) return [];
    try {
      const kept = JSON.parse(text);
      if (kept && kept.version === 1 && Array.isArray(kept.teams)) return kept.teams.filter(IsTeam);
    } catch {
      // Said below.
    }
    storageNote = "The roster kept in this browser could not be read: it starts again empty.";
    return [];
  }

  // The storage's teams (another page of this browser may have changed them), and those of
  // this page's that it never took.
  function Sync() {
    const kept = ReadStored();
    if (kept === null) return;
    const ids = new Set(kept.map((t) => t.id));
    const own = teams.filter((t) => !storedIds.has(t.id) && !ids.has(t.id));
    teams = kept.concat(own).sort((a, b) => a.kept - b.kept);
    storedIds = ids;
  }

  function Commit() {
    try {
      if (teams.length) {
        localStorage.setItem(StorageKey, JSON.stringify({ version: 1, teams }));
      } else {
        localStorage.removeItem(StorageKey);
      }
    } catch (error) {
      storageNote = Said(error);
      savedSince = false;
      return;
    }
    storedIds = new Set(teams.map((t) => t.id));
    storageNote = "";
  }

  function NewId() {
    lastId = Math.max(lastId + 1, Date.now());
    return `${lastId}-${Math.random().toString(36).slice(2, 8)}`;
  }

  // ---- What the page shows ----

  // The sheet's own lines say what the team is: its troop and its cost line.
  function LineOf(team, start) {
    return (team.sheet.split("\r\n").find((l) => l.startsWith(start)) ?? "").trim();
  }

  function TroopOf(team) {
    return LineOf(team, "Type/Quality :").slice("Type/Quality :".length).trim();
  }

  // The program's number text for the totals, from the program itself.
  function TotalsLine(list) {
    Module._teamcost_totals_clear();
    for (const team of list) Module._teamcost_totals_add(team.cost, team.amvp);
    return Module.UTF8ToString(Module._teamcost_totals_line());
  }

  function Button(label, name, action) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    if (name) button.setAttribute("aria-label", name);
    button.addEventListener("click", action);
    return button;
  }

  function Render() {
    const items = teams.map((team, n) => {
      const item = document.createElement("li");
      const about = document.createElement("span");
      about.className = "team";
      const kept = new Date(team.kept);
      about.textContent = `${n + 1}. ${TroopOf(team)}  ${LineOf(team, "Cost =")}  ` +
        `(${String(kept.getHours()).padStart(2, "0")}:${String(kept.getMinutes()).padStart(2, "0")})`;
      item.append(
        about,
        Button("Print", `Print team ${n + 1}`, () => PrintSheets([team])),
        Button("Save sheet", `Save sheet of team ${n + 1}`, () => SaveFile(BytesOfString(team.sheet), SheetName(team))),
        Button("Remove", `Remove team ${n + 1}`, () => Remove(team.id)));
      return item;
    });
    $("roster").replaceChildren(...items);
    // Each total stays on one line with its figure: a narrow screen wraps between them.
    const totals = teams.length ? TotalsLine(teams).split(/(?<= {4})(?=\S)/) : [];
    $("roster-totals").replaceChildren(...totals.map((part) => {
      const total = document.createElement("span");
      total.textContent = part;
      return total;
    }));
    if (!teams.length) {
      $("roster-totals").textContent = "No teams yet: each team whose sheet is final joins the roster.";
    }
    $("roster-actions").classList.toggle("empty", !teams.length);
    const note = $("roster-note");
    note.replaceChildren();
    if (storageNote) note.append(storageNote);
    if (removed) {
      note.append(`${storageNote ? " " : ""}Team ${removed.number} removed. `,
                  Button("Undo", `Undo: put team ${removed.number} back`, Undo));
    }
  }

  // ---- Files and paper ----

  function Stamp(time) {
    const d = new Date(time);
    const two = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-` +
      `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }

  // teamcost-sheet-2027-01-03-154203-elite.txt: when the team joined the roster and its
  // troop, and a number after it should another team of the roster give the same name.
  function SheetName(team) {
    const base = (t) => {
      const troop = TroopOf(t).split("/")[0].toLowerCase().replace(/[^a-z0-9]+/g, "-");
      return `teamcost-sheet-${Stamp(t.kept)}${troop.replace(/^-*/, "-").replace(/-+$/, "")}`;
    };
    const name = base(team);
    const earlier = teams.slice(0, teams.indexOf(team)).filter((t) => base(t) === name).length;
    return `${name}${earlier ? `-${earlier + 1}` : ""}.txt`;
  }

  function SaveFile(bytes, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "text/plain" }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function SaveRoster() {
    const text = teams.map((t) => t.sheet).join("") + TotalsLine(teams) + "\r\n";
    SaveFile(BytesOfString(text), "teamcost-roster.txt");
    savedSince = true;
  }

  function TextOfSheet(sheet) {
    const cp437 = TeamcostPage.cp437;
    return sheet.split("\r\n").map((line) => Array.from(line, (c) => cp437[c.charCodeAt(0)]).join("")).join("\n");
  }

  // The print view holds the sheets, one a page, and the browser's print dialog opens for it.
  function PrintSheets(list) {
    const pages = list.map((team) => {
      const sheet = document.createElement("pre");
      sheet.textContent = TextOfSheet(team.sheet);
      return sheet;
    });
    $("print-view").replaceChildren(...pages);
    window.print();
  }

  // ---- Changes ----

  function Change(change) {
    Sync();
    change();
    Commit();
    Render();
  }

  function Keep(bytes, cost, amvp) {
    Change(() => {
      removed = null;
      teams.push({ id: NewId(), sheet: StringOfBytes(bytes), cost, amvp, kept: Date.now() });
    });
  }

  function Remove(id) {
    Change(() => {
      const at = teams.findIndex((t) => t.id === id);
      if (at < 0) return;
      removed = { team: teams[at], number: at + 1 };
      teams.splice(at, 1);
    });
  }

  function Undo() {
    Change(() => {
      if (!removed) return;
      teams.push(removed.team);
      teams.sort((a, b) => a.kept - b.kept);
      removed = null;
    });
  }

  function Clear() {
    const count = teams.length;
    if (!count) return;
    const what = count === 1 ? "Its team" : `Its ${count} teams`;
    if (!window.confirm(`Clear the roster? ${what} will be gone for good.`)) return;
    Change(() => {
      removed = null;
      teams = [];
    });
  }

  function Start() {
    performance.mark("teamcost-roster-restore");
    Sync();
    Render();
    void $("roster").offsetHeight;
    performance.measure("teamcost-roster-restored", "teamcost-roster-restore");
    $("save-roster").addEventListener("click", SaveRoster);
    $("print-roster").addEventListener("click", () => PrintSheets(teams));
    $("clear-roster").addEventListener("click", Clear);
    // Another page of the same browser changed the roster.
    window.addEventListener("storage", (event) => {
      if (event.key !== StorageKey && event.key !== null) return;
      Sync();
      Render();
    });
  }

  return {
    Start,
    Keep,
    // A sheet the program printed: the print dialog for it alone.
    Print: (bytes) => PrintSheets([{ sheet: StringOfBytes(bytes) }]),
    // Teams that would be lost with the page: the storage did not take them, nor a file.
    Unsaved: () => !savedSince && teams.some((t) => !storedIds.has(t.id)),
    TotalsLine,
  };
})();
