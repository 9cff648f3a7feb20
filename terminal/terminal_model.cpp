#include "terminal/terminal_model.h"

#include <algorithm>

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

bool ErasesInBackground(const char* term) {
  if (term == nullptr) return true;
  const std::string_view name = term;
  if (FamilyOfTerm(term) != TerminalFamily::Ecma48) return false;
  // GNU screen's entries say "bce" in their names when they have it (screen-bce,
  // screen-256color-bce, screen-bce.xterm-new); those of screen inside another terminal
  // (screen.xterm-256color, screen.vte) do not say, and screen itself erases in the default
  // background unless told otherwise, so they are taken as without it.
  if (name.substr(0, 6) == "screen") return name.find("-bce") != std::string_view::npos;
  return true;
}

GlyphText MakeGlyphText(std::string_view bytes) {
  GlyphText glyph;
  glyph.size = static_cast<std::uint8_t>(std::min(bytes.size(), sizeof glyph.bytes));
  std::copy_n(bytes.begin(), glyph.size, glyph.bytes);
  return glyph;
}
