// The finished team as a sheet, on screen and on paper.
#pragma once

#include "app/team.h"

class Console;
class Printer;

void ShowTeamSheet(ProgramState& state, Console& con);
// Throws PrinterFailure when the printer does not take the sheet.
void PrintTeamSheet(ProgramState& state, Printer& printer);
