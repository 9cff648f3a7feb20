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
      {{"--version"}, 0, "teamcost " TEAMCOST_VERSION "\r\n"},
      {{"--help"}, 0, "TEAMCOST_PRINTER"},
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

}  // namespace
