/*
 * Checks how a run that stops on an error is reported, from the exception to the last backend
 * call. StopWithFailure throws the message and location as RunStopped; ReportFailure takes the
 * same pair, finishes the screen session, writes the report as plain text and, on an interactive
 * backend, waits for a key before returning 1. One test backend logs calls as strings to compare
 * their order, while a scripted one supplies timed keys to show which of them the wait consumes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/failure_report.h"
#include "console/backend.h"
#include "support/scripted_backend.h"

namespace {

TEST(FailureReportLine, Layout) {
  struct Case {
    const char* message;
    FailureLocation location;
    const char* line;
  };
  // The address is two upper-case hexadecimal numbers padded to four digits, so 0x1F prints as
  // 001F, and an empty location still prints as 0000:0000.
  const Case cases[] = {
      {"Device timeout",
       {0x0001, 0x001F},
       "Device timeout in module TEAMCOST at address 0001:001F"},
      {"Illegal function call",
       {0xABCD, 0xEF09},
       "Illegal function call in module TEAMCOST at address ABCD:EF09"},
      {"Out of paper", {}, "Out of paper in module TEAMCOST at address 0000:0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureReportLine(c.message, c.location), c.line);
}

TEST(StopWithFailure, CarriesMessageAndLocation) {
  try {
    StopWithFailure("Illegal function call", {0x0002, 0x0010});
    FAIL() << "returned";
  } catch (const RunStopped& stop) {
    EXPECT_EQ(stop.message, "Illegal function call");
    EXPECT_EQ(stop.location.unit, 0x0002);
    EXPECT_EQ(stop.location.offset, 0x0010);
  }
}

// Records every call, in order, so the report's sequence can be checked as a whole.
class EventBackend : public Backend {
 public:
  explicit EventBackend(bool interactive) : interactive_(interactive) {}
  void Present(const Grid&, RowSet) override { events.push_back("present"); }
  int ReadKey() override {
    // After Finish the event text changes, so a key read through the session instead of
    // ReadKeyAfterFinish breaks the expected list.
    events.push_back(finished_ ? "read key in session after finish" : "read key");
    return 'k';
  }
  bool WaitForKeyDown(std::optional<Nanos>) override {
    events.push_back("wait");
    return true;
  }
  Nanos Now() override { return now_; }
  void SleepUntil(Nanos deadline) override {
    // A deadline that is not ahead of the clock gets its own event, so a pause of no length cannot
    // pass for a real one.
    events.push_back(deadline > now_ ? "sleep" : "sleep for nothing");
    now_ = deadline;
  }
  void StartTone(int, Nanos) override { events.push_back("tone"); }
  bool Interactive() override { return interactive_; }
  void UsePalette(Palette) override { events.push_back("palette"); }
  void DiscardTypeahead() override { events.push_back("discard"); }
  void Finish(int row, int column) override {
    finished_ = true;
    events.push_back("finish " + std::to_string(row) + " " + std::to_string(column));
  }
  int ReadKeyAfterFinish() override {
    events.push_back(finished_ ? "key after finish" : "key before finish");
    return 'k';
  }
  void WritePlain(const char* text, std::size_t length) override {
    events.push_back("plain " + std::string(text, length));
  }

  std::vector<std::string> events;

 private:
  bool interactive_;
  bool finished_ = false;
  Nanos now_ = 1000;
};

TEST(ReportFailure, Sequence) {
  // WritePlain logs one event per call, so the report and both its line breaks must go out in a
  // single call.
  const std::string report =
      "plain \r\nIllegal function call in module TEAMCOST at address 0002:0007\r\n";
  struct Case {
    bool interactive;
    std::vector<std::string> events;
  };
  // A run that is not interactive ends after the report. Otherwise the discard must follow the
  // sleep, so that keys typed during the pause are dropped too.
  const Case cases[] = {
      {false, {"finish 24 81", report}},
      {true,
       {"finish 24 81", report, "plain \r\nHit any key to return to system", "sleep", "discard",
        "key after finish", "plain \r\n"}},
  };
  for (const Case& c : cases) {
    EventBackend backend(c.interactive);
    const int status = ReportFailure({"Illegal function call", {0x0002, 0x0007}}, backend, 24, 81);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(backend.events, c.events) << "interactive " << c.interactive;
  }
}

TEST(ReportFailure, KeysTypedBeforeTheWaitAreDropped) {
  ScriptedBackend backend;
  backend.interactive = true;
  backend.TypeAhead("yy");
  backend.TypeAt(backend.Now() + 5'000'000'000, 'k');
  backend.TypeAt(backend.Now() + 6'000'000'000, 'z');
  EXPECT_EQ(ReportFailure({"Illegal function call", {0x0002, 0x0001}}, backend, 3, 1), 1);
  EXPECT_EQ(backend.plainOutput,
            "\r\nIllegal function call in module TEAMCOST at address 0002:0001\r\n"
            "\r\nHit any key to return to system\r\n");
  EXPECT_TRUE(backend.finished);
  EXPECT_EQ(backend.finishRow, 3);
  EXPECT_EQ(backend.finishColumn, 1);
  EXPECT_EQ(backend.keysRead, 1);
  EXPECT_EQ(backend.KeysLeft(), 1u);  // 'k' ended the wait, 'z' is left
  ASSERT_EQ(backend.sleeps.size(), 1u);
  EXPECT_GT(backend.sleeps[0], 0);
}

// No key is scripted, so the wait must end when input runs out, still writing the closing line
// break and returning 1.
TEST(ReportFailure, EndOfInputEndsTheWait) {
  ScriptedBackend backend;
  backend.interactive = true;
  EXPECT_EQ(ReportFailure({"Device timeout", {1, 0}}, backend, 1, 1), 1);
  EXPECT_EQ(backend.plainOutput,
            "\r\nDevice timeout in module TEAMCOST at address 0001:0000\r\n"
            "\r\nHit any key to return to system\r\n");
}

}  // namespace
