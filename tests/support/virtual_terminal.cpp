/*
 * Feeds bytes to a libvterm emulator, reads its screen back, and works out from a grid cell what
 * that screen should show. Feed drives the emulator, whose callbacks record cursor visibility, use
 * of the alternate screen and scrolled lines in the object; the reading methods fetch cells
 * through Raw. At folds reverse video into the colours to give a Seen, Expected gives the Seen
 * wanted for a Cell, and Matches compares the two. The row loops run to rows_ and columns_, so
 * these must keep step with the emulator's size, as Resize ensures.
 */
#include "support/virtual_terminal.h"

#include "terminal/cp437.h"

std::string Describe(const Seen& s) {
  return "U+" + std::to_string(s.ch) + " fg " + std::to_string(s.fg) + " bg " +
         std::to_string(s.bg) + (s.blink ? " blink" : "") + (s.bold ? " bold" : "") +
         (s.underline ? " underline" : "");
}

VirtualTerminal::VirtualTerminal(int rows, int columns, bool utf8)
    : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer to this table, not a copy. It also keeps the
  // object's address as user data, so the object must stay where it is.
  static const VTermScreenCallbacks callbacks = {
      nullptr,  // damage
      nullptr,  // moverect
      nullptr,  // movecursor
      [](VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<VirtualTerminal*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = val->boolean;
        if (prop == VTERM_PROP_ALTSCREEN && val->boolean) self->usedAltScreen = true;
        return 1;
      },
      nullptr,  // bell
      nullptr,  // resize
      [](int, const VTermScreenCell*, void* user) {
        ++static_cast<VirtualTerminal*>(user)->scrolledLines;
        return 1;
      },
      nullptr,  // sb_popline
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Without an alternate buffer libvterm refuses the switch to it, and usedAltScreen would stay
  // false.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() {
  vterm_free(vt_);
}

void VirtualTerminal::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VirtualTerminal::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

void VirtualTerminal::Reset() {
  vterm_screen_reset(screen_, 1);
}

VTermScreenCell VirtualTerminal::Raw(int row, int column) const {
  // Positions here count from 1 and libvterm's from 0. The zeroed cell reads as empty when
  // libvterm has none at that position.
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

TerminalCell VirtualTerminal::CellAt(int row, int column) const {
  const VTermScreenCell cell = Raw(row, column);
  auto palette = [](const VTermColor& c, bool isDefault) {
    return isDefault || !VTERM_COLOR_IS_INDEXED(&c) ? -1 : static_cast<int>(c.indexed.idx);
  };
  TerminalCell out;
  if (cell.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      AppendUtf8(out.text, cell.chars[i]);
  }
  out.fg = palette(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  out.bg = palette(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  out.bold = cell.attrs.bold;
  out.blink = cell.attrs.blink;
  out.reverse = cell.attrs.reverse;
  return out;
}

Seen VirtualTerminal::At(int row, int column) const {
  const VTermScreenCell cell = Raw(row, column);
  auto colour = [](const VTermColor& c) {
    // The default flags are tested first, since a default colour can carry an index as well. An
    // RGB colour becomes -2, which Expected does not give.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 16;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 17;
    return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
  };
  int fg = colour(cell.fg);
  int bg = colour(cell.bg);
  // Default colours in reverse, 16 on 17, become 17 on 16.
  if (cell.attrs.reverse) std::swap(fg, bg);
  std::uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
  const bool underline = cell.attrs.underline != 0;
  // The foreground is dropped so that blanks written with different pens compare equal; the
  // background is the one after the swap.
  if (ch == ' ') return Seen{' ', -1, bg, false, false, underline};
  return Seen{ch, fg, bg, cell.attrs.blink != 0, cell.attrs.bold != 0, underline};
}

std::string VirtualTerminal::Row(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) text += CellAt(row, c).text;
  // For a row of spaces find_last_not_of gives npos, which wraps to 0 when 1 is added, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> VirtualTerminal::TextRows() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= rows_; ++r) rows.push_back(Row(r));
  return rows;
}

std::string VirtualTerminal::NumberedText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    text += (r < 10 ? " " : "") + std::to_string(r) + "|" + Row(r) + "\n";
  }
  return text;
}

