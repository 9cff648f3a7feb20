// The finished team as a sheet, on screen and on paper.
#pragma once

#include <string>

#include "team/team.h"

class Console;
class Printer;

// The "Editing Loop" title bar and the sheet, below it in the text window.
void ShowTeamSheet(const ProgramState& state, Console& con);
// The sheet on paper, without its screen heading, then the end of the sheet for the device.
// Throws PrinterFailure when the printer does not take it; on a line printer what was sent
// before the failing byte stays on paper.
void PrintTeamSheet(const ProgramState& state, Printer& printer);
// The sheet exactly as a printer gets it, from the start of a line: CR LF line ends.
std::string PaperSheet(const ProgramState& state);
