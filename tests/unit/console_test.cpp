// The console model's rules: newline, scroll, pending wrap, the fit rule, clearing, colour,
// range checks, keys, pauses, tones and delays.
#include "console/console.h"

#include <gtest/gtest.h>

#include "app/failure_report.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

// GoogleTest builds a new fixture for each test, so window, cursor and colour start from their
// defaults. The backend is declared before the console because members are built in declaration
// order and the console is built from the backend.
struct ConsoleFixture : ::testing::Test {
  ScriptedBackend backend;
  Console con{backend};

  // A 4-24 window whose rows carry their own numbers, with rows 1-3 and 25 marked.
  void NumberedWindow() {
    // The full window must come back first: with a 4-24 window still set, MoveCursor refuses rows
    // 1-3.
    con.ResetTextWindow();
    for (int r = 1; r <= 25; ++r) {
      con.MoveCursor(r, 1);
      con.Write("row " + std::to_string(r));
    }
    // Setting the window last also leaves the cursor at row 4, column 1, where tests begin unless
    // they move it.
    con.SetTextWindow(4, 24);
  }
};

// Takes screen rows counted from 1, while TextRows is indexed from 0, so row 0 is not a valid
// argument. Trailing blanks are absent from the text: a blank row compares equal to "".
std::string Row(const Console& con, int row) {
  return TextRows(con)[row - 1];
}

TEST_F(ConsoleFixture, StartsWithWindowRows1To24AndDefaultColour) {
  EXPECT_EQ(con.WindowTop(), 1);
  EXPECT_EQ(con.WindowBottom(), 24);
  EXPECT_EQ(con.Attribute(), 7);
  EXPECT_EQ(con.CursorRow(), 1);
  EXPECT_EQ(con.CursorColumn(), 1);
}

TEST_F(ConsoleFixture, TitleBarLineFillsRowAndLeavesNextRowEmpty) {
  con.MoveCursor(2, 1);
  const std::string title = "Step 1 : Select Force Level";
  con.Write(title + " ");
  // The title has 27 characters and the space makes 28, so the 52 blocks fill columns 29-80
  // exactly. The line end then has to go to row 3 and not skip on to row 4.
  con.WriteLine(std::string(79 - title.size(), FullBlock));
  EXPECT_EQ(con.CursorRow(), 3);
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(Row(con, 3), "");
  EXPECT_EQ(con.At(2, 80).ch, static_cast<std::uint8_t>(FullBlock));
}

TEST_F(ConsoleFixture, NewlineOnWindowBottomScrollsOnlyTheWindow) {
  NumberedWindow();
  // Set after the rows were numbered, so only the row that scrolls in can carry attribute 0x17:
  // background 1 in the high digit, foreground 7 in the low one.
  con.SetColor(7, 1);
  con.MoveCursor(24, 1);
  con.WriteLine("");
  EXPECT_EQ(con.CursorRow(), 24);
  EXPECT_EQ(con.CursorColumn(), 1);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(Row(con, r), "row " + std::to_string(r));
  for (int r = 4; r <= 23; ++r) EXPECT_EQ(Row(con, r), "row " + std::to_string(r + 1));
  EXPECT_EQ(Row(con, 24), "");
  EXPECT_EQ(con.At(24, 1).attr, 0x17) << "the blank row takes the current background";
  EXPECT_EQ(Row(con, 25), "row 25");
}

TEST_F(ConsoleFixture, NewlineOnRow25BelowTheWindowScrollsTheWindow) {
  NumberedWindow();
  // Row 25 can be reached although it lies outside the window. A line end there brings the cursor
  // back to row 24 and scrolls rows 4-24, leaving row 25 itself alone.
  con.MoveCursor(25, 1);
  con.WriteLine("");
  EXPECT_EQ(con.CursorRow(), 24);
  EXPECT_EQ(Row(con, 4), "row 5");
  EXPECT_EQ(Row(con, 25), "row 25");
}

TEST_F(ConsoleFixture, SingleRowWindowIsJustBlanked) {
  con.ResetTextWindow();
  con.MoveCursor(10, 1);
  con.Write("keep");
  // With top and bottom equal there is no row to move up, so the scroll amounts to blanking row
  // 10. Both the "x" and the rest of "keep" disappear.
  con.SetTextWindow(10, 10);
  con.WriteLine("x");
  EXPECT_EQ(Row(con, 10), "");
  EXPECT_EQ(con.CursorRow(), 10);
}

