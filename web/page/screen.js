// teamcost's page: the 80x25 text screen on a canvas as the VGA showed it, the keyboard, the
// speaker, the printed sheets and the run. The program reaches it through imports.js.
"use strict";

const TeamcostPage = (() => {
  const Columns = 80;
  const Rows = 25;
  const CellWidth = 9;
  const CellHeight = 16;
  const GlyphWidth = 8;
  const QueueLimit = 4096;
  // A 60 Hz display's frame: a wait of the program no longer than this ends with a frame (Wait).
  const FramePeriod = 1000 / 60;
  // The VGA's blink clock: the cursor turns every 8 frames of 70 Hz, blinking text every 16.
  const BlinkTick = 8000 / 70;
  // The cursor is hidden while the program runs, as the terminal hides it; at the end it shows
  // where the last output left it, as the VGA's underline: the cell's two bottom scan lines in
  // its foreground colour, blinking.
  const CursorRows = [14, 15];
  const VgaColours = [
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
  ];
  // What each code page 437 code shows; code 0 is blank.
  const Cp437 =
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" +
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc" +
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\u2302" +
    "\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5" +
    "\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192" +
    "\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb" +
    "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510" +
    "\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567" +
    "\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580" +
    "\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229" +
    "\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0";
  const CodeOfCharacter = new Map();
  for (let code = 255; code >= 1; --code) CodeOfCharacter.set(Cp437[code], code);
  for (let code = 1; code < 32; ++code) CodeOfCharacter.set(String.fromCharCode(code), code);
  CodeOfCharacter.set("\u007f", 127);

  const $ = (id) => document.getElementById(id);
  const canvas = $("screen");
  const context = canvas.getContext("2d", { alpha: false });
  context.imageSmoothingEnabled = false;
  const keyboard = $("keyboard");

  // ---- The screen ----

  const cells = new Uint8Array(Columns * Rows * 2);  // code, attribute: what the program shows
  const painted = new Uint32Array(Columns * Rows);   // how each cell was painted (LookOf)
  painted.fill(0xffffffff);
  let anyFrame = false;
  let paintRequested = false;
  let frameRequested = false;
  let cursor = null;  // {row, column} once the run has ended
  let blinkTicks = 0;
  let blinkTimer = 0;
  const glyphs = ReadGlyphs($("font").textContent);
  const inks = [];  // per colour, a strip of the 256 glyphs in 9x16 cells drawn in it

  function ReadGlyphs(text) {
    const rows = new Uint8Array(256 * CellHeight);
    for (const line of text.split("\n")) {
      const match = /^([0-9A-F]{2}) ([0-9A-F]{32})$/.exec(line.trim());
      if (!match) continue;
      const code = parseInt(match[1], 16);
      for (let r = 0; r < CellHeight; ++r) {
        rows[code * CellHeight + r] = parseInt(match[2].substr(r * 2, 2), 16);
      }
    }
    return rows;
  }

  // The ninth column is blank, but the line-drawing codes C0-DF carry their eighth into it,
  // so that boxes and blocks join up.
  function Ink(colour) {
    if (inks[colour]) return inks[colour];
    const strip = document.createElement("canvas");
    strip.width = 256 * CellWidth;
    strip.height = CellHeight;
    const ink = strip.getContext("2d");
    const image = ink.createImageData(strip.width, strip.height);
    const rgb = parseInt(VgaColours[colour].slice(1), 16);
    for (let code = 0; code < 256; ++code) {
      const extends9th = code >= 0xc0 && code <= 0xdf;
      for (let r = 0; r < CellHeight; ++r) {
        const bits = glyphs[code * CellHeight + r];
        for (let x = 0; x < CellWidth; ++x) {
          const on = x < GlyphWidth ? (bits >> (7 - x)) & 1 : extends9th && bits & 1;
          if (!on) continue;
          const at = (r * strip.width + code * CellWidth + x) * 4;
          image.data[at] = rgb >> 16;
          image.data[at + 1] = (rgb >> 8) & 0xff;
          image.data[at + 2] = rgb & 0xff;
          image.data[at + 3] = 255;
        }
      }
    }
    ink.putImageData(image, 0, 0);
    return (inks[colour] = strip);
  }

  function BlinkOn() {
    return (blinkTicks >> 1) % 2 === 0;
  }

  function CursorOn() {
    return blinkTicks % 2 === 0;
  }

  // What a cell looks like now: code, attribute, and whether its blinking text is hidden
  // and the cursor drawn, folded into one number to compare with what was painted.
  function LookOf(i) {
    const code = cells[i * 2];
    const attr = cells[i * 2 + 1];
    const hidden = attr & 0x80 && !BlinkOn() ? 1 : 0;
    const cursorHere = cursor && (cursor.row - 1) * Columns + cursor.column - 1 === i;
    const underline = cursorHere && CursorOn() ? 1 : 0;
    return code | (attr << 8) | (hidden << 16) | (underline << 17);
  }

  function PaintCell(i, look) {
    const code = cells[i * 2];
    const attr = cells[i * 2 + 1];
    const x = (i % Columns) * CellWidth;
    const y = Math.floor(i / Columns) * CellHeight;
    const foreground = attr & 0x0f;
    context.fillStyle = VgaColours[(attr >> 4) & 0x07];
    context.fillRect(x, y, CellWidth, CellHeight);
    const hidden = attr & 0x80 && !BlinkOn();
    if (!hidden && code !== 0 && code !== 32 && code !== 255) {
      context.drawImage(Ink(foreground), code * CellWidth, 0, CellWidth, CellHeight, x, y,
                        CellWidth, CellHeight);
    }
    if (look & (1 << 17)) {
      context.fillStyle = VgaColours[foreground];
      context.fillRect(x, y + CursorRows[0], CellWidth, CursorRows.length);
    }
    painted[i] = look;
  }

  function Paint() {
    paintRequested = false;
    for (let i = 0; i < Columns * Rows; ++i) {
      const look = LookOf(i);
      if (painted[i] !== look) PaintCell(i, look);
    }
    if (!anyFrame) {
      anyFrame = true;
      performance.mark("teamcost-first-frame");
    }
    if (probe && keyDownAt !== null) {
      probe.keyToFrame.push(performance.now() - keyDownAt);
      keyDownAt = null;
    }
  }

  // Frames are painted once per display frame, and at once when the program stops to wait
  // for a key: what it shows then is its answer.
  function RequestPaint() {
    paintRequested = true;
    RequestFrame();
  }

  function RequestFrame() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(OnFrame);
  }

  // A display frame: a short wait whose time has come ends here, and what the program shows
  // then is painted in this same frame.
  function OnFrame() {
    frameRequested = false;
    if (waiter && waiter.atFrame) {
      if (performance.now() >= waiter.deadline) {
        Resume();
      } else {
        RequestFrame();
      }
    }
    if (paintRequested) Paint();
  }

  // The blink clock runs only while something on the screen blinks.
  function KeepBlinking() {
    let blinks = cursor !== null;
    for (let i = 1; i < cells.length && !blinks; i += 2) blinks = (cells[i] & 0x80) !== 0;
    if (blinks && !blinkTimer) {
      blinkTimer = setInterval(() => {
        ++blinkTicks;
        RequestPaint();
      }, BlinkTick);
    } else if (!blinks && blinkTimer) {
      clearInterval(blinkTimer);
      blinkTimer = 0;
    }
  }

  function RowText(row) {
    let text = "";
    for (let c = 0; c < Columns; ++c) text += Cp437[cells[((row - 1) * Columns + c) * 2]];
    return text;
  }

  // The whole screen at 4:3 in the space left beside the controls, crisp: the canvas is
  // scaled by whole device pixels, and by a whole factor across when that loses little. Smaller
  // than the VGA's own pixels it is smoothed instead: sampled, the thin strokes would vanish.
  function Fit() {
    const box = $("screen-box");
    const controls = $("controls");
    const dpr = window.devicePixelRatio || 1;
    const availableWidth = Math.max(1, window.innerWidth);
    const availableHeight = Math.max(1, window.innerHeight - controls.offsetHeight);
    let width = Math.min(availableWidth, (availableHeight * 4) / 3) * dpr;
    const whole = Math.floor(width / (Columns * CellWidth));
    if (whole >= 1 && whole * Columns * CellWidth >= width * 0.9) width = whole * Columns * CellWidth;
    width = Math.floor(width);
    const height = Math.floor((width * 3) / 4);
    box.style.width = `${width / dpr}px`;
    box.style.height = `${height / dpr}px`;
    canvas.classList.toggle("reduced", width < Columns * CellWidth);
  }

  // ---- The screen as text, and the step in the title ----

  const screenText = $("screen-text");
  // Set by tests before the page loads: the screen at each wait, every key with the length
  // of the queue after it, the time from a key to its frame.
  let probe = null;
  const WaitNames = ["key", "pause", "end"];

  function Waiting(what) {
    const rows = [];
    for (let r = 1; r <= Rows; ++r) rows.push(RowText(r).replace(/ +$/, ""));
    const text = rows.join("\n");
    if (screenText.textContent !== text) screenText.textContent = text;
    const bar = RowText(2);
    const blocks = bar.indexOf("\u2588");
    const step = bar.endsWith("\u2588") && blocks > 0 ? bar.slice(0, blocks).trim() : "";
    document.title = step ? `${step} - teamcost` : "teamcost";
    if (!audio) requestAnimationFrame(() => setTimeout(MakeSound, 0));
    if (probe) {
      let hex = "";
      for (const byte of cells) hex += (byte < 16 ? "0" : "") + byte.toString(16);
      probe.waits.push({ what: WaitNames[what], at: performance.now(), cells: hex });
    }
  }

  // ---- Keys ----

  const keys = [];
  let keyDowns = 0;
  let keyDownAt = null;
  let waiter = null;  // the program's wait: {wakeUp, wakeOnKey, deadline, atFrame, timer}
  let swallowInput = false;

  function Resume() {
    const w = waiter;
    if (!w) return;
    waiter = null;
    clearTimeout(w.timer);
    w.wakeUp();
  }

  // Timers count whole milliseconds, cut short: rounded up, the wait never ends early. A short
  // wait without keys (the frame pacer's, between the states of an animation) ends with the
  // first display frame from its deadline on instead, so that an animation takes one task a
  // frame rather than a timer between frames as well; no state it would show in between could
  // reach the display. Late by at most a frame, it stays within the slack the console's delays
  // allow (20 ms) before they lose time; where no frames come (a hidden page), the timer ends
  // it a frame late.
  function Wait(deadline, wakeOnKey, wakeUp) {
    if (wakeOnKey && paintRequested) Paint();
    waiter = { wakeUp, wakeOnKey, deadline, atFrame: false, timer: 0 };
    if (deadline < 0) return;
    const left = Math.max(0, Math.ceil(deadline - performance.now()));
    if (!wakeOnKey && left > 0 && left <= FramePeriod) {
      waiter.atFrame = true;
      RequestFrame();
      waiter.timer = setTimeout(Resume, left + FramePeriod);
    } else {
      waiter.timer = setTimeout(Resume, left);
    }
  }

  // Every key that goes down ends a pause, whether it gives a code or not.
  function KeyWentDown(code) {
    ++keyDowns;
    if (code !== null && keys.length < QueueLimit) keys.push(code);
    if (probe) probe.keys.push({ code, queued: keys.length, at: performance.now() });
    StartSound();
    if (waiter && waiter.wakeOnKey) Resume();
  }

  function CodeOfText(character) {
    return CodeOfCharacter.get(character) ?? 0;
  }

  const NamedKeys = { Enter: 13, Escape: 27, Backspace: 8 };
  const CursorKeys = new Set([
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
    "Insert", "Delete",
  ]);
  const CtrlCursorKeys = new Set(["ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);
  const Modifiers = new Set(["Shift", "Control", "Alt", "AltGraph"]);

  function LetterOf(event) {
    if (/^[a-zA-Z]$/.test(event.key)) return event.key.toUpperCase().charCodeAt(0);
    const match = /^Key([A-Z])$/.exec(event.code);
    return match ? match[1].charCodeAt(0) : null;
  }

  // The console's code for a key, as the terminal gives it for the same key; null: no code.
  function CodeOfKey(event) {
    const key = event.key;
    const altGraph = event.getModifierState && event.getModifierState("AltGraph");
    const ctrl = event.ctrlKey && !altGraph;
    const alt = event.altKey && !altGraph;
    const shift = event.shiftKey;
    if (event.metaKey) return null;
    if (/^F([1-9]|1[0-2])$/.test(key)) return 0;
    if (CursorKeys.has(key)) {
      if (!ctrl && !alt && !shift) return 0;
      return ctrl && !alt && !shift && CtrlCursorKeys.has(key) ? 0 : null;
    }
    if (key === "Tab") return ctrl || alt ? null : shift ? 0 : 9;
    if (key in NamedKeys) return ctrl || alt ? null : NamedKeys[key];
    if (ctrl && !alt) {
      const letter = LetterOf(event);
      return letter === null ? null : letter - 64;
    }
    if (alt && !ctrl) return /^(Key[A-Z]|Digit[0-9]|Minus|Equal)$/.test(event.code) ? 0 : null;
    if (ctrl || alt) return null;
    return [...key].length === 1 ? CodeOfText(key) : null;
  }

  // Between runs the keys are the browser's: Tab reaches "Run again" and the sheets' buttons.
  function OnKeyDown(event) {
    if (!running) return;
    const target = event.target;
    if (target !== keyboard && target.closest && target.closest("button, a, input, select")) return;
    if (event.isComposing || event.key === "Process" || event.key === "Unidentified") return;
    if (event.key === "Dead") {
      KeyWentDown(null);
      return;
    }
    const code = Modifiers.has(event.key) ? null : CodeOfKey(event);
    keyDownAt = event.timeStamp;
    KeyWentDown(code);
    StartedBy();
    // The browser keeps its shortcuts: combinations with Ctrl, Alt or Meta and the function
    // keys do what they do there as well.
    const shortcut = event.ctrlKey || event.altKey || event.metaKey || /^F\d/.test(event.key);
    if (code !== null && !shortcut) {
      event.preventDefault();
    } else if (code !== null) {
      swallowInput = true;
      setTimeout(() => (swallowInput = false), 0);
    }
  }

  // Soft keyboards and input methods give text rather than keys.
  function OnInput(event) {
    if (event.isComposing || event.inputType === "insertCompositionText") return;
    if (!swallowInput) {
      if (event.inputType && event.inputType.startsWith("delete")) {
        KeyWentDown(8);
      } else if (event.inputType === "insertLineBreak" || event.inputType === "insertParagraph") {
        KeyWentDown(13);
      } else {
        for (const character of event.data ?? keyboard.value) KeyWentDown(CodeOfText(character));
      }
    }
    keyboard.value = "";
  }

  function OnCompositionEnd(event) {
    for (const character of event.data ?? "") KeyWentDown(CodeOfText(character));
    keyboard.value = "";
  }

  // A hotkey shown on the row: a letter in parentheses, "(L)ight Body Armor" (a tap anywhere
  // on such a row), a choice such as "(y/N)" (a tap on the letter), or a menu number at the
  // start of a row.
  function HotkeyAt(row, column) {
    const text = RowText(row);
    const groups = [...text.matchAll(/\(([^()\s]{1,3})\)/g)];
    const tapped = text[column - 1];
    for (const group of groups) {
      const inner = group.index + 1;
      if (group[1].includes("/") && column - 1 >= inner && column - 1 < inner + group[1].length) {
        if (/[A-Za-z0-9]/.test(tapped)) return tapped;
      }
    }
    const single = groups.filter((g) => /^[A-Za-z0-9]$/.test(g[1]));
    if (single.length === 1 && text.trim() && column - 1 < text.replace(/ +$/, "").length) {
      return single[0][1];
    }
    const number = /^ *([1-9]) {2,}\S/.exec(text);
    if (number && column - 1 < text.replace(/ +$/, "").length) return number[1];
    return null;
  }

  function OnScreenClick(event) {
    const wasStarted = started;
    StartedBy();
    if (!wasStarted) {
      keyboard.focus();
      return;
    }
    const box = canvas.getBoundingClientRect();
    const column = Math.floor(((event.clientX - box.left) / box.width) * Columns) + 1;
    const row = Math.floor(((event.clientY - box.top) / box.height) * Rows) + 1;
    const hotkey = row >= 1 && row <= Rows && column >= 1 && column <= Columns ? HotkeyAt(row, column) : null;
    if (hotkey) {
      keyDownAt = event.timeStamp;
      KeyWentDown(CodeOfText(hotkey));
    } else {
      keyboard.focus();
    }
  }

  // ---- Focus ----

  let started = false;

  function StartedBy() {
    started = true;
    ShowFocus();
  }

  function ShowFocus() {
    const start = $("start");
    start.hidden = document.hasFocus() && started;
    start.textContent = keyDowns ? "Click to continue" : "Click or type to start";
    if (document.hasFocus() && document.activeElement === document.body) keyboard.focus();
  }

  // ---- Sound ----

  let audio = null;
  let speaker = null;  // the volume every tone goes through
  let oscillator = null;

  // The browser's first audio takes long to make (its audio service starts: 70-90 ms here), so
  // it is made once the program waits with its first screen painted, rather than by the key
  // the title starts with.
  function MakeSound() {
    if (audio || !window.AudioContext) return;
    audio = new AudioContext();
    speaker = audio.createGain();
    speaker.gain.value = 0.05;
    speaker.connect(audio.destination);
  }

  // Browsers let a page sound only after the user has done something: the first key.
  function StartSound() {
    MakeSound();
    if (audio && audio.state === "suspended") audio.resume();
  }

  function Tone(hertz, milliseconds) {
    if (oscillator) {
      oscillator.stop();
      oscillator = null;
    }
    if (!audio || audio.state !== "running" || hertz <= 0 || milliseconds <= 0) return;
    oscillator = audio.createOscillator();
    oscillator.type = "square";
    oscillator.frequency.value = hertz;
    oscillator.connect(speaker);
    oscillator.start();
    oscillator.stop(audio.currentTime + milliseconds / 1000);
  }

  // ---- Sheets ----

  let sheetCount = 0;

  function TextOfSheet(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] === 13 && bytes[i + 1] === 10) {
        text += "\n";
        ++i;
      } else {
        text += Cp437[bytes[i]];
      }
    }
    return text;
  }

  function PrintSheet(sheet) {
    $("print-view").firstElementChild.textContent = sheet.text;
    window.print();
  }

  function SaveSheet(sheet) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([sheet.bytes], { type: "text/plain" }));
    link.download = `teamcost-sheet-${sheet.number}.txt`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function Button(label, action) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.addEventListener("click", () => {
      action();
      keyboard.focus();
    });
    return button;
  }

  // The sheet is kept on the page, and printed once the program has gone on to its next
  // question, so that the screen behind the print dialog shows it.
  function Sheet(bytes) {
    const sheet = { number: ++sheetCount, bytes, text: TextOfSheet(bytes) };
    const item = document.createElement("li");
    item.append(`Sheet ${sheet.number}`, Button("Print", () => PrintSheet(sheet)),
                Button("Save sheet", () => SaveSheet(sheet)));
    $("sheets").append(item);
    Fit();
    setTimeout(() => PrintSheet(sheet), 0);
  }

  // ---- The run ----

  let running = false;

  function Run() {
    cursor = null;
    keys.length = 0;
    running = true;
    $("report").textContent = "";
    $("run-again").hidden = true;
    Fit();
    const clock = new URLSearchParams(location.search).get("clock") ?? "";
    Promise.resolve(Module.ccall("teamcost_run", "number", ["string"], [clock], { async: true }))
      .then(() => {
        running = false;
        $("run-again").hidden = false;
        Fit();
      });
  }

  function Finish(row, column) {
    cursor = { row, column };
    KeepBlinking();
    RequestPaint();
  }

  function Plain(text) {
    $("report").textContent += text.replace(/\r\n/g, "\n");
  }

  // An error the page did not expect leaves the program stopped where it stood, and no run can
  // start again in it: the page says so, and "Run again" opens the page afresh.
  let stopped = false;

  function Stopped(error) {
    if (stopped) return;
    stopped = true;
    running = false;
    Plain(`teamcost stopped: ${error && error.message ? error.message : error}\r\n`);
    $("run-again").hidden = false;
    Fit();
  }

  function Start() {
    if (window.teamcostProbe) probe = window.teamcostProbe;
    document.addEventListener("keydown", OnKeyDown);
    keyboard.addEventListener("input", OnInput);
    keyboard.addEventListener("compositionend", OnCompositionEnd);
    canvas.addEventListener("click", OnScreenClick);
    $("start").addEventListener("click", OnScreenClick);
    window.addEventListener("focus", ShowFocus);
    window.addEventListener("blur", ShowFocus);
    window.addEventListener("resize", Fit);
    window.addEventListener("error", (event) => Stopped(event.error ?? event.message));
    window.addEventListener("unhandledrejection", (event) => Stopped(event.reason));
    // Leaving the page in the middle of a run (F5, a closed tab) loses the team being built:
    // once a key has been typed, the browser asks first.
    window.addEventListener("beforeunload", (event) => {
      if (!running || keyDowns === 0) return;
      event.preventDefault();
      event.returnValue = "";
    });
    $("run-again").addEventListener("click", () => {
      if (stopped) {
        location.reload();
        return;
      }
      Run();
      keyboard.focus();
    });
    keyboard.focus();
    started = document.hasFocus();
    ShowFocus();
    Run();
  }

  return {
    cp437: Cp437,
    Start,
    Present(view) {
      cells.set(view);
      KeepBlinking();
      RequestPaint();
    },
    Waiting,
    Wait,
    TakeKey: () => (keys.length ? keys.shift() : -1),
    DiscardKeys: () => (keys.length = 0),
    KeyDowns: () => keyDowns,
    Tone,
    Finish,
    Plain,
    Sheet,
  };
})();

var Module = { onRuntimeInitialized: () => TeamcostPage.Start() };
