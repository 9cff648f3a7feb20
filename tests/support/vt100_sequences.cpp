/*
 * Walks a byte string from front to back and stops at the first piece outside a small set of
 * terminal controls, returning it in readable form with its offset. FirstForeignSequence cuts out
 * one control sequence at a time, Understood judges its final byte and parameters, and Shown
 * renders what failed. Nothing is kept between calls, so a sequence cut off at the end of the
 * input counts as foreign.
 */
#include "support/vt100_sequences.h"

#include <vector>

namespace {

// The parameters of a control sequence, split at ';'; an empty one stands for its default.
std::vector<std::string> Parameters(std::string_view text) {
  std::vector<std::string> params;
  std::string current;
  for (char c : text) {
    if (c == ';') {
      params.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Pushed even when empty, so an empty text gives one empty parameter and the result always has
  // an element; the size checks in Understood count on it.
  params.push_back(current);
  return params;
}

bool AllAmong(const std::vector<std::string>& params, std::initializer_list<const char*> allowed) {
  for (const std::string& p : params) {
    bool found = false;
    for (const char* a : allowed) found = found || p == a;
    if (!found) return false;
  }
  return true;
}

bool Numeric(const std::vector<std::string>& params) {
  for (const std::string& p : params) {
    for (char c : p) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

bool Understood(char privateMarker, std::string_view paramText, char final, bool dectcem) {
  // The text is compared whole, so a list such as 25;1 is refused.
  if (privateMarker == '?') return dectcem && paramText == "25" && (final == 'h' || final == 'l');
  if (privateMarker != 0) return false;
  const std::vector<std::string> params = Parameters(paramText);
  if (!Numeric(params)) return false;
  switch (final) {
    case 'H':  // CUP
    case 'r':  // DECSTBM
      return params.size() <= 2;
    case 'A':  // CUU, CUD, CUF, CUB
    case 'B':
    case 'C':
    case 'D':
      return params.size() == 1;
    case 'K':  // EL, ED
    case 'J':
      return params.size() == 1 && AllAmong(params, {"", "0", "1", "2"});
    case 'm':  // SGR
      // The number of parameters is free: 0;1;7 passes, while 1;31 fails on the 31.
      return AllAmong(params, {"", "0", "1", "4", "5", "7"});
    default:
      return false;
  }
}

std::string Shown(std::string_view sequence) {
  std::string out;
  for (char c : sequence) {
    // Unsigned, as a negative char would give a negative index into Hex.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1b) {
      out += "ESC ";
    } else if (b < 0x20 || b >= 0x7f) {
      static const char* Hex = "0123456789abcdef";
      out += "\\x";
      out += Hex[b >> 4];
      out += Hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FirstForeignSequence(std::string_view bytes, bool dectcem) {
  std::size_t i = 0;
  auto foreign = [&](std::size_t start, std::size_t end) {
    return Shown(bytes.substr(start, end - start)) + " at byte " + std::to_string(start);
  };
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b >= 0x20 && b < 0x7f) || b == '\r' || b == '\n' || b == '\b' || b == 0x18) {
      ++i;
      continue;
    }
    if (b != 0x1b || i + 1 >= bytes.size()) return foreign(i, i + 1);
    const char next = bytes[i + 1];
    if (next == 'D' || next == 'M') {  // IND, RI
      i += 2;
      continue;
    }
    if (next != '[') return foreign(i, i + 2);
    std::size_t j = i + 2;
    char privateMarker = 0;
    // Taken before the parameters, whose byte range includes it: ESC [?25l splits into the marker
    // ?, the parameter 25 and the final l.
    if (j < bytes.size() && bytes[j] >= 0x3c && bytes[j] <= 0x3f) privateMarker = bytes[j++];
    const std::size_t paramsStart = j;
    while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3f) ++j;
    const std::size_t paramsEnd = j;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2f) ++j;  // intermediates
    if (j >= bytes.size()) return foreign(i, j);
    const char final = bytes[j];
    // An intermediate byte moves j past paramsEnd; no sequence accepted here has one.
    const bool noIntermediates = j == paramsEnd;
    if (!noIntermediates ||
        !Understood(privateMarker, bytes.substr(paramsStart, paramsEnd - paramsStart), final,
                    dectcem)) {
      return foreign(i, j + 1);
    }
    i = j + 1;
  }
  return "";
}
