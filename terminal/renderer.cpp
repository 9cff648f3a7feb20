#include "terminal/renderer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "terminal/cp437.h"

namespace {

constexpr int CellCount = ScreenRows * ScreenColumns;

// Rows are compared as bytes: a frame compares every row, often several times over.
static_assert(std::has_unique_object_representations_v<CellLook>);
static_assert(std::has_unique_object_representations_v<Cell>);
using LookRow = std::array<CellLook, ScreenColumns>;
bool SameRow(const LookRow& a, const LookRow& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// ---------------------------------------------------------------------------------------------
// Glyphs

std::string Utf8(std::uint32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

// The nearest ASCII character of each code page 437 character outside printable ASCII, for a
// terminal that takes no UTF-8. Bytes 128-159 must never reach such a terminal: many take
// them as control codes.
constexpr std::string_view AsciiForControls =
    " \?\?\?\?\?\?*\?o\?\?\?\?\?*><|!\?\?-|^v><L-^v";  // 0-31
constexpr std::string_view AsciiForHigh =              // 128-255
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao\?--\?\?!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";
static_assert(AsciiForControls.size() == 32);
static_assert(AsciiForHigh.size() == 128);

std::uint8_t AsciiFor(std::uint8_t code) {
  if (code < 32) return static_cast<std::uint8_t>(AsciiForControls[code]);
  if (code == 127) return '?';
  if (code >= 128) return static_cast<std::uint8_t>(AsciiForHigh[code - 128]);
  return code;
}

bool IsBackgroundColour(int colour) {
  return colour <= 7 || colour == DefaultBackground;
}
bool IsForegroundColour(int colour) {
  return colour <= 15 || colour == DefaultForeground;
}

// ---------------------------------------------------------------------------------------------
// Control sequences

std::string Csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

std::string Cup(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1) s += std::to_string(row);
  if (column != 1) {
    s += ';';
    s += std::to_string(column);
  }
  s += 'H';
  return s;
}

// The PC palette numbers red and blue the other way round from the terminal's.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ForegroundCode(int colour) {
  if (colour == DefaultForeground) return 39;
  return colour < 8 ? 30 + AnsiColour[colour] : 90 + AnsiColour[colour - 8];
}

int BackgroundCode(int colour) {
  return colour == DefaultBackground ? 49 : 40 + AnsiColour[colour];
}

void AddParameter(std::string& params, int p) {
  if (!params.empty()) params += ';';
  params += std::to_string(p);
}

// Turns one attribute on or off; `offCodes`: the terminal knows the codes that turn a single
// attribute off (a VT100 knows only the reset). False when it cannot be done.
bool AddSwitch(std::string& params, bool from, bool to, int on, int off, bool offCodes) {
  if (from == to) return true;
  if (!to && !offCodes) return false;
  AddParameter(params, to ? on : off);
  return true;
}

// The shortest SGR that turns pen `from` into `to`: either the attributes that differ, or a
// reset (an empty first parameter) followed by what `to` has beyond the defaults.
std::string Sgr(const TerminalPen& from, const TerminalPen& to, bool offCodes) {
  if (from == to) return {};
  std::string changes;
  if (from.fg != to.fg) AddParameter(changes, ForegroundCode(to.fg));
  if (from.bg != to.bg) AddParameter(changes, BackgroundCode(to.bg));
  bool switchable = AddSwitch(changes, from.bold, to.bold, 1, 22, offCodes);
  switchable = AddSwitch(changes, from.underline, to.underline, 4, 24, offCodes) && switchable;
  switchable = AddSwitch(changes, from.blink, to.blink, 5, 25, offCodes) && switchable;
  switchable = AddSwitch(changes, from.reverse, to.reverse, 7, 27, offCodes) && switchable;
  std::string fresh;
  if (to.fg != DefaultForeground) AddParameter(fresh, ForegroundCode(to.fg));
  if (to.bg != DefaultBackground) AddParameter(fresh, BackgroundCode(to.bg));
  if (to.bold) AddParameter(fresh, 1);
  if (to.underline) AddParameter(fresh, 4);
  if (to.blink) AddParameter(fresh, 5);
  if (to.reverse) AddParameter(fresh, 7);
  if (!fresh.empty()) fresh.insert(fresh.begin(), ';');
  return "\x1b[" + (!switchable || fresh.size() < changes.size() ? fresh : changes) + "m";
}

// A blank shows only its background; underlining would show on it too.
bool Shows(const TerminalPen& pen, const CellLook& look) {
  int fg = pen.reverse ? pen.bg : pen.fg;
  int bg = pen.reverse ? pen.fg : pen.bg;
  if (look.glyph == ' ') return bg == look.bg && !pen.underline;
  return fg == look.fg && bg == look.bg && pen.blink == look.blink && pen.bold == look.bold &&
         pen.underline == look.underline;
}

// Whether a pen can be set: its foreground and its background are colours SGR can give them.
bool Settable(int fg, int bg) {
  return IsForegroundColour(fg) && IsBackgroundColour(bg);
}

// The pen, reached most cheaply from `pen`, that draws `look`. A blank only needs its
// background, which reverse video can also give.
TerminalPen PenFor(const TerminalPen& pen, const CellLook& look, bool offCodes) {
  if (Shows(pen, look)) return pen;
  TerminalPen candidates[4];
  int count = 0;
  if (look.glyph != ' ') {
    if (Settable(look.fg, look.bg))
      candidates[count++] = {look.fg, look.bg, look.blink, false, look.bold, look.underline};
    if (Settable(look.bg, look.fg))
      candidates[count++] = {look.bg, look.fg, look.blink, true, look.bold, look.underline};
  } else {
    if (IsBackgroundColour(look.bg)) {
      candidates[count++] = {pen.fg, look.bg, pen.blink, false, pen.bold, false};
      candidates[count++] = {DefaultForeground, look.bg, false, false, false, false};
    }
    if (IsForegroundColour(look.bg)) {
      candidates[count++] = {look.bg, pen.bg, pen.blink, true, pen.bold, false};
      candidates[count++] = {look.bg, DefaultBackground, false, true, false, false};
    }
  }
  TerminalPen best = candidates[0];
  std::size_t bestCost = Sgr(pen, best, offCodes).size();
  for (int i = 1; i < count; ++i) {
    std::size_t cost = Sgr(pen, candidates[i], offCodes).size();
    if (cost < bestCost) {
      best = candidates[i];
      bestCost = cost;
    }
  }
  return best;
}

// The pen, reached most cheaply from `pen`, that erases cells to `blank`. Erasing (and the
// rows that scrolling brings in) takes the pen's background, so reverse video cannot stand
// in for it here; some terminals underline erased cells too.
TerminalPen ErasePen(const TerminalPen& pen, const CellLook& blank, bool offCodes) {
  if (!pen.reverse && !pen.underline && pen.bg == blank.bg) return pen;
  const TerminalPen kept{pen.fg, blank.bg, pen.blink, false, pen.bold, false};
  const TerminalPen fresh{DefaultForeground, blank.bg, false, false, false, false};
  return Sgr(pen, fresh, offCodes).size() < Sgr(pen, kept, offCodes).size() ? fresh : kept;
}

// ---------------------------------------------------------------------------------------------
// Painting one frame

// Where the wanted frame turns blank (the palette's blank) for good: per row, and for the
// whole screen as a cell index.
struct BlankTails {
  std::array<int, ScreenRows> lineFrom{};  // first column of the blank end of each row, or 81
  int screenFrom = CellCount;
};

// The first column of the blank end of a row, or 81.
int BlankFrom(const LookRow& row, const CellLook& blank) {
  int from = ScreenColumns + 1;
  while (from > 1 && row[from - 2] == blank) --from;
  return from;
}

BlankTails FindBlankTails(const std::array<int, ScreenRows>& lineFrom) {
  BlankTails tails;
  tails.lineFrom = lineFrom;
  bool blankSoFar = true;  // from the bottom right corner up to here
  for (int r = ScreenRows; r >= 1 && blankSoFar; --r) {
    const int from = lineFrom[r - 1];
    tails.screenFrom = (r - 1) * ScreenColumns + from - 1;
    blankSoFar = from == 1;
  }
  return tails;
}

class Painter {
 public:
  // Paints over `state`, which it keeps up to date. Rows not marked in `mayDiffer` are known
  // to show as wanted. `blank` is how an erased cell looks.
  Painter(TerminalState& state, const LookGrid& want, const std::array<std::string, 256>& glyphs,
          const CellLook& blank, const BlankTails& tails,
          const std::array<bool, ScreenRows>& mayDiffer, TerminalFamily family)
      : state_(&state),
        want_(&want),
        glyphs_(&glyphs),
        blank_(blank),
        tails_(&tails),
        mayDiffer_(mayDiffer),
        offCodes_(family == TerminalFamily::Ecma48),
        ecmaMoves_(family == TerminalFamily::Ecma48) {}

