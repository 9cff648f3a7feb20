// The title sequence: the display question, the animation, its clicks and delays, the pauses.
#include "app/intro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

#include "console/console.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

const std::string Question = "Color or Monocrome Display (C/m) ?";
const std::string Version = "v.1.00  23 March 1992";
const std::string Credit = "A team builder's cost sheet";

// Columns count from 1, so column 20 gets 19 blanks before the text. Column 0 must not be passed:
// the count of -1 would turn into a huge size and the string constructor would throw.
std::string At(int column, const std::string& text) {
  return std::string(column - 1, ' ') + text;
}

// The scripted backend, also noting when each key-down wait (a pause) began and ended.
struct PauseRecordingBackend : ScriptedBackend {
  std::vector<std::pair<Nanos, Nanos>> waits;
  // The wait itself is left to the scripted backend. Reading Now() on both sides of that call
  // gives the length of the pause on the backend's own clock, whether a key or the deadline ended
  // it.
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    const Nanos start = Now();
    const bool key = ScriptedBackend::WaitForKeyDown(deadline);
    waits.push_back({start, Now()});
    return key;
  }
};

// 1193180 / 65536 is about 18.2 ticks a second, and the 1e9 in the divisor turns nanoseconds into
// seconds: a span of 1,000,000,000 gives about 18.2.
double Ticks(Nanos span) {
  return static_cast<double>(span) * 1193180.0 / 65536e9;
}

// The console is built on the backend, so the backend must stay declared before it: members are
// constructed in the order of their declaration.
struct IntroFixture : ::testing::Test {
  PauseRecordingBackend backend;
  Console con{backend};

  // The keys are queued before the sequence starts, so the question finds its answer waiting and
  // the whole run needs no further input.
  std::string Run(const std::string& keys) {
    backend.TypeAhead(keys);
    return RunIntro(con);
  }

  // Turns the recorded sleeps back into delay counts. The remainder is checked before the
  // division, as the division would cut off a fraction unseen. It has to be EXPECT here: the
  // ASSERT macros return without a value and do not compile in a function that returns one.
  std::vector<long> DelayCounts() const {
    std::vector<long> counts;
    for (Nanos s : backend.sleeps) {
      EXPECT_EQ(s % BusyDelayCountNanos, 0) << "a sleep that is not a whole number of counts";
      counts.push_back(static_cast<long>(s / BusyDelayCountNanos));
    }
    return counts;
  }
};

// ---- The question and the answer ----

TEST_F(IntroFixture, AsksOnAClearedScreenAtRow8Column20) {
  // Text already on the screen makes the test fail if the question is asked without clearing
  // first.
  con.Write("left over from before");
  std::vector<std::string> shown;
  // The screen is copied while the question waits for its key, since nothing of it is left at the
  // end of the run. Once rows are held, a later key wait does not replace them.
  backend.onKeyWait = [&](ScriptedBackend& b) {
    if (shown.empty()) shown = TextRows(b.lastFrame);
  };
  Run("c");
  EXPECT_EQ(shown, Rows25({"", "", "", "", "", "", "", At(20, Question)})) << Numbered(shown);
  EXPECT_EQ(backend.keysRead, 1);
}

// Every key but the two letters gives the default: colour, or monochrome under NO_COLOR.
TEST_F(IntroFixture, AnswerFixesTheDisplayMode) {
  const struct {
    // A std::string rather than a C string, because one case is the NUL key: the literal "\0"
    // would arrive as an empty string, hence std::string(1, '\0') in the table.
    std::string key;
    std::string mode;
    std::string modeWithoutColourByDefault;
  } cases[] = {{"m", "M", "M"},    {"M", "M", "M"}, {"c", "C", "C"},
               {"C", "C", "C"},    {"x", "C", "M"}, {"\r", "C", "M"},
               {" ", "C", "M"},    {"n", "C", "M"}, {std::string(1, '\0'), "C", "M"},
               {"\x1b", "C", "M"}, {"y", "C", "M"}};
  for (const auto& c : cases) {
    for (DisplayDefault byDefault : {DisplayDefault::Colour, DisplayDefault::Monochrome}) {
      // A new backend and console for each combination, so that neither keys nor screen contents
      // carry over from the one before.
      PauseRecordingBackend b;
      Console console{b};
      b.TypeAhead(c.key);
      EXPECT_EQ(RunIntro(console, byDefault),
                byDefault == DisplayDefault::Colour ? c.mode : c.modeWithoutColourByDefault)
          << "key code " << static_cast<int>(c.key[0])
          << (byDefault == DisplayDefault::Colour ? "" : ", monochrome by default");
    }
  }
}

