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
  // The longest display frame the page expects, a 60 Hz display's: a wait of the program no
  // longer than this ends with the display frame from its deadline on (Wait), late by at most
  // one frame, which the console's delays allow. Not the program's FramePeriod of 1/120 s:
  // that is the shortest display frame, so that the frame pacer hands on every state that
  // lasts one frame of a 120 Hz display; the page paints at its display's own frames.
  const LongestDisplayFrame = 1000 / 60;
  // The VGA's blink clock: the cursor turns every 8 frames of 70 Hz, blinking text every 16.
  const BlinkTick = 8000 / 70;
  // The cursor is hidden while the program runs, as the terminal hides it; at the end it shows
  // where the last output left it, as the VGA's underline: the cell's two bottom scan lines in
  // its foreground colour, blinking for a few seconds (Finish), then steady.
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
  let cursor = null;  // {row, column, steadyAt} once the run has ended
  let blinkTicks = 0;
  let blinkTimer = 0;
  const glyphs = ReadGlyphs($("font").textContent);
  const inks = new Map();  // per colour, a strip of the 256 glyphs in 9x16 cells drawn in it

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
    if (inks.has(colour)) return inks.get(colour);
    const strip = document.createElement("canvas");
    strip.width = 256 * CellWidth;
    strip.height = CellHeight;
    const ink = strip.getContext("2d");
    const image = ink.createImageData(strip.width, strip.height);
    const rgb = parseInt(colour.slice(1), 16);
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
    inks.set(colour, strip);
    return strip;
  }

  // Asked for more contrast, the page lifts each colour that is below 4.5:1 on its
  // background to 4.5:1, moving it towards white or black, whichever the background leaves
  // more room to; text in its own background's colour stays unseen. Otherwise the colours are
  // the VGA's.
  const MoreContrast = matchMedia("(prefers-contrast: more)");
  const EnoughContrast = 4.5;

  function RgbOf(colour) {
    const rgb = parseInt(colour.slice(1), 16);
    return [rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff];
  }

  function Luminance(rgb) {
    const [r, g, b] = rgb.map((c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }

  function ContrastOf(a, b) {
    const [lighter, darker] = [Luminance(a), Luminance(b)].sort((x, y) => y - x);
    return (lighter + 0.05) / (darker + 0.05);
  }

  function Lifted(foreground, background) {
    const fg = RgbOf(foreground);
    const bg = RgbOf(background);
    if (foreground === background || ContrastOf(fg, bg) >= EnoughContrast) return foreground;
    const towards = ContrastOf([255, 255, 255], bg) >= ContrastOf([0, 0, 0], bg) ? 255 : 0;
    for (let step = 1; ; ++step) {
      const mixed = fg.map((c) => Math.round(c + ((towards - c) * step) / 256));
      if (step === 256 || ContrastOf(mixed, bg) >= EnoughContrast) {
        return `#${mixed.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
      }
    }
  }

  // Under more contrast, the lifted colour of each foreground on each background met so far,
  // at foreground * 8 + background; otherwise null. The media query is asked when the wish
  // changes, not for each cell painted.
  let lifted = MoreContrast.matches ? new Map() : null;

  function ColourOf(foreground, background) {
    if (!lifted) return VgaColours[foreground];
    const key = foreground * 8 + background;
    if (!lifted.has(key)) lifted.set(key, Lifted(VgaColours[foreground], VgaColours[background]));
    return lifted.get(key);
  }

  function ContrastChanged() {
    lifted = MoreContrast.matches ? new Map() : null;
    painted.fill(0xffffffff);
    RequestPaint();
  }

  function BlinkOn() {
    return (blinkTicks >> 1) % 2 === 0;
  }

  function CursorSteady() {
    return cursor !== null && performance.now() >= cursor.steadyAt;
  }

  function CursorOn() {
    return CursorSteady() || blinkTicks % 2 === 0;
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
    const background = (attr >> 4) & 0x07;
    const foreground = ColourOf(attr & 0x0f, background);
    context.fillStyle = VgaColours[background];
    context.fillRect(x, y, CellWidth, CellHeight);
    const hidden = attr & 0x80 && !BlinkOn();
    if (!hidden && code !== 0 && code !== 32 && code !== 255) {
      context.drawImage(Ink(foreground), code * CellWidth, 0, CellWidth, CellHeight, x, y,
                        CellWidth, CellHeight);
    }
    if (look & (1 << 17)) {
      context.fillStyle = foreground;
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
      probe.handledToFrame.push(performance.now() - handledAt);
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
    let blinks = cursor !== null && !CursorSteady();
    for (let i = 1; i < cells.length && !blinks; i += 2) blinks = (cells[i] & 0x80) !== 0;
    if (blinks && !blinkTimer) {
      blinkTimer = setInterval(() => {
        ++blinkTicks;
        RequestPaint();
        KeepBlinking();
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

  // ---- The layout ----

  // The screen gets the largest size the window allows, whatever the controls beside it hold:
  // a tall window has the controls below it, a wide one beside it, each in at least this room.
  const SideRoom = 300;
  const BelowRoom = 220;
  const ScreenWidth = Columns * CellWidth;
  const ScreenHeight = Rows * CellHeight;
  // Whole device pixels a VGA pixel across and down, from square (1:1) to taller than the
  // VGA's own 4:3 (1.35:1) by a little, so that the picture keeps near its shape.
  const TallestPixel = 1.5;
  const VgaPixel = 1.35;
  // The device pixels of a CSS pixel when the page opened: a larger ratio later is the
  // browser's zoom, which makes the screen larger instead of keeping it in the window.
  let openingPixelRatio = 0;

  // The largest screen in `width` x `height` CSS pixels: whole device pixels to a VGA pixel
  // wherever the room holds the VGA's 720x400 at least once (every stroke as wide as the
  // others), otherwise 4:3 and smoothed, since sampled the thin strokes would vanish.
  function ScreenIn(width, height, ratio) {
    let best = null;
    if (width >= ScreenWidth && height >= ScreenHeight) {
      const across = Math.floor((width * ratio) / ScreenWidth + 1e-9);
      const down = Math.floor((height * ratio) / ScreenHeight + 1e-9);
      for (let x = 1; x <= across; ++x) {
        for (let y = x; y <= Math.min(down, Math.floor(x * TallestPixel)); ++y) {
          const off = Math.abs(Math.log(y / x / VgaPixel));
          if (!best || x * y > best.x * best.y || (x * y === best.x * best.y && off < best.off)) {
            best = { x, y, off };
          }
        }
      }
    }
    if (best) return { x: best.x, y: best.y, width: (best.x * ScreenWidth) / ratio, height: (best.y * ScreenHeight) / ratio };
    const across = Math.floor(Math.min(width, (height * 4) / 3) * ratio);
    return { width: across / ratio, height: Math.floor((across * 3) / 4) / ratio };
  }

  function DevicePixels(css, ratio) {
    return Math.round(css * ratio) / ratio;
  }

  function Fit() {
    const ratio = window.devicePixelRatio || 1;
    if (!openingPixelRatio) openingPixelRatio = ratio;
    const zoom = ratio / openingPixelRatio;
    const width = Math.max(1, document.documentElement.clientWidth);
    const height = Math.max(1, document.documentElement.clientHeight);
    // The layout the window would have at the zoom the page opened with.
    const beside = ScreenIn(width * zoom - SideRoom, height * zoom, openingPixelRatio);
    const below = ScreenIn(width * zoom, height * zoom - BelowRoom, openingPixelRatio);
    const areaOf = (s) => Math.max(0, s.width) * Math.max(0, s.height);
    const wide = areaOf(beside) > areaOf(below) || (areaOf(beside) === areaOf(below) && width >= height && areaOf(beside) > 0);
    // A window too small for both: the screen takes it, the page scrolls to the controls.
    let screen = wide ? beside : areaOf(below) > 0 ? below : ScreenIn(width * zoom, height * zoom, openingPixelRatio);
    if (screen.x && zoom !== 1) {
      const x = Math.max(1, Math.round(screen.x * zoom));
      const y = Math.max(x, Math.round(screen.y * zoom));
      screen = { x, y, width: (x * ScreenWidth) / ratio, height: (y * ScreenHeight) / ratio };
    } else if (!screen.x) {
      screen = { width: DevicePixels(screen.width, ratio), height: DevicePixels(screen.height, ratio) };
    }
    const page = $("page");
    const area = $("screen-area");
    const box = $("screen-box");
    const side = $("side");
    page.classList.toggle("below", !wide);
    let pageWidth;
    let pageHeight;
    if (wide) {
      pageWidth = Math.max(width, screen.width + SideRoom);
      pageHeight = Math.max(height, screen.height);
      area.style.width = `${screen.width}px`;
      area.style.height = `${pageHeight}px`;
      side.style.height = `${height}px`;
    } else {
      pageWidth = Math.max(width, screen.width);
      const sideHeight = Math.max(BelowRoom, height - screen.height);
      pageHeight = screen.height + sideHeight;
      area.style.width = `${pageWidth}px`;
      area.style.height = `${screen.height}px`;
      side.style.height = `${sideHeight}px`;
    }
    page.style.width = `${pageWidth}px`;
    page.style.height = `${pageHeight}px`;
    box.style.width = `${screen.width}px`;
    box.style.height = `${screen.height}px`;
    box.style.left = `${DevicePixels(wide ? 0 : (pageWidth - screen.width) / 2, ratio)}px`;
    box.style.top = "0";
    canvas.classList.toggle("reduced", !screen.x);
  }

  // A change of the device pixels (the browser's zoom, another monitor) may come without a
  // change of the window's size.
  function WatchPixelRatio() {
    const ratio = window.devicePixelRatio || 1;
    matchMedia(`(resolution: ${ratio}dppx)`).addEventListener("change", () => {
      Fit();
      WatchPixelRatio();
    }, { once: true });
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
    if (what === 0) {
      ShowPad(offered ?? []);
      offered = null;
    } else {
      PadIdle();
    }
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
  let keyDownAt = null;  // when the key or tap that the next frame answers happened
  let handledAt = 0;     // and when the page heard of it
  let waiter = null;  // the program's wait: {wakeUp, wakeOnKey, deadline, atFrame, timer}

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
    if (!wakeOnKey && left > 0 && left <= LongestDisplayFrame) {
      waiter.atFrame = true;
      RequestFrame();
      waiter.timer = setTimeout(Resume, left + LongestDisplayFrame);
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

  // The browser's own keys, which never reach the program: printing, reloading, closing,
  // opening and finding (Ctrl+P R W T N L F), F5, F11, F12, every Ctrl+Shift combination,
  // and the system key's combinations, the same shortcuts on a Mac.
  const BrowsersLetters = new Set("PRWTNLF");
  function BrowsersKey(event) {
    const altGraph = event.getModifierState && event.getModifierState("AltGraph");
    const ctrl = event.ctrlKey && !altGraph;
    if (event.metaKey || /^F(5|11|12)$/.test(event.key)) return true;
    if (ctrl && event.shiftKey) return true;
    return ctrl && !event.altKey && BrowsersLetters.has(String.fromCharCode(LetterOf(event) ?? 0));
  }

  // Ctrl+Down, which the program drops (it ends a pause, as at the terminal), leaves the screen
  // for the controls beside it.
  function LeavesScreen(event) {
    return event.key === "ArrowDown" && event.ctrlKey && !event.altKey && !event.shiftKey;
  }

  // Between runs the keys are the browser's: Tab reaches "Run again" and the roster's
  // buttons. On the page's controls they are the controls' own; Escape goes back to the screen.
  function OnKeyDown(event) {
    if (BrowsersKey(event)) return;
    const target = event.target;
    if (target !== keyboard && target.closest && target.closest("button, a, input, select")) {
      if (running && event.key === "Escape") {
        event.preventDefault();
        keyboard.focus();
      }
      return;
    }
    if (LeavesScreen(event)) {
      event.preventDefault();
      if (running) KeyWentDown(null);
      FirstControl().focus();
      return;
    }
    if (!running) return;
    if (event.isComposing || event.key === "Process" || event.key === "Unidentified") return;
    if (event.key === "Dead") {
      KeyWentDown(null);
      return;
    }
    const code = Modifiers.has(event.key) ? null : CodeOfKey(event);
    [keyDownAt, handledAt] = [event.timeStamp, performance.now()];
    KeyWentDown(code);
    StartedBy();
    // A key the program reads is the program's alone: the browser does nothing with it.
    if (code !== null) event.preventDefault();
  }

  // Soft keyboards give text rather than keys. Text an input method composes is typed as
  // each character appears in it; when the text is then committed, only what it has beyond
  // what was typed.
  let composed = [];

  function TypeComposed(text) {
    const now = [...(text ?? "")];
    let same = 0;
    while (same < composed.length && same < now.length && composed[same] === now[same]) ++same;
    for (const character of now.slice(same)) KeyWentDown(CodeOfText(character));
    composed = now;
  }

  function OnInput(event) {
    if (event.isComposing || event.inputType === "insertCompositionText") return;
    if (event.inputType && event.inputType.startsWith("delete")) {
      KeyWentDown(8);
    } else if (event.inputType === "insertLineBreak" || event.inputType === "insertParagraph") {
      KeyWentDown(13);
    } else {
      for (const character of event.data ?? keyboard.value) KeyWentDown(CodeOfText(character));
    }
    keyboard.value = "";
  }

  function OnCompositionEnd(event) {
    TypeComposed(event.data);
    composed = [];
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
      [keyDownAt, handledAt] = [event.timeStamp, performance.now()];
      KeyWentDown(CodeOfText(hotkey));
    } else {
      keyboard.focus();
    }
  }

  // ---- The answer pad ----

  // A button for each answer the program's current key wait takes, as the program offers them
  // (Offer), "Continue" where any key goes on; a button types its key. The pad shows on touch
  // screens, and on any screen through its toggle. Between key waits it takes no taps: a tap
  // then would answer a question not yet asked.
  const pad = $("answer-pad");
  const padToggle = $("pad-toggle");
  const PadChoice = "teamcost-answer-pad";
  let offered = null;  // the choices of the coming key wait, from Offer
  let padSignature = "";

  // "L1Light Body Armor\n...": each choice's key, 1 or 0 for whether the wait takes it now,
  // and its words.
  function Offer(text) {
    offered = text
      .split("\n")
      .filter((line) => line.length >= 2)
      .map((line) => ({ key: line[0], enabled: line[1] === "1", words: line.slice(2) }));
  }

  function ShowPad(choices) {
    if (!choices.length) choices = [{ key: " ", enabled: true, words: "Continue" }];
    const signature = JSON.stringify(choices);
    if (signature !== padSignature) {
      const hadFocus = pad.contains(document.activeElement) ? document.activeElement.dataset.key : null;
      padSignature = signature;
      pad.replaceChildren(...choices.map(PadButton));
      const again = hadFocus !== null && pad.querySelector(`button[data-key="${CSS.escape(hadFocus)}"]:enabled`);
      if (hadFocus !== null) (again || FirstControl()).focus();
    }
    pad.classList.remove("idle");
  }

  // The key beside the words, unless it is Continue's (any key) or the words begin with it
  // ("3 RPG Launchers and Energy Rifles"), where it stands for them.
  function PadButton(choice) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.key = choice.key;
    button.disabled = !choice.enabled;
    if (choice.key === " ") {
      button.classList.add("wide");
      button.append(choice.words);
      return button;
    }
    const key = document.createElement("span");
    key.className = "key";
    key.textContent = choice.key;
    let words = choice.words;
    if (words.startsWith(`${choice.key} `)) {
      words = words.slice(2);
      button.setAttribute("aria-label", choice.words);
    } else {
      key.setAttribute("aria-hidden", "true");
    }
    button.append(key, words);
    return button;
  }

  function PadIdle() {
    pad.classList.add("idle");
  }

  function ClearPad() {
    padSignature = "";
    pad.replaceChildren();
  }

  // After a click with the mouse the keys go to the screen again; after a tap too, but not
  // through the screen's text field, which would open the soft keyboard; pressed from the
  // keyboard, the focus stays on the pad.
  function OnPadClick(event) {
    const button = event.target.closest("button");
    if (!button || button.disabled || pad.classList.contains("idle") || !running) return;
    // Idle first: the program may answer within KeyWentDown, its next wait showing the pad again.
    PadIdle();
    if (event.pointerType === "mouse") keyboard.focus({ preventScroll: true });
    if (event.pointerType === "touch" || event.pointerType === "pen") button.blur();
    [keyDownAt, handledAt] = [event.timeStamp, performance.now()];
    KeyWentDown(CodeOfText(button.dataset.key));
    StartedBy();
  }

  function PadShown() {
    const stored = StoredChoice(PadChoice);
    return stored === null ? matchMedia("(pointer: coarse)").matches : stored === "on";
  }

  function ShowPadOrNot(shown) {
    pad.hidden = !shown;
    padToggle.setAttribute("aria-pressed", String(shown));
  }

  function StoredChoice(name) {
    try {
      return localStorage.getItem(name);
    } catch {
      return null;
    }
  }

  function OnPadToggle() {
    const shown = pad.hidden;
    ShowPadOrNot(shown);
    try {
      localStorage.setItem(PadChoice, shown ? "on" : "off");
    } catch {
      // Without storage the choice lasts while the page is open.
    }
  }

  // Where Ctrl+Down takes the keys: the pad's first answer, or the first control there is.
  function FirstControl() {
    const first = !pad.hidden && pad.querySelector("button:enabled");
    if (first) return first;
    return $("run-again").hidden ? padToggle : $("run-again");
  }

  // ---- Focus ----

  let started = false;

  function StartedBy() {
    started = true;
    ShowFocus();
  }

  // Keys go to the screen's text field when nothing else has them, unless the last touch was
  // on a touch screen, where the field would bring up the soft keyboard unasked.
  let touching = false;

  function ShowFocus() {
    const start = $("start");
    start.hidden = document.hasFocus() && started;
    start.textContent = keyDowns ? "Click to continue" : "Click or type to start";
    if (!touching && document.hasFocus() && document.activeElement === document.body) keyboard.focus();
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

  // ---- The run ----

  let running = false;

  // The sheet goes to the print dialog once the program has gone on to its next question,
  // so that the screen behind the dialog shows it.
  function Sheet(bytes) {
    setTimeout(() => TeamcostRoster.Print(bytes), 0);
  }

  function Run() {
    cursor = null;
    keys.length = 0;
    running = true;
    $("report").textContent = "";
    $("run-again").hidden = true;
    // The clock= parameter as it is, NUL and all: the program judges it.
    const clock = new TextEncoder().encode(new URLSearchParams(location.search).get("clock") ?? "");
    Promise.resolve(Module.ccall("teamcost_run", "number", ["array", "number"], [clock, clock.length], { async: true }))
      .then(() => {
        running = false;
        ClearPad();
        $("run-again").hidden = false;
      });
  }

  // The cursor at the end blinks for a while, then stays.
  const CursorBlinks = 5000;

  function Finish(row, column) {
    cursor = { row, column, steadyAt: performance.now() + CursorBlinks };
    KeepBlinking();
    RequestPaint();
    const steady = cursor;
    setTimeout(() => {
      if (cursor !== steady) return;
      RequestPaint();
      KeepBlinking();
    }, CursorBlinks);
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
  }

  // Served as the site (build/web/site/, which names its manifest), the page keeps itself for
  // offline use through its service worker.
  function KeepForOffline() {
    if (!document.querySelector('link[rel="manifest"]') || !("serviceWorker" in navigator)) return;
    if (!/^https?:$/.test(location.protocol)) return;
    navigator.serviceWorker.register("service-worker.js").catch(() => {
      // Not kept offline (a plain http host other than localhost): the page works as it is.
    });
  }

  function Start() {
    if (window.teamcostProbe) {
      probe = window.teamcostProbe;
      probe.handledToFrame = [];
    }
    document.addEventListener("keydown", OnKeyDown);
    document.addEventListener("pointerdown", (event) => (touching = event.pointerType !== "mouse"), true);
    document.addEventListener("keydown", () => (touching = false), true);
    keyboard.addEventListener("input", OnInput);
    keyboard.addEventListener("compositionstart", () => (composed = []));
    keyboard.addEventListener("compositionupdate", (event) => TypeComposed(event.data));
    keyboard.addEventListener("compositionend", OnCompositionEnd);
    canvas.addEventListener("click", OnScreenClick);
    $("start").addEventListener("click", OnScreenClick);
    pad.addEventListener("click", OnPadClick);
    padToggle.addEventListener("click", OnPadToggle);
    ShowPadOrNot(PadShown());
    window.addEventListener("focus", ShowFocus);
    window.addEventListener("blur", ShowFocus);
    window.addEventListener("resize", Fit);
    WatchPixelRatio();
    MoreContrast.addEventListener("change", ContrastChanged);
    window.addEventListener("error", (event) => Stopped(event.error ?? event.message));
    window.addEventListener("unhandledrejection", (event) => Stopped(event.reason));
    // Leaving the page in the middle of a run (F5, a closed tab) loses the team being built:
    // once a key has been typed, the browser asks first; so it does while the roster holds
    // teams that neither the browser's storage nor a file has.
    window.addEventListener("beforeunload", (event) => {
      if ((!running || keyDowns === 0) && !TeamcostRoster.Unsaved()) return;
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
    Fit();
    TeamcostRoster.Start();
    KeepForOffline();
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
    TakeKey() {
      if (!keys.length) return -1;
      PadIdle();
      return keys.shift();
    },
    DiscardKeys: () => (keys.length = 0),
    KeyDowns: () => keyDowns,
    Offer,
    Tone,
    Finish,
    Plain,
    Sheet,
  };
})();

var Module = { onRuntimeInitialized: () => TeamcostPage.Start() };