  const std::string& Output() const { return out_; }

  // Draws the frame, first moving a band of rows up or down when the terminal does that more
  // cheaply than drawing them again, as for a scrolling text window.
  void PaintFrame() {
    int changedRows = 0;
    for (int r = 1; r <= ScreenRows; ++r) changedRows += !RowShowsAsWanted(r);
    if (changedRows == 0) return;
    // A shift pays only when it puts at least two changed rows in place.
    Shift shift = changedRows >= 2 ? FindShift() : Shift{};
    if (shift.rows == 0) {
      Paint(0, CellCount, true, true);
      return;
    }
    KeepCheaper(
        [&](Painter& scrolled) {
          scrolled.ScrollBand(shift);
          scrolled.Paint(0, CellCount, true, true);
        },
        [](Painter& drawn) { drawn.Paint(0, CellCount, true, true); });
  }

  // Draws the cells with index in [from, to) that differ from the wanted frame, in reading
  // order. An erase to the end of the screen or of a row is tried where the rest is blank.
  void Paint(int from, int to, bool eraseScreen, bool eraseLines) {
    for (int i = from; i < to; ++i) {
      int row = i / ScreenColumns + 1;
      int column = i % ScreenColumns + 1;
      if (column == 1 && i + ScreenColumns <= to && RowShowsAsWanted(row)) {
        i += ScreenColumns - 1;
        continue;
      }
      const CellLook& look = Want(row, column);
      if (Shown(row, column) == look) continue;
      if (eraseScreen && i >= tails_->screenFrom && to == CellCount) {
        KeepCheaper([&](Painter& erase) { erase.EraseScreen(row, column); },
                    [&](Painter& draw) { draw.Paint(i, to, false, eraseLines); });
        return;
      }
      if (eraseLines && column >= tails_->lineFrom[row - 1]) {
        int rowEnd = std::min(row * ScreenColumns, to);
        KeepCheaper([&](Painter& erase) { erase.EraseLine(row, column); },
                    [&](Painter& draw) { draw.Paint(i, rowEnd, false, false); });
        i = rowEnd - 1;
        continue;
      }
      MoveTo(row, column, look);
      Put(row, column, look);
    }
  }