// Colour switches the whole screen to the PC's palette once the question is cleared away;
// the question itself, and a monochrome run throughout, keep the terminal's own colours.
TEST_F(IntroFixture, ColourAnswerTurnsToThePcPaletteOnTheClearedScreen) {
  const struct {
    const char* key;
    DisplayDefault byDefault;
    // The palette changes expected over the whole run, in order; an empty list means that the
    // palette is never touched.
    std::vector<Palette> calls;
  } cases[] = {{"c", DisplayDefault::Colour, {Palette::Pc}},
               {"\r", DisplayDefault::Colour, {Palette::Pc}},
               {"m", DisplayDefault::Colour, {}},
               {"c", DisplayDefault::Monochrome, {Palette::Pc}},
               {"\r", DisplayDefault::Monochrome, {}},
               {"m", DisplayDefault::Monochrome, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("key code ") + std::to_string(c.key[0]) +
                 (c.byDefault == DisplayDefault::Colour ? "" : ", monochrome by default"));
    PauseRecordingBackend b;
    b.recordFrames = true;
    std::vector<Palette> atQuestion;
    // Notes the palette in force at the moment the question waits for its key. The comparison
    // below wants exactly one entry, so it also shows that this hook runs once in a run.
    b.onKeyWait = [&](ScriptedBackend& backend) { atQuestion.push_back(backend.palette); };
    Console console{b};
    b.TypeAhead(c.key);
    RunIntro(console, c.byDefault);
    EXPECT_EQ(atQuestion, std::vector<Palette>{Palette::Terminal});
    EXPECT_EQ(b.paletteCalls, c.calls);
    ASSERT_EQ(b.framePalettes.size(), b.frames.size());
    // Index of the first frame drawn in the PC palette, or the number of frames if there is none,
    // as std::find then returns the end.
    const std::size_t switched = static_cast<std::size_t>(
        std::find(b.framePalettes.begin(), b.framePalettes.end(), Palette::Pc) -
        b.framePalettes.begin());
    // After the switch there is no way back: a single later frame in the terminal's palette fails
    // the test.
    for (std::size_t f = switched; f < b.frames.size(); ++f)
      ASSERT_EQ(b.framePalettes[f], Palette::Pc) << "frame " << f;
    if (c.calls.empty()) {
      EXPECT_EQ(switched, b.frames.size());
    } else {
      ASSERT_LT(switched, b.frames.size());
      // The first frame in the new palette must be empty. Were the palette switched before the
      // screen is cleared, the question would be seen here in the wrong colours.
      EXPECT_EQ(TextRows(b.frames[switched]), Rows25({})) << "the new palette starts blank";
    }
  }
}

// ---- The final screen ----

std::vector<std::string> FinalText() {
  // The place in the list is the screen row: the arrows are in rows 5 and 7, the title in rows 10
  // and 11, the last two lines in rows 20 and 21. With 28 arrows and a blank the first name starts
  // in column 30, with 27 in column 29.
  return Rows25({"",
                 "",
                 "",
                 "",
                 std::string(28, '>') + " KORVANTH",
                 "",
                 std::string(27, '>') + " VELDRASK",
                 "",
                 "",
                 At(30, "INFANTRY TEAM"),
                 At(26, "CONSTRUCTION AND COST"),
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 "",
                 At(50, Version),
                 At(50, Credit)});
}

TEST_F(IntroFixture, ColourTitleScreen) {
  EXPECT_EQ(Run("c"), "C");
  EXPECT_EQ(TextRows(con), FinalText()) << Numbered(TextRows(con));
  // The letters' trail of blanks is green too, as the arrows' gap and the rest stay default.
  const std::vector<std::string> colours =
      Rows25({"",
              "",
              "",
              "",
              std::string(28, '1') + "." + std::string(8, '3'),
              "",
              std::string(27, '1') + "." + std::string(8, '3'),
              "",
              "",
              std::string(42, '2'),
              std::string(46, '2'),
              "",
              "",
              "",
              "",
              "",
              "",
              "",
              "",
              std::string(49, '.') + std::string(Version.size(), '2'),
              std::string(49, '.') + std::string(Credit.size(), '2')});
  // One character stands for one cell, a digit for its colour and a dot for the default. Row 10 is
  // green up to column 42, as 13 characters from column 30 end there; row 11 up to column 46, with
  // 21 characters from column 26.
  EXPECT_EQ(ColorRows(con), colours) << Numbered(ColorRows(con));
  EXPECT_EQ(con.Attribute(), 2) << "the foreground is left green";
}

