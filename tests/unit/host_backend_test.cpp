// The pure pieces of the host backend: which backend a run gets, transcript frames, the bytes
// a stopped or killed run leaves, and the speaker's argument.
#include "terminal/host_backend.h"

#include <gtest/gtest.h>

#include "terminal/restore_bytes.h"
#include "terminal/terminal_backend.h"
#include "terminal/transcript_backend.h"
#include "terminal/window_view.h"

namespace {

// Rows are given numbered from 1, as on the screen, and the grid counts from 0. Nothing checks the
// bounds, so callers keep each row number and text length within the screen. Cells not written
// stay as Grid{} leaves them.
Grid WithText(std::initializer_list<std::pair<int, std::string>> rows) {
  Grid grid{};
  for (const auto& [row, text] : rows) {
    for (std::size_t i = 0; i < text.size(); ++i)
      grid[row - 1][i].ch = static_cast<std::uint8_t>(text[i]);
  }
  return grid;
}

std::string BlankLines(int count) {
  return std::string(static_cast<std::size_t>(count), '\n');
}

// Input alone decides where keys come from. The screen is a terminal only if output is one and the
// terminal type isn't "dumb"; a null or empty type still counts as able.
TEST(ChooseHost, ByWhatInputAndOutputAreAndByTerm) {
  struct Case {
    bool in;
    bool out;
    const char* term;
    HostChoice expected;
  };
  const Case cases[] = {
      {true, true, "xterm", {KeySource::Terminal, ScreenKind::Terminal}},
      {true, true, nullptr, {KeySource::Terminal, ScreenKind::Terminal}},  // assume ANSI
      {true, true, "", {KeySource::Terminal, ScreenKind::Terminal}},
      {true, true, "dumb", {KeySource::Terminal, ScreenKind::Transcript}},
      {true, false, "xterm", {KeySource::Terminal, ScreenKind::Transcript}},
      {false, true, "linux", {KeySource::Bytes, ScreenKind::Terminal}},
      {false, false, "xterm", {KeySource::Bytes, ScreenKind::Transcript}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << c.out << (c.term ? c.term : "(unset)"));
    EXPECT_TRUE(ChooseHost(c.in, c.out, c.term) == c.expected);
  }
}

TEST(TranscriptFrame, BlankScreenIsTwentyFiveEmptyLinesAndTheFormFeedLine) {
  EXPECT_EQ(TranscriptFrame(Grid{}, true), BlankLines(25) + "\f\n");
}

TEST(TranscriptFrame, RowsKeepInnerBlanksAndLoseTrailingOnesAndColours) {
  Grid grid = WithText({{1, "Step 1  :  Force"}, {3, "  indented   "}});
  grid[0][3].attr = 0x1E;  // colour never shows in the transcript
  grid[24][79] = Cell{'Z', 7};
  grid[1][5] = Cell{' ', 0x40};  // a coloured blank is still a blank
  // Row 2 holds only the coloured blank, so it comes out empty. Rows 4 to 24 give the 21 blank
  // lines. The Z stands in column 80 of row 25, so the 79 blanks before it are inner ones and
  // stay.
  EXPECT_EQ(TranscriptFrame(grid, true),
            "Step 1  :  Force\n\n  indented\n" + BlankLines(21) + std::string(79, ' ') + "Z\n\f\n");
}

TEST(TranscriptFrame, CodePageCharactersBecomeUtf8) {
  Grid grid{};
  grid[0][0].ch = 219;  // full block
  grid[0][1].ch = 'A';
  grid[0][2].ch = 0;  // shown as a blank, so trimmed
  grid[1][0].ch = 1;  // the smiling face of the PC character set
  grid[1][1].ch = 130;
  EXPECT_EQ(TranscriptFrame(grid, true), "\u2588A\n\u263A\u00E9\n" + BlankLines(23) + "\f\n");
}

TEST(TranscriptFrame, OutsideUtf8OnlyAsciiIsWrittenBlocksAsHashes) {
  Grid grid{};
  const std::uint8_t first[] = {219, 'A', 0, 223, 177, 1, 130, 196, 127, '~'};
  for (std::size_t i = 0; i < sizeof first; ++i) grid[0][i].ch = first[i];
  grid[1][0].ch = 219;
  grid[1][1].ch = 0;  // a blank, so trimmed
  // Code 0 between shown characters is written as a space and trimmed only at the end of a row.
  // 219, 223 and 177 become '#'; 1, 130, 196 and 127 become '?'.
  EXPECT_EQ(TranscriptFrame(grid, false), "#A ##????~\n#\n" + BlankLines(23) + "\f\n");
}

// The row is capped at the last one: text on row 3 gives 4, but text on row 25 gives 25. An empty
// screen gives 1.
TEST(RestoreSequence, PutsTheCursorBelowTheLastRowThatShowsSomething) {
  struct Case {
    const char* name;
    Grid grid;
    int row;
  };
  Grid colouredBlank{};
  colouredBlank[9][40] = Cell{' ', 0x10};
  Grid foregroundOnly{};
  foregroundOnly[9][40] = Cell{' ', 0x0E};  // a blank whose foreground never shows
  const Case cases[] = {
      {"blank", Grid{}, 1},
      {"text on row 3", WithText({{1, "a"}, {3, "b"}}), 4},
      {"text on the last row", WithText({{25, "x"}}), 25},
      {"coloured blank on row 10", colouredBlank, 11},
      {"foreground of a blank", foregroundOnly, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so rows noted for one grid don't count for the next.
    ShownRows shown;
    for (int r = 1; r <= ScreenRows; ++r) shown.Update(r, c.grid[r - 1]);
    // CAN comes first to cancel an escape sequence cut off halfway. Resetting the scroll region
    // also homes the cursor, so it must come before the cursor is placed.
    EXPECT_EQ(RestoreSequence(shown.RowBelow()),
              "\x18\x1b[r\x1b[0m\x1b[" + std::to_string(c.row) + ";1H\x1b[?25h");
  }
}

TEST(ToneArgument, MillisecondsHighAndTimerDivisorLow) {
  struct Case {
    int hertz;
    Nanos duration;
    unsigned long expected;
  };
  // The divisor is the PC timer's rate of about 1.193 MHz over the pitch, fraction dropped: 440 Hz
  // gives 2711. As durations, 21.97 ms becomes 22, 0.4 ms becomes 1, and an hour is held at
  // 0xFFFF. Zero pitch or duration makes the whole argument 0.
  const Case cases[] = {
      {440, 100'000'000, (100UL << 16) | 2711},
      {50, 21'972'160, (22UL << 16) | 23863},  // the click: 0.4 ticks
      {37, 1'000'000, (1UL << 16) | 32248},
      {32767, 1'000'000, (1UL << 16) | 36},
      {1000, 400'000, (1UL << 16) | 1193},                 // under a millisecond still sounds
      {1000, 3'600'000'000'000, (0xFFFFUL << 16) | 1193},  // longer than the field holds
      {0, 100'000'000, 0},                                 // silence
      {440, 0, 0},                                         // stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hertz << " Hz, " << c.duration << " ns");
    EXPECT_EQ(ToneArgument(c.hertz, c.duration), c.expected);
  }
}

}  // namespace