 private:
  const CellLook& Want(int row, int column) const { return (*want_)[row - 1][column - 1]; }
  bool RowShowsAsWanted(int row) const {
    return !mayDiffer_[row - 1] || SameRow((*want_)[row - 1], state_->shown[row - 1]);
  }
  CellLook& Shown(int row, int column) { return state_->shown[row - 1][column - 1]; }
  const std::string& Glyph(const CellLook& look) const { return (*glyphs_)[look.glyph]; }

  // A painter that tries a way of its own from here, over a copy of the state in `scratch`.
  Painter Fork(std::optional<TerminalState>& scratch) const {
    scratch.emplace(*state_);
    Painter p = *this;
    p.state_ = &*scratch;
    p.out_.clear();
    return p;
  }

  void Adopt(const Painter& p) {
    *state_ = *p.state_;
    mayDiffer_ = p.mayDiffer_;
    out_ += p.out_;
  }

  // Tries two ways on from here, each over a copy of the state, and keeps the one that sends
  // fewer bytes; the second when they cost the same.
  template <typename First, typename Second>
  void KeepCheaper(First first, Second second) {
    std::optional<TerminalState> firstState, secondState;
    Painter a = Fork(firstState);
    first(a);
    Painter b = Fork(secondState);
    second(b);
    Adopt(a.out_.size() < b.out_.size() ? a : b);
  }

