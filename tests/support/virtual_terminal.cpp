#include "support/virtual_terminal.h"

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
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() {
  vterm_free(vt_);
}

void VirtualTerminal::Feed(const std::string& bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

Seen VirtualTerminal::At(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  auto colour = [](const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return 16;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return 17;
    return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
  };
  int fg = colour(cell.fg);
  int bg = colour(cell.bg);
  if (cell.attrs.reverse) std::swap(fg, bg);
  std::uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
  const bool underline = cell.attrs.underline != 0;
  if (ch == ' ') return Seen{' ', -1, bg, false, false, underline};
  return Seen{ch, fg, bg, cell.attrs.blink != 0, cell.attrs.bold != 0, underline};
}

std::pair<int, int> VirtualTerminal::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}
