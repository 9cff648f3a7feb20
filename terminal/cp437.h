// The IBM PC character set, code page 437, and its Unicode equivalents: the screen holds
// code page 437 codes, terminals speak Unicode.
#pragma once

#include <cstdint>
#include <string>

// The code page 437 character for a Unicode code point, or 0 when it has none. Both the
// control codes U+0001-U+001F and U+007F and their graphic forms (U+263A and so on) give
// codes 1-31 and 127.
int Cp437FromUnicode(std::uint32_t codePoint);
// The Unicode code point that shows a code page 437 character: codes 1-31 and 127 in their
// graphic forms, code 0 as a space.
std::uint32_t UnicodeFromCp437(std::uint8_t code);
// Appends the UTF-8 form of a Unicode code point.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