  // A band of rows [top, bottom] whose contents move up by `rows` (down when negative).
  struct Shift {
    int top = 0;
    int bottom = 0;
    int rows = 0;
  };

  // The band that, moved, puts the most rows where the frame wants them; none when it would
  // save fewer than two rows.
  Shift FindShift() const {
    Shift best;
    int bestGain = 1;
    for (int k : {1, 2, 3, -1, -2, -3}) {
      int runStart = 0;
      int gain = 0;
      for (int r = 1; r <= ScreenRows + 1; ++r) {
        int source = r + k;
        bool match = r <= ScreenRows && source >= 1 && source <= ScreenRows &&
                     SameRow((*want_)[r - 1], state_->shown[source - 1]);
        if (match) {
          if (runStart == 0) {
            runStart = r;
            gain = 0;
          }
          if (!SameRow((*want_)[r - 1], state_->shown[r - 1])) ++gain;
          continue;
        }
        if (runStart == 0) continue;
        Shift band{k > 0 ? runStart : runStart + k, k > 0 ? r - 1 + k : r - 1, k};
        runStart = 0;
        // Lines scrolled off a band at the top of the screen may go to the terminal's history.
        if (k > 0 && band.top == 1) continue;
        if (gain > bestGain) {
          best = band;
          bestGain = gain;
        }
      }
    }
    return best;
  }

  // Sets a scrolling region, scrolls it by index (or reverse index) and resets the region,
  // which leaves the cursor at the top left. The rows that come in are blank.
  void ScrollBand(const Shift& band) {
    SetPen(ErasePen(state_->pen, blank_, offCodes_));
    out_ += "\x1b[" + std::to_string(band.top) + ";" + std::to_string(band.bottom) + "r";
    out_ += Cup(band.rows > 0 ? band.bottom : band.top, 1);
    for (int i = 0; i < std::abs(band.rows); ++i)
      out_ += band.rows > 0 ? "\x1b"
                              "D"
                            : "\x1b"
                              "M";
    out_ += "\x1b[r";
    state_->row = 1;
    state_->column = 1;
    for (int r = band.top; r <= band.bottom; ++r) mayDiffer_[r - 1] = true;
    auto& shown = state_->shown;
    if (band.rows > 0) {
      for (int r = band.top; r <= band.bottom; ++r) {
        if (r + band.rows <= band.bottom) {
          shown[r - 1] = shown[r + band.rows - 1];
        } else {
          shown[r - 1].fill(blank_);
        }
      }
    } else {
      for (int r = band.bottom; r >= band.top; --r) {
        if (r + band.rows >= band.top) {
          shown[r - 1] = shown[r + band.rows - 1];
        } else {
          shown[r - 1].fill(blank_);
        }
      }
    }
  }

  void SetPen(const TerminalPen& pen) {
    out_ += Sgr(state_->pen, pen, offCodes_);
    state_->pen = pen;
  }

  void Put(int row, int column, const CellLook& look) {
    SetPen(PenFor(state_->pen, look, offCodes_));
    out_ += Glyph(look);
    Shown(row, column) = look;
    state_->row = row;
    // After column 80 the terminal either waits to wrap or, when wider, stands in column 81:
    // only a move that sets the column is safe then.
    state_->column = column == ScreenColumns ? 0 : column + 1;
  }

  void EraseLine(int row, int column) {
    MoveTo(row, column, blank_);
    SetPen(ErasePen(state_->pen, blank_, offCodes_));
    out_ += "\x1b[K";
    for (int c = column; c <= ScreenColumns; ++c) Shown(row, c) = blank_;
  }

