// The time of day a host may start a run at, and the dice it gives.
#include "app/start_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/driver.h"
#include "printer/printer.h"
#include "support/capture_printer.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

// Each refused text breaks one rule: a field one past its limit, a missing leading zero, missing
// hundredths, a digit too many, wrong separators, a letter among the digits, or no text.
TEST(ParseTimeOfDay, ReadsHoursMinutesSecondsAndHundredths) {
  struct Case {
    const char* text;
    bool valid;
    TimeOfDay time;
  };
  const Case cases[] = {
      {"00:00:00.00", true, {0, 0, 0, 0}},
      {"23:59:59.99", true, {23, 59, 59, 99}},
      {"07:30:15.42", true, {7, 30, 15, 42}},
      {"24:00:00.00", false, {}},
      {"12:60:00.00", false, {}},
      {"12:00:60.00", false, {}},
      {"7:30:15.42", false, {}},
      {"07:30:15", false, {}},
      {"07:30:15.420", false, {}},
      {"07-30-15.42", false, {}},
      {"07:30:1x.42", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TimeOfDay> time = ParseTimeOfDay(c.text);
    // This has to be an ASSERT, since the lines below dereference the optional and an empty one
    // must not get that far.
    ASSERT_EQ(time.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(time->hours, c.time.hours);
    EXPECT_EQ(time->minutes, c.time.minutes);
    EXPECT_EQ(time->seconds, c.time.seconds);
    EXPECT_EQ(time->hundredths, c.time.hundredths);
  }
}

// The rolls worked by hand for these times of day (steps_derived_values_test.cpp) come out of
// a whole run started at them.
TEST(RunProgram, SeedsTheDiceFromTheStartTimeItIsGiven) {
  struct Case {
    const char* time;
    char troop;
    int hitPoints;
  };
  // The keys g, e and w pick the Guard, Elite and Raw troops, and the totals equal the first rolls
  // in the hand-worked table for the same times.
  const Case cases[] = {
      {"12:00:00.00", 'g', 75}, {"23:59:59.99", 'e', 62}, {"18:45:30.50", 'w', 43}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ScriptedBackend backend;
    // Answers in step order: force level 2, armor l, no shields, no weapons, the troop, no
    // movement. The spaces and the last three n keys carry the run to its end.
    backend.TypeAhead(std::string("m2lnn") + c.troop + "n" + "      " + "nnn");
    std::string shown;
    backend.onKeyWait = [&](ScriptedBackend& b) {
      const std::string row = TextRows(b.lastFrame)[4];
      // Other screens use row 5 too, so only a row that starts with the label is kept. The last
      // match wins.
      if (row.rfind("Hit points =", 0) == 0) shown = row;
    };
    CapturePrinterDevice::Log log;
    Printer printer(std::make_unique<CapturePrinterDevice>(log));
    ProgramOptions options;
    options.startTime = ParseTimeOfDay(c.time);
    EXPECT_EQ(RunProgram(backend, printer, options), 0);
    // A key left over would mean that the run ended early or asked fewer questions than the script
    // answers.
    EXPECT_EQ(backend.KeysLeft(), 0u);
    EXPECT_EQ(shown, "Hit points =  " + std::to_string(c.hitPoints));
  }
}

}  // namespace
