/*
 * Checks how KeyDecoder turns the bytes of a terminal, each with its time of arrival, into key
 * codes. Tables of scripted sessions and a key file fix the exact result for known input, while
 * random streams check rules that hold for any input. In all of them bytes go in through Feed, and
 * Expire settles what is still waiting when time has passed without a byte. The decoder keeps
 * unfinished sequences between calls, so the times given to one decoder must not run backwards.
 * The charset given at construction decides what bytes from 0x80 up mean.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "terminal/cp437.h"

namespace {

using namespace std::string_literals;

constexpr Nanos Ms = 1'000'000;
using Charset = KeyDecoder::Charset;
constexpr Charset Utf8 = Charset::Utf8;
constexpr Charset Latin1 = Charset::Latin1;
constexpr Charset Charsets[] = {Utf8, Latin1};

// One step of a scripted session: the bytes that arrive at `at` (none: a call to Expire at
// `at`), and the keys that step delivers.
struct Step {
  // Measured from the start of the session, not from the step before, and never falling from one
  // step to the next.
  Nanos at;
  std::string bytes;
  // Only what this step adds. Arrows, function keys and the accepted Alt keys all show as 0, so
  // the table checks how many keys come and where, not which of these keys it was.
  std::vector<int> keys;
};

// The steps of a case go to one decoder in turn, so a sequence begun in one step can be finished,
// broken off or timed out in a later one.
struct Case {
  const char* what;
  std::vector<Step> steps;
  Charset charset = Utf8;  // what the locale's codeset makes of bytes 0x80-0xFF
};

// Markers ('x', 'y') after a sequence show that it ended exactly at its last byte.
const Case Cases[] = {
    // Plain bytes.
    {"letters, digits, space", {{0, "aZ5 ~", {'a', 'Z', '5', ' ', '~'}}}},
    {"Enter, Tab, Ctrl+C, Ctrl+Z", {{0, "\r\t\x03\x1a", {13, 9, 3, 26}}}},
    {"Backspace sent as DEL, and Ctrl+H", {{0, "\x7f\x08", {8, 8}}}},
    {"Ctrl+2 sends NUL", {{0, "\0x"s, {0, 'x'}}}},

    // xterm, normal cursor mode.
    {"xterm arrows", {{0, "\033[Ax\033[By\033[Cx\033[Dy", {0, 'x', 0, 'y', 0, 'x', 0, 'y'}}}},
    {"xterm Home, End", {{0, "\033[Hx\033[Fy", {0, 'x', 0, 'y'}}}},
    {"Insert, Delete, Page Up, Page Down",
     {{0, "\033[2~x\033[3~\033[5~\033[6~y", {0, 'x', 0, 0, 0, 'y'}}}},
    {"F1-F4", {{0, "\033OPx\033OQ\033OR\033OSy", {0, 'x', 0, 0, 0, 'y'}}}},
    {"F5-F12",
     {{0,
       "\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~\033[23~\033[24~x",
       {0, 0, 0, 0, 0, 0, 0, 0, 'x'}}}},
    {"F keys with Shift, Ctrl, Alt and all three",
     {{0,
       "\033[1;2P\033[1;5S\033[15;5~\033[24;3~\033[19;8~\033[20;16~x",
       {0, 0, 0, 0, 0, 0, 'x'}}}},
    {"Ctrl with Left, Right, Home, End, Page Up, Page Down",
     {{0, "\033[1;5D\033[1;5C\033[1;5H\033[1;5F\033[5;5~\033[6;5~x", {0, 0, 0, 0, 0, 0, 'x'}}}},
    {"Shift+Tab", {{0, "\033[Zx\033[1;2Z", {0, 'x'}}}},
    {"Ctrl+Up, Ctrl+Down dropped", {{0, "\033[1;5Ax\033[1;5By", {'x', 'y'}}}},
    {"Shift, Alt, Ctrl+Shift with cursor keys dropped",
     {{0, "\033[1;2Ax\033[1;3C\033[1;2H\033[1;6Dy", {'x', 'y'}}}},
    {"modified Insert, Delete, Page Up dropped", {{0, "\033[2;5~\033[3;2~\033[5;3~x", {'x'}}}},

    // xterm, application cursor mode.
    {"application cursor keys",
     {{0, "\033OAx\033OB\033OC\033OD\033OH\033OFy", {0, 'x', 0, 0, 0, 0, 0, 'y'}}}},
    {"SS3 with a modifier",
     {{0, "\033O5Cx\033O5Ay\033O2P\033O1;5D\033O2;5D", {0, 'x', 'y', 0, 0}}}},

    // Application keypad, as xterm or GNU screen send it in keypad mode.
    {"keypad digits",
     {{0,
       "\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov\033Ow\033Ox\033Oyx",
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'x'}}}},
    {"keypad * + , - . / = and Enter",
     {{0,
       "\033Oj\033Ok\033Ol\033Om\033On\033Oo\033OX\033OMx",
       {'*', '+', ',', '-', '.', '/', '=', 13, 'x'}}}},
    {"keypad keys with a modifier parameter naming none",
     {{0, "\033O1p\033O1;1Mx", {'0', 13, 'x'}}}},
    {"keypad keys with Shift, Ctrl, Alt dropped",
     {{0, "\033O2px\033O5M\033O3j\033O1;2ky\033O1;5X", {'x', 'y'}}}},
    {"keypad keys with the Alt prefix dropped", {{0, "\033\033Opx\033\033OMy", {'x', 'y'}}}},
    {"keypad finals after CSI are no keypad keys", {{0, "\033[p\033[1;1j\033[Xx", {'x'}}}},
    {"keypad key in pieces", {{0, "\033", {}}, {10 * Ms, "O", {}}, {20 * Ms, "u", {'5'}}}},
    {"keypad key in Latin-1", {{0, "\033Oy\033OM\033\033Oq\xb1", {'9', 13, 241}}}, Latin1},

    // Linux console.
    {"Linux console F1-F5",
     {{0, "\033[[Ax\033[[B\033[[C\033[[D\033[[Ey", {0, 'x', 0, 0, 0, 0, 'y'}}}},
    {"Linux console Home, End", {{0, "\033[1~x\033[4~y", {0, 'x', 0, 'y'}}}},
    {"Linux console Shift+F3, Shift+F8", {{0, "\033[25~\033[34~x", {0, 0, 'x'}}}},
    {"unknown Linux console final dropped", {{0, "\033[[Zx", {'x'}}}},

    // rxvt.
    {"rxvt Ctrl+Right, Ctrl+Left", {{0, "\033Ocx\033Od", {0, 'x', 0}}}},
    {"rxvt Ctrl+Up, Ctrl+Down dropped", {{0, "\033Oax\033Ob", {'x'}}}},
    {"rxvt Home, End", {{0, "\033[7~\033[8~x", {0, 0, 'x'}}}},
    {"rxvt Ctrl+Page Up, Page Down, Home, End",
     {{0, "\033[5^\033[6^\033[7^\033[8^x", {0, 0, 0, 0, 'x'}}}},
    {"rxvt F1, Ctrl+F1, Shift+F11, Ctrl+Shift+F11",
     {{0, "\033[11~\033[11^\033[23$x\033[23@", {0, 0, 0, 'x', 0}}}},
    {"rxvt Ctrl+Insert, Shift+Home, Ctrl+Shift+Home, Shift+Up dropped",
     {{0, "\033[2^\033[7$\033[7@\033[ax", {'x'}}}},
    {"rxvt Alt+Up dropped, Alt+F1 kept", {{0, "\033\033[Ax\033\033[11~", {'x', 0}}}},

    // Alt and Escape.
    {"Alt with letters, digits, - and =",
     {{0, "\033a\033Z\0337\033-\033=x", {0, 0, 0, 0, 0, 'x'}}}},
    {"ESC TAB", {{0, "\033\tx", {0, 'x'}}}},
    {"Alt with punctuation, Enter, Backspace, a non-ASCII letter dropped",
     {{0, "\033,\033\r\033\x7f\033\xc3\xa9\033\xc3x", {'x'}}}},
    {"Alt+Shift+O is ESC O alone", {{0, "\033O", {}}, {300 * Ms, "", {0}}}},
    {"ESC O broken off by a space", {{0, "\033O x", {0, ' ', 'x'}}}},
    {"lone ESC is Escape after 50 ms, not before",
     {{0, "\033", {}}, {49 * Ms, "", {}}, {50 * Ms, "", {27}}}},
    {"ESC then a letter within 50 ms is Alt", {{0, "\033", {}}, {49 * Ms, "a", {0}}}},
    {"ESC then a letter 50 ms later is Escape and the letter",
     {{0, "\033", {}}, {50 * Ms, "a", {27, 'a'}}}},
    {"ESC ESC is two Escapes", {{0, "\033\033", {}}, {50 * Ms, "", {27, 27}}}},
    {"ESC ESC letter is Escape then Alt", {{0, "\033\033a", {27, 0}}}},
    {"Escape before an Alt-prefixed Up", {{0, "\033\033\033[A", {27}}}},

    // Sequences split across reads.
    {"CSI in pieces",
     {{0, "\033", {}}, {10 * Ms, "[", {}}, {20 * Ms, "1;5", {}}, {30 * Ms, "C", {0}}}},
    {"the wait runs from the last byte",
     {{0, "\033[", {}}, {200 * Ms, "1", {}}, {450 * Ms, "~", {0}}}},
    {"incomplete sequence still completes at 299 ms",
     {{0, "\033[1", {}}, {299 * Ms, "", {}}, {299 * Ms, "~", {0}}}},
    {"incomplete sequence dropped at 300 ms", {{0, "\033[1", {}}, {300 * Ms, "~", {'~'}}}},
    {"incomplete sequence dropped by Expire", {{0, "\033[1;5", {}}, {300 * Ms, "", {}}}},
    {"ESC [ alone dropped", {{0, "\033[", {}}, {300 * Ms, "A", {'A'}}}},
    {"sequence broken off by ESC", {{0, "\033[1;5\033[Ax", {0, 'x'}}}},
    {"sequence broken off by Enter", {{0, "\033[1\rx", {13, 'x'}}}},

    // UTF-8.
    {"e acute", {{0, "\xc3\xa9", {130}}}},
    {"full block", {{0, "\xe2\x96\x88", {219}}}},
    {"full block in two reads", {{0, "\xe2\x96", {}}, {10 * Ms, "\x88", {219}}}},
    {"four-byte character waits for its last byte",
     {{0, "\xf0\x9f\x98", {}}, {1 * Ms, "\x80", {0}}}},
    {"characters outside code page 437", {{0, "\xe2\x82\xac\xf0\x9f\x98\x80x", {0, 0, 'x'}}}},
    {"stray continuation bytes dropped", {{0, "\x80\xbfx", {'x'}}}},
    {"overlong forms", {{0, "\xc0\xaf\xe0\x80\xafx", {0, 0, 'x'}}}},
    {"surrogate and past U+10FFFF", {{0, "\xed\xa0\x80\xf4\x90\x80\x80x", {0, 0, 'x'}}}},
    {"bytes that start nothing", {{0, "\xff\xf8\x80\x80x", {0, 0, 'x'}}}},
    {"xterm's 8-bit Alt keys in UTF-8: strays dropped, a lead byte cut short",
     {{0, "\xb1x\xadx\xbdx\x89x\xaex\xe1x", {'x', 'x', 'x', 'x', 'x', 0, 'x'}}}},
    {"character cut short by a letter", {{0, "\xe2\x96x", {0, 'x'}}}},
    {"character cut short by an arrow key", {{0, "\xc3\033[A", {0, 0}}}},
    {"character cut short by the wait", {{0, "\xc3", {}}, {300 * Ms, "", {0}}}},

    // A locale whose codeset is not UTF-8: every high byte is one Latin-1 character.
    {"xterm's 8-bit Alt+1, soft hyphen, 1/2, a C1 control, (R), a acute: each at once",
     {{0,
       "\xb1x\xadx\xbdx\x89x\xaex\xe1x",
       {241, 'x', 0, 'x', 171, 'x', 0, 'x', 0, 'x', 160, 'x'}}},
     Latin1},
    {"Latin-1 ends of the range", {{0, "\x80\x9f\xa0\xffx", {0, 0, 255, 152, 'x'}}}, Latin1},
    {"Latin-1 bytes that would be UTF-8 wait for nothing",
     {{0, "\xc4\xa3", {142, 156}}, {1 * Ms, "\xe2\x96\x88", {131, 0, 0}}, {2 * Ms, "\xf0", {0}}},
     Latin1},
    {"Latin-1 C1 CSI is no sequence", {{0, "\233Ax", {0, 'A', 'x'}}}, Latin1},
    {"Latin-1 keeps ASCII and sequences",
     {{0, "a\x7f\033[Ax\033[1;5Cy\033OP\033a", {'a', 8, 0, 'x', 0, 'y', 0, 0}}},
     Latin1},
    {"Latin-1 Alt with a high byte dropped at once",
     {{0, "\033\xe1x\033\xb1y", {'x', 'y'}}},
     Latin1},
    {"Latin-1 ESC ESC with a high byte is Escape, the Alt key dropped",
     {{0, "\033\033\xe9x", {27, 'x'}}},
     Latin1},
    {"Latin-1 high byte breaks off a sequence and is read afresh",
     {{0, "\033[1;5\xe1x\033[[\xbdy\033\033[\xb1", {160, 'x', 171, 'y', 241}}},
     Latin1},
    {"Latin-1 high byte breaks off ESC O, Alt+Shift+O", {{0, "\033O\xe9x", {0, 130, 'x'}}}, Latin1},
    {"Latin-1 high bytes in an X10 mouse report still consumed",
     {{0, "\033[M\xe1\xb1\xffx", {'x'}}},
     Latin1},

    // Dropped whole.
    {"focus in, focus out", {{0, "\033[I\033[Ox", {'x'}}}},
    {"X10 mouse with raw bytes", {{0, "\033[M !!\033[M\x20\x1b\xffx", {'x'}}}},
    {"SGR mouse press and release", {{0, "\033[<0;12;5M\033[<0;12;5mx", {'x'}}}},
    {"urxvt mouse", {{0, "\033[32;12;5Mx", {'x'}}}},
    {"paste markers, the text between kept", {{0, "\033[200~hi\033[201~", {'h', 'i'}}}},
    {"CSI u keys", {{0, "\033[97;5u\033[13ux", {'x'}}}},
    {"modifyOtherKeys", {{0, "\033[27;5;13~x", {'x'}}}},
    {"terminal reports", {{0, "\033[?62;22c\033[>1;2;3c\033[2;5R\033[?2004;2$yx", {'x'}}}},
    {"unknown sequences", {{0, "\033[99~\033[1;5X\033[1 q\033[0!~x", {'x'}}}},
    {"parameters too long for any key", {{0, "\033[1;" + std::string(40, '0') + "5Cx", {'x'}}}},
};

TEST(KeyDecoder, DeliversTheKeysOfEachByteSequence) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.what);
    // One decoder for all the steps of a case, but a new one for the next case, so nothing left
    // waiting can spoil the cases that follow.
    KeyDecoder decoder(c.charset);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Emptied for each step, so that a key delivered one step too early or too late fails even
      // if the keys of the whole session are right.
      std::vector<int> keys;
      if (step.bytes.empty()) {
        decoder.Expire(step.at, keys);
      } else {
        // All bytes of a step carry the same time, like one read. In the case with bytes at 0, 200
        // and 450 ms the last one still completes the sequence: it comes 250 ms after the byte
        // before it, under the wait of 300 ms.
        for (char b : step.bytes) decoder.Feed(static_cast<std::uint8_t>(b), step.at, keys);
      }
      EXPECT_EQ(keys, step.keys) << "step " << i;
    }
    // A case has to finish what it starts: a sequence still open at its end would have keys, or a
    // drop, that no step had checked.
    EXPECT_FALSE(decoder.Pending()) << "left waiting";
  }
}

// A C escape of the shared key table: \r, \t, \NNN (octal), \xHH; other characters as they are.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'r' || kind == 't') {
      out += kind == 'r' ? '\r' : '\t';
    } else if (kind == 'x') {
      // Exactly two hex digits are read after the x. The index then stands on the second one, and
      // the loop's own step moves past it.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (kind >= '0' && kind <= '7') {
      // The index is already on the first of three octal digits, so the number starts at i, not at
      // i + 1: \033 gives 27.
      out += static_cast<char>(std::stoi(text.substr(i, 3), nullptr, 8));
      i += 2;
    } else {
      // Any other character stands for itself, so a doubled backslash gives a single one.
      out += kind;
    }
  }
  return out;
}

// The keys the browser edition shares with the terminal (tests/data/shared_keys.tsv): each
// one's bytes, given time to settle, give its code or nothing.
TEST(KeyDecoder, SharedKeysGiveTheBrowsersCodes) {
  std::ifstream table(TEAMCOST_SHARED_KEYS);
  ASSERT_TRUE(table) << TEAMCOST_SHARED_KEYS;
  int rows = 0;
  // A row has three fields with a tab between them: the name of the key, its bytes in escaped
  // form, and its code, or "-" for a key that gives nothing.
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    // This covers a missing first tab too: tab1 + 1 then wraps round to 0, and the second search
    // finds no tab either.
    ASSERT_NE(tab2, std::string::npos) << line;
    const std::string key = line.substr(0, tab1);
    const std::string bytes = Unescaped(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string code = line.substr(tab2 + 1);
    SCOPED_TRACE(key);
    KeyDecoder decoder;
    std::vector<int> keys;
    for (char b : bytes) decoder.Feed(static_cast<std::uint8_t>(b), 0, keys);
    // The longer of the two waits, so that a lone Escape is settled as well as an unfinished
    // sequence.
    decoder.Expire(KeyDecoder::SequenceWait, keys);
    EXPECT_EQ(keys, code == "-" ? std::vector<int>{} : std::vector<int>{std::stoi(code)});
    ++rows;
  }
  // Without a lower bound, an empty or cut-off table would pass with hardly a key tested.
  EXPECT_GE(rows, 40) << "the table was read whole";
}

// After ESC alone, or ESC ESC, the short wait applies; after a longer unfinished sequence or
// character, the long one. Where nothing is left open there is no deadline at all, and Pending
// must agree with that.
TEST(KeyDecoder, DeadlineFollowsTheLastByte) {
  struct DeadlineCase {
    std::string bytes;
    std::optional<Nanos> wait;  // after the last byte
    Charset charset = Utf8;
  };
  const DeadlineCase cases[] = {
      {"a", std::nullopt},
      {"\033", KeyDecoder::EscapeWait},
      {"\033\033", KeyDecoder::EscapeWait},
      {"\033[", KeyDecoder::SequenceWait},
      {"\033[1;", KeyDecoder::SequenceWait},
      {"\033O", KeyDecoder::SequenceWait},
      {"\033[M!", KeyDecoder::SequenceWait},
      {"\xe2\x96", KeyDecoder::SequenceWait},
      {"\xe2", KeyDecoder::SequenceWait},
      {"\xe2", std::nullopt, Latin1},
      {"\033\xe2", std::nullopt, Latin1},
      {"\033[1\xe2", std::nullopt, Latin1},
      {"\033", KeyDecoder::EscapeWait, Latin1},
      {"\033[", KeyDecoder::SequenceWait, Latin1},
      {"\033[A", std::nullopt},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    KeyDecoder decoder(c.charset);
    std::vector<int> keys;
    // Not 0, so that a deadline counted from the start of the clock is told from one counted from
    // the last byte: ESC at 7 ms must give 57 ms.
    const Nanos last = 7 * Ms;
    for (char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b), last, keys);
    // Has to be an ASSERT, since the deadline is dereferenced below and may only be read if it is
    // there.
    ASSERT_EQ(decoder.Deadline().has_value(), c.wait.has_value());
    EXPECT_EQ(decoder.Pending(), c.wait.has_value());
    if (c.wait) {
      EXPECT_EQ(*decoder.Deadline(), last + *c.wait);
    }
  }
}

// The bytes fed before Reset lack only their final. Had they survived, the C would complete
// Ctrl+Right and give 0 in place of the letter. The 0xE1 gives 160 at once only in Latin-1; in
// UTF-8 it would start a character and wait.
TEST(KeyDecoder, ResetForgetsAPartSequenceButNotTheCharset) {
  KeyDecoder decoder(Latin1);
  std::vector<int> keys;
  // The s suffix keeps the terminating NUL out: a loop over the bare literal would feed it as one
  // more byte.
  for (char b : "\033[1;5"s) decoder.Feed(static_cast<std::uint8_t>(b), 0, keys);
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed('C', 0, keys);
  decoder.Feed(0xE1, 0, keys);
  EXPECT_EQ(keys, (std::vector<int>{'C', 160}));
  EXPECT_FALSE(decoder.Pending());
}

// ---- Random streams ------------------------------------------------------------------------

using Rng = std::mt19937;

// Both ends are included. The generator gives the same numbers for a seed everywhere, but how the
// distribution maps them is left to the standard library, so a failing stream may not repeat with
// another one.
int Pick(Rng& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

std::string Num(Rng& rng, int low, int high) {
  return std::to_string(Pick(rng, low, high));
}

// A modifier parameter other than the ones listed.
std::string ModifierExcept(Rng& rng, std::initializer_list<int> allowed) {
  // Draws again until the number is not listed, so the list must leave something of 2 to 16. 1 is
  // not drawn because it names no modifier, and the key would then count as unmodified.
  for (;;) {
    const int m = Pick(rng, 2, 16);
    bool listed = false;
    for (int a : allowed) listed = listed || a == m;
    if (!listed) return std::to_string(m);
  }
}

// A complete sequence that gives no key.
std::string DroppedSequence(Rng& rng) {
  const std::string csi = "\033[";
  const char* cursor = "ABCD";
  // Whatever is added here must be complete at its last byte and give no key, since the random
  // test expects an empty result with nothing pending. The upper bound has to grow with the cases.
  switch (Pick(rng, 0, 13)) {
    case 0:
      return csi + "1;" + ModifierExcept(rng, {}) + "AB"[Pick(rng, 0, 1)];
    case 1:
      // Ctrl, parameter 5, is left out because Ctrl with Left, Right, Home and End does give a
      // key. For Up and Down above, even Ctrl is dropped.
      return csi + "1;" + ModifierExcept(rng, {5}) + "CDHF"[Pick(rng, 0, 3)];
    case 2:
      return csi + "IO"[Pick(rng, 0, 1)];
    case 3: {
      std::string s = csi + "M";
      // The three bytes of the mouse report may be anything, ESC and high bytes included: the
      // decoder has to count them, not interpret them.
      for (int i = 0; i < 3; ++i) s += static_cast<char>(Pick(rng, 0, 255));
      return s;
    }
    case 4:
      return csi + "<" + Num(rng, 0, 127) + ";" + Num(rng, 1, 400) + ";" + Num(rng, 1, 200) +
             "Mm"[Pick(rng, 0, 1)];
    case 5:
      return csi + (Pick(rng, 0, 1) ? "200~" : "201~");
    case 6:
      return csi + Num(rng, 0, 99999) + ";" + Num(rng, 1, 255) + "u";
    case 7:
      return csi + "?>"[Pick(rng, 0, 1)] + Num(rng, 0, 99) + ";" + Num(rng, 0, 99) + "c";
    case 8:
      // The first number starts at 2, because with 1 the sequence is the same as F3 with a
      // modifier, which gives a key.
      return csi + Num(rng, 2, 200) + ";" + Num(rng, 1, 400) + "R";
    case 9:
      if (Pick(rng, 0, 1)) return "\033O" + std::string(1, "ab"[Pick(rng, 0, 1)]);
      return "\033O" + ModifierExcept(rng, {}) + "AB"[Pick(rng, 0, 1)];
    case 10:
      return csi + "23"[Pick(rng, 0, 1)] + ";" + ModifierExcept(rng, {}) + "~";
    case 11:
      // Over after the one byte in both charsets: even a UTF-8 lead byte must not start a wait for
      // the rest of a character here.
      return "\033" + std::string(1, static_cast<char>(Pick(rng, 0x80, 0xFF)));
    case 12: {
      const char keypad = "pqrstuvwxyjklmnoXM"[Pick(rng, 0, 17)];
      if (Pick(rng, 0, 1)) return "\033\033O" + std::string(1, keypad);
      // The modifier must not be 1, as the keypad key would then give its character. The line
      // above drops the key by the Alt prefix, a second ESC.
      return "\033O" + ModifierExcept(rng, {}) + keypad;
    }
    default:
      return "\033\033[" + std::string(1, cursor[Pick(rng, 0, 3)]);
  }
}

struct KnownKey {
  const char* bytes;
  int key;
  std::optional<Charset> only = std::nullopt;  // the key of these bytes in one charset alone
};
// These keys come out as soon as their last byte is fed. A lone ESC cannot be listed, as it gives
// its key only after a wait and would fail the check that nothing is pending.
const KnownKey KnownKeys[] = {
    {"\033[A", 0},
    {"\033[1;5D", 0},
    {"\033OP", 0},
    {"\033[24;7~", 0},
    {"\033[[C", 0},
    {"\033[8^", 0},
    {"\033a", 0},
    {"\033[Z", 0},
    {"\033Op", '0'},
    {"\033Oo", '/'},
    {"\033OM", 13},
    {"q", 'q'},
    {"\x7f", 8},
    {"\r", 13},
    {"\xc3\xa9", 130, Utf8},
    {"\xe9", 130, Latin1},
    {"\xb1", 241, Latin1},
    {"\x89", 0, Latin1},
};

// Draws until the entry fits the charset; the entries without one fit both, so the loop ends. The
// filter is needed because "\xc3\xa9" is one key in UTF-8 but two in Latin-1.
const KnownKey& PickKnownKey(Rng& rng, Charset charset) {
  for (;;) {
    const KnownKey& known = KnownKeys[Pick(rng, 0, std::size(KnownKeys) - 1)];
    if (!known.only || *known.only == charset) return known;
  }
}

// Bytes biased toward the ones that start, continue or break sequences.
std::string Junk(Rng& rng) {
  // Half of the bytes come from this list, a quarter from the high range and a quarter from all
  // values. Evenly drawn bytes would seldom form the beginning of a sequence.
  static constexpr char interesting[] = "\033[O;0159~$^@AMPZ<?u \t\r\x7f";
  std::string s;
  const int length = Pick(rng, 0, 24);
  for (int i = 0; i < length; ++i) {
    switch (Pick(rng, 0, 3)) {
      case 0:
        s += static_cast<char>(Pick(rng, 0, 255));
        break;
      case 1:
        s += static_cast<char>(Pick(rng, 0x80, 0xFF));
        break;
      default:
        // sizeof counts the terminating NUL, so the last real character is at sizeof - 2.
        s += interesting[Pick(rng, 0, sizeof interesting - 2)];
        break;
    }
  }
  return s;
}

// Three times out of four the gap is 0, 1 ms or a value at or next to one of the two waits, where
// an off-by-one comparison would show; otherwise it is any whole number of milliseconds up to 400.
Nanos Gap(Rng& rng) {
  static constexpr Nanos gaps[] = {0, 1 * Ms, 49 * Ms, 50 * Ms, 51 * Ms, 299 * Ms, 300 * Ms};
  if (Pick(rng, 0, 3) == 0) return Pick(rng, 0, 400) * Ms;
  return gaps[Pick(rng, 0, 6)];
}

// Drives a decoder and checks on every call what must hold whatever the input.
class CheckedDecoder {
 public:
  explicit CheckedDecoder(Charset charset) : decoder_(charset), charset_(charset) {}

  // The gap is the time since the byte before. The checks before the real Feed look at what is
  // pending at that moment, those after it at the outcome.
  void Feed(std::uint8_t byte, Nanos gap) {
    now_ += gap;
    const std::optional<Nanos> deadline = decoder_.Deadline();
    if (deadline && *deadline <= now_) {
      // Just before its deadline, Expire must change nothing.
      const std::size_t before = keys_.size();
      // Runs on the real decoder, not on a copy. If the rule holds it changes nothing, and if not,
      // the failure is recorded at once.
      decoder_.Expire(*deadline - 1, keys_);
      Check(keys_.size() == before && decoder_.Pending(), "settled before its deadline");
    }
    // In Latin-1 a high byte outside a sequence is its own key at once: what a copy settles
    // by now, then that key, and nothing left pending.
    std::optional<std::vector<int>> highByteKeys;
    if (charset_ == Latin1 && byte >= 0x80) {
      // The forecast is made on a copy, so the real decoder has to settle the overdue bytes within
      // Feed by itself.
      KeyDecoder settled = decoder_;
      std::vector<int> expired;
      settled.Expire(now_, expired);
      // If the copy still waits, the byte falls inside a sequence and no forecast is made.
      // Otherwise the settled keys come first: an ESC followed 50 ms later by 0xE1 must give 27
      // and then 160.
      if (!settled.Pending()) {
        expired.push_back(Cp437FromUnicode(byte));
        highByteKeys = expired;
      }
    }
    const std::size_t before = keys_.size();
    ++bytes_;
    decoder_.Feed(byte, now_, keys_);
    if (highByteKeys) {
      Check(std::vector<int>(keys_.begin() + before, keys_.end()) == *highByteKeys &&
                !decoder_.Pending(),
            "a Latin-1 high byte outside a sequence is not one key at once");
    }
    CheckState();
    // A deadline at or before the time of the byte would let the sequence expire the moment it was
    // begun.
    if (decoder_.Pending()) Check(*decoder_.Deadline() > now_, "deadline not after the byte");
  }
  void Settle() {
    const std::optional<Nanos> deadline = decoder_.Deadline();
    if (!deadline) return;
    // Moves the clock on to the deadline but never back, as later bytes are timed from now_.
    now_ = std::max(now_, *deadline);
    decoder_.Expire(now_, keys_);
    // One call to Expire must clear everything that waits, even where that is more than one key,
    // as with ESC ESC.
    Check(!decoder_.Pending(), "still pending at its deadline");
    CheckState();
  }
  std::size_t Keys() const { return keys_.size(); }
  const std::vector<int>& AllKeys() const { return keys_; }
  std::size_t Bytes() const { return bytes_; }
  bool Pending() const { return decoder_.Pending(); }
  const std::string& Failure() const { return failure_; }

 private:
  void CheckState() {
    // Holds over the whole life of the decoder: no byte may bring more than one key, though the
    // keys may come later than their bytes.
    Check(keys_.size() <= bytes_, "more keys than bytes");
    Check(decoder_.Pending() == decoder_.Deadline().has_value(), "pending without deadline");
    for (int k : keys_) Check(k >= 0 && k <= 255, "key out of range");
  }
  void Check(bool ok, const char* what) {
    // Keeps the first failure only, since later ones may just follow from it. It is held until the
    // test can report it along with the bytes of the stream.
    if (!ok && failure_.empty()) failure_ = what;
  }
  KeyDecoder decoder_;
  Charset charset_;
  Nanos now_ = 0;
  std::size_t bytes_ = 0;
  std::vector<int> keys_;
  std::string failure_;
};

std::string Hex(const std::string& bytes) {
  std::string out;
  // Room for two digits, a blank and the terminating NUL. The cast to unsigned char below keeps a
  // negative char from being printed as a longer number and cut off.
  char buf[4];
  for (char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", static_cast<unsigned char>(b));
    out += buf;
  }
  return out;
}

// Each stream strings twelve tokens together on one decoder, so that state left behind by one
// token shows up as a wrong result in the next. The seed is fixed, and the log holds all bytes fed
// so far for the failure message.
TEST(KeyDecoder, RandomStreamsKeepTheInvariants) {
  Rng rng(20240611);
  for (int stream = 0; stream < 6000; ++stream) {
    const Charset charset = Charsets[stream % 2];
    CheckedDecoder d(charset);
    std::string log = charset == Utf8 ? "UTF-8: " : "Latin-1: ";
    for (int token = 0; token < 12; ++token) {
      const int kind = Pick(rng, 0, 2);
      if (kind == 0) {
        const std::string junk = Junk(rng);
        log += "junk " + Hex(junk) + "| ";
        const std::size_t keysBefore = d.Keys();
        for (char b : junk) d.Feed(static_cast<std::uint8_t>(b), Gap(rng));
        // Leaves nothing pending for the next token. An open ESC from the junk would otherwise
        // join the bytes that follow and change their keys.
        d.Settle();
        // Stricter than the check over the whole stream: this token alone may not give more keys
        // than it has bytes. It relies on nothing having been pending at its start.
        ASSERT_LE(d.Keys() - keysBefore, junk.size()) << log;
      } else {
        // Gaps under the Escape wait: a terminal sends a sequence in one go.
        const bool dropped = kind == 1;
        const KnownKey& known = PickKnownKey(rng, charset);
        const std::string bytes = dropped ? DroppedSequence(rng) : known.bytes;
        log += (dropped ? "dropped " : "key ") + Hex(bytes) + "| ";
        const std::size_t keysBefore = d.Keys();
        // At most 49 ms, just under the shorter wait, so no part of the sequence can expire before
        // its next byte.
        for (char b : bytes) d.Feed(static_cast<std::uint8_t>(b), Pick(rng, 0, 49) * Ms);
        ASSERT_FALSE(d.Pending()) << "a complete sequence left pending: " << log;
        const std::vector<int> got(d.AllKeys().begin() + keysBefore, d.AllKeys().end());
        ASSERT_EQ(got, dropped ? std::vector<int>{} : std::vector<int>{known.key}) << log;
      }
      ASSERT_EQ(d.Failure(), "") << log;
    }
  }
}

// Time matters only through the two waits: a gap counts as under 50 ms, from 50 ms to
// under 300 ms, or 300 ms and more.
TEST(KeyDecoder, OnlyTheWaitsMatterInTheGaps) {
  Rng rng(77);
  for (int stream = 0; stream < 6000; ++stream) {
    const Charset charset = Charsets[stream % 2];
    const std::string junk = Junk(rng) + Junk(rng);
    // Drawn once, before the runs, so that both see the same gaps and differ only in the rounding.
    std::vector<Nanos> gaps;
    for (std::size_t i = 0; i < junk.size(); ++i) gaps.push_back(Gap(rng));
    auto run = [&](bool canonical) {
      KeyDecoder decoder(charset);
      std::vector<int> keys;
      Nanos now = 0;
      for (std::size_t i = 0; i < junk.size(); ++i) {
        Nanos gap = gaps[i];
        if (canonical) {
          // Rounds a gap down to the start of its class: 49 ms becomes 0, 51 and 299 ms become 50,
          // 400 ms becomes 300. This can be done gap by gap because a wait runs from the last
          // byte, not from the start of the sequence.
          gap = gap < KeyDecoder::EscapeWait     ? 0
                : gap < KeyDecoder::SequenceWait ? KeyDecoder::EscapeWait
                                                 : KeyDecoder::SequenceWait;
        }
        now += gap;
        decoder.Feed(static_cast<std::uint8_t>(junk[i]), now, keys);
      }
      // The long wait after the last byte settles whatever is still open, so that the comparison
      // covers the end of the stream too.
      decoder.Expire(now + KeyDecoder::SequenceWait, keys);
      return keys;
    };
    ASSERT_EQ(run(false), run(true)) << (charset == Utf8 ? "UTF-8: " : "Latin-1: ") << Hex(junk);
  }
}

}  // namespace
