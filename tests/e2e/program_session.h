// Helpers for running the whole program end to end: the road team's keys and sheets, getting
// through the title quickly, temporary printer files and checks of the terminal left behind.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pty_harness.h"
#include "support/road_keys.h"

inline const std::string Program = TEAMCOST_BINARY;

// The title animation, its two pauses and a sanitized build together stay well inside this.
inline constexpr std::chrono::milliseconds IntroLimit{30000};

// The terminal's modes that a program must give back: input, output and local flags, and
// the read minimum and timeout. Empty when they agree.
std::string ModesDifference(const termios& got, const termios& want);
// Raw modes: no line editing, echo or flow control, and of the terminal's signal keys only its
// quit key (Ctrl+\), so that Ctrl+C and Ctrl+Z are keys.
bool InRawModes(const termios& modes);
// The terminal is as the user had it: modes, cursor shown, default pen, main screen.
void ExpectTerminalGivenBack(const PtySession& s);

PtyOptions OptionsWithPrinter(const std::string& printer);
RedirectOptions RedirectWithPrinter(const std::string& printer, const std::string& keys);

// A copy of the program in `folder` beside a print helper that first starts a child of its own
// that outlives it and holds its answer's pipe (as a tool it ran might), then does the work of
// the real helper at `helper`. The copy's path.
std::string ProgramWhoseHelperLeavesAChild(const TempDir& folder, const std::string& helper);

// Colour layer of `text` drawn all in PC colour `colour` at `column`: blanks show as '.'.
std::string Painted(const std::string& text, char colour, int column = 1);

// Answers the display question with `mode`, then, once the title has slid in, types `first`
// during the first pause and `second` during the second, so that both pauses end at once
// and the two keys are the first answers of the run. False when the title never showed.
bool PassIntroQuickly(PtySession& s, const std::string& mode, const std::string& first,
                      const std::string& second);
// The same once the display question is answered.
bool SkipTitlePauses(PtySession& s, const std::string& first, const std::string& second);

// Every road from the display question: colour, then the road team to the print question.
inline const std::string RoadKeys = "c" + RoadToPrintQuestion;

// A transcript split into its frames; empty when it is not a run of 25-row frames each
// followed by a form-feed line.
std::vector<std::vector<std::string>> TranscriptFrames(const std::string& transcript);

// Hit points as a sheet or the hit-point screen shows them: the number after `label`.
// -1 when `row` does not hold one.
int NumberAfter(const std::string& row, const std::string& label);

// The road team's sheet: on screen from row 4 (trailing blanks trimmed), and on paper.
std::vector<std::string> RoadSheetOnScreen(int hitPoints);
std::string RoadSheetOnPaper(int hitPoints);

// Drives a session that has passed the armor question to the road team's sheet and returns
// the hit points it shows, leaving the sheet waiting for its key; -1 when it never showed.
int DriveRoadTeamToSheet(PtySession& s);
// The whole road from the display question, in colour, to the print question, which waits
// for its key; the hit points of the sheet, or -1 when the question never showed.
int DriveRoadTeamToPrintQuestion(PtySession& s);
