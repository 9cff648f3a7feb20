// The editing loop: the sheet, the change menu, printing and the another-team question.
#pragma once

#include "app/driver.h"

PassResult RunEditingLoop(ProgramState& state, Devices& devices);