  void EraseScreen(int row, int column) {
    auto eraseBelow = [row, column](Painter& below) {
      below.MoveTo(row, column, below.blank_);
      below.SetPen(ErasePen(below.state_->pen, below.blank_, below.offCodes_));
      below.out_ += "\x1b[J";
      below.BlankFrom((row - 1) * ScreenColumns + column - 1);
    };
    // With the whole frame blank, erasing the whole screen needs no move first.
    if (tails_->screenFrom != 0) {
      eraseBelow(*this);
      return;
    }
    KeepCheaper(
        [](Painter& all) {
          all.SetPen(ErasePen(all.state_->pen, all.blank_, all.offCodes_));
          all.out_ += "\x1b[2J";
          all.BlankFrom(0);
        },
        eraseBelow);
  }

  void BlankFrom(int index) {
    for (int i = index; i < CellCount; ++i) {
      state_->shown[i / ScreenColumns][i % ScreenColumns] = blank_;
    }
  }

  // Moves the cursor to (row, column), where `target` is to be drawn next, by the cheapest
  // mix of relative and absolute moves, or by writing again cells the terminal already shows.
  void MoveTo(int row, int column, const CellLook& target) {
    if (state_->row == row && state_->column == column) return;
    best_.clear();
    bestCost_ = SIZE_MAX;
    Consider(Cup(row, column), state_->pen, target);
    struct Step {
      std::string bytes;
      int column;
    };
    Step steps[4];
    int count = 0;
    if (row == state_->row) {
      steps[count++] = {"", state_->column};
    } else {
      int d = row - state_->row;
      steps[count++] = {Csi(std::abs(d), d > 0 ? 'B' : 'A'), state_->column};
      if (ecmaMoves_) {
        steps[count++] = {Csi(row, 'd'), state_->column};
        steps[count++] = {Csi(std::abs(d), d > 0 ? 'E' : 'F'), 1};
      } else if (d == 1) {
        // A line feed never scrolls here: the row below is on the screen and no scrolling
        // region is set between frames.
        steps[count++] = {"\r\n", 1};
      }
      steps[count++] = {Cup(row, 1), 1};
    }
    for (int i = 0; i < count; ++i)
      ConsiderAcross(steps[i].bytes, steps[i].column, row, column, target);
    out_ += best_;
    state_->pen = bestPen_;
    state_->row = row;
    state_->column = column;
  }

  // Ways along row `row` from column `from` (0: unknown) to `column`, after `prefix`.
  void ConsiderAcross(const std::string& prefix, int from, int row, int column,
                      const CellLook& target) {
    if (from == column) {
      Consider(prefix, state_->pen, target);
    } else if (from > column) {
      int n = from - column;
      if (n <= 4) Consider(prefix + std::string(n, '\b'), state_->pen, target);
      Consider(prefix + Csi(n, 'D'), state_->pen, target);
    } else if (from > 0) {
      Consider(prefix + Csi(column - from, 'C'), state_->pen, target);
      ConsiderRewriting(prefix, row, from, column, target);
    }
    if (column == 1) {
      Consider(prefix + "\r", state_->pen, target);
    } else {
      ConsiderRewriting(prefix + "\r", row, 1, column, target);
      if (ecmaMoves_) Consider(prefix + Csi(column, 'G'), state_->pen, target);
    }
  }

  // Writing cells [from, to) of `row` again as they are shown moves the cursor across them.
  void ConsiderRewriting(std::string bytes, int row, int from, int to, const CellLook& target) {
    TerminalPen pen = state_->pen;
    for (int c = from; c < to; ++c) {
      const CellLook& look = Shown(row, c);
      TerminalPen next = PenFor(pen, look, offCodes_);
      bytes += Sgr(pen, next, offCodes_);
      pen = next;
      bytes += Glyph(look);
      if (bytes.size() >= bestCost_) return;
    }
    Consider(bytes, pen, target);
  }

  void Consider(const std::string& bytes, const TerminalPen& pen, const CellLook& target) {
    if (bytes.size() >= bestCost_) return;
    std::size_t cost = bytes.size() + Sgr(pen, PenFor(pen, target, offCodes_), offCodes_).size();
    if (cost < bestCost_) {
      bestCost_ = cost;
      best_ = bytes;
      bestPen_ = pen;
    }
  }