TEST_F(IntroFixture, MonochromeTitleScreenNeverLeavesTheDefaultColour) {
  backend.recordFrames = true;
  EXPECT_EQ(Run("m"), "M");
  EXPECT_EQ(TextRows(con), FinalText()) << Numbered(TextRows(con));
  // Guards the loop below, which would pass without checking anything if no frames had been
  // recorded.
  ASSERT_GT(backend.frames.size(), 1000u);
  for (std::size_t f = 0; f < backend.frames.size(); ++f) {
    ASSERT_EQ(ColorRows(backend.frames[f]), Rows25({})) << "frame " << f;
  }
  EXPECT_EQ(con.Attribute(), 7);
}

// ---- Arrows and letters ----

TEST_F(IntroFixture, ArrowsFillTheirRowsFromTheLeft) {
  backend.recordFrames = true;
  Run("c");
  // The frames where a new arrow appears, in order: row 5 columns 1-28, then row 7 columns 1-27.
  std::vector<std::pair<int, int>> arrivals;
  // Starts without arrows, so that an arrow already present in the first frame counts as an
  // arrival too.
  Grid previous{};
  for (const Grid& frame : backend.frames) {
    for (int r : {5, 7}) {
      for (int k = 1; k <= 80; ++k) {
        // Only the change from another character to an arrow counts, so an arrow that stays is
        // listed once. One that is erased and drawn again would be listed twice and break the
        // comparison.
        if (frame[r - 1][k - 1].ch == '>' && previous[r - 1][k - 1].ch != '>')
          arrivals.push_back({r, k});
      }
    }
    previous = frame;
  }
  std::vector<std::pair<int, int>> expected;
  for (int k = 1; k <= 28; ++k) expected.push_back({5, k});
  for (int k = 1; k <= 27; ++k) expected.push_back({7, k});
  EXPECT_EQ(arrivals, expected);
}

// The expected figures follow from the text. Blanks neither click nor travel, and a letter placed
// in column p travels p - 1 columns. For row 10 the places 30 to 42 give 29 + ... + 41 = 455, less
// 37 for the blank in column 38, which makes 418.
struct SlideCase {
  int row;
  int column;
  std::string text;
  std::size_t clicks;
  long steps;  // columns travelled by all the letters together
};

const SlideCase TitleLines[] = {
    {10, 30, "INFANTRY TEAM", 12, 418},
    {11, 26, "CONSTRUCTION AND COST", 19, 657},
};

// Follows one row through the recorded frames. Letters must settle from the right end to the
// left, each after travelling from column 1 one column per step up to the column before its
// place; at every frame at most one letter travels, and everything left of the settled letters
// except that one letter is blank.
void CheckSlide(const std::vector<Grid>& frames, const SlideCase& c) {
  const int length = static_cast<int>(c.text.size());
  auto place = [&](int i) { return c.column + i - 1; };  // column of the i-th character
  // Finds the next letter to the left of character `below`, passing over blanks, and gives 0 when
  // none is left. For "AB  C" the calls with 6, 5, 2 and 1 give 5, 2, 1 and 0.
  auto nextLetter = [&](int below) {
    int i = below - 1;
    while (i >= 1 && c.text[i - 1] == ' ') --i;
    return i;
  };
  int settledFrom = length + 1;  // characters settledFrom..length stand in place
  // 0 stands for a letter that has not appeared yet, so its first column has to be 1.
  int lastTravel = 0;            // column of the travelling letter's last appearance
  long steps = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const auto& row = frames[f][c.row - 1];
    const std::vector<std::string> text = TextRows(frames[f]);
    SCOPED_TRACE("frame " + std::to_string(f) + ": \"" + text[c.row - 1] + "\"");
    const int next = nextLetter(settledFrom);
    // Settling is looked for before the travelling letter, so that a letter which has just reached
    // its place is not taken for one still on its way.
    if (next >= 1 && row[place(next) - 1].ch == static_cast<unsigned char>(c.text[next - 1])) {
      // For a letter whose place is column 1 this asks for 0, so it may settle without having been
      // seen travelling.
      ASSERT_EQ(lastTravel, place(next) - 1) << "letter settled before travelling the whole way";
      settledFrom = next;
      lastTravel = 0;
    }
    for (int i = settledFrom; i <= length; ++i) {
      ASSERT_EQ(row[place(i) - 1].ch, static_cast<unsigned char>(c.text[i - 1]))
          << "settled letter disturbed";
    }
    for (int k = place(length) + 1; k <= 80; ++k) ASSERT_EQ(row[k - 1].ch, ' ') << "column " << k;
    // Worked out again because settledFrom may just have moved. It is 0 once the last letter
    // stands, and then any character found to the left fails the check below.
    const int travelling = nextLetter(settledFrom);
    int seen = 0;
    for (int k = 1; k < place(settledFrom); ++k) {
      if (row[k - 1].ch == ' ') continue;
      ++seen;
      ASSERT_EQ(seen, 1) << "two letters off their places";
      ASSERT_GE(travelling, 1);
      ASSERT_LT(k, place(travelling)) << "letter beyond its place";
      ASSERT_EQ(row[k - 1].ch, static_cast<unsigned char>(c.text[travelling - 1]))
          << "wrong letter travelling";
      // Several frames may show the letter in the same column; only a change of column counts as a
      // step, and it must be to the very next one.
      if (k != lastTravel) {
        ASSERT_EQ(k, lastTravel + 1) << "letter skipped a column";
        lastTravel = k;
        ++steps;
      }
    }
    for (int r = 1; r <= 25; ++r) {
      if (r != c.row) {
        ASSERT_EQ(text[r - 1], "") << "row " << r;
      }
    }
  }
  // Reaching 1 relies on the text starting with a letter. With a leading blank the count would
  // stop above 1.
  EXPECT_EQ(settledFrom, 1) << "not every letter settled";
  EXPECT_EQ(steps, c.steps);
}

