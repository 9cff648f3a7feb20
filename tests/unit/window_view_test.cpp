// How the window shows the screen, from its size and which of rows 1 and 25 are blank, and
// the restore bytes kept for the signal handlers as the view changes.
#include "terminal/window_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "terminal/restore_bytes.h"
#include "terminal/signals.h"

namespace {

// Gives each view its own text, so the tests can compare views as strings and a failure prints the
// rows instead of a bare number. A view without a case here would come out as "?", and two such
// views would compare equal.
const char* NameOf(WindowView view) {
  switch (view) {
    case WindowView::Whole:
      return "rows 1-25";
    case WindowView::FromRow2:
      return "rows 2-25";
    case WindowView::ToRow24:
      return "rows 1-24";
    case WindowView::Notice:
      return "the notice";
  }
  return "?";
}

// The cases fix an order of decisions. A zero in either dimension means Whole, whatever else is
// set; then fewer than 80 columns or 24 rows means Notice; then 25 rows or more means Whole. Only
// at exactly 24 rows do the blank flags count, and the current view breaks the tie only when both
// rows are blank, so the picture does not jump.
TEST(WindowView, ChosenFromTheSizeAndTheBlankRows) {
  constexpr auto Whole = WindowView::Whole;
  constexpr auto From2 = WindowView::FromRow2;
  constexpr auto To24 = WindowView::ToRow24;
  constexpr auto Notice = WindowView::Notice;
  struct Case {
    const char* what;
    WindowSize size;
    bool topBlank, bottomBlank;
    WindowView current, expected;
  };
  const Case cases[] = {
      {"size unknown", {0, 0}, false, false, Whole, Whole},
      {"no rows reported", {0, 80}, false, false, Notice, Whole},
      {"no columns reported", {24, 0}, true, true, From2, Whole},
      {"80x25", {25, 80}, false, false, Whole, Whole},
      {"80x25 after a window of 24", {25, 80}, true, true, From2, Whole},
      {"larger", {50, 200}, false, false, Notice, Whole},
      {"79 columns", {25, 79}, true, true, Whole, Notice},
      {"23 rows", {23, 80}, true, true, Whole, Notice},
      {"tiny", {1, 1}, true, true, Whole, Notice},
      {"24 rows, row 1 blank", {24, 80}, true, false, Whole, From2},
      {"24 rows, row 25 blank", {24, 80}, false, true, Whole, To24},
      {"24 rows, both blank: rows 2-25 first", {24, 80}, true, true, Whole, From2},
      {"24 rows, both blank, showing 1-24: kept", {24, 80}, true, true, To24, To24},
      {"24 rows, both blank, showing 2-25: kept", {24, 80}, true, true, From2, From2},
      {"24 rows, row 25 fills while showing 1-24", {24, 80}, true, false, To24, From2},
      {"24 rows, row 1 fills while showing 2-25", {24, 80}, false, true, From2, To24},
      {"24 rows, neither blank", {24, 80}, false, false, From2, Notice},
      {"24 rows, neither blank, showing 1-24", {24, 80}, false, false, To24, Notice},
      {"24 rows, from the notice, row 1 blank", {24, 80}, true, false, Notice, From2},
      {"24 rows and wider", {24, 132}, false, true, Whole, To24},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NameOf(ChooseView(c.size, c.topBlank, c.bottomBlank, c.current)),
                 NameOf(c.expected))
        << c.what;
  }
}

// The expected window row is row - first + 1, held within the rows shown. For FromRow2, row 25
// gives 25 - 2 + 1 = 24, while row 1 gives 0 and is raised to 1.
TEST(WindowView, ScreenRowsLandOnTheWindowRowsThatShowThem) {
  struct Case {
    WindowView view;
    int first, count;
    int row, windowRow;
  };
  const Case cases[] = {
      {WindowView::Whole, 1, 25, 1, 1},     {WindowView::Whole, 1, 25, 25, 25},
      {WindowView::FromRow2, 2, 24, 2, 1},  {WindowView::FromRow2, 2, 24, 25, 24},
      {WindowView::FromRow2, 2, 24, 1, 1},  // row 1 is not shown: the nearest
      {WindowView::ToRow24, 1, 24, 1, 1},   {WindowView::ToRow24, 1, 24, 24, 24},
      {WindowView::ToRow24, 1, 24, 25, 24},  // row 25 is not shown: the nearest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.view) << ", row " << c.row);
    EXPECT_EQ(FirstRowShown(c.view), c.first);
    EXPECT_EQ(RowsShown(c.view), c.count);
    EXPECT_EQ(WindowRow(c.view, c.row), c.windowRow);
  }
}

// Codes 0, 32 and 255 draw nothing, so such a cell shows only through its background, bits 4-6 of
// the attribute. 0x17 has background 1 and shows; 0x87 has only the blink bit above its foreground
// and does not.
TEST(ShownRows, AGlyphOrABackgroundShowsAForegroundAloneDoesNot) {
  struct Case {
    const char* what;
    Cell cell;
    bool shows;
  };
  const Case cases[] = {
      {"a letter", Cell{'A', 7}, true},
      {"a letter in black on black", Cell{'A', 0}, true},
      {"a space", Cell{' ', 7}, false},
      {"code 0", Cell{0, 7}, false},
      {"code 255", Cell{255, 7}, false},
      {"a space on blue", Cell{' ', 0x17}, true},
      {"a space in yellow", Cell{' ', 0x0E}, false},
      {"a blinking space", Cell{' ', 0x87}, false},
  };
  for (const Case& c : cases) {
    // The case sits in the last column and the other cells keep their default value, so a scan
    // that stopped before column 80 would miss it.
    std::array<Cell, ScreenColumns> cells{};
    cells[79] = c.cell;
    ShownRows shown;
    shown.Update(25, cells);
    EXPECT_EQ(shown.Shows(25), c.shows) << c.what;
    // Row 25 has no row beneath it, so the answer stays at 25; with nothing shown it is 1.
    EXPECT_EQ(shown.RowBelow(), c.shows ? 25 : 1) << c.what;
  }
}

// What the handlers would write now, read from a pipe that stands for the terminal.
std::string WrittenOnTheWayOut(int readEnd) {
  RestoreBeforeEnd();
  std::string bytes;
  char buffer[256];
  ssize_t n;
  while ((n = read(readEnd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

TEST(RestoreBytes, TheHandlersGetTheBytesForWhatTheTerminalShows) {
  int pipeFds[2];
  // The write end stays open while the pipe is drained, so a blocking read would hang once it was
  // empty; O_NONBLOCK makes it return -1 and end the loop. A failed pipe2 must stop the test, as
  // the descriptors would be unset.
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
  RestoreBytes restore(pipeFds[1], TerminalFamily::Vt100);
  restore.LeaveOnRow(12);
  EXPECT_EQ(restore.Row(), 12);
  EXPECT_EQ(WrittenOnTheWayOut(pipeFds[0]), RestoreSequence(12, TerminalFamily::Vt100));
  // Row 0 stands for no row to leave the cursor on, matching the nullopt passed to
  // RestoreSequence.
  restore.LeaveAfterNotice();
  EXPECT_EQ(restore.Row(), 0);
  EXPECT_EQ(WrittenOnTheWayOut(pipeFds[0]), RestoreSequence(std::nullopt, TerminalFamily::Vt100));
  // Sets bytes again first, so the empty read below comes from Drop.
  restore.LeaveOnRow(3);
  restore.Drop();
  EXPECT_EQ(WrittenOnTheWayOut(pipeFds[0]), "") << "after the end nothing is left to write";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