  TerminalState* state_;
  const LookGrid* want_;
  const std::array<std::string, 256>* glyphs_;
  CellLook blank_;
  const BlankTails* tails_;
  std::array<bool, ScreenRows> mayDiffer_;
  bool offCodes_;   // SGR can turn single attributes off
  bool ecmaMoves_;  // CHA, VPA, CNL and CPL can move the cursor
  std::string out_;
  // The best move found so far by MoveTo.
  std::string best_;
  std::size_t bestCost_ = SIZE_MAX;
  TerminalPen bestPen_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TerminalFamily FamilyOfTerm(const char* term) {
  if (term == nullptr) return TerminalFamily::Ecma48;
  const std::string_view name = term;
  auto startsWith = [&](std::string_view prefix) {
    return name.substr(0, prefix.size()) == prefix;
  };
  if (startsWith("vt100") || startsWith("vt102")) return TerminalFamily::Vt100;
  if (startsWith("vt220") || startsWith("vt320")) return TerminalFamily::Vt220;
  return TerminalFamily::Ecma48;
}

namespace {

bool KnowsDectcem(TerminalFamily family) {
  return family != TerminalFamily::Vt100;
}

const char* HideCursor(TerminalFamily family) {
  return KnowsDectcem(family) ? "\x1b[?25l" : "";
}

const char* ShowCursor(TerminalFamily family) {
  return KnowsDectcem(family) ? "\x1b[?25h" : "";
}

}  // namespace

Renderer::Renderer(RendererOptions options)
    : options_(options),
      vt_(options.family != TerminalFamily::Ecma48),
      ascii_(!options.utf8 || vt_) {
  for (int code = 0; code < 256; ++code) {
    std::string& g = glyphs_[code];
    if (code >= 32 && code < 127) {
      g = std::string(1, static_cast<char>(code));
    } else if (!ascii_) {
      std::uint32_t cp = UnicodeFromCp437(static_cast<std::uint8_t>(code));
      bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
      g = control ? std::string(" ") : Utf8(cp);
    } else {
      g = "?";
    }
  }
}

// In the terminal's palette the default attribute and background 0 are the terminal's own
// colours; in the PC's palette they are light grey and black like every other colour.
CellLook Renderer::LookOf(const Cell& cell) const {
  int f = cell.attr & 15;
  int b = (cell.attr >> 4) & 7;
  const bool own = palette_ == Palette::Terminal;
  bool plain = f == 7 && b == 0;
  auto fg = static_cast<std::int8_t>(plain && own ? DefaultForeground : f);
  auto bg = static_cast<std::int8_t>(b == 0 && own ? DefaultBackground : b);
  std::uint8_t code = cell.ch;
  if (code == 0 || code == 255) code = ' ';
  const bool blink = (cell.attr & 128) != 0;
  if (vt_) return MonochromeLook(code, f, b, blink);
  if (!options_.utf8) {
    if (code == 219) return CellLook{' ', DefaultForeground, fg, false};
    code = AsciiFor(code);
  }
  if (code == ' ') return CellLook{' ', DefaultForeground, bg, false};
  return CellLook{code, fg, bg, blink};
}

// Reverse video shows as the terminal's own colours swapped.
CellLook Renderer::MonochromeLook(std::uint8_t code, int foreground, int background, bool blink) {
  constexpr CellLook ReverseBlank{' ', DefaultForeground, DefaultForeground};
  if (code == 219) return ReverseBlank;
  code = AsciiFor(code);
  const bool reverse = background != 0;
  if (code == ' ') return reverse ? ReverseBlank : CellLook{};
  CellLook look{code,  DefaultForeground, DefaultBackground,
                blink, foreground >= 8,   !reverse && (foreground & 7) == 1};
  if (reverse) std::swap(look.fg, look.bg);
  return look;
}

std::string Renderer::Frame(const Grid& grid) {
  // Only the rows that changed since the last frame are looked at again. The terminal shows
  // the last frame asked for, so when no row changed there is nothing to send.
  if (valid_ && haveLooks_ && std::memcmp(&grid, &grid_, sizeof grid) == 0) return {};
  bool changed = !haveLooks_;
  std::array<bool, ScreenRows> mayDiffer;
  mayDiffer.fill(!valid_);
  for (int r = 0; r < ScreenRows; ++r) {
    if (haveLooks_ && std::memcmp(grid[r].data(), grid_[r].data(), sizeof grid[r]) == 0) continue;
    changed = true;
    mayDiffer[r] = true;
    grid_[r] = grid[r];
    for (int c = 0; c < ScreenColumns; ++c) looks_[r][c] = LookOf(grid[r][c]);
    blankFrom_[r] = BlankFrom(looks_[r], blank_);
  }
  haveLooks_ = true;
  if (valid_ && !changed) return {};
  const LookGrid& want = looks_;
  std::string out;
  if (!valid_) {
    // The whole window is erased, in black once the PC's palette is in force.
    out = std::string(HideCursor(options_.family)) + "\x1b[" + (blank_.bg == 0 ? ";40" : "") +
          "m\x1b[H\x1b[2J";
    terminal_ = TerminalState{};
    for (auto& row : terminal_.shown) row.fill(blank_);
    terminal_.pen.bg = blank_.bg;
    valid_ = true;
  }
  BlankTails tails = FindBlankTails(blankFrom_);
  Painter painter(terminal_, want, glyphs_, blank_, tails, mayDiffer, options_.family);
  painter.PaintFrame();
  out += painter.Output();
  return out;
}

void Renderer::Invalidate() {
  valid_ = false;
}

// What the terminal shows stays known: the next frame draws every cell whose look changed.
// A terminal without colours keeps its own.
void Renderer::UsePalette(Palette palette) {
  if (palette == palette_ || vt_) return;
  palette_ = palette;
  blank_ = CellLook{' ', DefaultForeground,
                    palette == Palette::Pc ? std::int8_t{0} : DefaultBackground, false};
  haveLooks_ = false;
}

std::string Renderer::Finish(int row, int column) {
  row = std::clamp(row, 1, ScreenRows);
  column = std::clamp(column, 1, ScreenColumns);
  terminal_.pen = TerminalPen{};
  terminal_.row = row;
  terminal_.column = column;
  return "\x1b[0m" + Cup(row, column) + ShowCursor(options_.family);
}

std::string SmallTerminalNotice(int rows, int columns, TerminalFamily family) {
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  const std::string paragraphs[] = {"teamcost needs a terminal of 80x25; this one is " +
                                        std::to_string(columns) + "x" + std::to_string(rows) + ".",
                                    "Please enlarge the window."};
  std::vector<std::string> lines;
  for (const std::string& text : paragraphs) {
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      i = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns)) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
      while (line.size() > static_cast<std::size_t>(columns)) {
        lines.push_back(line.substr(0, columns));
        line.erase(0, columns);
      }
    }
    if (!line.empty()) lines.push_back(line);
  }
  std::string out = std::string(HideCursor(family)) + "\x1b[0m\x1b[H\x1b[2J";
  for (int r = 0; r < rows && r < static_cast<int>(lines.size()); ++r) {
    out += Cup(r + 1, 1) + lines[r];
  }
  return out;
}

std::string RestoreSequence(std::optional<int> row, TerminalFamily family) {
  constexpr const char* Cancel = "\x18";
  const std::string show = ShowCursor(family);
  if (!row) return std::string(Cancel) + "\x1b[0m" + show + "\r\n";
  return std::string(Cancel) + "\x1b[r\x1b[0m\x1b[" + std::to_string(*row) + ";1H" + show;
}

void ShownRows::Update(int row, const std::array<Cell, ScreenColumns>& cells) {
  shows_[row - 1] = std::any_of(cells.begin(), cells.end(), [](const Cell& cell) {
    const bool blankGlyph = cell.ch == ' ' || cell.ch == 0 || cell.ch == 255;
    return !blankGlyph || (cell.attr & 0x70) != 0;
  });
}

int ShownRows::RowBelow() const {
  for (int r = ScreenRows; r >= 1; --r) {
    if (shows_[r - 1]) return std::min(r + 1, ScreenRows);
  }
  return 1;
}