bool VirtualTerminal::Contains(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (Row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

std::pair<int, int> VirtualTerminal::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

bool VirtualTerminal::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue fg{}, bg{}, reverse{}, blink{}, bold{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !reverse.boolean && !blink.boolean && !bold.boolean;
}
// How a cell looks on a terminal of the VT100 family, in the terminal's own colours: bright
// foregrounds bold, blue on black underlined, other backgrounds in reverse video (the full
// block too), and only ASCII.
namespace {

constexpr std::uint8_t Block = 219;

Seen MonochromeExpected(const Cell& cell) {
  const int f = cell.attr & 15;
  const int b = (cell.attr >> 4) & 7;
  const bool reverse = b != 0;
  const Seen blank{' ', -1, reverse ? 16 : 17, false};
  if (cell.ch == Block) return Seen{' ', -1, 16, false};
  if (cell.ch == 0 || cell.ch == ' ' || cell.ch == 255) return blank;
  std::uint32_t ch = cell.ch >= 128 || cell.ch < 32 || cell.ch == 127 ? AnyAscii : cell.ch;
  // Attribute 0x1E, bright yellow on blue, gives the default background on the default foreground
  // (17 on 16) and bold; 0x01 gives 16 on 17, underlined.
  return Seen{ch,     reverse ? 17 : 16,       reverse ? 16 : 17, (cell.attr & 128) != 0,
              f >= 8, !reverse && (f & 7) == 1};
}

}  // namespace

// How a cell of the grid must look: in the terminal's palette the default attribute in the
// terminal's own colours and background 0 as the default background, in the PC's palette
// light grey and black; the block as U+2588 or as a reverse-video space. Colours are given as
// the terminal numbers them (red 1, blue 4).
Seen Expected(const Cell& cell, bool utf8, Palette palette, TerminalFamily family) {
  // PC attributes have blue in bit 0 and red in bit 2, the terminal's palette the other way round,
  // so 1 and 4 change places, as do 3 and 6.
  constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (family != TerminalFamily::Ecma48) return MonochromeExpected(cell);
  int f = cell.attr & 15;
  int b = (cell.attr >> 4) & 7;
  const bool own = palette == Palette::Terminal;
  bool plain = f == 7 && b == 0;
  // Bit 3 is kept as brightness: attribute 0x1C gives 8 + Ansi[4] = 9 on Ansi[1] = 4. Attribute
  // 0x07 gives 16 on 17 in the terminal's palette and 7 on 0 in the PC's.
  int fg = plain && own ? 16 : (f & 8) + Ansi[f & 7];
  int bg = b == 0 && own ? 17 : Ansi[b];
  if (cell.ch == Block && !utf8) return Seen{' ', -1, fg, false};
  if (cell.ch == 0 || cell.ch == ' ' || cell.ch == 255) return Seen{' ', -1, bg, false};
  std::uint32_t ch = cell.ch;
  if (cell.ch >= 128 || cell.ch < 32 || cell.ch == 127)
    ch = utf8 ? UnicodeFromCp437(cell.ch) : AnyAscii;
  // Bold stays false: brightness is expected as colours 8-15, so a bold cell does not match.
  return Seen{ch, fg, bg, (cell.attr & 128) != 0};
}

// Whether `got` is what `want` asks for, where AnyAscii stands for any printable ASCII glyph
// but the space.
bool Matches(const Seen& got, const Seen& want) {
  if (want.ch != AnyAscii) return got == want;
  return got.ch > ' ' && got.ch < 127 && got.fg == want.fg && got.bg == want.bg &&
         got.blink == want.blink && got.bold == want.bold && got.underline == want.underline;
}