// The alias is the same class under a second suite name. The frame check can so be given the Edges
// case as well, without running it through the test of clicks and delays.
class SlideInTextTest : public IntroFixture, public ::testing::WithParamInterface<SlideCase> {};
using SlideFramesTest = SlideInTextTest;

TEST_P(SlideFramesTest, LettersSettleRightToLeftLeavingNothingBehind) {
  const SlideCase& c = GetParam();
  backend.recordFrames = true;
  SlideInText(con, c.row, c.column, c.text, 10);
  CheckSlide(backend.frames, c);
  EXPECT_EQ(TextRows(con)[c.row - 1], At(c.column, c.text));
}

TEST_P(SlideInTextTest, OneClickPerLetterAndTenCountsPerStep) {
  const SlideCase& c = GetParam();
  SlideInText(con, c.row, c.column, c.text, 10);
  ASSERT_EQ(backend.tones.size(), c.clicks);
  for (const auto& tone : backend.tones) {
    EXPECT_EQ(tone.hertz, 50);
    EXPECT_EQ(tone.duration, TicksToNanos(0.4));
  }
  // One sleep of ten counts per column travelled and none for settling. The round brackets matter:
  // braces would make a list of the two numbers instead of c.steps tens.
  EXPECT_EQ(DelayCounts(), std::vector<long>(c.steps, 10));
}

INSTANTIATE_TEST_SUITE_P(TitleLines, SlideInTextTest, ::testing::ValuesIn(TitleLines));
INSTANTIATE_TEST_SUITE_P(TitleLines, SlideFramesTest, ::testing::ValuesIn(TitleLines));
// "A" settles in column 1 without travelling; the two spaces are skipped.
INSTANTIATE_TEST_SUITE_P(Edges, SlideFramesTest, ::testing::Values(SlideCase{3, 1, "AB  C", 3, 5}));

// ---- Pacing ----

// The counts of the arrows, (30 - R) * 1.5 truncated for R = 1 to 28.
const std::vector<long> ArrowCounts = {43, 42, 40, 39, 37, 36, 34, 33, 31, 30, 28, 27, 25, 24,
                                       22, 21, 19, 18, 16, 15, 13, 12, 10, 9,  7,  6,  4,  3};

// Compares the whole list in order, not just its sum: the arrows of row 5, those of row 7, then
// one entry for each of the 1075 letter steps. The arrows make no sound, so the tones are the 12
// and 19 letters alone.
TEST_F(IntroFixture, DelaysFollowTheArrowsAndTheLetterSteps) {
  Run("c");
  std::vector<long> expected(ArrowCounts);
  expected.insert(expected.end(), ArrowCounts.begin(), ArrowCounts.end() - 1);  // row 7: R to 27
  expected.insert(expected.end(), 418 + 657, 10);
  EXPECT_EQ(DelayCounts(), expected);
  EXPECT_EQ(backend.tones.size(), 12u + 19u);
}

TEST_F(IntroFixture, AnimationTakesTwelveThousandCounts) {
  Run("c");
  const std::vector<long> counts = DelayCounts();
  const long total = std::accumulate(counts.begin(), counts.end(), 0L);
  // Arrows 644 + 641, letters 10 * (418 + 657).
  EXPECT_EQ(total, 12035);
  // The start value sets the type in which std::accumulate adds, so it must be a Nanos; a plain 0
  // would add up in int and overflow.
  const Nanos slept = std::accumulate(backend.sleeps.begin(), backend.sleeps.end(), Nanos{0});
  EXPECT_EQ(slept, total * BusyDelayCountNanos);
  std::printf("title animation without pauses: %ld counts, %.3f s\n", total, slept / 1e9);
}

