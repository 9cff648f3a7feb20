// The road team, the one the end-to-end tests and the benchmarks take through the program:
// force level 2, light body armor, no shields, SCDPs, Elite, no movement mode, the hit points
// kept. Its keys, from one question to another.
#pragma once

#include <string>

// From the shields question up to and including the key that leaves the hit points.
inline const std::string RoadShieldsToHitPoints =
    "n"     // no shields
    "S"     // SCDPs
    "N"     // no more weapons
    "E"     // Elite
    "N"     // no movement mode
    "   ";  // OB, DB, hit points (kept: not "r")
// From the total cost to the print question.
inline const std::string RoadTotalToPrintQuestion =
    "   "  // the total cost, the AMVP, the sheet's discarded key
    "N";   // no changes
// From the force level question to the print question.
inline const std::string RoadToPrintQuestion =
    "2"  // force level 2
    "L"  // light body armor
    + RoadShieldsToHitPoints + RoadTotalToPrintQuestion;
// From the force level question to the end of the run.
inline const std::string RoadToEnd = RoadToPrintQuestion +
                                     "n"   // no printing
                                     "n";  // no other team