TEST_F(ConsoleFixture, TwentyOneLinesScrollOnceTwentyDoNot) {
  for (int lines : {20, 21}) {
    con.ResetTextWindow();
    con.Clear();
    con.SetTextWindow(4, 24);
    for (int i = 1; i <= lines; ++i) con.WriteLine("line " + std::to_string(i));
    SCOPED_TRACE(lines);
    EXPECT_EQ(Row(con, 4), lines == 20 ? "line 1" : "line 2");
    EXPECT_EQ(Row(con, 23), lines == 20 ? "line 20" : "line 21");
    EXPECT_EQ(Row(con, 24), "");
    EXPECT_EQ(con.CursorRow(), 24);
  }
}

TEST_F(ConsoleFixture, PendingWrapAtColumn81) {
  con.SetTextWindow(4, 24);
  con.MoveCursor(24, 80);
  // Filling column 80 does not move to a new row. The cursor reports column 81, and the wrap, with
  // any scroll it needs, waits for the next character.
  con.Write("a");
  EXPECT_EQ(con.CursorRow(), 24);
  EXPECT_EQ(con.CursorColumn(), 81);
  EXPECT_EQ(Row(con, 24), std::string(79, ' ') + "a") << "nothing scrolled yet";

  con.Write("b");
  EXPECT_EQ(Row(con, 23), std::string(79, ' ') + "a") << "the window scrolled first";
  EXPECT_EQ(Row(con, 24), "b");
  EXPECT_EQ(con.CursorColumn(), 2);
}

TEST_F(ConsoleFixture, MoveCursorCancelsPendingWrapAndNewlineInItIsOrdinary) {
  con.SetTextWindow(4, 24);
  con.MoveCursor(24, 80);
  con.Write("a");
  con.MoveCursor(24, 1);
  con.Write("b");
  EXPECT_EQ(Row(con, 24), "b" + std::string(78, ' ') + "a") << "no scroll after the move";

  con.MoveCursor(10, 80);
  con.Write("c");
  // The line end uses up the pending wrap instead of adding to it: the cursor goes from row 10 to
  // 11, not 12.
  con.WriteLine("");
  EXPECT_EQ(con.CursorRow(), 11) << "no extra empty row";
  EXPECT_EQ(con.CursorColumn(), 1);
}

// An item fits when column + length - 1 is at most 80: 75 + 6 - 1 = 80 stays, 75 + 10 - 1 = 84
// moves. An item that does not fit starts on a new row unless the cursor is already in column 1.
TEST_F(ConsoleFixture, FitRule) {
  struct Case {
    int column;
    std::size_t length;
    int row;  // where the item starts
    int startColumn;
  };
  const Case cases[] = {
      {75, 10, 6, 1},  // does not fit: a new row first
      {75, 6, 5, 75},  // fits exactly, columns 75-80
      {1, 100, 5, 1},  // too long, but already in column 1
      {2, 80, 6, 1},   // one too many
      {1, 300, 5, 1},  // 256 or more never fits, but column 1 needs no newline
      {81, 1, 6, 1},   // pending wrap: nothing fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "column " << c.column << " length " << c.length);
    con.ResetTextWindow();
    con.Clear();
    // MoveCursor refuses column 81, so the pending wrap is reached by writing a character in
    // column 80.
    if (c.column == 81) {
      con.MoveCursor(5, 80);
      con.Write("z");
    } else {
      con.MoveCursor(5, c.column);
    }
    std::string item(c.length, 'x');
    // Marks the item's first cell, which the x's that follow could not show. Even 300 characters
    // from row 5 end on row 8, so no scroll shifts the mark.
    item[0] = 'S';
    con.Write(item);
    EXPECT_EQ(con.At(c.row, c.startColumn).ch, 'S');
  }
}

TEST_F(ConsoleFixture, LongItemContinuesOnNextRow) {
  con.MoveCursor(5, 1);
  con.Write(std::string(80, 'a') + std::string(20, 'b'));
  EXPECT_EQ(Row(con, 5), std::string(80, 'a'));
  EXPECT_EQ(Row(con, 6), std::string(20, 'b'));
  EXPECT_EQ(con.CursorColumn(), 21);
}

TEST_F(ConsoleFixture, EmptyItemKeepsPendingWrap) {
  con.MoveCursor(5, 80);
  con.Write("a");
  // Writing nothing must not carry out the wrap; otherwise the cursor would already stand on row
  // 6.
  con.Write("");
  EXPECT_EQ(con.CursorColumn(), 81);
  EXPECT_EQ(con.CursorRow(), 5);
}

