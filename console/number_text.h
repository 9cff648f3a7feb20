// How an amount becomes text on the screen and on paper.
#pragma once

#include <string>

// A sign slot ("-" or a space) and at most seven significant digits, plain or scientific.
std::string NumberText(float value);
// NumberText followed by exactly one space.
std::string PrintForm(float value);