// ---- Pauses ----

enum class KeyMoment { None, DuringAnimation, DuringFirstPause, DuringSecondPause };

// The two flags tell whether the first and the second pause run their full length or are cut short
// by the key.
struct PauseCase {
  const char* name;
  KeyMoment moment;
  bool firstFull;
  bool secondFull;
};

class PauseTest : public ::testing::TestWithParam<PauseCase> {};

// When the two pauses begin on an undisturbed run.
std::pair<Nanos, Nanos> PauseStarts() {
  // A trial run measures the times on a backend of its own. They hold for the runs under test
  // because the clock is scripted, and keys typed ahead must not shift it.
  PauseRecordingBackend b;
  Console console{b};
  b.TypeAhead("c");
  RunIntro(console);
  EXPECT_EQ(b.waits.size(), 2u);
  // at() throws if a pause is missing, where plain indexing would read past the end after the
  // failed EXPECT.
  return {b.waits.at(0).first, b.waits.at(1).first};
}

TEST_P(PauseTest, OnlyAKeyPressedDuringAPauseEndsIt) {
  const PauseCase& c = GetParam();
  const auto [first, second] = PauseStarts();
  const Nanos tenTicks = 10 * TickNanos;

  PauseRecordingBackend b;
  Console console{b};
  b.TypeAhead("c");
  b.TypeAhead("ab");  // typed ahead during the animation: never end a pause
  switch (c.moment) {
    case KeyMoment::None:
      break;
    case KeyMoment::DuringAnimation:
      b.TypeAt(first - 500'000'000, 'Q');
      break;
    case KeyMoment::DuringFirstPause:
      b.TypeAt(first + tenTicks, 'Q');
      break;
    case KeyMoment::DuringSecondPause:
      // The start taken from the undisturbed run still holds here, since the first pause runs its
      // full length in this case.
      b.TypeAt(second + tenTicks, 'Q');
      break;
  }
  RunIntro(console);

  ASSERT_EQ(b.waits.size(), 2u);
  const bool full[] = {c.firstFull, c.secondFull};
  for (int p = 0; p < 2; ++p) {
    const double ticks = Ticks(b.waits[p].second - b.waits[p].first);
    std::printf("%s: pause %d lasted %.2f ticks\n", c.name, p + 1, ticks);
    if (full[p]) {
      // A full pause may fall up to one tick short of 36; the 1e-6 allows for rounding in the
      // conversion to ticks.
      EXPECT_GT(ticks, 35.0) << "pause " << p + 1;
      EXPECT_LE(ticks, 36.0 + 1e-6) << "pause " << p + 1;
    } else {
      EXPECT_NEAR(ticks, 10.0, 1e-6) << "pause " << p + 1 << " ends at the key";
    }
  }
  // Every key typed stays queued, in the order typed, for the first step.
  std::string queued;
  while (b.KeysLeft() > 0) queued += console.ReadKey();
  // Only the 'c' was consumed, by the question. The key that ended a pause must still be queued
  // behind "ab".
  EXPECT_EQ(queued, c.moment == KeyMoment::None ? "ab" : "abQ");
  EXPECT_EQ(TextRows(console), FinalText());
}

INSTANTIATE_TEST_SUITE_P(Moments, PauseTest,
                         ::testing::Values(PauseCase{"no key", KeyMoment::None, true, true},
                                           PauseCase{"key during the animation",
                                                     KeyMoment::DuringAnimation, true, true},
                                           PauseCase{"key during the first pause",
                                                     KeyMoment::DuringFirstPause, false, true},
                                           PauseCase{"key during the second pause",
                                                     KeyMoment::DuringSecondPause, true, false}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // GoogleTest accepts only letters, digits and underscores in the name
                             // of a parameter, so "no key" becomes "nokey".
                             if (*p != ' ') name += *p;
                           }
                           return name;
                         });

TEST_F(IntroFixture, KeyPressedInThePauseIsTheFirstKeyReadAfterwards) {
  const Nanos first = PauseStarts().first;
  backend.TypeAhead("c");
  // Three ticks into the first pause, well before its end. The pause may notice the key but must
  // not take it out of the queue.
  backend.TypeAt(first + 3 * TickNanos, 'E');
  RunIntro(con);
  EXPECT_EQ(con.ReadKey(), "E");
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

}  // namespace