TEST_F(ConsoleFixture, WriteLineOfAnItemEndingInColumn80GoesToNextRow) {
  con.MoveCursor(5, 71);
  // Ten characters from column 71 end exactly in column 80, so the item's pending wrap and the
  // line end together make one new row.
  con.WriteLine("0123456789");
  EXPECT_EQ(con.CursorRow(), 6);
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(Row(con, 6), "");
}

TEST_F(ConsoleFixture, ClearWindowKeepsTitleRowsAndRow25) {
  NumberedWindow();
  con.ClearWindow();
  EXPECT_EQ(Row(con, 3), "row 3");
  EXPECT_EQ(Row(con, 4), "");
  EXPECT_EQ(Row(con, 24), "");
  EXPECT_EQ(Row(con, 25), "row 25");
  EXPECT_EQ(con.CursorRow(), 4);
  EXPECT_EQ(con.CursorColumn(), 1);

  con.Clear();
  EXPECT_EQ(Row(con, 3), "row 3") << "Clear blanks the window and row 25 only";
  EXPECT_EQ(Row(con, 25), "");

  // The rows are filled again because the calls above blanked most of them. With the window back
  // at 1-24, Clear covers the whole screen.
  NumberedWindow();
  con.ResetTextWindow();
  con.Clear();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(Row(con, r), "");
  EXPECT_EQ(con.CursorRow(), 1);
}

TEST_F(ConsoleFixture, SetTextWindowPutsCursorAtTopWhereverItStood) {
  con.MoveCursor(20, 33);
  con.SetTextWindow(4, 24);
  EXPECT_EQ(con.CursorRow(), 4);
  EXPECT_EQ(con.CursorColumn(), 1);
  con.Write("x");
  con.ResetTextWindow();
  EXPECT_EQ(con.CursorRow(), 1);
  EXPECT_EQ(Row(con, 4), "x") << "the screen is not changed";
}

// The foreground's low four bits form the low digit, the background's low three bits go above
// them, and a foreground of 16 or more sets the top bit. For 20,9 that gives 4 + 0x10 + 0x80 =
// 0x94. Cases share one console, so a case without a background uses the one left by the case
// before it.
TEST_F(ConsoleFixture, ColourArithmetic) {
  struct Case {
    int foreground;
    int background;  // -1: left out
    int attribute;
  };
  const Case cases[] = {
      {7, 0, 0x07},  {4, -1, 0x04},  {14, 0, 0x0E}, {3, 1, 0x13}, {15, 7, 0x7F},
      {16, 0, 0x80}, {31, 15, 0xFF}, {20, 9, 0x94}, {0, 8, 0x00}, {9, -1, 0x09},
  };
  con.SetColor(7, 0);
  for (const Case& c : cases) {
    if (c.background < 0) {
      con.SetColor(c.foreground);
    } else {
      con.SetColor(c.foreground, c.background);
    }
    EXPECT_EQ(con.Attribute(), c.attribute) << c.foreground << "," << c.background;
  }
}

TEST_F(ConsoleFixture, ColourWithoutBackgroundKeepsTheLastBackground) {
  con.SetColor(7, 2);
  con.SetColor(4);
  EXPECT_EQ(con.Attribute(), 0x24);
  con.MoveCursor(1, 1);
  con.Write("r");
  con.SetColor(7, 0);
  EXPECT_EQ(con.At(1, 1).attr, 0x24) << "cells already written keep their colours";
  con.SetColor(7, 3);
  con.ClearWindow();
  EXPECT_EQ(con.At(1, 1).attr, 0x37) << "blanked cells take the colour current when blanked";
}

