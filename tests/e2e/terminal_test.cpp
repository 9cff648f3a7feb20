// The host backend as a user meets it: the driver program in a pseudo-terminal, with
// redirected input and output, stopped, killed and resized.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "support/pty_harness.h"

namespace {

const std::string Driver = HOST_DRIVER;

std::string ModesDifference(const termios& got, const termios& want) {
  std::ostringstream out;
  if (got.c_iflag != want.c_iflag)
    out << "iflag " << std::hex << got.c_iflag << " != " << want.c_iflag << "; ";
  if (got.c_oflag != want.c_oflag)
    out << "oflag " << std::hex << got.c_oflag << " != " << want.c_oflag << "; ";
  if (got.c_cflag != want.c_cflag)
    out << "cflag " << std::hex << got.c_cflag << " != " << want.c_cflag << "; ";
  if (got.c_lflag != want.c_lflag)
    out << "lflag " << std::hex << got.c_lflag << " != " << want.c_lflag << "; ";
  if (std::memcmp(got.c_cc, want.c_cc, sizeof got.c_cc) != 0) out << "control characters differ; ";
  return out.str();
}

bool InRawModes(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (modes.c_lflag & ISIG) != 0 &&
         (modes.c_iflag & (ICRNL | IXON)) == 0 && modes.c_cc[VINTR] == _POSIX_VDISABLE &&
         modes.c_cc[VSUSP] == _POSIX_VDISABLE && modes.c_cc[VQUIT] != _POSIX_VDISABLE;
}

bool BlockOnRow(const PtySession& s, int row) {
  for (int c = 1; c <= s.Columns(); ++c) {
    if (s.CellAt(row, c).text == "\u2588") return true;
  }
  return false;
}

std::unique_ptr<PtySession> StartDriver(PtyOptions options = {}) {
  auto session = std::make_unique<PtySession>(Driver, options);
  EXPECT_TRUE(session->WaitForText("READY")) << session->ScreenText();
  return session;
}

// The terminal is as the user had it: modes, cursor, colours.
void ExpectRestored(const PtySession& s) {
  EXPECT_EQ(ModesDifference(s.TermiosOfSlave(), s.InitialTermios()), "");
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_TRUE(s.PenIsDefault());
}

// A transcript frame of the driver's screen: the given rows, the rest blank.
std::string Frame(std::vector<std::string> rows) {
  rows.resize(25);
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out + "\f\n";
}

const std::string FirstRow = "READY    RED       \u2588";

// ---- Keys and the normal end ----

TEST(TerminalKeys, EveryKeyReachesTheProgramInRawModes) {
  auto s = StartDriver();
  EXPECT_TRUE(InRawModes(s->TermiosOfSlave()))
      << ModesDifference(s->TermiosOfSlave(), s->InitialTermios());
  EXPECT_FALSE(s->CursorVisible());
  // Ctrl+C, Ctrl+Z, Enter, Backspace, Up, Ctrl+S, Ctrl+Q, Ctrl+V, Ctrl+O: none of them is taken
  // by the terminal, and the program goes on.
  s->SendKeys("x\x03\x1a\r\x7f\x1b[A\x13\x11\x16\x0f");
  EXPECT_TRUE(s->WaitForText("KEYS 120 3 26 13 8 0 19 17 22 15")) << s->ScreenText();
  EXPECT_TRUE(s->Running());
}

TEST(TerminalKeys, NormalEndLeavesTheScreenAndRestoresTheTerminal) {
  auto s = StartDriver();
  s->SendKeys("q");
  EXPECT_EQ(s->WaitExit(), 0);
  ExpectRestored(*s);
  // The cursor where the program finished: row 4, column 81 shown as 80.
  EXPECT_EQ(s->CursorRow(), 4);
  EXPECT_EQ(s->CursorColumn(), 80);
  // The last screen stays, on the main screen.
  EXPECT_EQ(s->Row(1), FirstRow);
  EXPECT_EQ(s->Row(2), "KEYS 113");
  EXPECT_EQ(s->ColorRows()[0], ".........444");  // RED in red
  EXPECT_EQ(s->Output().find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(s->Output().find("\x1b[?47"), std::string::npos);
}

TEST(TerminalKeys, ToneNeverRingsTheBell) {
  auto s = StartDriver();
  s->SendKeys("t");
  EXPECT_TRUE(s->WaitForText("TONE DONE"));
  EXPECT_EQ(s->Output().find('\a'), std::string::npos);
}

// Only the character type comes from the environment: a locale that has nothing but its
// character type (no messages, numbers or collation) is still a UTF-8 locale.
TEST(TerminalKeys, LocaleDecidesHowTheFullBlockIsDrawn) {
  namespace fs = std::filesystem;
  const fs::path ctype = "/usr/lib/locale/C.utf8/LC_CTYPE";
  if (!fs::exists(ctype)) GTEST_SKIP() << "no compiled C.utf8 locale to take a character type from";
  std::string dir = (fs::temp_directory_path() / "teamcost-locale-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::unique_ptr<std::string, void (*)(std::string*)> removeDir(
      &dir, [](std::string* d) { fs::remove_all(*d); });
  fs::create_directory(fs::path(dir) / "xx_XX.UTF-8");
  fs::copy_file(ctype, fs::path(dir) / "xx_XX.UTF-8" / "LC_CTYPE");

  struct Case {
    const char* name;
    EnvironmentChanges locale;
    const char* text;
    bool reverse;
  };
  const Case cases[] = {
      {"LC_ALL=C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, "\u2588", false},
      {"LC_ALL=C", {{"LC_ALL", "C"}}, " ", true},
      {"LANG=C", {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C"}}, " ", true},
      {"a locale with only its character type",
       {{"LC_ALL", std::nullopt},
        {"LC_CTYPE", std::nullopt},
        {"LANG", "xx_XX.UTF-8"},
        {"LOCPATH", dir}},
       "\u2588",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.environment = {{"TERM", "xterm"}};
    options.environment.insert(options.environment.end(), c.locale.begin(), c.locale.end());
    auto s = StartDriver(options);
    const TerminalCell block = s->CellAt(1, 20);
    EXPECT_EQ(block.text, c.text);
    EXPECT_EQ(block.reverse, c.reverse);
  }
}

TEST(TerminalKeys, TermDecidesBetweenScreenAndTranscript) {
  struct Case {
    std::optional<std::string> term;
    bool escapes;
  };
  const Case cases[] = {{"xterm", true}, {std::nullopt, true}, {"dumb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.value_or("(unset)"));
    PtyOptions options;
    options.rows = 60;  // a transcript frame and its form feed line scroll a 25-row window
    options.environment = {{"TERM", c.term}, {"LC_ALL", "C.UTF-8"}};
    auto s = StartDriver(options);
    s->SendKeys("x");
    ASSERT_TRUE(s->WaitForText("KEYS 120")) << s->ScreenText();
    s->SendKeys("q");
    EXPECT_EQ(s->WaitExit(), 0);
    EXPECT_EQ(s->Output().find('\x1b') != std::string::npos, c.escapes);
    EXPECT_EQ(s->Output().find('\f') != std::string::npos, !c.escapes);
    EXPECT_EQ(ModesDifference(s->TermiosOfSlave(), s->InitialTermios()), "");
  }
}

// In a locale that is not UTF-8 every high byte is one key by itself (xterm's Alt+key there),
// on the screen and in the transcript with keys from the terminal alike; the application
// keypad gives the characters on its keys.
TEST(TerminalKeys, HighBytesReadAsTheLocaleSaysAndTheKeypadAsItsKeys) {
  const EnvironmentChanges langC = {
      {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C"}};
  struct Case {
    const char* name;
    const char* term;
    EnvironmentChanges locale;
    const char* typed;
    const char* keys;
  };
  const Case cases[] = {
      // Alt+1, Alt+i, and a C1 byte that code page 437 lacks: no byte is dropped.
      {"LC_ALL=C", "xterm", {{"LC_ALL", "C"}}, "\xb1\xe9\x80", "KEYS 241 130 0"},
      {"LANG=C", "xterm", langC, "\xb1\xe9\x80", "KEYS 241 130 0"},
      {"a lone high byte is a key without waiting for more",
       "xterm",
       {{"LC_ALL", "C"}},
       "\xe9",
       "KEYS 130"},
      // A stray continuation byte belongs to no character there.
      {"UTF-8", "xterm", {{"LC_ALL", "C.UTF-8"}}, "\xc3\xa9\xb1x", "KEYS 130 120"},
      {"transcript, LC_ALL=C", "dumb", {{"LC_ALL", "C"}}, "\xb1\xe9", "KEYS 241 130"},
      {"keypad 2, Enter and comma",
       "xterm",
       {{"LC_ALL", "C.UTF-8"}},
       "\x1bOr\x1bOM\x1bOl",
       "KEYS 50 13 44"},
      {"keypad in the transcript, LC_ALL=C",
       "dumb",
       {{"LC_ALL", "C"}},
       "\x1bOr\x1bOy",
       "KEYS 50 57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.rows = 60;  // room for a whole transcript frame
    options.environment = {{"TERM", c.term}};
    options.environment.insert(options.environment.end(), c.locale.begin(), c.locale.end());
    auto s = StartDriver(options);
    s->SendKeys(c.typed);
    EXPECT_TRUE(s->WaitForText(c.keys)) << s->ScreenText();
    s->SendKeys("q");
    EXPECT_EQ(s->WaitExit(), 0);
  }
}

// ---- Pauses ----

TEST(TerminalPause, ABytePressedDuringThePauseEndsItAndIsReadNext) {
  struct Case {
    const char* typed;
    const char* keys;
  };
  const Case cases[] = {{"z", "KEYS 80 122"}, {"\x1b[A", "KEYS 80 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto s = StartDriver();
    s->SendKeys("P");  // no time limit: only a key can end it
    ASSERT_TRUE(s->WaitForText("PAUSING"));
    ASSERT_TRUE(s->WaitUntilWaiting());  // a key typed before the pause would not end it
    s->SendKeys(c.typed);
    EXPECT_TRUE(s->WaitForText("PAUSE KEY")) << s->ScreenText();
    EXPECT_TRUE(s->WaitForText(c.keys)) << s->ScreenText();
  }
}

TEST(TerminalPause, AKeyTypedBeforeThePauseLeavesItToItsTime) {
  auto s = StartDriver();
  s->SendKeys("pz");
  EXPECT_TRUE(s->WaitForText("PAUSE")) << s->ScreenText();
  EXPECT_TRUE(s->WaitUntil([&] { return s->Row(5) != "PAUSING"; }));
  EXPECT_EQ(s->Row(5), "PAUSE TIME");
  EXPECT_TRUE(s->WaitForText("KEYS 112 122")) << s->ScreenText();
}

// ---- The failure report's key ----

TEST(TerminalFailure, OneKeyIsReadAfterTheEndWithoutEchoAndTypeaheadIsDropped) {
  auto s = StartDriver();
  s->SendKeys("fj");  // the j is typed ahead and dropped
  ASSERT_TRUE(s->WaitForText("Hit any key to return to system")) << s->ScreenText();
  ASSERT_TRUE(s->WaitUntil([&] { return (s->TermiosOfSlave().c_lflag & (ICANON | ECHO)) == 0; }));
  // The user's own signal keys are back.
  EXPECT_EQ(s->TermiosOfSlave().c_cc[VINTR], s->InitialTermios().c_cc[VINTR]);
  EXPECT_EQ(s->TermiosOfSlave().c_cc[VSUSP], s->InitialTermios().c_cc[VSUSP]);
  EXPECT_TRUE(s->CursorVisible());
  s->SendKeys("k");
  EXPECT_EQ(s->WaitExit(), 7);
  EXPECT_EQ(s->Row(4), "Hit any key to return to system");
  ExpectRestored(*s);
}

// ---- Signals ----

TEST(TerminalSignals, KillRestoresTheTerminalAndDiesByTheSameSignal) {
  const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                         SIGABRT, SIGBUS, SIGFPE, SIGILL};
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    auto s = StartDriver();
    ASSERT_FALSE(s->CursorVisible());
    s->Signal(sig);
    EXPECT_EQ(s->WaitExit(), 128 + sig);
    ExpectRestored(*s);
    EXPECT_EQ(s->Row(1), FirstRow);
  }
}

TEST(TerminalSignals, StopRestoresAndContinueRedrawsInRawModes) {
  auto s = StartDriver();
  s->SendKeys("x");
  ASSERT_TRUE(s->WaitForText("KEYS 120"));
  s->Signal(SIGTSTP);
  ASSERT_TRUE(s->WaitStopped());
  ExpectRestored(*s);

  s->ForgetScreen();
  s->Signal(SIGCONT);
  EXPECT_TRUE(s->WaitForText("READY")) << s->ScreenText();
  EXPECT_TRUE(s->WaitForText("KEYS 120")) << s->ScreenText();
  EXPECT_TRUE(s->WaitUntil([&] { return InRawModes(s->TermiosOfSlave()); }));
  EXPECT_FALSE(s->CursorVisible());
  s->SendKeys("\x03");
  EXPECT_TRUE(s->WaitForText("KEYS 120 3")) << s->ScreenText();
}

// ---- Window size ----

TEST(TerminalResize, ASmallWindowShowsTheNoticeAndHoldsKeysUntilItIsLargeEnough) {
  auto s = StartDriver();
  s->Resize(23, 80);
  ASSERT_TRUE(s->WaitForText("has 80 columns and 23 rows")) << s->ScreenText();
  EXPECT_FALSE(s->ScreenContains("READY"));

  s->SendKeys("xq");
  // Two more sizes: by the second notice the keys have long been read, and were not acted on.
  s->Resize(20, 70);
  ASSERT_TRUE(s->WaitForText("has 70 columns and 20 rows")) << s->ScreenText();
  s->Resize(24, 79);
  ASSERT_TRUE(s->WaitForText("has 79 columns and 24 rows")) << s->ScreenText();
  EXPECT_TRUE(s->Running());

  s->Resize(25, 80);
  EXPECT_EQ(s->WaitExit(), 0);
  EXPECT_EQ(s->Row(1), FirstRow);
  EXPECT_EQ(s->Row(2), "KEYS 120 113");
}

// 80x24: the window shows rows 1-24 while row 25 is blank and rows 2-25 while row 1 is,
// keeps its view while both are, and changes it by drawing the whole screen anew; only when
// neither is blank does the notice come up.
TEST(TerminalResize, AWindowOf24RowsShowsTheRowsThatShowAnything) {
  PtyOptions options;
  options.rows = 24;
  auto s = StartDriver(options);
  EXPECT_EQ(s->Row(1), FirstRow) << "row 25 is blank: rows 1-24";
  EXPECT_EQ(s->Row(2), "KEYS");
  s->SendKeys("t");  // "TONE DONE" on row 6, which nothing draws again
  ASSERT_TRUE(s->WaitForText("TONE DONE")) << s->ScreenText();
  EXPECT_EQ(s->Row(6), "TONE DONE");

  s->SendKeys("u");
  ASSERT_TRUE(s->WaitForText("KEYS 116 117")) << s->ScreenText();
  EXPECT_EQ(s->Row(1), "") << "both blank: the view stays";
  EXPECT_EQ(s->Row(6), "TONE DONE");

  s->ForgetScreen();
  s->SendKeys("b");
  ASSERT_TRUE(s->WaitForText("BOTTOM")) << s->ScreenText();
  EXPECT_EQ(s->Row(24), "BOTTOM") << "row 1 is blank: rows 2-25";
  EXPECT_EQ(s->Row(1), "KEYS 116 117 98");
  EXPECT_EQ(s->Row(5), "TONE DONE") << "drawn anew";

  s->SendKeys("B");
  ASSERT_TRUE(s->WaitForText("KEYS 116 117 98 66")) << s->ScreenText();
  EXPECT_EQ(s->Row(1), "KEYS 116 117 98 66") << "both blank: the view stays";
  EXPECT_EQ(s->Row(24), "");

  s->ForgetScreen();
  s->SendKeys("r");
  ASSERT_TRUE(s->WaitForText("READY")) << s->ScreenText();
  EXPECT_EQ(s->Row(1), FirstRow) << "row 25 is blank: rows 1-24 again";
  EXPECT_EQ(s->Row(2), "KEYS 116 117 98 66 114");
  EXPECT_EQ(s->Row(6), "TONE DONE") << "drawn anew";

  s->SendKeys("b");
  ASSERT_TRUE(s->WaitForText("has 80 columns and 24 rows")) << "neither is blank: the notice\n"
                                                            << s->ScreenText();
  EXPECT_TRUE(s->ScreenContains("Ctrl+C ends the run.")) << s->ScreenText();
  s->SendKeys("x");
  s->Resize(25, 80);
  ASSERT_TRUE(s->WaitForText("KEYS 116 117 98 66 114 98 120")) << s->ScreenText();
  EXPECT_EQ(s->Row(25), "BOTTOM");
  EXPECT_EQ(s->Row(1), FirstRow);
  s->SendKeys("q");
  EXPECT_EQ(s->WaitExit(), 0);
}

// At the notice, and only there, Ctrl+C ends the run as it ends other programs: the terminal
// given back and the status of an interrupt; the keys typed before it are not acted on.
TEST(TerminalResize, CtrlCAtTheNoticeEndsTheRun) {
  struct Case {
    const char* name;
    int rows, columns;
    const char* keys;  // what brings the notice up in a window of that size
  };
  const Case cases[] = {
      {"a small window", 20, 60, ""},
      {"80x24 with rows 1 and 25 both showing", 24, 80, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.rows = c.rows;
    options.columns = c.columns;
    PtySession s(Driver, options);
    s.SendKeys(c.keys);
    const std::string size =
        "has " + std::to_string(c.columns) + " columns and " + std::to_string(c.rows) + " rows";
    ASSERT_TRUE(s.WaitForText(size)) << s.ScreenText();
    ASSERT_TRUE(s.WaitForText("Ctrl+C")) << s.ScreenText();
    s.SendKeys("xq");
    ASSERT_TRUE(s.WaitUntilWaiting());
    s.SendKeys("\x03");
    EXPECT_EQ(s.WaitExit(), 128 + SIGINT);
    ExpectRestored(s);
    EXPECT_TRUE(s.ScreenContains("please enlarge it.")) << s.ScreenText();
    EXPECT_FALSE(s.ScreenContains("KEYS 120")) << "the keys at the notice were not acted on";
  }
}

TEST(TerminalResize, TooSmallAtTheStartShowsTheNoticeFirst) {
  PtyOptions options;
  options.rows = 20;
  options.columns = 60;
  PtySession s(Driver, options);
  ASSERT_TRUE(s.WaitForText("has 60 columns and 20 rows")) << s.ScreenText();
  s.Resize(30, 100);
  EXPECT_TRUE(s.WaitForText("READY")) << s.ScreenText();
  EXPECT_EQ(s.Row(1), FirstRow);
}

TEST(TerminalResize, AResizeWhileTheProgramWaitsRedrawsTheWholeScreenAndGoesOn) {
  auto s = StartDriver();
  s->SendKeys("a");
  ASSERT_TRUE(s->WaitUntil([&] { return BlockOnRow(*s, 10); })) << s->ScreenText();
  s->ForgetScreen();
  s->Resize(30, 100);
  EXPECT_TRUE(s->WaitForText("READY")) << s->ScreenText();
  EXPECT_FALSE(s->ScreenContains("ANIM DONE"));
  EXPECT_TRUE(s->WaitForText("ANIM DONE")) << s->ScreenText();

  // In a pause: the resize is no key and does not end it.
  s->SendKeys("P");
  ASSERT_TRUE(s->WaitForText("PAUSING"));
  ASSERT_TRUE(s->WaitUntilWaiting());
  s->ForgetScreen();
  s->Resize(25, 80);
  EXPECT_TRUE(s->WaitForText("READY")) << s->ScreenText();
  ASSERT_TRUE(s->WaitUntilWaiting());
  EXPECT_EQ(s->Row(5), "PAUSING");
  s->SendKeys("z");
  EXPECT_TRUE(s->WaitForText("PAUSE KEY")) << s->ScreenText();
}

// ---- Redirected input and output ----

TEST(Transcript, FramesAreWrittenWhenTheProgramWaitsAndTheScreenChanged) {
  struct Case {
    const char* input;
    InputFrom from;
    std::string expected;
  };
  const std::string ready = Frame({FirstRow, "KEYS"});
  const std::string afterX = Frame({FirstRow, "KEYS 120"});
  const Case cases[] = {
      // n changes nothing, so no frame; q finishes with one last frame.
      {"xnnq", InputFrom::File, ready + afterX + Frame({FirstRow, "KEYS 120 113"})},
      {"xnnq", InputFrom::Pipe, ready + afterX + Frame({FirstRow, "KEYS 120 113"})},
      // The end of the input ends the run normally.
      {"x", InputFrom::File, ready + afterX},
      {"x", InputFrom::Pipe, ready + afterX},
      {"", InputFrom::Pipe, ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.input +
                 (c.from == InputFrom::File ? "\" from a file" : "\" from a pipe"));
    RedirectOptions options;
    options.input = c.input;
    options.inputFrom = c.from;
    const RedirectedRun run = RunRedirected(Driver, options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, c.expected);
    EXPECT_EQ(run.errors, "");
  }
}

TEST(Transcript, APauseEndsAtOnceWhenNobodyIsTyping) {
  RedirectOptions options;
  options.input = "P";
  const RedirectedRun run = RunRedirected(Driver, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("\nPAUSE "), std::string::npos) << run.output;
}

// A file or device that fails is told of; a reader that has gone ends the run as SIGPIPE ends
// a filter, without a word.
TEST(Transcript, OutputThatCannotBeWrittenEndsWithOneLineOrAsByABrokenPipe) {
  struct Case {
    OutputTo output;
    int status;
    const char* errors;
  };
  const Case cases[] = {
      {OutputTo::DevFull, 1,
       "teamcost: cannot write to standard output: No space left on device\n"},
      {OutputTo::Closed, 1, "teamcost: cannot write to standard output: Bad file descriptor\n"},
      {OutputTo::ClosedPipe, 128 + SIGPIPE, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    RedirectOptions options;
    options.input = "xq";
    options.output = c.output;
    const RedirectedRun run = RunRedirected(Driver, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
  }
}

// ---- The program itself ----

TEST(TerminalProgram, FirstQuestionShowsAtItsPlaceAndKillRestoresTheTerminal) {
  PtySession s(TEAMCOST_BINARY);
  ASSERT_TRUE(s.WaitForText("Color or Monocrome Display (C/m) ?")) << s.ScreenText();
  EXPECT_EQ(s.Row(8).find("Color or Monocrome"), 19u);
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_TRUE(InRawModes(s.TermiosOfSlave()));
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitExit(), 128 + SIGTERM);
  ExpectRestored(s);
}

}  // namespace
