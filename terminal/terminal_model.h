// What the renderer and the painter know of a terminal: what TERM says it understands, how a
// cell looks on it and what it shows between frames.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "console/backend.h"

// What a terminal understands, as TERM names it.
enum class TerminalFamily {
  Ecma48,  // ECMA-48 with xterm's colours and modes: every other terminal
  Vt100,   // vt100*, vt102*: CUP, CUU/CUD/CUF/CUB, CR, LF, BS, EL, ED, DECSTBM, IND, RI and
           // SGR 0/1/4/5/7; no colours, no DECTCEM, no UTF-8
  Vt220,   // vt220*, vt320*: the same, and the cursor can be hidden (DECTCEM)
};

// `term` is the value of TERM, null when unset.
TerminalFamily FamilyOfTerm(const char* term);
// Whether the terminal erases in the background colour set (bce), as TERM names it: not GNU
// screen's entries without "bce" in their names, nor the VT100 family.
bool ErasesInBackground(const char* term);

// DECTCEM where the terminal knows it (VT220 and later), nothing on a VT100.
inline const char* HideCursor(TerminalFamily family) {
  return family != TerminalFamily::Vt100 ? "\x1b[?25l" : "";
}
inline const char* ShowCursor(TerminalFamily family) {
  return family != TerminalFamily::Vt100 ? "\x1b[?25h" : "";
}

// Colours as the terminal shows them: 0-15 are the palette, the other two the terminal's own.
inline constexpr std::int8_t DefaultForeground = 16;
inline constexpr std::int8_t DefaultBackground = 17;

// How a cell looks on the terminal. Cells that look alike compare equal: a blank has no
// foreground, so a space needs no redraw when only its foreground changes. In reverse video
// on a terminal without colours, the foreground is DefaultBackground and the background
// DefaultForeground.
struct CellLook {
  std::uint8_t glyph = ' ';            // code page 437 code as drawn; blanks are ' '
  std::int8_t fg = DefaultForeground;  // DefaultForeground for blanks
  std::int8_t bg = DefaultBackground;
  bool blink = false;      // false for blanks
  bool bold = false;       // false for blanks
  bool underline = false;  // false for blanks
  // Looks are compared by the thousand in every frame: as their bytes, all at once.
  bool operator==(const CellLook& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
  bool operator!=(const CellLook& o) const { return !(*this == o); }
};

static_assert(std::has_unique_object_representations_v<CellLook>);

// The terminal's graphic rendition as far as the painter uses it.
struct TerminalPen {
  std::int8_t fg = DefaultForeground;  // 0-15 or DefaultForeground
  std::int8_t bg = DefaultBackground;  // 0-7 or DefaultBackground
  bool blink = false;
  bool reverse = false;
  bool bold = false;
  bool underline = false;
  bool operator==(const TerminalPen& o) const {
    return fg == o.fg && bg == o.bg && blink == o.blink && reverse == o.reverse && bold == o.bold &&
           underline == o.underline;
  }
  bool operator!=(const TerminalPen& o) const { return !(*this == o); }
};

using LookRow = std::array<CellLook, ScreenColumns>;
using LookGrid = std::array<LookRow, ScreenRows>;

// What is known of the terminal between frames.
struct TerminalState {
  LookGrid shown{};
  int row = 1;     // 1-25
  int column = 1;  // 1-80, or 0 after a write in column 80 (pending wrap or column 81)
  TerminalPen pen{};
};

// The bytes that draw a glyph: an ASCII character, or the UTF-8 of a code page 437 character.
struct GlyphText {
  char bytes[3] = {};
  std::uint8_t size = 0;
};
// The glyph drawn by `bytes`, three at most.
GlyphText MakeGlyphText(std::string_view bytes);
// The bytes of each glyph a look can hold, by code page 437 code.
using GlyphBytes = std::array<GlyphText, 256>;

// Whether `size` bytes, a multiple of eight, are the same at `a` and at `b`. Rows are compared
// many times a frame: a word at a time in line, as a call into the C library for each would
// touch its code after every sleep.
inline bool SameBytes(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t u;
    std::uint64_t v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    differ |= u ^ v;
  }
  return differ == 0;
}
template <typename Row>
bool SameBytes(const Row& a, const Row& b) {
  static_assert(std::has_unique_object_representations_v<Row> && sizeof(Row) % 8 == 0);
  return SameBytes(&a, &b, sizeof(Row));
}