TEST_F(ConsoleFixture, OutOfRangeArgumentsStopTheRun) {
  con.SetTextWindow(4, 24);
  // Runs one call and turns its outcome into text, so refused and accepted calls can be compared
  // alike. Exceptions other than RunStopped pass through and fail the test.
  auto stops = [](auto call) {
    try {
      call();
    } catch (const RunStopped& stop) {
      return stop.message;
    }
    return std::string("no stop");
  };
  const std::string illegal = "Illegal function call";
  EXPECT_EQ(stops([&] { con.MoveCursor(3, 1); }), illegal);
  EXPECT_EQ(stops([&] { con.MoveCursor(24, 81); }), illegal);
  EXPECT_EQ(stops([&] { con.MoveCursor(4, 0); }), illegal);
  EXPECT_EQ(stops([&] { con.SetTextWindow(0, 10); }), illegal);
  EXPECT_EQ(stops([&] { con.SetTextWindow(10, 9); }), illegal);
  EXPECT_EQ(stops([&] { con.SetTextWindow(1, 26); }), illegal);
  EXPECT_EQ(stops([&] { con.SetColor(32); }), illegal);
  EXPECT_EQ(stops([&] { con.SetColor(7, 16); }), illegal);
  EXPECT_EQ(stops([&] { con.SetColor(-1, 0); }), illegal);
  // Tone takes 0 as silence but refuses 36, while 37 passes. Lengths are judged as if rounded:
  // 65535.4 is accepted, 65535.6 and -0.6 are not.
  EXPECT_EQ(stops([&] { con.Tone(36, 1); }), illegal);
  EXPECT_EQ(stops([&] { con.Tone(32768, 1); }), illegal);
  EXPECT_EQ(stops([&] { con.Tone(50, 65535.6); }), illegal);
  EXPECT_EQ(stops([&] { con.Tone(50, -0.6); }), illegal);
  // Accepted at the edges.
  EXPECT_EQ(stops([&] { con.MoveCursor(25, 1); }), "no stop");
  EXPECT_EQ(stops([&] { con.MoveCursor(24, 80); }), "no stop");
  EXPECT_EQ(stops([&] { con.SetColor(31, 15); }), "no stop");
  EXPECT_EQ(stops([&] { con.Tone(0, 65535.4); }), "no stop");
  EXPECT_EQ(stops([&] { con.Tone(37, 0.4); }), "no stop");
  EXPECT_EQ(stops([&] { con.SetTextWindow(25, 25); }), "no stop");
}

TEST_F(ConsoleFixture, ReadKeyReturnsOneCharacterAndEndsAtEndOfInput) {
  // The length is given because a string built from the bare literal would end before the zero
  // byte, which must arrive as a key too.
  backend.TypeAhead(std::string("A\r\x03\0", 4));
  EXPECT_EQ(con.ReadKey(), "A");
  EXPECT_EQ(con.ReadKey(), "\r");
  EXPECT_EQ(con.ReadKey(), "\x03");
  EXPECT_EQ(con.ReadKey(), std::string(1, '\0'));
  EXPECT_THROW(con.ReadKey(), EndOfInput);
  EXPECT_EQ(UpperKey("a"), "A");
  EXPECT_EQ(UpperKey("z"), "Z");
  EXPECT_EQ(UpperKey("1"), "1");
  // Only the letters a-z change; a byte above 127 comes back as it was.
  EXPECT_EQ(UpperKey("\xE1"), "\xE1");
}

TEST_F(ConsoleFixture, PauseOfTwoSecondsLasts36TicksUnlessAKeyArrives) {
  const Nanos start = backend.Now();
  con.Pause(2);
  const Nanos waited = backend.Now() - start;
  // The first tick may be partly over when the pause begins, so the wait can be almost one tick
  // short of 36. The upper bound allows one extra nanosecond per tick.
  EXPECT_GT(waited, 35 * TickNanos);
  EXPECT_LE(waited, 36 * TickNanos + 36);

  // A key typed before the pause does not end it and stays queued.
  backend.TypeAhead("x");
  const Nanos second = backend.Now();
  con.Pause(2);
  EXPECT_GT(backend.Now() - second, 35 * TickNanos);
  // A key typed during the pause ends it at once and is read next.
  const Nanos third = backend.Now();
  // Half a second is well inside the pause, so the clock must stop exactly at the key's arrival.
  // The older "x" is still read before "y".
  backend.TypeAt(third + 500'000'000, 'y');
  con.Pause(2);
  EXPECT_EQ(backend.Now(), third + 500'000'000);
  EXPECT_EQ(con.ReadKey(), "x");
  EXPECT_EQ(con.ReadKey(), "y");
}

TEST_F(ConsoleFixture, PauseTicksForOtherLengths) {
  struct Case {
    int seconds;
    int ticks;
  };
  // The counts agree with seconds times 18.2, rounded to nearest: 3 gives 54.6 and so 55, 8 gives
  // 145.6 and so 146.
  for (const Case& c : {Case{1, 18}, Case{3, 55}, Case{4, 73}, Case{5, 91}, Case{8, 146}}) {
    const Nanos start = backend.Now();
    con.Pause(c.seconds);
    const Nanos waited = backend.Now() - start;
    EXPECT_GT(waited, (c.ticks - 1) * TickNanos) << c.seconds;
    EXPECT_LE(waited, c.ticks * TickNanos + c.ticks) << c.seconds;
  }
}

