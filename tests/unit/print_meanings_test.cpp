// What the print service's answers mean for a sheet, as tables: a refusal's status, the
// reasons a printer or job gives, how a cancelled job ended, what follows a release whose
// answer was lost, and the default destination chosen before the server is asked.
#include "printer/print_meanings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "printer/messages.h"

namespace {

// Each test here walks a local table and hands every row to one judging function as plain values,
// so no scheduler or printer is needed to run them. The checks are EXPECT rather than ASSERT, so
// one wrong row does not hide the rows after it, and the trace or the streamed text says which row
// failed.
TEST(PrintMeanings, ARefusalIsTheMessageItsStatusMeans) {
  const struct {
    int status;
    // The scheduler's own words matter where the status alone is too vague: NotPossible is
    // DeviceTimeout with "Too many active jobs." but DeviceIoError with "Quota limit reached."
    const char* statusMessage;
    const char* message;
  } cases[] = {
      {ipp_status::NotFound, "", DeviceUnavailable},
      {ipp_status::NotAcceptingJobs, "", DeviceUnavailable},
      {ipp_status::PrinterIsDeactivated, "", DeviceUnavailable},
      {ipp_status::Forbidden, "", PermissionDenied},
      {ipp_status::NotAuthorized, "", PermissionDenied},
      {ipp_status::AccountLimitReached, "", PermissionDenied},
      {ipp_status::AuthenticationCanceled, "", PermissionDenied},
      {ipp_status::Busy, "", DeviceTimeout},
      {ipp_status::ServiceUnavailable, "", DeviceTimeout},
      {ipp_status::TooManyJobs, "", DeviceTimeout},
      // The scheduler's job limit comes as "not possible" in these words: try again later.
      {ipp_status::NotPossible, "Too many active jobs.", DeviceTimeout},
      {ipp_status::NotPossible, "Quota limit reached.", DeviceIoError},
      {0x040A, "Unsupported format \"text/plain\".", DeviceIoError},  // document format
      {ipp_status::Internal, "", DeviceIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Both sides are C strings, so the characters are compared; EXPECT_EQ would compare addresses.
    EXPECT_STREQ(MessageForRefusal(c.status, c.statusMessage), c.message);
  }
}

// The ending of a reason can decide its weight: "teamcost-overheated" is a Fault as "-error" and
// nothing as "-warning". Known kinds keep their meaning at lower severity, so
// "media-needed-warning" is still OutOfPaper and "offline-report" still Timeout. The mixed rows
// fix the ranking: OutOfPaper beats Fault, and Fault beats Timeout even when it is listed second.
TEST(PrintMeanings, ReasonsWeighedByKindAndSeverity) {
  const struct {
    // An empty list and the single word "none" both mean no trouble.
    std::vector<std::string> reasons;
    Trouble trouble;
  } cases[] = {
      {{}, Trouble::None},
      {{"none"}, Trouble::None},
      {{"media-empty-error"}, Trouble::OutOfPaper},
      {{"media-needed-warning"}, Trouble::OutOfPaper},
      {{"media-jam-error"}, Trouble::Fault},
      // A fault that only reports itself does not stop the job; a stop always does.
      {{"toner-empty-report"}, Trouble::None},
      {{"offline-report"}, Trouble::Timeout},
      {{"teamcost-overheated-error"}, Trouble::Fault},
      {{"teamcost-overheated-warning"}, Trouble::None},
      // The worst wins, whatever the order.
      {{"media-empty-error", "media-jam-error", "offline-report"}, Trouble::OutOfPaper},
      {{"offline-report", "door-open-warning"}, Trouble::Fault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TroubleOf(c.reasons), c.trouble) << ::testing::PrintToString(c.reasons);
  }
  EXPECT_STREQ(MessageFor(Trouble::OutOfPaper), OutOfPaper);
  EXPECT_STREQ(MessageFor(Trouble::Fault), DeviceFault);
  EXPECT_STREQ(MessageFor(Trouble::Timeout), DeviceTimeout);
  // None has a message too, so getting one from MessageFor does not show that a reason was found;
  // compare with Trouble::None for that.
  EXPECT_STREQ(MessageFor(Trouble::None), DeviceIoError);
}

// Rows that leave out `processed` describe a job that had not begun to print.
JobLook Job(JobState state, bool processed = false) {
  JobLook job;
  job.state = state;
  job.processed = processed;
  return job;
}

// For a job seen as Cancelled, `processed` decides: false is NotPrinted, true is Printed. A
// Stopped job whose cancel was accepted is NotPrinted although it had begun. A job still Held
// after a lost answer is Unknown, since nothing shows that the cancel arrived.
TEST(PrintMeanings, ACancelIsJudgedByWhatTheSchedulerSaysOfTheJob) {
  // Zero is IPP's plain success status. A lost answer is nullopt, never zero.
  constexpr int Ok = 0;
  const struct {
    const char* name;
    // `gone` separates a job missing from the history from a look that failed. When it is true the
    // cancel's answer decides: Ok or NotFound gives NotPrinted, a lost answer Unknown.
    CancelOutcome outcome;  // the cancel's answer, the look after it, gone
    CancelFate fate;
  } cases[] = {
      {"cancelled while held", {Ok, Job(JobState::Cancelled), false}, CancelFate::NotPrinted},
      {"not possible: it had completed",
       {ipp_status::NotPossible, Job(JobState::Completed, true), false},
       CancelFate::Printed},
      {"not possible: it is printing",
       {ipp_status::NotPossible, Job(JobState::Processing, true), false},
       CancelFate::Printed},
      {"cancelled once it had begun to print",
       {Ok, Job(JobState::Cancelled, true), false},
       CancelFate::Printed},
      {"not possible: it had been aborted",
       {ipp_status::NotPossible, Job(JobState::Aborted), false},
       CancelFate::NotPrinted},
      {"a stopped job cancelled",
       {Ok, Job(JobState::Stopped, true), false},
       CancelFate::NotPrinted},
      {"not possible, and the look lost",
       {ipp_status::NotPossible, std::nullopt, false},
       CancelFate::Unknown},
      {"the cancel's answer lost, still held",
       {std::nullopt, Job(JobState::Held), false},
       CancelFate::Unknown},
      {"the cancel's answer lost, then cancelled",
       {std::nullopt, Job(JobState::Cancelled), false},
       CancelFate::NotPrinted},
      {"nothing answered", {std::nullopt, std::nullopt, false}, CancelFate::Unknown},
      {"cancelled, gone from a history that keeps nothing",
       {Ok, std::nullopt, true},
       CancelFate::NotPrinted},
      {"not found, gone", {ipp_status::NotFound, std::nullopt, true}, CancelFate::NotPrinted},
      {"its cancel lost, gone", {std::nullopt, std::nullopt, true}, CancelFate::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeCancel(c.outcome), c.fate);
  }
}

// Pending already counts as Printed, because the job has left Held and will go on without further
// help. Unlike JudgeCancel there is no Unknown here: a missing look counts as Printed.
TEST(PrintMeanings, AfterALostReleaseOnlyAJobStillHeldIsCancelled) {
  const struct {
    std::optional<JobLook> look;
    AfterRelease then;
  } cases[] = {
      {Job(JobState::Held), AfterRelease::Cancel},
      {Job(JobState::Pending), AfterRelease::Printed},
      {Job(JobState::Processing, true), AfterRelease::Printed},
      {Job(JobState::Completed, true), AfterRelease::Printed},
      {Job(JobState::Aborted, true), AfterRelease::Failed},
      {Job(JobState::Stopped, true), AfterRelease::Failed},
      {Job(JobState::Cancelled), AfterRelease::Failed},
      // No answer, or gone from the history: the scheduler has had the release.
      {std::nullopt, AfterRelease::Printed},
  };
  for (const auto& c : cases) {
    // An empty look has no state to read, so it is traced as 0.
    SCOPED_TRACE(c.look ? static_cast<int>(c.look->state) : 0);
    EXPECT_EQ(JudgeAfterRelease(c.look), c.then);
  }
}

// Between texts the first with a Default line wins, but within one text the last such line does.
// The keyword matches in either case and only as a whole word. The instance stays and the options
// go: "Default alpha/twice copies=2" gives "alpha/twice".
TEST(PrintMeanings, TheChosenDefaultAsThePrintLibraryLooksForIt) {
  const struct {
    const char* name;
    // nullptr is an unset variable and "" one set to nothing; an empty LPDEST is passed over for
    // PRINTER.
    DefaultSources sources;  // LPDEST, PRINTER, the lpoptions texts
    const char* chosen;
  } cases[] = {
      {"none", {nullptr, nullptr, {}}, ""},
      {"LPDEST", {"beta", "gamma", {"Default alpha\n"}}, "beta"},
      {"an empty LPDEST", {"", "gamma", {}}, "gamma"},
      {"PRINTER=lp means none", {nullptr, "lp", {}}, ""},
      {"the user's lpoptions",
       {nullptr, nullptr, {"Dest other\nDefault alpha/twice copies=2\n"}},
       "alpha/twice"},
      {"the last Default line", {nullptr, nullptr, {"Default a\nDefault b\n"}}, "b"},
      {"the user's before the system's",
       {nullptr, nullptr, {"Default mine\n", "Default ours\n"}},
       "mine"},
      {"the system's when the user has none", {nullptr, nullptr, {"", "default ours\n"}}, "ours"},
      {"a word that only starts so", {nullptr, nullptr, {"Defaults alpha\n"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChosenDefault(c.sources), c.chosen);
  }
}

}  // namespace
