// What the program and its print-service helper agree on: the helper's name and how it is
// started, how it answers, and how long each side may take over a sheet. Both are built from
// this one header.
#pragma once

#include <chrono>

// The helper, beside the program in the build folder and under lib/teamcost once installed.
//
//   teamcost-print [DESTINATION]                      one sheet, read from standard input
//   teamcost-print --cancel PRINTER-URI JOB-ID UUID   a cancel that goes on in the background
inline constexpr const char* PrintHelperName = "teamcost-print";
inline constexpr const char* BackgroundCancelOption = "--cancel";

// It answers with one line and its exit status: "printed" and 0; one of the six printer
// messages and 1; "no default" and 3 when it was given no destination and there is no print
// service or no default destination, so that the program uses its line printer.
inline constexpr const char* PrintedAnswer = "printed";
inline constexpr const char* NoDefaultAnswer = "no default";
inline constexpr int PrintedStatus = 0;
inline constexpr int FailedStatus = 1;
inline constexpr int UsageStatus = 2;
inline constexpr int NoDefaultStatus = 3;

// The helper answers within PrintServiceDeadline of the end of its input, judging and
// cancelling its job within it. Should everything in it hang, its last resort answers
// HelperBackstopAfterDeadline later still. The program kills the helper's group
// PrintServiceKillMargin past the deadline, counted from the helper's start: room for the
// backstop and for the helper's start and input, and still the question back within a second
// of the deadline when the helper is stuck for good.
inline constexpr std::chrono::milliseconds PrintServiceDeadline{9000};
inline constexpr std::chrono::milliseconds HelperBackstopAfterDeadline{300};
inline constexpr std::chrono::milliseconds PrintServiceKillMargin{700};
static_assert(HelperBackstopAfterDeadline < PrintServiceKillMargin,
              "the helper's last resort answers before the program kills it");
static_assert(PrintServiceDeadline + PrintServiceKillMargin < std::chrono::seconds(10),
              "the question comes back within 10 s, as the manual says");

// A cancel that goes on in the background ends within this long, whatever becomes of it.
inline constexpr std::chrono::seconds BackgroundCancelLifetime{120};