TEST_F(ConsoleFixture, ToneReturnsAtOnceAndASecondWaitsForTheFirst) {
  const Nanos start = backend.Now();
  con.Tone(50, 0.4);
  EXPECT_EQ(backend.Now(), start);
  ASSERT_EQ(backend.tones.size(), 1u);
  EXPECT_EQ(backend.tones[0].hertz, 50);
  // Lengths are in ticks: 0.4 of a tick is about 21,970,197 nanoseconds, checked to within 2.
  EXPECT_NEAR(static_cast<double>(backend.tones[0].duration), 0.4 * 54925493.2, 2);
  con.Tone(50, 0.4);
  ASSERT_EQ(backend.tones.size(), 2u);
  EXPECT_EQ(backend.tones[1].at, start + backend.tones[0].duration);
  // Silence lasts as long, and a zero length stops at once.
  con.Tone(0, 1);
  EXPECT_EQ(backend.tones.size(), 2u);
  // Read after the silence call, which may itself have waited for the second tone, so only the
  // zero-length call is timed.
  const Nanos beforeStop = backend.Now();
  con.Tone(440, 0);
  EXPECT_EQ(backend.Now(), beforeStop);
}

TEST_F(ConsoleFixture, BusyDelayRunsWholeCountsOf200Microseconds) {
  struct Case {
    double count;
    Nanos slept;
  };
  for (const Case& c : {Case{43.5, 43 * 200'000}, Case{1, 200'000}, Case{0.9, 0}, Case{-3, 0},
                        Case{10, 2'000'000}}) {
    // Without this, a count that sleeps not at all, such as 0.9, could be judged by the sleep of
    // the case before it.
    backend.sleeps.clear();
    con.BusyDelay(c.count);
    const Nanos total = backend.sleeps.empty() ? 0 : backend.sleeps.back();
    EXPECT_EQ(total, c.slept) << c.count;
  }
}

// The backend looks only at the rows the console says it wrote: a write names its own row, a
// scroll the rows of the window, a clear those it blanks, and no row changes unnamed.
TEST_F(ConsoleFixture, EveryPresentNamesTheRowsItWrote) {
  // RowSet counts from 0, so screen row r is bit r - 1 here and in the range helper below.
  auto rows = [](std::initializer_list<int> numbers) {
    RowSet set;
    for (int r : numbers) set.set(r - 1);
    return set;
  };
  auto range = [](int first, int last) {
    RowSet set;
    for (int r = first; r <= last; ++r) set.set(r - 1);
    return set;
  };
  NumberedWindow();
  con.MoveCursor(7, 3);
  con.Write("x");
  EXPECT_EQ(backend.lastWritten, rows({7}));
  con.MoveCursor(9, 78);
  con.Write("wrap");  // does not fit: a row of its own
  EXPECT_EQ(backend.lastWritten, rows({10}));
  con.MoveCursor(24, 1);
  // The text and the scroll reach the backend as one set, rows 4-24, not as row 24 followed by the
  // window.
  con.WriteLine("bottom");
  EXPECT_EQ(backend.lastWritten, range(4, 24)) << "the window scrolled";
  con.UsePalette(Palette::Pc);
  EXPECT_EQ(backend.lastWritten, RowSet()) << "nothing written";
  con.ClearWindow();
  EXPECT_EQ(backend.lastWritten, range(4, 24));
  con.Clear();
  EXPECT_EQ(backend.lastWritten, range(4, 25));
  // A one-row window on row 25 is the extreme case for scrolling; the final check covers these
  // writes and those before them.
  con.SetTextWindow(25, 25);
  for (int i = 0; i < 3; ++i) con.WriteLine("single");
  EXPECT_EQ(backend.unwrittenChanges, 0);
}

TEST_F(ConsoleFixture, EveryWriteIsPresentedBeforeItReturns) {
  con.MoveCursor(3, 3);
  con.Write("a");
  // Frames are indexed from 0, so [2][2] is row 3, column 3.
  EXPECT_EQ(backend.lastFrame[2][2].ch, 'a');
  con.MoveCursor(3, 3);
  con.WriteLine(" ");
  EXPECT_EQ(backend.lastFrame[2][2].ch, ' ');
}

}  // namespace
