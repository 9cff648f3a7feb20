#include "terminal/painter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Rows are compared as bytes: a frame compares every row, often several times over.
bool SameRow(const LookRow& a, const LookRow& b) {
  return SameBytes(a, b);
}

bool IsBackgroundColour(int colour) {
  return colour <= 7 || colour == DefaultBackground;
}
bool IsForegroundColour(int colour) {
  return colour <= 15 || colour == DefaultForeground;
}

// ---------------------------------------------------------------------------------------------
// Control sequences

// A frame's bytes go into a buffer that keeps its room from frame to frame: appended byte by
// byte in line, as a call into the library for each of a frame's few bytes would touch its
// code after every sleep.
template <typename Out>
void Append(Out& out, std::string_view bytes) {
  for (char c : bytes) out.push_back(c);
}

// Numbers in control sequences, which never need more than three digits here.
template <typename Out>
void AppendNumber(Out& out, int n) {
  char digits[3];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && count < 3);
  while (count > 0) out.push_back(digits[--count]);
}

template <typename Out>
void AppendCsi(Out& out, int n, char final) {
  Append(out, "\x1b[");
  if (n != 1) AppendNumber(out, n);
  out.push_back(final);
}

template <typename Out>
void AppendCursorPosition(Out& out, int row, int column) {
  Append(out, "\x1b[");
  if (row != 1) AppendNumber(out, row);
  if (column != 1) {
    out.push_back(';');
    AppendNumber(out, column);
  }
  out.push_back('H');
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

// The parameters of an SGR: up to six codes of one or two digits, after an empty first
// parameter when it starts with a reset.
struct SgrParameters {
  std::array<std::uint8_t, 6> codes{};
  int count = 0;
  bool reset = false;

  void Add(int code) { codes[count++] = static_cast<std::uint8_t>(code); }
  std::size_t Length() const {
    std::size_t length = reset && count > 0 ? 1 : 0;
    for (int i = 0; i < count; ++i) length += (i > 0 ? 1 : 0) + (codes[i] >= 10 ? 2 : 1);
    return length;
  }
  template <typename Out>
  void AppendTo(Out& out) const {
    if (reset && count > 0) out.push_back(';');
    for (int i = 0; i < count; ++i) {
      if (i > 0) out.push_back(';');
      AppendNumber(out, codes[i]);
    }
  }
};

// Turns one attribute on or off; `offCodes`: the terminal knows the codes that turn a single
// attribute off (a VT100 knows only the reset). False when it cannot be done.
bool AddSwitch(SgrParameters& params, bool from, bool to, int on, int off, bool offCodes) {
  if (from == to) return true;
  if (!to && !offCodes) return false;
  params.Add(to ? on : off);
  return true;
}

// The shortest SGR that turns pen `from` into `to`: either the attributes that differ, or a
// reset (an empty first parameter) followed by what `to` has beyond the defaults.
SgrParameters SgrFor(const TerminalPen& from, const TerminalPen& to, bool offCodes) {
  SgrParameters changes;
  if (from.fg != to.fg) changes.Add(ForegroundCode(to.fg));
  if (from.bg != to.bg) changes.Add(BackgroundCode(to.bg));
  bool switchable = AddSwitch(changes, from.bold, to.bold, 1, 22, offCodes);
  switchable = AddSwitch(changes, from.underline, to.underline, 4, 24, offCodes) && switchable;
  switchable = AddSwitch(changes, from.blink, to.blink, 5, 25, offCodes) && switchable;
  switchable = AddSwitch(changes, from.reverse, to.reverse, 7, 27, offCodes) && switchable;
  SgrParameters fresh;
  fresh.reset = true;
  if (to.fg != DefaultForeground) fresh.Add(ForegroundCode(to.fg));
  if (to.bg != DefaultBackground) fresh.Add(BackgroundCode(to.bg));
  if (to.bold) fresh.Add(1);
  if (to.underline) fresh.Add(4);
  if (to.blink) fresh.Add(5);
  if (to.reverse) fresh.Add(7);
  return !switchable || fresh.Length() < changes.Length() ? fresh : changes;
}

std::size_t SgrLength(const TerminalPen& from, const TerminalPen& to, bool offCodes) {
  return from == to ? 0 : 3 + SgrFor(from, to, offCodes).Length();
}

template <typename Out>
void AppendSgr(Out& out, const TerminalPen& from, const TerminalPen& to, bool offCodes) {
  if (from == to) return;
  Append(out, "\x1b[");
  SgrFor(from, to, offCodes).AppendTo(out);
  out.push_back('m');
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
  std::size_t bestCost = SgrLength(pen, best, offCodes);
  for (int i = 1; i < count; ++i) {
    std::size_t cost = SgrLength(pen, candidates[i], offCodes);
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
  return SgrLength(pen, fresh, offCodes) < SgrLength(pen, kept, offCodes) ? fresh : kept;
}

}  // namespace

// The ways tried, what each changed, and the best move found.
class Painter::Work {
 public:
  explicit Work(const Painter& painter);

  void PaintFrame();
  void MoveTo(int row, int column, const CellLook& target);

 private:
  // A band of rows [top, bottom] whose contents move up by `rows` (down when negative).
  struct Shift {
    int top = 0;
    int bottom = 0;
    int rows = 0;
  };
  // Where a try of one way began: what to put back when the way is not kept.
  struct Mark {
    std::size_t out;
    std::size_t log;
    TerminalPen pen;
    int row;
    int column;
    RowSet mayDiffer;
    int outerTry;
  };
  // Bytes of a move being weighed. No move worth weighing is long: the first one weighed, a
  // CUP (8 bytes at most) and an SGR (17), bounds every other, so 32 bytes hold any that can
  // win, and one that outgrows them counts as too long.
  class MoveBytes {
   public:
    std::size_t size() const { return size_ <= sizeof data_ ? size_ : SIZE_MAX; }
    void push_back(char c) {
      if (size_ < sizeof data_) data_[size_] = c;
      size_ = std::min(size_ + 1, sizeof data_ + 1);
    }
    std::string_view view() const { return {data_, std::min(size_, sizeof data_)}; }

   private:
    char data_[32] = {};
    std::size_t size_ = 0;
  };
  // What a way did: the rows it changed as they are after it, its bytes, where it left off.
  struct Way {
    std::vector<std::pair<int, LookRow>> rows;
    std::string out;
    TerminalPen pen;
    int row;
    int column;
    RowSet mayDiffer;
  };

  void Paint(int from, int to, bool eraseScreen, bool eraseLines);
  Shift FindShift() const;
  void ScrollBand(const Shift& band);
  void SetPen(const TerminalPen& pen);
  void Put(int row, int column, const CellLook& look);
  void EraseLine(int row, int column);
  void EraseScreen(int row, int column);
  void BlankFrom(int index);
  void ConsiderAcross(const MoveBytes& prefix, int from, int row, int column,
                      const CellLook& target);
  void ConsiderRewriting(MoveBytes bytes, int row, int from, int to, const CellLook& target);
  void Consider(const MoveBytes& bytes, const TerminalPen& pen, const CellLook& target);

  const CellLook& Want(int row, int column) const { return want_[row - 1][column - 1]; }
  int CellCount() const { return rows_ * ScreenColumns; }
  bool RowShowsAsWanted(int row) const;
  // The first column index (from 0) in [from, to) of `row` that does not show as wanted, or
  // `to`.
  int NextDifference(int row, int from, int to) const;
  const CellLook& Shown(int row, int column) const { return state_->shown[row - 1][column - 1]; }
  // Row `row` of what the terminal shows, about to change.
  LookRow& ChangeRow(int row);
  std::string_view Glyph(const CellLook& look) const {
    const GlyphText& glyph = (*glyphs_)[look.glyph];
    return {glyph.bytes, glyph.size};
  }

  // Tries two ways on from here and keeps the one that sends fewer bytes; the second when
  // they cost the same. Each runs over the same state: what the first changed is put back
  // before the second runs, row by row.
  template <typename First, typename Second>
  void KeepCheaper(First first, Second second);
  Mark Begin();
  Way Record(const Mark& start) const;
  void RollBack(const Mark& start);
  void End(const Mark& start);
  void Apply(const Way& way);

  TerminalState* state_;
  const LookRow* want_;
  int rows_;
  const GlyphBytes* glyphs_;
  CellLook blank_;
  const BlankTails* tails_;
  RowSet mayDiffer_;
  bool offCodes_;   // SGR can turn single attributes off
  bool ecmaMoves_;  // CHA, VPA, CNL and CPL can move the cursor
  std::string& out_;
  // The best move found so far by MoveTo.
  MoveBytes best_;
  std::size_t bestCost_ = SIZE_MAX;
  TerminalPen bestPen_;
  // Rows as they were before the tries under way changed them, latest last; the try that
  // saved each row last, so that a try saves a row once.
  std::vector<std::pair<int, LookRow>> log_;
  std::array<int, ScreenRows> savedIn_{};
  // The most bytes the way under way may come to and still be kept: past it, the rest of it
  // is not worked out, as it will not be kept.
  std::size_t budget_ = SIZE_MAX;
  int depth_ = 0;  // tries under way
  int try_ = 0;    // the innermost try, 0 for none
  int tries_ = 0;  // tries begun
};

std::string CursorPosition(int row, int column) {
  std::string s;
  AppendCursorPosition(s, row, column);
  return s;
}

BlankTails FindBlankTails(const std::array<int, ScreenRows>& lineFrom, int rows) {
  BlankTails tails;
  tails.lineFrom = lineFrom;
  tails.screenFrom = rows * ScreenColumns;
  bool blankSoFar = true;  // from the bottom right corner up to here
  for (int r = rows; r >= 1 && blankSoFar; --r) {
    const int from = lineFrom[r - 1];
    tails.screenFrom = (r - 1) * ScreenColumns + from - 1;
    blankSoFar = from == 1;
  }
  return tails;
}

Painter::Work::Work(const Painter& painter)
    : state_(&painter.state_),
      want_(painter.want_),
      rows_(painter.rows_),
      glyphs_(&painter.glyphs_),
      blank_(painter.blank_),
      tails_(&painter.tails_),
      mayDiffer_(painter.mayDiffer_),
      offCodes_(painter.family_ == TerminalFamily::Ecma48),
      ecmaMoves_(painter.family_ == TerminalFamily::Ecma48),
      out_(painter.out_) {}

int Painter::Work::NextDifference(int row, int from, int to) const {
  const CellLook* want = want_[row - 1].data();
  const CellLook* shown = state_->shown[row - 1].data();
  // Eight cells at a time, as most of a row is as wanted.
  constexpr int Run = 8;
  int c = from;
  static_assert(Run * sizeof(CellLook) % 8 == 0);
  while (c + Run <= to && SameBytes(want + c, shown + c, Run * sizeof(CellLook))) c += Run;
  while (c < to && want[c] == shown[c]) ++c;
  return c;
}

bool Painter::Work::RowShowsAsWanted(int row) const {
  return !mayDiffer_[row - 1] || SameRow(want_[row - 1], state_->shown[row - 1]);
}

// ---------------------------------------------------------------------------------------------
// Trying ways

LookRow& Painter::Work::ChangeRow(int row) {
  if (depth_ > 0 && savedIn_[row - 1] != try_) {
    savedIn_[row - 1] = try_;
    log_.emplace_back(row, state_->shown[row - 1]);
  }
  return state_->shown[row - 1];
}

Painter::Work::Mark Painter::Work::Begin() {
  const Mark start{out_.size(),    log_.size(), state_->pen, state_->row,
                   state_->column, mayDiffer_,  try_};
  ++depth_;
  try_ = ++tries_;
  return start;
}

Painter::Work::Way Painter::Work::Record(const Mark& start) const {
  Way way{{}, out_.substr(start.out), state_->pen, state_->row, state_->column, mayDiffer_};
  RowSet recorded;
  for (std::size_t i = start.log; i < log_.size(); ++i) {
    const int row = log_[i].first;
    if (recorded[row - 1]) continue;
    recorded.set(row - 1);
    way.rows.emplace_back(row, state_->shown[row - 1]);
  }
  return way;
}

void Painter::Work::RollBack(const Mark& start) {
  while (log_.size() > start.log) {
    state_->shown[log_.back().first - 1] = log_.back().second;
    log_.pop_back();
  }
  out_.resize(start.out);
  state_->pen = start.pen;
  state_->row = start.row;
  state_->column = start.column;
  mayDiffer_ = start.mayDiffer;
  // The rows put back are saved again should the next way change them.
  try_ = ++tries_;
}

void Painter::Work::End(const Mark& start) {
  try_ = start.outerTry;
  // Outside every try nothing is put back: what was saved is of no more use.
  if (--depth_ == 0) log_.clear();
}

void Painter::Work::Apply(const Way& way) {
  for (const auto& [row, looks] : way.rows) ChangeRow(row) = looks;
  out_ += way.out;
  state_->pen = way.pen;
  state_->row = way.row;
  state_->column = way.column;
  mayDiffer_ = way.mayDiffer;
}

template <typename First, typename Second>
void Painter::Work::KeepCheaper(First first, Second second) {
  const Mark start = Begin();
  first(*this);
  const Way firstWay = Record(start);
  RollBack(start);
  // The second way is given up once it costs more than the first.
  const std::size_t budget = budget_;
  budget_ = std::min(budget, start.out + firstWay.out.size());
  second(*this);
  budget_ = budget;
  const bool firstCheaper = firstWay.out.size() < out_.size() - start.out;
  if (firstCheaper) RollBack(start);
  End(start);
  if (firstCheaper) Apply(firstWay);
}

// ---------------------------------------------------------------------------------------------
// The frame

void Painter::Work::PaintFrame() {
  int changedRows = 0;
  for (int r = 1; r <= rows_; ++r) changedRows += !RowShowsAsWanted(r);
  if (changedRows == 0) return;
  // A shift pays only when it puts at least two changed rows in place.
  const Shift shift = changedRows >= 2 ? FindShift() : Shift{};
  if (shift.rows == 0) {
    Paint(0, CellCount(), true, true);
    return;
  }
  KeepCheaper(
      [&](Work& scrolled) {
        scrolled.ScrollBand(shift);
        scrolled.Paint(0, scrolled.CellCount(), true, true);
      },
      [](Work& drawn) { drawn.Paint(0, drawn.CellCount(), true, true); });
}

// Draws the cells with index in [from, to) that differ from the wanted frame, in reading
// order. An erase to the end of the screen or of a row is tried where the rest is blank.
void Painter::Work::Paint(int from, int to, bool eraseScreen, bool eraseLines) {
  for (int i = from; i < to; ++i) {
    if (out_.size() > budget_) return;
    const int row = i / ScreenColumns + 1;
    if (i % ScreenColumns == 0 && i + ScreenColumns <= to && RowShowsAsWanted(row)) {
      i += ScreenColumns - 1;
      continue;
    }
    const int rowStart = (row - 1) * ScreenColumns;
    const int rowEnd = std::min(rowStart + ScreenColumns, to);
    i = rowStart + NextDifference(row, i - rowStart, rowEnd - rowStart);
    if (i == rowEnd) {
      --i;
      continue;
    }
    const int column = i - rowStart + 1;
    const CellLook& look = Want(row, column);
    if (eraseScreen && i >= tails_->screenFrom && to == CellCount()) {
      KeepCheaper([&](Work& erase) { erase.EraseScreen(row, column); },
                  [&](Work& draw) { draw.Paint(i, to, false, eraseLines); });
      return;
    }
    if (eraseLines && column >= tails_->lineFrom[row - 1]) {
      KeepCheaper([&](Work& erase) { erase.EraseLine(row, column); },
                  [&](Work& draw) { draw.Paint(i, rowEnd, false, false); });
      i = rowEnd - 1;
      continue;
    }
    MoveTo(row, column, look);
    Put(row, column, look);
  }
}

// The band that, moved, puts the most rows where the frame wants them; none when it would
// save fewer than two rows.
Painter::Work::Shift Painter::Work::FindShift() const {
  Shift best;
  int bestGain = 1;
  for (int k : {1, 2, 3, -1, -2, -3}) {
    // Only rows that may differ from what is shown gain by a shift: unless enough of them are
    // put in place, no band moved by k pays, and the other rows need not be looked at.
    int gainable = 0;
    ForEachRow(mayDiffer_, [&](int i) {
      const int source = i + k;
      if (source >= 0 && source < rows_ && SameRow(want_[i], state_->shown[source]) &&
          !SameRow(want_[i], state_->shown[i]))
        ++gainable;
    });
    if (gainable <= bestGain) continue;
    int runStart = 0;
    int gain = 0;
    for (int r = 1; r <= rows_ + 1; ++r) {
      int source = r + k;
      bool match = r <= rows_ && source >= 1 && source <= rows_ &&
                   SameRow(want_[r - 1], state_->shown[source - 1]);
      if (match) {
        if (runStart == 0) {
          runStart = r;
          gain = 0;
        }
        if (!SameRow(want_[r - 1], state_->shown[r - 1])) ++gain;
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
void Painter::Work::ScrollBand(const Shift& band) {
  SetPen(ErasePen(state_->pen, blank_, offCodes_));
  out_ += "\x1b[" + std::to_string(band.top) + ";" + std::to_string(band.bottom) + "r";
  AppendCursorPosition(out_, band.rows > 0 ? band.bottom : band.top, 1);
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
      LookRow& row = ChangeRow(r);
      if (r + band.rows <= band.bottom) {
        row = shown[r + band.rows - 1];
      } else {
        row.fill(blank_);
      }
    }
  } else {
    for (int r = band.bottom; r >= band.top; --r) {
      LookRow& row = ChangeRow(r);
      if (r + band.rows >= band.top) {
        row = shown[r + band.rows - 1];
      } else {
        row.fill(blank_);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing and erasing

void Painter::Work::SetPen(const TerminalPen& pen) {
  AppendSgr(out_, state_->pen, pen, offCodes_);
  state_->pen = pen;
}

void Painter::Work::Put(int row, int column, const CellLook& look) {
  SetPen(PenFor(state_->pen, look, offCodes_));
  Append(out_, Glyph(look));
  ChangeRow(row)[column - 1] = look;
  state_->row = row;
  // After column 80 the terminal either waits to wrap or, when wider, stands in column 81:
  // only a move that sets the column is safe then.
  state_->column = column == ScreenColumns ? 0 : column + 1;
}

void Painter::Work::EraseLine(int row, int column) {
  MoveTo(row, column, blank_);
  SetPen(ErasePen(state_->pen, blank_, offCodes_));
  Append(out_, "\x1b[K");
  LookRow& shown = ChangeRow(row);
  std::fill(shown.begin() + (column - 1), shown.end(), blank_);
}

void Painter::Work::EraseScreen(int row, int column) {
  auto eraseBelow = [row, column](Work& below) {
    below.MoveTo(row, column, below.blank_);
    below.SetPen(ErasePen(below.state_->pen, below.blank_, below.offCodes_));
    Append(below.out_, "\x1b[J");
    below.BlankFrom((row - 1) * ScreenColumns + column - 1);
  };
  // With the whole frame blank, erasing the whole screen needs no move first.
  if (tails_->screenFrom != 0) {
    eraseBelow(*this);
    return;
  }
  KeepCheaper(
      [](Work& all) {
        all.SetPen(ErasePen(all.state_->pen, all.blank_, all.offCodes_));
        Append(all.out_, "\x1b[2J");
        all.BlankFrom(0);
      },
      eraseBelow);
}

void Painter::Work::BlankFrom(int index) {
  for (int r = index / ScreenColumns + 1; r <= rows_; ++r) {
    const int from = std::max(index - (r - 1) * ScreenColumns, 0);
    LookRow& shown = ChangeRow(r);
    std::fill(shown.begin() + from, shown.end(), blank_);
  }
}

// ---------------------------------------------------------------------------------------------
// Cursor moves

void Painter::Work::MoveTo(int row, int column, const CellLook& target) {
  if (state_->row == row && state_->column == column) return;
  best_ = MoveBytes();
  bestCost_ = SIZE_MAX;
  MoveBytes cup;
  AppendCursorPosition(cup, row, column);
  Consider(cup, state_->pen, target);
  struct Step {
    MoveBytes bytes;
    int column = 0;
  };
  Step steps[4];
  int count = 0;
  if (row == state_->row) {
    steps[count++] = {MoveBytes(), state_->column};
  } else {
    int d = row - state_->row;
    AppendCsi(steps[count].bytes, std::abs(d), d > 0 ? 'B' : 'A');
    steps[count++].column = state_->column;
    if (ecmaMoves_) {
      AppendCsi(steps[count].bytes, row, 'd');
      steps[count++].column = state_->column;
      AppendCsi(steps[count].bytes, std::abs(d), d > 0 ? 'E' : 'F');
      steps[count++].column = 1;
    } else if (d == 1) {
      // A line feed never scrolls here: the row below is on the screen and no scrolling
      // region is set between frames.
      Append(steps[count].bytes, "\r\n");
      steps[count++].column = 1;
    }
    AppendCursorPosition(steps[count].bytes, row, 1);
    steps[count++].column = 1;
  }
  for (int i = 0; i < count; ++i)
    ConsiderAcross(steps[i].bytes, steps[i].column, row, column, target);
  Append(out_, best_.view());
  state_->pen = bestPen_;
  state_->row = row;
  state_->column = column;
}

// Ways along row `row` from column `from` (0: unknown) to `column`, after `prefix`. This and
// Consider stay out of line: inlined into every way weighed, they made the search several
// times its size, and a frame after a sleep pays for each line of code it runs.
[[gnu::noinline]] void Painter::Work::ConsiderAcross(const MoveBytes& prefix, int from, int row,
                                                     int column, const CellLook& target) {
  auto then = [&prefix](auto add) {
    MoveBytes bytes = prefix;
    add(bytes);
    return bytes;
  };
  if (from == column) {
    Consider(prefix, state_->pen, target);
  } else if (from > column) {
    int n = from - column;
    if (n <= 4) {
      Consider(then([n](MoveBytes& b) { Append(b, std::string_view("\b\b\b\b", n)); }), state_->pen,
               target);
    }
    Consider(then([n](MoveBytes& b) { AppendCsi(b, n, 'D'); }), state_->pen, target);
  } else if (from > 0) {
    Consider(then([&](MoveBytes& b) { AppendCsi(b, column - from, 'C'); }), state_->pen, target);
    ConsiderRewriting(prefix, row, from, column, target);
  }
  const MoveBytes back = then([](MoveBytes& b) { b.push_back('\r'); });
  if (column == 1) {
    Consider(back, state_->pen, target);
  } else {
    ConsiderRewriting(back, row, 1, column, target);
    if (ecmaMoves_) {
      Consider(then([column](MoveBytes& b) { AppendCsi(b, column, 'G'); }), state_->pen, target);
    }
  }
}

// Writing cells [from, to) of `row` again as they are shown moves the cursor across them.
void Painter::Work::ConsiderRewriting(MoveBytes bytes, int row, int from, int to,
                                      const CellLook& target) {
  TerminalPen pen = state_->pen;
  for (int c = from; c < to; ++c) {
    const CellLook& look = Shown(row, c);
    TerminalPen next = PenFor(pen, look, offCodes_);
    AppendSgr(bytes, pen, next, offCodes_);
    pen = next;
    Append(bytes, Glyph(look));
    if (bytes.size() >= bestCost_) return;
  }
  Consider(bytes, pen, target);
}

[[gnu::noinline]] void Painter::Work::Consider(const MoveBytes& bytes, const TerminalPen& pen,
                                               const CellLook& target) {
  if (bytes.size() >= bestCost_) return;
  std::size_t cost = bytes.size() + SgrLength(pen, PenFor(pen, target, offCodes_), offCodes_);
  if (cost < bestCost_) {
    bestCost_ = cost;
    best_ = bytes;
    bestPen_ = pen;
  }
}

// ---------------------------------------------------------------------------------------------

Painter::Painter(TerminalState& state, const LookRow* want, int rows, const GlyphBytes& glyphs,
                 const CellLook& blank, const BlankTails& tails, RowSet mayDiffer,
                 TerminalFamily family, std::string& out)
    : state_(state),
      want_(want),
      rows_(rows),
      glyphs_(glyphs),
      blank_(blank),
      tails_(tails),
      mayDiffer_(mayDiffer),
      family_(family),
      out_(out) {}

void Painter::PaintFrame() {
  Work(*this).PaintFrame();
}

void Painter::MoveTo(int row, int column, const CellLook& target) {
  Work(*this).MoveTo(row, column, target);
}
