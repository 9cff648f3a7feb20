// The command line at a terminal: --help and --version answer and leave; a wrong argument is
// refused before the terminal is touched.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>

#include "support/pty_harness.h"

namespace {

const std::string Binary = TEAMCOST_BINARY;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(CommandLine, ArgumentsAnswerWithoutTouchingTheTerminal) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* shown;  // a text the answer holds
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "try 'teamcost --help'"},
      {{"--help", "more"}, 2, "unexpected argument 'more'"},
      {{"-h", "-V"}, 2, "unexpected argument '-V'"},
      {{"-hV"}, 2, "unexpected argument '-hV'"},
      {{"-v"}, 2, "unexpected argument '-v'"},
      {{"--version"}, 0, "teamcost " TEAMCOST_VERSION "\r\n"},
      {{"-V"}, 0, "teamcost " TEAMCOST_VERSION "\r\n"},
      {{"--help"}, 0, "TEAMCOST_PRINTER"},
      {{"-h"}, 0, "TEAMCOST_PRINTER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    PtyOptions options;
    options.arguments = c.arguments;
    PtySession session(Binary, options);
    ASSERT_EQ(session.WaitExit(), c.status);
    EXPECT_NE(session.Output().find(c.shown), std::string::npos) << session.Output();
    EXPECT_EQ(session.Output().find('\x1b'), std::string::npos) << "no escape sequence";
    EXPECT_TRUE(SameModes(session.TermiosOfSlave(), session.InitialTermios()));
  }
}

// The short options answer as the long ones do.
TEST(CommandLine, ShortOptionsAreTheLongOnes) {
  for (const auto& [shortName, longName] : {std::pair{"-h", "--help"}, {"-V", "--version"}}) {
    PtyOptions shortOptions, longOptions;
    shortOptions.arguments = {shortName};
    longOptions.arguments = {longName};
    PtySession shortSession(Binary, shortOptions), longSession(Binary, longOptions);
    ASSERT_EQ(shortSession.WaitExit(), 0);
    ASSERT_EQ(longSession.WaitExit(), 0);
    EXPECT_EQ(shortSession.Output(), longSession.Output()) << shortName;
  }
}

// The help is read in the window the program itself needs: on an 80x24 terminal every line
// has a row of its own (none wraps) and all of it stays on the screen with the command line
// above it and the next prompt below.
TEST(CommandLine, HelpFitsOne80By24Screen) {
  PtyOptions options;
  options.rows = 24;
  options.columns = 80;
  options.arguments = {"--help"};
  PtySession session(Binary, options);
  ASSERT_EQ(session.WaitExit(), 0);
  std::vector<std::string> lines;
  std::string output = session.Output();
  for (std::size_t start = 0, end; (end = output.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(output.substr(start, end - start));
  ASSERT_GT(lines.size(), 5u) << output;
  EXPECT_LE(lines.size(), 22u) << output;
  EXPECT_EQ(lines.front().rfind("Usage: teamcost", 0), 0u) << lines.front();
  const std::vector<std::string> screen = session.ScreenRows();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    EXPECT_EQ(screen[i], lines[i]) << "row " << i + 1 << "\n" << session.ScreenText();
  }
  for (const char* essential :
       {"-V", "TEAMCOST_PRINTER", "NO_COLOR", "Exit status", "man teamcost"})
    EXPECT_NE(output.find(essential), std::string::npos) << essential;
}

}  // namespace
